#include "Renderer.h"

#include "AudioFiles.h"
#include "PluginProcessor.h"
#include "Report.h"
#include "State.h"

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

namespace tessel::render
{
namespace
{
// Large enough that file access costs little per sample, small enough to keep memory flat.
constexpr int framesPerChunk = 65536;
constexpr juce::int64 maximumStateBytes = 1 << 20;

[[noreturn]] void fail (const juce::String& message)
{
    throw RenderError (message.toStdString());
}

void stopIfCancelled (const std::atomic<bool>& cancelled)
{
    if (cancelled.load())
        throw Interrupted ("interrupted; no output written");
}

// For the signal tests only: TESSEL_RENDER_TEST_HANG=<phase> makes that phase hang the way a
// library call that never returns would, deaf to the cancel flag, after saying so on stderr.
void hangHereForTests (const char* phase)
{
    static const auto wanted = juce::SystemStats::getEnvironmentVariable ("TESSEL_RENDER_TEST_HANG", {});

    if (wanted != phase)
        return;

    std::cerr << "tessel-render: hanging in " << phase << std::endl;

    for (;;)
        std::this_thread::sleep_for (std::chrono::seconds (1));
}

// The processor ignores a block it cannot use without a word; here the user must hear about it.
// The bytes go through the same state module as the plug-in's, never straight to an XML reader.
void loadState (const juce::File& file, TesselAudioProcessor& processor)
{
    const auto name = file.getFullPathName();

    if (! file.existsAsFile())
        fail ("cannot read state " + name + ": " + (file.isDirectory() ? "it is a folder" : "no such file"));

    if (file.getSize() > maximumStateBytes)
        fail (name + " is not a saved Tessel Lead Compressor state: it is far too large");

    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
        fail ("cannot read state " + name);

    const auto restored = tessel::state::restore (processor.apvts, data.getData(), data.getSize());

    if (restored.fault.isNotEmpty())
        fail (name + " is not a saved Tessel Lead Compressor state: " + restored.fault);
}

struct ParameterOption
{
    const juce::String& id;
    const char* option;
    const char* unit;
    std::optional<float> value;
};

std::array<ParameterOption, 3> parameterOptions (const Options& options)
{
    return { { { thresholdID, "--threshold", "dB", options.threshold },
               { gainID, "--gain", "dB", options.gain },
               { airID, "--air", "%", options.air } } };
}

// The ranges come from the plug-in's own parameters, so the two can never disagree.
void checkRanges (TesselAudioProcessor& processor, const Options& options)
{
    for (const auto& p : parameterOptions (options))
    {
        const auto range = processor.apvts.getParameter (p.id)->getNormalisableRange().getRange();

        if (p.value.has_value() && (*p.value < range.getStart() || *p.value > range.getEnd()))
            throw UsageError ((juce::String (p.option) + " must be between " + juce::String (range.getStart()) + " and "
                               + juce::String (range.getEnd()) + " " + p.unit + ", got " + juce::String (*p.value))
                                  .toStdString());
    }
}

void applyParameters (TesselAudioProcessor& processor, const Options& options)
{
    for (const auto& p : parameterOptions (options))
    {
        if (! p.value.has_value())
            continue;

        tessel::setPlainValue (*processor.apvts.getParameter (p.id), *p.value);
    }
}

float parameterValue (TesselAudioProcessor& processor, const juce::String& id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

void refuseExisting (const juce::File& file, bool force)
{
    if (file != juce::File() && file.exists() && ! force)
        throw UsageError ((file.getFullPathName() + " already exists (use --force to replace it)").toStdString());
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    // Links and other names for the same file: compare what they are, not what they are called.
    std::error_code error;
    return std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error) && ! error;
}

void checkTargets (const Options& options)
{
    const std::pair<juce::File, const char*> targets[] = { { options.output, "OUTPUT" },
                                                            { options.report, "--report" },
                                                            { options.stateOut, "--save-state" } };

    for (const auto& [file, what] : targets)
    {
        if (file == juce::File())
            continue;

        if (sameFile (file, options.input))
            throw UsageError ((juce::String (what) + " is the INPUT file; refusing to overwrite the source").toStdString());

        // Saving over the state that was loaded is an update; anything else there would lose it.
        if (options.stateIn != juce::File() && file != options.stateOut && sameFile (file, options.stateIn))
            throw UsageError ((juce::String (what) + " is the --state file; refusing to overwrite it").toStdString());

        refuseExisting (file, options.force);
    }

    if (options.report != juce::File() && ! options.report.hasFileExtension ("png"))
        throw UsageError ("--report must name a .png file");

    const juce::File* files[] = { &options.output, &options.report, &options.stateOut };

    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (*files[i] != juce::File() && *files[i] == *files[j])
                throw UsageError ("OUTPUT, --report and --save-state must be different files");
}

// Runs one job at a time on a thread of its own, so file access overlaps the chain.
class FileWorker
{
public:
    FileWorker() : thread ([this] { run(); }) {}

