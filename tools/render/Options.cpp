/*
 * Turns the argument list into an Options value and writes the help and preset texts. One pass
 * over the arguments converts and checks each value as it is met and sets file names aside; what
 * depends on the whole line, such as filling in a preset or choosing between batch and single
 * render, waits until the pass is over. Anything unacceptable is thrown as UsageError, so a
 * returned Options has passed these checks. Whether files exist and whether parameter values are
 * in range is not checked here.
 */
#include "Options.h"

#include "core/NumberText.h"
#include "core/ParameterTable.h"
#include "core/Presets.h"
#include "dsp/ChainConstants.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace tessel::render
{
namespace
{
float parseNumber (const juce::String& option, const juce::String& text)
{
    const auto value = numbers::wholeNumber (text.toRawUTF8());

    // Infinity and NaN are refused here because NaN would slip through later range checks: every
    // comparison with it is false.
    if (! value.has_value() || ! std::isfinite (*value))
        throw UsageError ((option + " needs a number, got '" + text + "'").toStdString());

    return static_cast<float> (*value);
}

int parseBlockSize (const juce::String& text)
{
    const auto value = parseNumber ("--block", text);

    // Comparing with the floor refuses fractions, so 16.5 fails against 16. Whole numbers up to
    // 65536 are exact in a float, so the limit itself compares correctly.
    if (value != std::floor (value) || value < 1.0f || value > static_cast<float> (Options::maximumBlockSize))
        throw UsageError ("--block must be a whole number from 1 to " + std::to_string (Options::maximumBlockSize) + ", got '" + text.toStdString() + "'");

    return static_cast<int> (value);
}

int parseJobs (const juce::String& text)
{
    const auto value = parseNumber ("--jobs", text);

    // 0 is refused although Options uses it for one job per core; that default is reached by
    // leaving the option out. It also lets parseArguments take any other value as proof that
    // --jobs was given.
    if (value != std::floor (value) || value < 1.0f || value > static_cast<float> (Options::maximumJobs))
        throw UsageError ("--jobs must be a whole number from 1 to " + std::to_string (Options::maximumJobs) + ", got '" + text.toStdString() + "'");

    return static_cast<int> (value);
}

// parseArguments keeps the address of the result until the whole line is read, so this has to
// return a reference to a lasting preset, not to a local copy.
const presets::Preset& presetNamed (const juce::String& name)
{
    if (const auto* preset = presets::find (name.toStdString()))
        return *preset;

    std::string names;

    // The separator goes in front of every name but the first, so the list has no trailing comma.
    for (const auto& preset : presets::table)
        names += (names.empty() ? "" : ", ") + std::string (preset.name);

    throw UsageError ("no preset named '" + name.toStdString() + "'; the presets are: " + names);
}

juce::File pathFrom (const juce::String& option, const juce::String& text)
{
    // An empty text would otherwise resolve to the current directory itself. It can come from
    // "--report=" or from an empty quoted argument.
    if (text.isEmpty())
        throw UsageError ((option + " needs a file name").toStdString());

    // An absolute path is kept as it is by getChildFile; a relative one is joined to the current
    // directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}
} // namespace

// Options are read from left to right and a repeated one replaces the earlier value, so "--gain 1
// --gain 2" gives 2. A bad option throws at once, even when --help is also on the line.
Options parseArguments (const juce::StringArray& arguments)
{
    Options options;
    juce::StringArray positional;
    // Only remembered during the loop, since options that override the preset may still follow it.
    const presets::Preset* preset = nullptr;
    auto onlyPositionalFromHere = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        // A copy, because the "=" form below cuts it down to the bare option name.
        auto argument = arguments[i];

        // A lone "-" counts as a file name, as does everything after "--", which is how a file
        // called "-take.wav" can be given.
        if (onlyPositionalFromHere || ! argument.startsWith ("-") || argument == "-")
        {
            positional.add (argument);
            continue;
        }

        if (argument == "--")
        {
            onlyPositionalFromHere = true;
            continue;
        }

        // Both "--gain -3" and "--gain=-3"; a value may itself start with a minus sign.
        juce::String inlineValue;
        auto hasInlineValue = false;

        // Only the first "=" splits, so "--report=a=b.png" yields the value "a=b.png". Short
        // options are not split, and "-h=1" ends as an unknown option.
        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            inlineValue = argument.fromFirstOccurrenceOf ("=", false, false);
            argument = argument.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        // Call this at most once per option, because the separate form moves i past the value. The
        // next argument is taken whatever it looks like: "--gain -3" works, and "--preset --force"
        // looks for a preset named "--force".
        const auto takeValue = [&]
        {
            if (hasInlineValue)
                return inlineValue;

            if (i + 1 >= arguments.size())
                throw UsageError ((argument + " needs a value").toStdString());

            return arguments[++i];
        };

        // Every switch has to call this, or "--force=no" would quietly turn the switch on.
        const auto noValue = [&]
        {
            if (hasInlineValue)
                throw UsageError ((argument + " takes no value").toStdString());
        };

        if (argument == "--help" || argument == "-h")
        {
            noValue();
            options.showHelp = true;
        }
        else if (argument == "--threshold")
            options.threshold = parseNumber (argument, takeValue());
        else if (argument == "--gain")
            options.gain = parseNumber (argument, takeValue());
        else if (argument == "--air")
            options.air = parseNumber (argument, takeValue());
        else if (argument == "--version")
        {
            noValue();
            options.showVersion = true;
        }
        else if (argument == "--preset")
            preset = &presetNamed (takeValue());
        else if (argument == "--list-presets")
        {
            noValue();
            options.listPresets = true;
        }
        else if (argument == "--state")
            options.stateIn = pathFrom (argument, takeValue());
        else if (argument == "--save-state")
            options.stateOut = pathFrom (argument, takeValue());
        else if (argument == "--report")
            options.report = pathFrom (argument, takeValue());
        else if (argument == "--block")
            options.blockSize = parseBlockSize (takeValue());
        else if (argument == "--no-latency-compensation")
        {
            noValue();
            options.compensateLatency = false;
        }
        else if (argument == "--float")
        {
            noValue();
            options.floatOutput = true;
        }
        else if (argument == "--force")
        {
            noValue();
            options.force = true;
        }
        else if (argument == "--output-dir")
            options.outputDir = pathFrom (argument, takeValue());
        else if (argument == "--jobs")
            options.jobs = parseJobs (takeValue());
        else
            throw UsageError (("unknown option " + argument + " (see --help)").toStdString());
    }

    // These requests need no files, so they return before the checks on inputs and before a preset
    // is filled in.
    if (options.showHelp || options.listPresets || options.showVersion)
        return options;

    // A preset stands in for the values not given one by one, whatever the order on the line.
    if (preset != nullptr)
    {
        // Only empty values are filled: "--gain -3 --preset X" keeps -3 and takes threshold and
        // air from X. Afterwards all three are set, so a preset leaves nothing to be taken from a
        // --state file.
        options.threshold = options.threshold.value_or (preset->values[parameters::threshold]);
        options.gain = options.gain.value_or (preset->values[parameters::gain]);
        options.air = options.air.value_or (preset->values[parameters::air]);
    }

    if (options.outputDir != juce::File())
    {
        if (positional.isEmpty())
            throw UsageError ("--output-dir needs files or folders to render (see --help)");

        if (options.report != juce::File() || options.stateOut != juce::File())
            throw UsageError ("--report and --save-state describe one render; they cannot be used with --output-dir");

        // The names stay as typed here, while input and output remain empty; a single render has
        // its two names resolved below.
        options.batchInputs = positional;
        return options;
    }

    if (options.jobs != 0)
        throw UsageError ("--jobs works with --output-dir");

    // Exactly two names are needed. A stray word after a switch shows up here too: "--float yes
    // in.wav out.wav" counts as three.
    if (positional.size() != 2)
        throw UsageError ("expected INPUT and OUTPUT files, got " + std::to_string (positional.size()) + " (see --help)");

    options.input = pathFrom ("INPUT", positional[0]);
    options.output = pathFrom ("OUTPUT", positional[1]);
    return options;
}

namespace
{
// The shortest form of a number, with a point whatever the locale.
juce::String plainNumber (double value)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    // The stream's default of six significant digits drops trailing zeros, so 5.0 becomes "5", and
    // hides float noise: 0.1f widened to double still prints as "0.1".
    out << value;
    return out.str();
}

// "-36 to 0 dB (default 0)": a parameter's range as the plug-in defines it.
juce::String rangeText (const parameters::Parameter& p)
{
    const auto number = [] (float v) { return plainNumber (v); };
    // Any unit other than decibels is shown as a percentage, so a parameter with a third unit
    // needs a case of its own here.
    const auto unit = p.unit == parameters::Unit::decibels ? " dB" : " %";
    return number (p.minimum) + " to " + number (p.maximum) + unit + " (default " + number (p.defaultValue) + ")";
}
} // namespace

