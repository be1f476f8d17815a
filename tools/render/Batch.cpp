/*
 * Renders many audio files in one run and reports on them together. The inputs are first turned
 * into a plan that pairs each file with its output or with a reason to refuse it, so clashes are
 * found before any rendering starts. Worker threads then claim jobs through a shared atomic
 * counter and put each outcome in the result slot with the same index. Progress and failure lines
 * go to the error stream behind one lock, and a table built from plan and results goes to the
 * output stream once the workers have joined.
 */
#include "Batch.h"

#include "CommandLine.h"
#include "Renderer.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tessel::render
{
namespace
{
constexpr int progressBarWidth = 40;
const juce::StringArray audioExtensions { ".wav", ".aif", ".aiff", ".flac", ".ogg" };

// Uses the overload that reports through an error code, because an output usually does not exist
// yet. That case must come out as "not the same file" instead of throwing.
bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    // Links and other names for the same file: compare what they are, not what they are called.
    std::error_code error;
    // The names are UTF-8, which Windows would read in its code page from a plain string.
    return std::filesystem::equivalent (std::filesystem::u8path (a.getFullPathName().toStdString()),
                                        std::filesystem::u8path (b.getFullPathName().toStdString()), error)
        && ! error;
}

// FLAC stays FLAC and everything else becomes WAV, so song.ogg gives song.wav. Inputs that differ
// only in folder or extension can therefore map to one output, which planBatch() has to catch.
juce::File outputFor (const juce::File& input, const juce::File& outputDir)
{
    const auto extension = input.hasFileExtension ("flac") ? ".flac" : ".wav";
    return outputDir.getChildFile (input.getFileNameWithoutExtension() + extension);
}

// Minutes, then seconds padded to four characters: 65 seconds gives 1 minute and "5.0", shown as
// 1:05.0.
juce::String lengthText (double seconds)
{
    const auto minutes = static_cast<int> (seconds / 60.0);
    return juce::String (minutes) + ":" + juce::String (seconds - minutes * 60.0, 1).paddedLeft ('0', 4);
}

// One bar for the whole batch, weighted by file size, and failure lines printed above it.
class BatchProgress
{
public:
    BatchProgress (std::ostream& s, bool enabled, const std::vector<juce::int64>& sizes)
        : stream (s), terminal (enabled), weights (sizes.begin(), sizes.end()), fractions (sizes.size(), 0.0)
    {
        // Each file weighs at least 1, so a missing or empty file still counts and the total is
        // not zero for a plan with jobs in it. draw() must apply the same minimum.
        for (auto w : weights)
            total += static_cast<double> (std::max<juce::int64> (1, w));
    }

    void update (size_t job, double fraction)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        fractions[job] = fraction;
        draw();
    }

    // Called for refused, failed and interrupted jobs too, so the count means jobs dealt with, not
    // jobs rendered.
    void finished (size_t job)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        fractions[job] = 1.0;
        ++done;
        draw();
    }

    void printLine (const juce::String& line)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        clear();
        stream << line << std::endl;
        draw();
    }

    // Turning the terminal flag off keeps later calls from drawing the bar again beneath the final
    // table.
    void close()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        clear();
        terminal = false;
    }

private:
    // The caller must hold the mutex, as for clear(); neither locks it, since std::mutex cannot be
    // taken twice by one thread.
    void draw()
    {
        if (! terminal)
            return;

        auto sum = 0.0;
        for (size_t i = 0; i < fractions.size(); ++i)
            sum += fractions[i] * static_cast<double> (std::max<juce::int64> (1, weights[i]));

        // With sizes 300 and 100, the first file done and the second half done, the sum is 350 of
        // 400: 87 percent, which fills 34 of the 40 cells.
        const auto percent = juce::jlimit (0, 100, static_cast<int> (100.0 * sum / total));
        const auto filled = static_cast<size_t> (percent * progressBarWidth / 100);
        const auto text = "\r[" + std::string (filled, '#') + std::string (static_cast<size_t> (progressBarWidth) - filled, '.') + "] "
                          + std::to_string (percent) + "%  " + std::to_string (done) + "/" + std::to_string (fractions.size()) + " files";

        // Progress calls can come far more often than the percentage changes, so an unchanged bar
        // is not written again.
        if (text != shown)
            stream << text << std::flush;

        shown = text;
    }

    void clear()
    {
        if (! shown.empty())
            stream << "\r" << std::string (shown.size(), ' ') << "\r" << std::flush;

        shown.clear();
    }

    std::mutex mutex;
    std::ostream& stream;
    bool terminal;
    std::vector<juce::int64> weights;
    std::vector<double> fractions;
    double total = 0.0;
    size_t done = 0;
    std::string shown;
};

