#include "AudioFiles.h"

#include "Options.h"

#ifdef _WIN32
 #define NOMINMAX
 #include <windows.h>
#else
 #include <unistd.h>
#endif

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

namespace tessel::render
{
namespace
{
constexpr int maximumChannels = 2;
constexpr int pcmBitDepth = 24;
constexpr int floatBitDepth = 32;

// JUCE's FLAC reader pads a cut-off stream with silence. libFLAC can tell: seeking to the last
// frame the header promises fails when that frame is not in the file. libFLAC reads through our
// stream rather than its own file calls, which name files in the system's code page on Windows
// and whose seek to the end fails on an intact file under Wine (the end-of-file flag outlives the
// seek there).
bool flacHoldsItsLastFrame (const juce::File& file)
{
    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return true; // the reader says what is wrong with it

    auto* decoder = FLAC__stream_decoder_new();

    if (decoder == nullptr)
        return true;

    const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        auto& s = *static_cast<juce::FileInputStream*> (client);

        if (*bytes == 0)
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;

        const auto got = s.read (buffer, (int) std::min (*bytes, (size_t) 1 << 20));

        if (got < 0)
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;

        *bytes = (size_t) got;
        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    };
    const auto seek = [] (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        return static_cast<juce::FileInputStream*> (client)->setPosition ((juce::int64) offset)
                   ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                   : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    };
    const auto tell = [] (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = (FLAC__uint64) static_cast<juce::FileInputStream*> (client)->getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    };
    const auto length = [] (const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* client)
    {
        *bytes = (FLAC__uint64) static_cast<juce::FileInputStream*> (client)->getTotalLength();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    };
    const auto atEnd = [] (const FLAC__StreamDecoder*, void* client) -> FLAC__bool
    { return static_cast<juce::FileInputStream*> (client)->isExhausted(); };
    const auto ignoreAudio = [] (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*)
    { return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE; };
    const auto ignoreErrors = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

    auto complete = true;

    if (FLAC__stream_decoder_init_stream (decoder, read, seek, tell, length, atEnd, ignoreAudio, nullptr, ignoreErrors, &stream)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        FLAC__stream_decoder_process_until_end_of_metadata (decoder);
        const auto total = FLAC__stream_decoder_get_total_samples (decoder);

        if (total > 0)
            complete = FLAC__stream_decoder_seek_absolute (decoder, total - 1) != 0;

        FLAC__stream_decoder_finish (decoder);
    }

    FLAC__stream_decoder_delete (decoder);
    return complete;
}

// JUCE's Ogg reader takes the length from the last complete page, so a file cut inside a page
// reads as a shorter one. Walking the page headers tells them apart: every page of a whole file
// ends inside it, the last one exactly at its end.
bool oggEndsWithACompletePage (const juce::File& file)
{
    constexpr int headerBytes = 27, segmentCountOffset = 26;

    juce::FileInputStream stream (file);

    if (stream.failedToOpen())
        return true;

    const auto size = stream.getTotalLength();
    juce::int64 position = 0;

    while (position < size)
    {
        juce::uint8 header[headerBytes + 255];

        if (! stream.setPosition (position) || stream.read (header, headerBytes) != headerBytes)
            return false;

        // Not a page where one should start: damage, which the decoder reports if it matters.
        if (std::memcmp (header, "OggS", 4) != 0)
            return true;

        const auto numSegments = static_cast<int> (header[segmentCountOffset]);

        if (stream.read (header + headerBytes, numSegments) != numSegments)
            return false;

        juce::int64 bodyBytes = 0;

        for (int i = 0; i < numSegments; ++i)
            bodyBytes += header[headerBytes + i];

        position += headerBytes + numSegments + bodyBytes;
    }

    return position == size;
}

// The temporary files now open, by path, so a forced stop can remove them.
std::mutex temporaryFilesLock;
std::set<std::string> openTemporaryFiles;
} // namespace

