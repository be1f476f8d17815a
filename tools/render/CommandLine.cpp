/*
 * Turns a command line into an exit code: parsed options lead to a help, version or preset text,
 * to a batch, or to one render with a progress bar on err and a summary on out. The text requests
 * are tested first, because parsing lets them through without any input files. Problems in parsing
 * and rendering arrive as exceptions, and the type caught here picks the exit code.
 */
#include "CommandLine.h"

#include "Batch.h"
#include "Options.h"
#include "Renderer.h"

namespace tessel::render
{
namespace
{
// Shorter files finish before a bar would be any help.
constexpr double progressMinimumSeconds = 5.0;
constexpr int progressBarWidth = 40;

class ProgressBar
{
public:
    ProgressBar (std::ostream& s, bool enabled) : stream (s), terminal (enabled) {}

    ~ProgressBar() { clear(); }

    void show (double fraction, double durationSeconds)
    {
        if (! terminal || durationSeconds < progressMinimumSeconds)
            return;

        const auto percent = juce::jlimit (0, 100, static_cast<int> (fraction * 100.0));

        if (percent == lastPercent)
            return;

        lastPercent = percent;
        // Integer division rounds down: 37 percent fills 14 of the 40 cells, 99 percent fills 39,
        // and only 100 fills them all.
        const auto filled = percent * progressBarWidth / 100;
        stream << "\r[" << std::string (static_cast<size_t> (filled), '#') << std::string (static_cast<size_t> (progressBarWidth - filled), '.')
               << "] " << percent << "%" << std::flush;
    }

    void clear()
    {
        // The longest line is 47 characters, 1 for the bracket, 40 cells and 6 for "] 100%", so 48
        // blanks cover it. With -1 nothing has been drawn and nothing is written, which keeps
        // redirected output free of control characters.
        if (lastPercent >= 0)
            stream << "\r" << std::string (progressBarWidth + 8, ' ') << "\r" << std::flush;

        lastPercent = -1;
    }

private:
    std::ostream& stream;
    bool terminal;
    int lastPercent = -1;
};

void printError (std::ostream& err, const char* message)
{
    err << "tessel-render: " << message << std::endl;
}
} // namespace

int runCommandLine (const juce::StringArray& arguments, std::ostream& out, std::ostream& err,
                    bool errIsTerminal, const std::atomic<bool>& cancelled)
{
    try
    {
        const auto options = parseArguments (arguments);

        if (options.showHelp)
        {
            out << usageText();
            return exitCode::success;
        }

        if (options.showVersion)
        {
            out << "tessel-render " TESSEL_VERSION "\n";
            return exitCode::success;
        }

        if (options.listPresets)
        {
            out << presetListText();
            return exitCode::success;
        }

        if (options.outputDir != juce::File())
            return runBatch (options, out, err, errIsTerminal, cancelled);

        Summary summary;

        {
            // The inner scope wipes the bar before the summary is printed. When render throws,
            // unwinding wipes it before a handler prints the error.
            ProgressBar bar (err, errIsTerminal);
            summary = render (options, [&bar] (double fraction, double seconds) { bar.show (fraction, seconds); }, cancelled);
        }

        out << describe (summary, options);
        return exitCode::success;
    }
    catch (const UsageError& e)
    {
        printError (err, e.what());
        return exitCode::usage;
    }
    catch (const Interrupted& e)
    {
        // Interrupted derives from RenderError, so its handler has to stand before that one, or a
        // stopped run would return 1 instead of 130.
        printError (err, e.what());
        return exitCode::interrupted;
    }
    catch (const RenderError& e)
    {
        printError (err, e.what());
        return exitCode::failure;
    }
    catch (const std::exception& e)
    {
        printError (err, e.what());
        return exitCode::failure;
    }
}
} // namespace tessel::render
