// Helper of the Qtractor session test (tests/clap/run_qtractor_session.sh):
//
//   TesselQtractorSession input <in.flac|wav> <out.wav> <seconds>
//       the test's input: the start of the recording as a stereo 32-bit float WAV file (the right
//       channel the left at half level, inverted, so a channel swap or a mono sum shows), between
//       half a second of silence before and after: the first 1,049 frames of Qtractor's export come
//       out silent and then fade in, and its last cycle's frames differ, which leaves silence
//       (and the engine at rest) unchanged
//   TesselQtractorSession session <out.qtr> <input.wav> <file.clap> <preset> <compensated|uncompensated>
//       a session with the input on one stereo track through the CLAP plug-in, whose state (as
//       Qtractor keeps it: base64 of a 4-byte big-endian length and a zlib stream) is the saved
//       state block at the preset's values, with the track's latency compensation on or off
//   TesselQtractorSession state <session.qtr> <preset>
//       the plug-in's state in a session Qtractor saved is the saved-state block at the preset
//   TesselQtractorSession compare <exported.wav> <input.wav> <preset> <compensated|uncompensated>
//       the export's samples (its data chunk, 32-bit float) against the engine's at the preset, in
//       Qtractor's blocks of 1024, over every frame, with the plug-in's latency compensated (the
//       export lines up with the input) or not (it is late by the latency); says where it found
//       the engine's bits when not where expected
#include "core/Presets.h"
#include "core/SavedState.h"
#include "dsp/LeadCompressor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cstring>
#include <functional>
#include <iostream>

namespace
{
using namespace tessel;

// Returns 1 so that a caller can end with "return fail (...)": each mode's result goes straight
// out of main as the exit status, where 0 is a pass.
int fail (const juce::String& message)
{
    std::cerr << message << "\n";
    return 1;
}

// Callers test the result against null before they read its values or its name.
const presets::Preset* presetNamed (const juce::String& name) { return presets::find (name.toStdString()); }

// Leaves buffer and rate untouched when it returns false, so they may be used only after a true
// result. Anything but two channels is refused, since writeInput makes stereo files and the
// callers process both channels.
bool readStereo (const juce::File& file, juce::AudioBuffer<float>& buffer, double& rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr || reader->numChannels != 2)
        return false;

    rate = reader->sampleRate;
    buffer.setSize (2, (int) reader->lengthInSamples);
    // The two true flags take both of the file's channels; writeInput passes false for the second
    // because it takes the left one alone.
    return reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
}

// Qtractor's qCompress: the length, big-endian, then the zlib stream.
juce::String qtractorState (const std::vector<unsigned char>& block)
{
    // Filled by the compressor below and read only once that is gone.
    juce::MemoryOutputStream compressed;
    {
        // The inner scope matters: the compressor writes the end of its stream when it is
        // destroyed, so reading compressed any earlier would give a truncated stream. checkState
        // undoes these steps in reverse.
        juce::GZIPCompressorOutputStream zlib (compressed, 9);
        zlib.write (block.data(), block.size());
    }

    juce::MemoryBlock data;
    const auto n = (uint32_t) block.size();
    // The length is that of the block before compression, highest byte first: 300 bytes give 0, 0,
    // 1, 44.
    const unsigned char length[] = { (unsigned char) (n >> 24), (unsigned char) (n >> 16), (unsigned char) (n >> 8), (unsigned char) n };
    data.append (length, 4);
    data.append (compressed.getData(), compressed.getDataSize());
    // This is standard base64, which MemoryBlock's own toBase64Encoding is not; another program
    // could not decode that one.
    return juce::Base64::toBase64 (data.getData(), data.getSize());
}

