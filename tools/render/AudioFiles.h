#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tessel::render
{
// A reader plus what is needed to tell a complete file from a cut-off one.
class InputFile
{
public:
    // Throws RenderError with a one-line reason when the file cannot be used.
    explicit InputFile (const juce::File& file);
    ~InputFile();

    juce::AudioFormatReader& reader() const noexcept { return *audioReader; }
    juce::String formatName() const { return audioReader->getFormatName(); }

    // Reads frames [start, start + numFrames) into the buffer's first frames; throws RenderError
    // when the file turns out to hold fewer frames than its header promised.
    void read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numFrames);

private:
    class WatchedStream;

    juce::File file;
    WatchedStream* watched = nullptr; // owned by the reader
    bool pcm = false;
    std::unique_ptr<juce::AudioFormatReader> audioReader;
};

class RegisteredTemporary;

enum class SampleFormat
{
    int24,
    float32
};

// Writes to a hidden file beside the target and only replaces the target on commit(), so a
// failed or interrupted run leaves nothing half-written behind.
class OutputFile
{
public:
    // Throws UsageError for a name or format it cannot write, RenderError when the folder refuses.
    OutputFile (const juce::File& target, double sampleRate, int numChannels, SampleFormat format);
    ~OutputFile();

    void write (const juce::AudioBuffer<float>& buffer, int startFrame, int numFrames);

    // replaceExisting false refuses a target that appeared while rendering.
    void commit (bool replaceExisting);

    juce::String describe() const;

private:
    juce::File target;
    juce::TemporaryFile temporary;
    std::unique_ptr<RegisteredTemporary> registered;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::String description;
};

// Writes bytes through a temporary file beside the target, replacing it at the end.
void writeFileSafely (const juce::File& target, const juce::MemoryBlock& data, bool replaceExisting);

// Deletes every temporary file a run has open, for a program that must stop at once (a signal
// during a phase that cannot stop by itself). A file being moved into place is finished first.
void removeTemporaryFiles() noexcept;
} // namespace tessel::render
