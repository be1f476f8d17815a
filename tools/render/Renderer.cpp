/*
 * Runs one audio file offline through the plug-in's processor and returns settings, levels and
 * timing as a Summary. Options are checked first, then the input is opened, layout, state and
 * parameters are set, and the processor is prepared before the chunk loop starts. In the loop this
 * code processes and measures one chunk while FileWorker writes the one before and reads the one
 * after, so files.finish() has to come before a buffer changes hands. The cancel flag is polled
 * between chunks and phases and ends the render by exception.
 */
#include "Renderer.h"

#include "AudioFiles.h"
#include "FileWorker.h"
#include "OutputTargets.h"
#include "formats/juce/PluginProcessor.h"
#include "PluginSettings.h"
#include "Report.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

namespace tessel::render
{
namespace
{
// Large enough that file access costs little per sample, small enough to keep memory flat.
constexpr int framesPerChunk = 65536;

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

} // namespace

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

    // Runs after loadState, so what it sets stands over what the state file brought.
    applyParameters (processor, options);

    // Read back from the processor instead of from options, so the figures also hold when a value
    // came from the state file or a default.
    summary.threshold = parameterValue (processor, thresholdID);
    summary.gain = parameterValue (processor, gainID);
    summary.air = parameterValue (processor, airID);

    juce::MemoryBlock usedState;
    // Captured before any audio is processed, so stateOut receives the settings the render started
    // with.
    processor.getStateInformation (usedState);

    OutputFile output (options.output, summary.sampleRate, summary.numChannels, options.floatOutput ? SampleFormat::float32 : SampleFormat::int24);
    summary.outputFormat = output.describe();

    processor.setRateAndBufferSizeDetails (summary.sampleRate, options.blockSize);
    processor.prepareToPlay (summary.sampleRate, options.blockSize);
    // Read after prepareToPlay, since a processor may set its latency there; the shifts below rest
    // on it.
    summary.latencySamples = processor.getLatencySamples();

    const auto totalFrames = summary.numFrames;
    // Compensation feeds the look-ahead's worth of silence after the file and drops as much from
    // the start, so the output lines up with the input and has its length.
    const juce::int64 shift = options.compensateLatency ? summary.latencySamples : 0;
    const auto framesToFeed = totalFrames + shift;
    // A whole number of blocks, so only the last block of the render can be short. Blocks of 1000
    // give 65 * 1000 = 65000 frames; a block above 65536 makes the quotient 0, which max turns
    // into one block per chunk.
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
    // Frames that come from the file, without the silence after them. With 100000 frames in the
    // file, a shift of 240 and chunks of 65536, the chunk at 65536 has 34704 frames, 34464 of them
    // from the file. A chunk wholly past the end is clamped to 0.
    const auto inputFramesIn = [&] (juce::int64 start) { return static_cast<int> (juce::jlimit<juce::int64> (0, framesIn (start), totalFrames - start)); };

    const auto readChunk = [&] (juce::AudioBuffer<float>& into, juce::int64 start)
    {
        // The buffer may still hold an earlier chunk. Clearing all of it turns the frames past the
        // end of the file into the silence that pushes the look-ahead out.
        into.clear();

        if (const auto numInput = inputFramesIn (start); numInput > 0)
            input.read (into, start, numInput);
    };

    // The part of a processed chunk that belongs in the output. It does not own the buffer; a
    // count of 0, as before the first chunk, means nothing to write.
    struct Kept
    {
        const juce::AudioBuffer<float>* buffer = nullptr;
        int first = 0, count = 0;
    };

    Kept toWrite;
    juce::MidiBuffer midi;
    // Declared after the buffers and both files, so an exception destroys the worker before the
    // things its job refers to.
    FileWorker files;
    files.start ([&] { readChunk (buffers[0], 0); });

    for (juce::int64 start = 0, k = 0; start < framesToFeed; start += chunkFrames, ++k)
    {
        // Waits for the job begun one turn earlier, which fills this chunk's buffer and writes the
        // chunk before last, freeing that buffer for the next read.
        files.finish();
        stopIfCancelled (cancelled);

        if (start > 0)
            hangHereForTests ("render");

        auto& chunk = buffers[(size_t) (k % 3)];
        const auto next = start + chunkFrames;
        // toWrite, next and into are captured by value: the job outlives this turn's locals, and
        // toWrite is replaced below while the job may still be running.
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
            // Has to come before processBlock, which overwrites these samples in place. Only
            // numInput frames count, so the added silence does not pull the RMS down.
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
                // Blocks and trace points need not line up: a block may span several points and a
                // point several blocks, so a point keeps the deepest value that touches it.
                for (auto p = trace.pointFor (first); p <= trace.pointFor (last); ++p)
                    points[(size_t) p] = std::max (points[(size_t) p], db);
            };

            if (tracing)
            {
                // Puts both reductions on the output's time axis. With a look-ahead of 240 and
                // compensation, the compressor's lands on the fed frame and the limiter's 240
                // earlier; without compensation, 240 later and on the fed frame.
                mark (trace.compressorReduction, firstFed + summary.latencySamples - shift, lastFed + summary.latencySamples - shift, compressorDb);
                mark (trace.limiterReduction, firstFed - shift, lastFed - shift, limiterDb);
            }
            summary.maximumCompressorReduction = std::max (summary.maximumCompressorReduction, compressorDb);
            summary.maximumLimiterReduction = std::max (summary.maximumLimiterReduction, limiterDb);
        }

        // Output frame j is the frame fed at j + shift.
        const auto firstKept = static_cast<int> (juce::jlimit<juce::int64> (0, numFrames, shift - start));
        // With 100000 frames, a shift of 240 and chunks of 65536, the first chunk keeps 65296
        // frames from 240 on and the second all of its 34704, together the input's 100000. A chunk
        // wholly inside the shift keeps none.
        const auto endKept = static_cast<int> (juce::jlimit<juce::int64> (0, numFrames, totalFrames + shift - start));
        const auto numKept = endKept - firstKept;

        toWrite = { &chunk, firstKept, numKept };

        if (numKept > 0)
        {
            for (int c = 0; c < summary.numChannels; ++c)
            {
                summary.outputLevel.add (chunk.getReadPointer (c, firstKept), numKept);
                const auto* samples = chunk.getReadPointer (c);
                // Counts samples, not frames, so one stereo frame can count twice. A value of
                // exactly 1.0 is not counted.
                summary.clippedSamples += std::count_if (samples + firstKept, samples + endKept, [] (float x) { return std::abs (x) > 1.0f; });

                if (tracing)
                    trace.add (trace.outputPeak, trace.outputSumOfSquares, start + firstKept - shift, samples + firstKept, numKept);
            }
        }

        if (progress)
            progress (static_cast<double> (start + numFrames) / static_cast<double> (std::max<juce::int64> (1, framesToFeed)), summary.durationSeconds());
    }

    // No later turn writes the last chunk, so wait for the job that writes the one before it and
    // then write it here, in order.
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

} // namespace tessel::render