// The output has the recording's own sample rate; no resampling takes place, so the session and
// the engine later run at that rate too.
int writeInput (const juce::StringArray& args)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (args[2])));

    if (reader == nullptr)
        return fail ("cannot read " + args[2]);

    // A recording shorter than the seconds asked for is used whole: 10 seconds at 44100 Hz ask for
    // 441000 frames, but a file of 300000 gives 300000. The minimum is taken in 64 bits, before
    // the cast to int.
    const auto sound = (int) std::min<juce::int64> (reader->lengthInSamples, (juce::int64) (args[4].getDoubleValue() * reader->sampleRate));
    // At 44100 Hz this is 22050 frames on each side, far more than the silent start of an export.
    const auto pad = (int) (reader->sampleRate / 2);
    const auto frames = pad + sound + pad;
    juce::AudioBuffer<float> audio (2, frames);
    audio.clear();
    // Only the recording's left channel is wanted, so a mono recording serves as well as a stereo
    // one; the right channel is made from it next.
    reader->read (&audio, pad, sound, 0, true, false);
    audio.copyFrom (1, pad, audio, 0, pad, sound);
    // Must follow the copy, as it scales the right channel in place. A left sample of 0.8 gives
    // -0.4 on the right, so swapped channels would read -0.4 and 0.8, and a sum 0.4 on both.
    audio.applyGain (1, pad, sound, -0.5f);

    const juce::File out (args[3]);
    // An output stream on an existing file starts at its end, so an old file has to go first or
    // the new WAV data would be appended to it.
    out.deleteFile();
    juce::WavAudioFormat wav;
    // At 32 bits JUCE's WAV writer stores floats, so the samples reach the file unrounded. The
    // writer owns the stream and completes the header when it is destroyed on return.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.createOutputStream().release(), reader->sampleRate, 2, 32, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, frames) ? 0 : fail ("cannot write " + args[3]);
}

// Reads the whole input although only its rate and length go into the session: the session runs at
// the file's rate and the clip covers every frame.
int writeSession (const juce::StringArray& args)
{
    const juce::File out (args[2]), input (args[3]), clap (args[4]);
    const auto* preset = presetNamed (args[5]);
    juce::AudioBuffer<float> audio;
    double rate = 0;

    // The input is read inside this condition, so audio and rate hold values only once it has
    // passed.
    if (preset == nullptr || ! readStereo (input, audio, rate) || (args[6] != "compensated" && args[6] != "uncompensated"))
        return fail ("no such preset, the input is not a stereo WAV file, or no compensated|uncompensated");

    const auto state = qtractorState (state::portable::write (preset->values));
    // Ampersands are replaced first; the other way round, the ampersand that stands in for a "<"
    // would itself be escaped and the path would come back wrong.
    const auto escape = [] (const juce::String& s) { return s.replace ("&", "&amp;").replace ("<", "&lt;"); };
    const auto length = juce::String (audio.getNumSamples());

    juce::String xml;
    // All gains are 1, pannings and fades 0, and stretch and pitch 1, so that the plug-in alone is
    // meant to change the samples: compare asks for equal bits, and any other gain or fade would
    // break that. The compensation choice ends up only in plugin-list-latency, as 1 or 0.
    xml << "<!DOCTYPE qtractorSession>\n"
        << "<session version=\"Qtractor 0.9.31\" name=\"clap-test\">\n"
        << " <properties>\n  <directory>" << escape (out.getParentDirectory().getFullPathName()) << "</directory>\n"
        << "  <sample-rate>" << juce::String ((int) rate) << "</sample-rate>\n  <tempo>120</tempo>\n  <ticks-per-beat>960</ticks-per-beat>\n"
        << "  <beats-per-bar>4</beats-per-bar>\n  <beat-divisor>2</beat-divisor>\n </properties>\n"
        << " <files>\n  <audio-list>\n   <file name=\"input\">" << escape (input.getFullPathName()) << "</file>\n  </audio-list>\n  <midi-list/>\n </files>\n"
        << " <devices>\n  <audio-engine>\n   <audio-control>\n    <transport-mode>duplex</transport-mode>\n    <timebase>1</timebase>\n   </audio-control>\n"
        << "   <audio-bus mode=\"duplex\" name=\"Master\">\n    <monitor>0</monitor>\n    <channels>2</channels>\n    <auto-connect>1</auto-connect>\n"
        << "    <input-gain>1</input-gain>\n    <input-panning>0</input-panning>\n    <input-controllers/>\n    <input-plugins/>\n    <input-connects/>\n"
        << "    <output-gain>1</output-gain>\n    <output-panning>0</output-panning>\n    <output-controllers/>\n    <output-plugins/>\n    <output-connects/>\n"
        << "   </audio-bus>\n  </audio-engine>\n </devices>\n"
        << " <tracks>\n  <track type=\"audio\" name=\"vocal\">\n   <properties>\n    <input-bus>Master</input-bus>\n    <output-bus>Master</output-bus>\n"
        << "    <plugin-list-latency>" << (args[6] == "compensated" ? 1 : 0) << "</plugin-list-latency>\n   </properties>\n"
        << "   <state>\n    <mute>0</mute>\n    <solo>0</solo>\n    <record>0</record>\n    <monitor>0</monitor>\n    <gain>1</gain>\n    <panning>0</panning>\n   </state>\n"
        << "   <clips>\n    <clip name=\"input\">\n     <properties>\n      <name>input</name>\n      <start>0</start>\n      <offset>0</offset>\n"
        << "      <length>" << length << "</length>\n      <gain>1</gain>\n      <panning>0</panning>\n"
        << "      <fade-in type=\"InQuad\">0</fade-in>\n      <fade-out type=\"OutQuad\">0</fade-out>\n     </properties>\n"
        << "     <audio-clip>\n      <filename>" << escape (input.getFullPathName()) << "</filename>\n      <time-stretch>1</time-stretch>\n"
        << "      <pitch-shift>1</pitch-shift>\n     </audio-clip>\n    </clip>\n   </clips>\n"
        << "   <plugins>\n    <plugin type=\"CLAP\">\n     <filename>" << escape (clap.getFullPathName()) << "</filename>\n     <index>0</index>\n"
        << "     <label>Tessel_Lead_Compressor</label>\n     <preset></preset>\n     <direct-access-param>-1</direct-access-param>\n"
        << "     <activated>1</activated>\n     <configs>\n      <config key=\"state\">" << state << "</config>\n     </configs>\n"
        << "    </plugin>\n   </plugins>\n  </track>\n </tracks>\n</session>\n";

    return out.replaceWithText (xml) ? 0 : fail ("cannot write " + out.getFullPathName());
}