struct Result
{
    enum class State { notRun, done, failed, interrupted } state = State::notRun;
    juce::String message;
    Summary summary;
};

juce::String table (const std::vector<BatchJob>& plan, const std::vector<Result>& results)
{
    // Starts at the width of the heading "File", so short names do not push the columns out of
    // line.
    auto nameWidth = 4;
    for (const auto& job : plan)
        nameWidth = std::max (nameWidth, job.input.getFileName().length());

    const auto row = [nameWidth] (const juce::String& name, const juce::String& rest) { return name.paddedRight (' ', nameWidth) + "  " + rest; };
    const auto column = [] (const juce::String& text, int width) { return text.paddedLeft (' ', width); };

    juce::StringArray lines;
    lines.add (row ("File", "Result  " + column ("Length", 8) + column ("Peak in", 10) + column ("Peak out", 10)
                                  + column ("Reduction", 11) + column ("Time", 8)));

    for (size_t i = 0; i < plan.size(); ++i)
    {
        const auto& r = results[i];
        const auto name = plan[i].input.getFileName();

        if (r.state == Result::State::done)
        {
            const auto& s = r.summary;
            lines.add (row (name, "done    " + column (lengthText (s.durationSeconds()), 8) + column (juce::String (s.inputLevel.peakDb(), 1), 10)
                                      + column (juce::String (s.outputLevel.peakDb(), 1), 10)
                                      + column (juce::String (std::max (s.maximumCompressorReduction, s.maximumLimiterReduction), 1) + " dB", 11)
                                      + column (juce::String (s.secondsTaken, 1) + " s", 8)));
        }
        else if (r.state == Result::State::failed)
            lines.add (row (name, "FAILED  " + r.message));
        else
            lines.add (row (name, "not rendered (interrupted)"));
    }

    return lines.joinIntoString ("\n") + "\n";
}
} // namespace

std::vector<BatchJob> planBatch (const Options& options)
{
    std::vector<BatchJob> plan;

    for (const auto& text : options.batchInputs)
    {
        const auto given = juce::File::getCurrentWorkingDirectory().getChildFile (text);

        if (given.isDirectory())
        {
            // Only the folder itself is searched, not its subfolders. Sorting fixes the order,
            // which also decides which of two clashing jobs keeps the output.
            auto files = given.findChildFiles (juce::File::findFiles, false);
            files.sort();

            for (const auto& file : files)
                if (audioExtensions.contains (file.getFileExtension(), true) && ! file.getFileName().startsWithChar ('.'))
                    plan.push_back ({ file, outputFor (file, options.outputDir), {} });
        }
        else if (given.existsAsFile())
            plan.push_back ({ given, outputFor (given, options.outputDir), {} });
        else
            plan.push_back ({ given, {}, "no such file or folder" });
    }

    // No render may write over any input of the batch, nor two renders to the same file.
    for (size_t i = 0; i < plan.size(); ++i)
    {
        auto& job = plan[i];

        if (job.refusal.isNotEmpty())
            continue;

        // The input check covers the whole plan, including the job's own input, while the output
        // check looks only at earlier jobs that were not refused. With a.aiff and a.wav both going
        // to a.wav in the output folder, the first keeps it and the second is refused.
        for (size_t j = 0; j < plan.size() && job.refusal.isEmpty(); ++j)
        {
            if (sameFile (job.output, plan[j].input))
                job.refusal = "its output " + job.output.getFullPathName() + " is an input file; refusing to overwrite it";
            else if (j < i && plan[j].refusal.isEmpty() && plan[j].output == job.output)
                job.refusal = "its output " + job.output.getFullPathName() + " is also the output of " + plan[j].input.getFullPathName();
        }
    }

    return plan;
}

