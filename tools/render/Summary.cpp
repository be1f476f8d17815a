/*
 * Turns a finished Summary into the text printed after a render, one labelled fact per line with
 * the values aligned in a column. Measured values come from the Summary; options only decides
 * whether the report and state lines appear and supplies their paths.
 */
#include "Renderer.h"

namespace tessel::render
{
juce::String describe (const Summary& s, const Options& options)
{
    const auto db = [] (float value) { return juce::String (value, 1) + " dBFS"; };
    const auto channels = s.numChannels == 1 ? juce::String ("mono") : juce::String ("stereo");
    const auto duration = s.durationSeconds();
    const auto minutes = static_cast<int> (duration / 60.0);
    // Minutes and the remaining seconds with one decimal, padded to four characters: 125.34
    // seconds gives 2 and 5.34, so 2:05.3. Without the padding it would read 2:5.3.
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

    // Shown only when samples went over full scale. The ending depends on the output format,
    // because a float file can hold such values and an integer file cannot.
    if (s.clippedSamples > 0)
        lines.add (juce::String ("Warning    ") + juce::String (s.clippedSamples) + " samples above 0 dBFS"
                   + (s.floatOutput ? " (kept in the float file)" : " were clipped in the file; --float keeps them"));

    // A default File means that the option was not given, so the line is left out.
    if (options.report != juce::File())
        lines.add ("Report     " + options.report.getFullPathName());

    if (options.stateOut != juce::File())
        lines.add ("State      " + options.stateOut.getFullPathName());

    return lines.joinIntoString ("\n") + "\n";
}
} // namespace tessel::render