// The reverse of qtractorState, run on a file the host wrote: find the state's text, decode it,
// unpack it, and compare it byte for byte with a block freshly written from the preset.
int checkState (const juce::StringArray& args)
{
    const auto* preset = presetNamed (args[3]);
    const auto xml = juce::parseXML (juce::File (args[2]));

    if (preset == nullptr || xml == nullptr)
        return fail ("no such preset, or the session is not XML");

    juce::StringArray states;

    // A std::function, because the lambda calls itself and so needs a name it can capture by
    // reference. It visits the whole tree, so the state is found however deep the host nests it.
    std::function<void (const juce::XmlElement&)> collect = [&] (const juce::XmlElement& element)
    {
        if (element.hasTagName ("config") && element.getStringAttribute ("key") == "state")
            states.add (element.getAllSubText().removeCharacters (" \t\r\n")); // Qtractor wraps its base64 in lines

        for (auto* child : element.getChildIterator())
            collect (*child);
    };
    collect (*xml);

    // None means the host kept no state; with several, it would be unclear which one to check.
    if (states.size() != 1)
        return fail ("the session holds " + juce::String (states.size()) + " plug-in states, not one");

    juce::MemoryOutputStream decoded;

    // The four-byte minimum guards the reads of b[0] to b[3] and the subtraction below, which
    // would wrap round on a shorter result.
    if (! juce::Base64::convertFromBase64 (decoded, states[0]) || decoded.getDataSize() < 4)
        return fail ("the state is not base64 of a length and a zlib stream");

    const auto* b = static_cast<const unsigned char*> (decoded.getData());
    // Each byte is widened before its shift, so a top byte of 128 or more does not run into an
    // int's sign bit. Bytes 0, 0, 1, 44 give 300.
    const auto length = (size_t) b[0] << 24 | (size_t) b[1] << 16 | (size_t) b[2] << 8 | (size_t) b[3];
    juce::MemoryInputStream compressed (b + 4, decoded.getDataSize() - 4, false);
    // Reads from the compressed stream without owning it, hence the false: that stream is a local
    // object and has to outlive this one, which the order of declaration ensures.
    juce::GZIPDecompressorInputStream zlib (&compressed, false, juce::GZIPDecompressorInputStream::zlibFormat);
    juce::MemoryBlock block;
    zlib.readIntoMemoryBlock (block);

    const auto expected = state::portable::write (preset->values);

    // The sizes are compared before the bytes, so memcmp never reads past the shorter block. The
    // announced length must match as well, even when the unpacked bytes are right.
    if (block.getSize() != length || block.getSize() != expected.size() || std::memcmp (block.getData(), expected.data(), expected.size()) != 0)
        return fail ("the saved state (" + juce::String ((int) block.getSize()) + " bytes, " + juce::String ((int) length)
                     + " announced) is not the block at " + juce::String (std::string (preset->name)));

    std::cout << "the session Qtractor saved holds the state block at " << preset->name << " (" << expected.size() << " bytes)\n";
    return 0;
}