int runBatch (const Options& options, std::ostream& out, std::ostream& err, bool errIsTerminal,
              const std::atomic<bool>& cancelled)
{
    if (options.outputDir.existsAsFile() || ! options.outputDir.createDirectory())
        throw UsageError (("cannot make the output folder " + options.outputDir.getFullPathName()).toStdString());

    const auto plan = planBatch (options);

    if (plan.empty())
        throw UsageError ("no audio files to render in the folders given");

    std::vector<juce::int64> sizes;
    for (const auto& job : plan)
        sizes.push_back (job.input.getSize());

    // Sized before the threads start and never resized. Each index is claimed by one thread, so
    // the slots need no lock.
    std::vector<Result> results (plan.size());
    BatchProgress progress (err, errIsTerminal, sizes);
    const auto startTime = juce::Time::getMillisecondCounterHiRes();

    const auto fail = [&] (size_t i, Result::State state, const juce::String& message)
    {
        results[i].state = state;
        results[i].message = message;
        const auto name = plan[i].input.getFullPathName();
        // A message that already opens with the file's path is printed as it is, so the path does
        // not appear twice.
        progress.printLine ("tessel-render: " + (message.startsWith (name) ? message : name + ": " + message));
    };

    std::atomic<size_t> next { 0 };
    const auto work = [&]
    {
        // The increment hands out each index once. After a cancel, unclaimed jobs keep the state
        // notRun, which the table shows as interrupted.
        for (auto i = next++; i < plan.size() && ! cancelled; i = next++)
        {
            if (plan[i].refusal.isNotEmpty())
            {
                fail (i, Result::State::failed, plan[i].refusal);
                progress.finished (i);
                continue;
            }

            // A copy for each job, since the threads share the batch options and each needs its
            // own input and output.
            auto jobOptions = options;
            jobOptions.input = plan[i].input;
            jobOptions.output = plan[i].output;

            try
            {
                results[i].summary = render (jobOptions, [&progress, i] (double fraction, double) { progress.update (i, fraction); }, cancelled);
                results[i].state = Result::State::done;
            }
            catch (const Interrupted&)
            {
                // Kept apart from failures: no line is printed and the failed count does not rise.
                results[i].state = Result::State::interrupted;
            }
            catch (const std::exception& e)
            {
                // One bad file must not end the batch, and an exception leaving a thread's
                // function would terminate the program.
                fail (i, Result::State::failed, e.what());
            }

            progress.finished (i);
        }
    };

    // hardware_concurrency() may return 0 when the count is unknown.
    const auto cores = static_cast<int> (std::max (1u, std::thread::hardware_concurrency()));
    const auto threads = std::min (options.jobs > 0 ? options.jobs : cores, static_cast<int> (plan.size()));
    std::vector<std::thread> workers;

    // Starts at 1 because the calling thread works as well: 3 files on 8 cores, with no job count
    // set, give two extra threads.
    for (int t = 1; t < threads; ++t)
        workers.emplace_back (work);

    work();

    for (auto& worker : workers)
        worker.join();

    progress.close();

    const auto count = [&results] (Result::State state)
    { return std::count_if (results.begin(), results.end(), [state] (const Result& r) { return r.state == state; }); };
    const auto rendered = count (Result::State::done);
    const auto failed = count (Result::State::failed);

    out << table (plan, results) << "\n"
        << rendered << " rendered, " << failed << " failed, into " << options.outputDir.getFullPathName() << " ("
        << juce::String ((juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0, 1) << " s on " << threads
        << (threads == 1 ? " thread" : " threads") << ")" << std::endl;

    // Interruption takes precedence over failures in the exit code, and the table has been printed
    // by then.
    if (cancelled)
    {
        err << "tessel-render: interrupted" << std::endl;
        return exitCode::interrupted;
    }

    return failed > 0 ? exitCode::failure : exitCode::success;
}
} // namespace tessel::render