// A temporary file known to removeTemporaryFiles() while it exists. Moving it into place holds
// the lock, so a forced stop never sees a half-moved file.
class RegisteredTemporary
{
public:
    explicit RegisteredTemporary (const juce::File& f) : path (f.getFullPathName().toStdString())
    {
        const std::scoped_lock lock (temporaryFilesLock);
        openTemporaryFiles.insert (path);
    }

    ~RegisteredTemporary()
    {
        const std::scoped_lock lock (temporaryFilesLock);
        openTemporaryFiles.erase (path);
    }

    // Replaces the target with the temporary file; false when that failed.
    bool moveIntoPlace (juce::TemporaryFile& temporary)
    {
        const std::scoped_lock lock (temporaryFilesLock);

        if (openTemporaryFiles.count (path) == 0)
            return false; // removed by a forced stop

        openTemporaryFiles.erase (path);
        return temporary.overwriteTargetFileWithTemporary();
    }

private:
    std::string path;
};

void removeTemporaryFiles() noexcept
{
    const std::scoped_lock lock (temporaryFilesLock);

    for (const auto& path : openTemporaryFiles)
#ifdef _WIN32
        DeleteFileW (juce::String::fromUTF8 (path.c_str()).toWideCharPointer());
#else
        ::unlink (path.c_str());
#endif

    openTemporaryFiles.clear();
}

// PCM readers pad a short read with silence; this notices the short read instead.
class InputFile::WatchedStream : public juce::InputStream
{
public:
    explicit WatchedStream (std::unique_ptr<juce::FileInputStream> s) : inner (std::move (s)) {}

    juce::int64 getTotalLength() override { return inner->getTotalLength(); }
    bool isExhausted() override { return inner->isExhausted(); }
    juce::int64 getPosition() override { return inner->getPosition(); }
    bool setPosition (juce::int64 position) override { return inner->setPosition (position); }

    int read (void* destination, int numBytes) override
    {
        const auto got = inner->read (destination, numBytes);

        if (got < numBytes)
            shortRead = true;

        return got;
    }

    bool shortRead = false;

private:
    std::unique_ptr<juce::FileInputStream> inner;
};

InputFile::InputFile (const juce::File& f) : file (f)
{
    const auto name = file.getFullPathName();

    if (! file.exists())
        fail ("cannot read " + name + ": no such file");

    if (file.isDirectory())
        fail ("cannot read " + name + ": it is a folder");

    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (stream->failedToOpen())
        fail ("cannot read " + name + ": " + stream->getStatus().getErrorMessage());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto watchedStream = std::make_unique<WatchedStream> (std::move (stream));
    watched = watchedStream.get();
    audioReader.reset (formats.createReaderFor (std::move (watchedStream)));

    if (audioReader == nullptr)
        fail (name + " is not a WAV, AIFF, FLAC or Ogg Vorbis file, or is damaged");

    const auto channels = static_cast<int> (audioReader->numChannels);

    if (channels < 1 || channels > maximumChannels)
        fail (name + " has " + juce::String (channels) + " channels; the plug-in takes mono or stereo");

    if (! (audioReader->sampleRate > 0.0) || audioReader->lengthInSamples < 0)
        fail (name + " has no usable sample rate or length");

    const auto truncated = name + " is truncated: it holds less audio than its header says";

    const auto format = audioReader->getFormatName();
    pcm = format == juce::WavAudioFormat().getFormatName() || format == juce::AiffAudioFormat().getFormatName();

    // Whatever length the decoder settled on: a cut Ogg can even read as empty.
    if (format == juce::OggVorbisAudioFormat().getFormatName() && ! oggEndsWithACompletePage (file))
        fail (truncated);

    if (audioReader->lengthInSamples > 0)
    {
        if (format == juce::FlacAudioFormat().getFormatName() && ! flacHoldsItsLastFrame (file))
            fail (truncated);

        // PCM files: the last frame the header promises must be in the file.
        juce::AudioBuffer<float> lastFrame (channels, 1);
        watched->shortRead = false;
        audioReader->read (&lastFrame, 0, 1, audioReader->lengthInSamples - 1, true, true);

        if (watched->shortRead && pcm)
            fail (truncated);
    }

    watched->shortRead = false;
}