// The samples of a WAV file's data chunk, which must be 32-bit float, 2 channels.
bool dataChunk (const juce::File& file, std::vector<float>& samples)
{
    // Walks the file's chunks by hand and copies the stored floats as they are, with no conversion
    // on the way, since compare looks at their bits.
    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes) || bytes.getSize() < 12 || std::memcmp (bytes.getData(), "RIFF", 4) != 0)
        return false;

    const auto* b = static_cast<const unsigned char*> (bytes.getData());
    // WAV numbers are little-endian, unlike the length in the plug-in's state. The caller must
    // make sure that four bytes remain at the given place.
    const auto u32 = [&] (size_t at) { return (uint32_t) b[at] | (uint32_t) b[at + 1] << 8 | (uint32_t) b[at + 2] << 16 | (uint32_t) b[at + 3] << 24; };
    bool isFloat = false;

    // Starts after the 12-byte RIFF header and goes on only while a full 8-byte chunk header, name
    // and size, is left to read.
    for (size_t at = 12; at + 8 <= bytes.getSize();)
    {
        const auto size = u32 (at + 4);
        const auto body = at + 8;

        // A chunk that claims more bytes than the file holds is refused here, which keeps the
        // reads and the copy below within the file.
        if (body + size > bytes.getSize())
            return false;

        // The 16-byte minimum covers the last field read, the sample size at bytes 14 and 15.
        if (std::memcmp (b + at, "fmt ", 4) == 0 && size >= 16)
        {
            const auto format = (uint32_t) b[body] | (uint32_t) b[body + 1] << 8;
            const auto channels = (uint32_t) b[body + 2] | (uint32_t) b[body + 3] << 8;
            const auto bits = (uint32_t) b[body + 14] | (uint32_t) b[body + 15] << 8;
            // Format 3 is the WAV tag for IEEE float, and 0xfffe the tag of the extensible header.
            isFloat = (format == 3 || format == 0xfffe) && channels == 2 && bits == 32;
        }
        else if (std::memcmp (b + at, "data", 4) == 0)
        {
            // The format chunk has to come before the data; without one that fits, the bytes
            // cannot be taken for floats.
            if (! isFloat)
                return false;

            // Rounds down to whole floats, so 10 bytes would give 2 samples, and the copy takes
            // just those 8 bytes.
            samples.resize (size / 4);
            std::memcpy (samples.data(), b + body, samples.size() * 4);
            return true;
        }

        // Chunks are padded to an even length, and the size leaves the pad byte out: a 5-byte
        // chunk at 12 has its body at 20 and the next chunk at 26. Without the pad, every later
        // header would be read one byte off.
        at = body + size + (size & 1);
    }

    return false;
}