    ~FileWorker()
    {
        {
            const std::lock_guard lock (mutex);
            pending = nullptr; // a job not yet started is dropped; a running one is finished
            quitting = true;
        }

        wake.notify_all();
        thread.join();
    }

    void start (std::function<void()> job)
    {
        {
            const std::lock_guard lock (mutex);
            pending = std::move (job);
            busy = true;
        }

        wake.notify_all();
    }

    // Waits for the last job given and throws what it threw.
    void finish()
    {
        std::unique_lock lock (mutex);
        done.wait (lock, [this] { return ! busy; });

        if (auto thrown = std::exchange (error, nullptr))
            std::rethrow_exception (thrown);
    }

private:
    void run()
    {
        for (;;)
        {
            std::function<void()> job;

            {
                std::unique_lock lock (mutex);
                wake.wait (lock, [this] { return quitting || pending != nullptr; });

                if (pending == nullptr)
                    return;

                job = std::exchange (pending, nullptr);
            }

            std::exception_ptr thrown;

            try
            {
                job();
            }
            catch (...)
            {
                thrown = std::current_exception();
            }

            {
                const std::lock_guard lock (mutex);
                error = thrown;
                busy = false;
            }

            done.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, done;
    std::function<void()> pending;
    std::exception_ptr error;
    bool busy = false, quitting = false;
    std::thread thread; // last: started once everything it uses exists
};
} // namespace

//==============================================================================
void LevelStats::add (const float* samples, int numSamples) noexcept
{
    // Four running sums and peaks rather than one: a single sum waits on its last addition every
    // sample. The order is fixed, so the figures are the same on every machine.
    double sums[4] = {};
    float peaks[4] = { peak, peak, peak, peak };
    int i = 0;

    for (; i + 4 <= numSamples; i += 4)
    {
        for (int k = 0; k < 4; ++k)
        {
            const auto x = samples[i + k];
            peaks[k] = std::max (peaks[k], std::abs (x));
            sums[k] += static_cast<double> (x) * x;
        }
    }

    for (; i < numSamples; ++i)
    {
        peaks[0] = std::max (peaks[0], std::abs (samples[i]));
        sums[0] += static_cast<double> (samples[i]) * samples[i];
    }

    peak = std::max (std::max (peaks[0], peaks[1]), std::max (peaks[2], peaks[3]));
    sumOfSquares += (sums[0] + sums[1]) + (sums[2] + sums[3]);
    count += numSamples;
}

float LevelStats::peakDb() const noexcept { return juce::Decibels::gainToDecibels (peak); }

float LevelStats::rmsDb() const noexcept
{
    return count > 0 ? juce::Decibels::gainToDecibels (static_cast<float> (std::sqrt (sumOfSquares / static_cast<double> (count)))) : -100.0f;
}

void Trace::reset (juce::int64 numFrames)
{
    framesPerPoint = std::max<juce::int64> (1, (numFrames + maximumPoints - 1) / maximumPoints);
    const auto numPoints = static_cast<size_t> (std::max<juce::int64> (1, (numFrames + framesPerPoint - 1) / framesPerPoint));

    for (auto* v : { &inputPeak, &inputSumOfSquares, &outputPeak, &outputSumOfSquares, &compressorReduction, &limiterReduction })
        v->assign (numPoints, 0.0f);
}

int Trace::pointFor (juce::int64 frame) const noexcept
{
    const auto last = static_cast<juce::int64> (inputPeak.size()) - 1;
    return static_cast<int> (juce::jlimit<juce::int64> (0, last, frame / framesPerPoint));
}

void Trace::add (std::vector<float>& peaks, std::vector<float>& sumsOfSquares, juce::int64 firstFrame, const float* samples, int numSamples) const noexcept
{
    const auto last = static_cast<int> (peaks.size()) - 1;

    // Point by point rather than sample by sample: one lookup per point.
    for (int i = 0; i < numSamples;)
    {
        const auto point = pointFor (firstFrame + i);
        const auto end = point >= last ? numSamples
                                       : static_cast<int> (std::min<juce::int64> (numSamples, (point + 1) * framesPerPoint - firstFrame));
        auto peak = peaks[(size_t) point];
        auto sum = sumsOfSquares[(size_t) point];

        for (; i < end; ++i)
        {
            peak = std::max (peak, std::abs (samples[i]));
            sum += samples[i] * samples[i];
        }

        peaks[(size_t) point] = peak;
        sumsOfSquares[(size_t) point] = sum;
    }
}

//==============================================================================
Summary render (const Options& options, const ProgressCallback& progress, const std::atomic<bool>& cancelled)
{
    const auto startTime = juce::Time::getMillisecondCounterHiRes();

    TesselAudioProcessor processor;

    // Cheap refusals first, before any file is opened.
    checkRanges (processor, options);
    checkTargets (options);

    InputFile input (options.input);
    auto& reader = input.reader();
    hangHereForTests ("input");
    stopIfCancelled (cancelled);

    Summary summary;
    summary.input = options.input;
    summary.output = options.output;
    summary.inputFormat = input.formatName();
    summary.numChannels = static_cast<int> (reader.numChannels);
    summary.sampleRate = reader.sampleRate;
    summary.numFrames = reader.lengthInSamples;
    summary.blockSize = options.blockSize;
    summary.latencyCompensated = options.compensateLatency;
    summary.floatOutput = options.floatOutput;

    if (! processor.setBusesLayout (TesselAudioProcessor::matchingLayout (summary.numChannels)))
        fail ("the plug-in refused a " + juce::String (summary.numChannels) + "-channel layout");

    if (options.stateIn != juce::File())
    {
        loadState (options.stateIn, processor);
        hangHereForTests ("state");
        stopIfCancelled (cancelled);
    }

    applyParameters (processor, options);

    summary.threshold = parameterValue (processor, thresholdID);
    summary.gain = parameterValue (processor, gainID);
    summary.air = parameterValue (processor, airID);

    juce::MemoryBlock usedState;
    processor.getStateInformation (usedState);

    OutputFile output (options.output, summary.sampleRate, summary.numChannels, options.floatOutput ? SampleFormat::float32 : SampleFormat::int24);
    summary.outputFormat = output.describe();

    processor.setRateAndBufferSizeDetails (summary.sampleRate, options.blockSize);
    processor.prepareToPlay (summary.sampleRate, options.blockSize);
    summary.latencySamples = processor.getLatencySamples();

    const auto totalFrames = summary.numFrames;
    // Compensation feeds the look-ahead's worth of silence after the file and drops as much from
    // the start, so the output lines up with the input and has its length.
    const juce::int64 shift = options.compensateLatency ? summary.latencySamples : 0;
    const auto framesToFeed = totalFrames + shift;
    const auto chunkFrames = options.blockSize * std::max (1, framesPerChunk / options.blockSize);

    // The per-point trace is only drawn: without a report it is not kept.
    const auto tracing = options.report != juce::File();
    auto& trace = summary.trace;
    trace.reset (totalFrames);

    // Chunk k is processed in buffers[k % 3] while the file worker writes chunk k - 1 and reads
    // chunk k + 1 into the other two.
    std::array<juce::AudioBuffer<float>, 3> buffers;

    for (auto& b : buffers)
        b.setSize (summary.numChannels, chunkFrames);

    const auto framesIn = [&] (juce::int64 start) { return static_cast<int> (std::min<juce::int64> (chunkFrames, framesToFeed - start)); };
    const auto inputFramesIn = [&] (juce::int64 start) { return static_cast<int> (juce::jlimit<juce::int64> (0, framesIn (start), totalFrames - start)); };

    const auto readChunk = [&] (juce::AudioBuffer<float>& into, juce::int64 start)
    {
        into.clear();

        if (const auto numInput = inputFramesIn (start); numInput > 0)
            input.read (into, start, numInput);
    };

    struct Kept
    {
        const juce::AudioBuffer<float>* buffer = nullptr;
        int first = 0, count = 0;
    };

    Kept toWrite;
    juce::MidiBuffer midi;
    FileWorker files;
    files.start ([&] { readChunk (buffers[0], 0); });

    for (juce::int64 start = 0, k = 0; start < framesToFeed; start += chunkFrames, ++k)
    {
        files.finish();
        stopIfCancelled (cancelled);

        if (start > 0)
            hangHereForTests ("render");

        auto& chunk = buffers[(size_t) (k % 3)];
        const auto next = start + chunkFrames;
        files.start ([&, toWrite, next, into = &buffers[(size_t) ((k + 1) % 3)]]
                     {
                         if (toWrite.count > 0)
                             output.write (*toWrite.buffer, toWrite.first, toWrite.count);

                         if (next < framesToFeed)
                             readChunk (*into, next);
                     });

        const auto numFrames = framesIn (start);
        const auto numInput = inputFramesIn (start);

        for (int c = 0; c < summary.numChannels; ++c)
        {
            summary.inputLevel.add (chunk.getReadPointer (c), numInput);

            if (tracing)
                trace.add (trace.inputPeak, trace.inputSumOfSquares, start, chunk.getReadPointer (c), numInput);
        }

        for (int blockStart = 0; blockStart < numFrames; blockStart += options.blockSize)
        {
            const auto n = std::min (options.blockSize, numFrames - blockStart);
            juce::AudioBuffer<float> block (chunk.getArrayOfWritePointers(), summary.numChannels, blockStart, n);

            processor.processBlock (block, midi);

            // The engine's meters hold the deepest reduction of the block just processed. The
            // compressor's gain reaches the output one look-ahead later than the limiter's.
            auto compressorDb = 0.0f, limiterDb = 0.0f;

            for (int c = 0; c < summary.numChannels; ++c)
            {
                const auto meter = processor.getMeter (c);
                compressorDb = std::max (compressorDb, meter.compressorReductionDb);
                limiterDb = std::max (limiterDb, meter.limiterReductionDb);
            }

            const auto firstFed = start + blockStart;
            const auto lastFed = firstFed + n - 1;
            const auto mark = [&] (std::vector<float>& points, juce::int64 first, juce::int64 last, float db)
            {
                for (auto p = trace.pointFor (first); p <= trace.pointFor (last); ++p)
                    points[(size_t) p] = std::max (points[(size_t) p], db);
            };

            if (tracing)
            {
                mark (trace.compressorReduction, firstFed + summary.latencySamples - shift, lastFed + summary.latencySamples - shift, compressorDb);
                mark (trace.limiterReduction, firstFed - shift, lastFed - shift, limiterDb);
            }
            summary.maximumCompressorReduction = std::max (summary.maximumCompressorReduction, compressorDb);
            summary.maximumLimiterReduction = std::max (summary.maximumLimiterReduction, limiterDb);
        }

        // Output frame j is the frame fed at j + shift.
        const auto firstKept = static_cast<int> (juce::jlimit<juce::int64> (0, numFrames, shift - start));
        const auto endKept = static_cast<int> (juce::jlimit<juce::int64> (0, numFrames, totalFrames + shift - start));
        const auto numKept = endKept - firstKept;

        toWrite = { &chunk, firstKept, numKept };

        if (numKept > 0)
        {
            for (int c = 0; c < summary.numChannels; ++c)
            {
                summary.outputLevel.add (chunk.getReadPointer (c, firstKept), numKept);
                const auto* samples = chunk.getReadPointer (c);
                summary.clippedSamples += std::count_if (samples + firstKept, samples + endKept, [] (float x) { return std::abs (x) > 1.0f; });

                if (tracing)
                    trace.add (trace.outputPeak, trace.outputSumOfSquares, start + firstKept - shift, samples + firstKept, numKept);
            }
        }

        if (progress)
            progress (static_cast<double> (start + numFrames) / static_cast<double> (std::max<juce::int64> (1, framesToFeed)), summary.durationSeconds());
    }

    files.finish();

    if (toWrite.count > 0)
        output.write (*toWrite.buffer, toWrite.first, toWrite.count);

    // Everything is made before anything is moved into place, so a late failure loses nothing.
    juce::MemoryBlock reportPng;
    summary.secondsTaken = (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0;

    if (options.report != juce::File())
    {
        stopIfCancelled (cancelled);
        hangHereForTests ("report");
        reportPng = encodePng (drawReport (summary));
        summary.secondsTaken = (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0;
    }

    stopIfCancelled (cancelled);
    hangHereForTests ("commit");
    output.commit (options.force);

    if (options.report != juce::File())
        writeFileSafely (options.report, reportPng, options.force);

    if (options.stateOut != juce::File())
        writeFileSafely (options.stateOut, usedState, options.force);

    return summary;
}

//==============================================================================
juce::String describe (const Summary& s, const Options& options)
{
    const auto db = [] (float value) { return juce::String (value, 1) + " dBFS"; };
    const auto channels = s.numChannels == 1 ? juce::String ("mono") : juce::String ("stereo");
    const auto duration = s.durationSeconds();
    const auto minutes = static_cast<int> (duration / 60.0);
    const auto length = juce::String (minutes) + ":" + juce::String (duration - minutes * 60.0, 1).paddedLeft ('0', 4);

    juce::StringArray lines;
    lines.add ("Input      " + s.input.getFullPathName() + "  (" + s.inputFormat + ", " + channels + ", "
               + juce::String (juce::roundToInt (s.sampleRate)) + " Hz, " + length + ")");
    lines.add ("Output     " + s.output.getFullPathName() + "  (" + s.outputFormat + ")");
    lines.add ("Settings   threshold " + juce::String (s.threshold, 2) + " dB, gain " + juce::String (s.gain, 2) + " dB, air "
               + juce::String (s.air, 2) + " %; blocks of " + juce::String (s.blockSize) + ", look-ahead of "
               + juce::String (s.latencySamples) + " samples " + (s.latencyCompensated ? "compensated" : "kept"));
    lines.add ("Level in   peak " + db (s.inputLevel.peakDb()) + ", RMS " + db (s.inputLevel.rmsDb()));
    lines.add ("Level out  peak " + db (s.outputLevel.peakDb()) + ", RMS " + db (s.outputLevel.rmsDb()));
    lines.add ("Reduction  compressor up to " + juce::String (s.maximumCompressorReduction, 1) + " dB, limiter up to "
               + juce::String (s.maximumLimiterReduction, 1) + " dB");
    lines.add ("Time       " + juce::String (s.secondsTaken, 2) + " s, " + juce::String (juce::roundToInt (s.realtimeFactor())) + " x realtime");

    if (s.clippedSamples > 0)
        lines.add (juce::String ("Warning    ") + juce::String (s.clippedSamples) + " samples above 0 dBFS"
                   + (s.floatOutput ? " (kept in the float file)" : " were clipped in the file; --float keeps them"));

    if (options.report != juce::File())
        lines.add ("Report     " + options.report.getFullPathName());

    if (options.stateOut != juce::File())
        lines.add ("State      " + options.stateOut.getFullPathName());

    return lines.joinIntoString ("\n") + "\n";
}
} // namespace tessel::render