InputFile::~InputFile() = default;

void InputFile::read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numFrames)
{
    if (! audioReader->read (&buffer, 0, numFrames, start, true, true))
        fail ("cannot read " + file.getFullPathName() + ": the audio data is damaged");

    if (pcm && watched->shortRead)
        fail (file.getFullPathName() + " is truncated: it holds less audio than its header says");
}

//==============================================================================
OutputFile::OutputFile (const juce::File& t, double sampleRate, int numChannels, SampleFormat format)
    : target (t), temporary (t, juce::TemporaryFile::useHiddenFile), registered (std::make_unique<RegisteredTemporary> (temporary.getFile()))
{
    std::unique_ptr<juce::AudioFormat> audioFormat;
    const auto extension = target.getFileExtension().toLowerCase();

    if (extension == ".wav" || extension == ".wave")
        audioFormat = std::make_unique<juce::WavAudioFormat>();
    else if (extension == ".flac")
        audioFormat = std::make_unique<juce::FlacAudioFormat>();
    else
        throw UsageError (("OUTPUT must end in .wav or .flac: " + target.getFileName()).toStdString());

    if (format == SampleFormat::float32 && extension == ".flac")
        throw UsageError ("--float needs a .wav OUTPUT; FLAC holds whole numbers only");

    const auto parent = target.getParentDirectory();

    if (! parent.isDirectory())
        fail ("cannot write " + target.getFullPathName() + ": folder " + parent.getFullPathName() + " does not exist");

    if (target.isDirectory())
        fail ("cannot write " + target.getFullPathName() + ": it is a folder");

    auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

    if (stream->failedToOpen())
        fail ("cannot write in " + parent.getFullPathName() + ": " + stream->getStatus().getErrorMessage());

    const auto bits = format == SampleFormat::float32 ? floatBitDepth : pcmBitDepth;
    writer.reset (audioFormat->createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (numChannels), bits, {}, 0));

    if (writer == nullptr)
        fail ("cannot write " + audioFormat->getFormatName() + " at " + juce::String (sampleRate) + " Hz");

    stream.release(); // the writer owns it now

    description = juce::String (bits) + "-bit " + (format == SampleFormat::float32 ? "float " : "") + audioFormat->getFormatName().upToFirstOccurrenceOf (" ", false, false);
}

OutputFile::~OutputFile()
{
    // The stream must be closed before the temporary file can be removed.
    writer.reset();
}

void OutputFile::write (const juce::AudioBuffer<float>& buffer, int startFrame, int numFrames)
{
    if (numFrames > 0 && ! writer->writeFromAudioSampleBuffer (buffer, startFrame, numFrames))
        fail ("cannot write " + target.getFullPathName() + ": the disk is full or the file was removed");
}

void OutputFile::commit (bool replaceExisting)
{
    // Closing writes the header's final sizes.
    writer.reset();

    if (! replaceExisting && target.exists())
        throw UsageError ((target.getFullPathName() + " already exists (use --force to replace it)").toStdString());

    if (! registered->moveIntoPlace (temporary))
        fail ("cannot write " + target.getFullPathName());
}

juce::String OutputFile::describe() const { return description; }

//==============================================================================
void writeFileSafely (const juce::File& target, const juce::MemoryBlock& data, bool replaceExisting)
{
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    RegisteredTemporary registered (temporary.getFile());

    {
        juce::FileOutputStream stream (temporary.getFile());

        if (stream.failedToOpen() || ! stream.write (data.getData(), data.getSize()))
            fail ("cannot write " + target.getFullPathName() + ": " + stream.getStatus().getErrorMessage());

        stream.flush();

        if (stream.getStatus().failed())
            fail ("cannot write " + target.getFullPathName() + ": " + stream.getStatus().getErrorMessage());
    }

    if (! replaceExisting && target.exists())
        throw UsageError ((target.getFullPathName() + " already exists (use --force to replace it)").toStdString());

    if (! registered.moveIntoPlace (temporary))
        fail ("cannot write " + target.getFullPathName());
}
} // namespace tessel::render
