#pragma once

// JUCE's LV2 host, made to see our built bundle rather than an installed copy.
#include <cstdlib>
#include <memory>
#include <juce_audio_processors/juce_audio_processors.h>

namespace tessel::test
{
// JUCE's LV2 host always loads ~/.lv2, /usr/lib/lv2 and /usr/local/lib/lv2 first, and lilv then
// ignores a later bundle with the same URI: a copy the main command installed would be run in place
// of the one just built. HOME names an empty folder while the format loads those defaults.
inline std::unique_ptr<juce::AudioPluginFormat> makeLV2FormatWithoutUserBundles (const juce::File& emptyFolder)
{
    const auto* home = std::getenv ("HOME");
    const juce::String savedHome = home != nullptr ? juce::String::fromUTF8 (home) : juce::String();
    emptyFolder.createDirectory();
    setenv ("HOME", emptyFolder.getFullPathName().toRawUTF8(), 1);
    auto format = std::make_unique<juce::LV2PluginFormat>();

    if (home != nullptr)
        setenv ("HOME", savedHome.toRawUTF8(), 1);
    else
        unsetenv ("HOME");

    return format;
}

// A bundle for the URI in a system-wide LV2 folder, which no setting can hide from JUCE's host; empty
// when there is none.
inline juce::String systemWideCopyOf (const juce::String& uri)
{
    for (const auto* folder : { "/usr/lib/lv2", "/usr/lib64/lv2", "/usr/local/lib/lv2", "/usr/local/lib64/lv2" })
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File (folder), false, "*", juce::File::findDirectories))
            if (entry.getFile().getChildFile ("manifest.ttl").loadFileAsString().contains ("<" + uri + ">"))
                return entry.getFile().getFullPathName();

    return {};
}
} // namespace tessel::test
