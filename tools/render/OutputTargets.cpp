#include "OutputTargets.h"

#include <filesystem>
#include <utility>

namespace tessel::render
{
namespace
{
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
} // namespace

void checkTargets (const Options& options)
{
    const std::pair<juce::File, const char*> targets[] = { { options.output, "OUTPUT" },
                                                            { options.report, "--report" },
                                                            { options.stateOut, "--save-state" } };

    for (const auto& [file, what] : targets)
    {
        if (file == juce::File())
            continue;

        // Tested ahead of the existence check and regardless of --force, so the source cannot be
        // replaced even on request.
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

    // Covers the three pairs 0-1, 0-2 and 1-2. Two unset targets are equal to each other, so empty
    // ones have to be left out.
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (*files[i] != juce::File() && *files[i] == *files[j])
                throw UsageError ("OUTPUT, --report and --save-state must be different files");
}

void refuseExisting (const juce::File& file, bool force)
{
    // An unset file passes, so callers need not test for it. A folder of that name counts as
    // existing too.
    if (file != juce::File() && file.exists() && ! force)
        throw UsageError ((file.getFullPathName() + " already exists (use --force to replace it)").toStdString());
}
} // namespace tessel::render