// Runs the input through the engine, then looks for that output in the export at up to three time
// shifts, so that a failure tells wrong timing from wrong samples.
int compare (const juce::StringArray& args)
{
    const auto* preset = presetNamed (args[4]);
    juce::AudioBuffer<float> audio;
    double rate = 0;
    std::vector<float> exported;

    if (preset == nullptr || ! readStereo (juce::File (args[3]), audio, rate) || (args[5] != "compensated" && args[5] != "uncompensated"))
        return fail ("no such preset, the input is not a stereo WAV file, or no compensated|uncompensated");

    if (! dataChunk (juce::File (args[2]), exported))
        return fail ("the export has no 32-bit float stereo data chunk");

    dsp::LeadCompressor engine;
    // Air is given to prepare, while the other settings follow through setParameters; both come
    // before the first block.
    engine.prepare (rate, 2, preset->values[parameters::air]);
    engine.setParameters (preset->values[0], preset->values[1], preset->values[2]);
    constexpr int block = 1024;

    // The engine works in place, so audio holds the expected output from here on. The last block
    // may be shorter: 2500 frames run as 1024, 1024 and 452.
    for (int at = 0; at < audio.getNumSamples(); at += block)
    {
        float* parts[2] = { audio.getWritePointer (0, at), audio.getWritePointer (1, at) };
        engine.process (parts, 2, std::min (block, audio.getNumSamples() - at));
    }

    // Qtractor may compensate the plug-in's latency (the export earlier than the engine's output
    // by it), not compensate it (the engine's timing), or, wrongly, delay it twice.
    const auto frames = (long) exported.size() / 2;
    // Taken from the engine itself, so the shifts tried below follow it if its latency changes.
    const auto latency = (long) engine.getLatencySamples();
    const auto length = (long) audio.getNumSamples();

    if (frames != length)
        std::cout << "the export has " << frames << " frames, the input " << length << "\n";

    // A positive shift means the export runs ahead of the engine's raw output. With a latency of
    // 24, export frame 0 is held against engine frame 24 when compensated, against frame 0 when
    // not, and against silence when delayed twice.
    for (const auto early : { latency, 0L, -latency })
    {
        long same = 0, compared = 0;

        for (long i = 0; i < frames; ++i)
        {
            const auto at = i + early;

            for (int c = 0; c < 2; ++c, ++compared)
            {
                // Frames outside the engine's output count as silence: at a shift of 24, the
                // export's last 24 frames have to be zero.
                const float expected = at >= 0 && at < length ? audio.getReadPointer (c)[at] : 0.0f;
                // Compares bits and not values, so 0.0 and -0.0 count as different, and no
                // tolerance hides a small deviation.
                same += std::memcmp (&exported[(size_t) (2 * i + c)], &expected, 4) == 0 ? 1 : 0;
            }
        }

        const auto placement = early == latency ? juce::String ("with the plug-in's latency (" + juce::String (latency) + " samples) compensated")
                             : early == 0 ? juce::String ("late by the plug-in's latency (" + juce::String (latency) + " samples), not compensated")
                                          : juce::String ("late by twice the latency");
        // At zero latency both choices give a shift of 0, so either argument fits.
        const auto asExpected = early == (args[5] == "compensated" ? latency : 0L);

        // Equal lengths are required too; an export that is too short or too long still gets its
        // counts printed, but cannot pass.
        if (frames == length && same == compared)
        {
            // The right samples at the wrong time are still a failure, reported with the placement
            // that was found.
            if (! asExpected)
                return fail ("the export is the engine's bits at " + juce::String (std::string (preset->name)) + ", but " + placement + ", not "
                             + args[5]);

            std::cout << "all " << frames << " frames of the export are the engine's bits at " << preset->name << ", " << placement << "\n";
            return 0;
        }

        // Printed for each shift that fails, so the log shows which one came closest.
        std::cout << (early > 0 ? "earlier" : "later") << " by " << std::abs (early) << " frames: " << same << " of " << compared
                  << " samples equal\n";

        // With no latency the three shifts are the same one, and further passes would only repeat
        // the counts.
        if (latency == 0)
            break;
    }

    return fail ("the export is not the engine's output at the preset");
}
} // namespace

int main (int argc, char** argv)
{
    // Includes the program's name at index 0, so the mode is args[1] and each function finds its
    // own arguments from args[2] on.
    const juce::StringArray args (argv, argc);

    // The exact argument count is checked here for every mode, so the functions index args without
    // checking it again.
    if (argc == 5 && args[1] == "input")
        return writeInput (args);

    if (argc == 7 && args[1] == "session")
        return writeSession (args);

    if (argc == 4 && args[1] == "state")
        return checkState (args);

    if (argc == 6 && args[1] == "compare")
        return compare (args);

    // Reached by an unknown mode and also by a known one with the wrong number of arguments.
    return fail ("usage: TesselQtractorSession input <in> <out.wav> <seconds> | session <out.qtr> <input.wav> <file.clap> <preset> <compensated|uncompensated> | state <session.qtr> <preset> | compare <exported.wav> <input.wav> <preset> <compensated|uncompensated>");
}