// Parameter ranges and the look-ahead time are read from the shared tables and follow them. The
// block size limit and its default are typed into the text and have to be changed by hand together
// with the constants in Options.
juce::String usageText()
{
    const auto& table = parameters::table;
    const auto lookaheadMs = plainNumber (chain::lookaheadSeconds * 1000.0);

    return "Usage: tessel-render INPUT OUTPUT [options]\n"
           "       tessel-render --output-dir DIR [--jobs N] FILE|FOLDER... [options]\n"
           "\n"
           "Runs an audio file through Tessel Lead Compressor, as a host would, and writes the result.\n"
           "INPUT: WAV, AIFF, FLAC or Ogg Vorbis, mono or stereo.\n"
           "OUTPUT: .wav (24-bit, or 32-bit float with --float) or .flac (24-bit), at the input's rate\n"
           "and channel count.\n"
           "\n"
           "Options:\n"
           "  --threshold DB             compressor threshold, " + rangeText (table[parameters::threshold]) + "\n"
           "  --gain DB                  output gain, " + rangeText (table[parameters::gain]) + "\n"
           "  --air PERCENT              air shelf, " + rangeText (table[parameters::air]) + "\n"
           "  --preset NAME              start from a factory preset (--list-presets); the options above\n"
           "                             override it\n"
           "  --list-presets             list the factory presets and what each is for\n"
           "  --state FILE               load a saved plug-in state first; the options above override it\n"
           "  --save-state FILE          write the state that was used\n"
           "  --block N                  samples per processing block, 1 to 65536 (default 512)\n"
           "  --no-latency-compensation  keep the plug-in's " + lookaheadMs + " ms look-ahead delay in the output\n"
           "  --float                    write 32-bit float WAV\n"
           "  --report PNG               draw levels, gain reduction and the static curve\n"
           "  --force                    replace OUTPUT, --save-state and --report files that exist\n"
           "  --output-dir DIR           render every FILE, and the audio files in every FOLDER, into DIR\n"
           "                             under their own names (FLAC stays FLAC, the rest become WAV)\n"
           "  --jobs N                   files rendered at once with --output-dir (default: one per core)\n"
           "  --version                  print the version\n"
           "  -h, --help                 show this help\n"
           "\n"
           "Exit status: 0 done, 1 a file could not be read or written (with --output-dir: any file),\n"
           "2 bad command line,\n"
           "130 interrupted. A failed run leaves no output behind.\n";
}
juce::String presetListText()
{
    juce::String text;

    for (const auto& preset : presets::table)
    {
        const auto& v = preset.values;
        // Padding to 18 columns lines up the values; a name of 18 characters or more gets no
        // padding and would run into the word "threshold". Values are shown with two decimals.
        text << juce::String (std::string (preset.name)).paddedRight (' ', 18) << "threshold " << juce::String (v[parameters::threshold], 2)
             << " dB, gain " << juce::String (v[parameters::gain], 2) << " dB, air " << juce::String (v[parameters::air], 2) << " %: "
             << juce::String (std::string (preset.purpose)) << "\n";
    }

    return text;
}
} // namespace tessel::render
