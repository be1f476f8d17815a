// Renders a float WAV file through our LV2 plug-in as tessel-render renders it (blocks of 512,
// the look-ahead compensated by feeding that much silence after the file and dropping as much
// from the start) and prints the FNV-1a-64 of the output: each sample's four little-endian bytes,
// channel by channel. No JUCE, so it builds for every architecture the bundle does.
//
// tessel-lv2-render-demo INPUT.wav THRESHOLD GAIN AIR [BUNDLE_DIR]
// Without BUNDLE_DIR the plug-in is found as hosts find it (LV2_PATH).
// tessel-lv2-render-demo --hash FILE.wav prints the same hash of a float WAV file's samples as they
// stand, so other hosts' files are compared bit for bit (sox's float conversions round samples).
#include "../helpers/Fnv1a.h"

#include <lilv/lilv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
struct Audio
{
    double rate = 0.0;
    uint32_t channels = 0;
    std::vector<std::vector<float>> samples;
};

uint32_t little (const unsigned char* p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// 32-bit IEEE float WAV (plain or extensible), as sox writes it.
bool readFloatWav (const char* path, Audio& audio)
{
    std::ifstream in (path, std::ios::binary);
    const std::vector<unsigned char> file ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

    if (file.size() < 12 || std::memcmp (file.data(), "RIFF", 4) != 0 || std::memcmp (file.data() + 8, "WAVE", 4) != 0)
        return false;

    bool isFloat = false;
    uint32_t bits = 0;

    for (size_t at = 12; at + 8 <= file.size();)
    {
        const auto* chunk = file.data() + at;
        const auto size = little (chunk + 4, 4);
        const auto* body = chunk + 8;

        if (size > file.size() - at - 8)
            return false;

        if (std::memcmp (chunk, "fmt ", 4) == 0 && size >= 16)
        {
            const auto tag = little (body, 2);
            audio.channels = little (body + 2, 2);
            audio.rate = little (body + 4, 4);
            bits = little (body + 14, 2);
            // WAVE_FORMAT_EXTENSIBLE names its format in the first two bytes of the sub-format GUID.
            isFloat = tag == 3 || (tag == 0xfffe && size >= 26 && little (body + 24, 2) == 3);
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            if (! isFloat || bits != 32 || audio.channels == 0)
                return false;

            const auto frames = size / (4 * audio.channels);
            audio.samples.assign (audio.channels, std::vector<float> (frames));

            for (uint32_t i = 0; i < frames; ++i)
                for (uint32_t c = 0; c < audio.channels; ++c)
                {
                    const auto word = little (body + 4 * (i * audio.channels + c), 4);
                    std::memcpy (&audio.samples[c][i], &word, 4);
                }

            return true;
        }

        at += 8 + size + (size & 1);
    }

    return false;
}

// Channel by channel.
uint64_t hashOf (const std::vector<std::vector<float>>& channels, size_t from, size_t frames)
{
    tessel::test::Fnv1a64 hash;

    for (const auto& channel : channels)
        hash.add (channel.data() + from, frames);

    return hash.value;
}

int fail (const std::string& message)
{
    std::fprintf (stderr, "tessel-lv2-render-demo: %s\n", message.c_str());
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 3 && std::string (argv[1]) == "--hash")
    {
        Audio file;
        if (! readFloatWav (argv[2], file))
            return fail (std::string ("cannot read ") + argv[2] + " as a 32-bit float WAV file");

        std::printf ("%016llx\n", (unsigned long long) hashOf (file.samples, 0, file.samples[0].size()));
        return 0;
    }

    if (argc != 5 && argc != 6)
        return fail ("usage: tessel-lv2-render-demo INPUT.wav THRESHOLD GAIN AIR [BUNDLE_DIR] | --hash FILE.wav");

    Audio audio;
    if (! readFloatWav (argv[1], audio))
        return fail (std::string ("cannot read ") + argv[1] + " as a 32-bit float WAV file");

    if (audio.channels > 2)
        return fail ("the plug-in has mono and stereo variants only");

    auto* world = lilv_world_new();

    if (argc == 6)
    {
        auto* bundle = lilv_new_file_uri (world, nullptr, (std::string (argv[5]) + "/").c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
    }
    else
    {
        lilv_world_load_all (world);
    }

    const std::string uri = std::string (TESSEL_LV2_URI) + (audio.channels == 1 ? "#mono" : "");
    auto* uriNode = lilv_new_uri (world, uri.c_str());
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
    lilv_node_free (uriNode);

    if (plugin == nullptr)
        return fail ("no plug-in " + uri);

    auto* instance = lilv_plugin_instantiate (plugin, audio.rate, nullptr);
    if (instance == nullptr)
        return fail ("cannot instantiate " + uri);

    constexpr uint32_t blockSize = 512;
    const auto frames = (uint32_t) audio.samples[0].size();
    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<float> controls (numPorts, 0.0f);
    std::vector<std::vector<float>> in (audio.channels, std::vector<float> (blockSize)), out = in;
    auto* audioClass = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
    auto* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
    uint32_t latencyPort = numPorts;

    for (uint32_t i = 0, inputs = 0, outputs = 0; i < numPorts; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));

        if (lilv_port_is_a (plugin, port, audioClass))
        {
            auto& buffer = lilv_port_is_a (plugin, port, inputClass) ? in[inputs++] : out[outputs++];
            lilv_instance_connect_port (instance, i, buffer.data());
            continue;
        }

        LilvNode* def = nullptr;
        lilv_port_get_range (plugin, port, &def, nullptr, nullptr);
        controls[i] = def != nullptr ? lilv_node_as_float (def) : 0.0f;
        lilv_node_free (def);

        if (symbol == "threshold")
            controls[i] = std::strtof (argv[2], nullptr);
        else if (symbol == "gain")
            controls[i] = std::strtof (argv[3], nullptr);
        else if (symbol == "air")
            controls[i] = std::strtof (argv[4], nullptr);
        else if (symbol == "latency")
            latencyPort = i;

        lilv_instance_connect_port (instance, i, &controls[i]);
    }

    lilv_node_free (audioClass);
    lilv_node_free (inputClass);

    if (latencyPort == numPorts)
        return fail ("the plug-in has no latency port");

    lilv_instance_activate (instance);

    // Output frame j is the frame fed at j + latency; the latency port is read after each run.
    std::vector<std::vector<float>> rendered (audio.channels);
    uint32_t fed = 0;

    for (;;)
    {
        const auto latency = (uint32_t) controls[latencyPort];

        if (fed > 0 && fed >= frames + latency)
            break;

        const auto n = fed == 0 ? blockSize : std::min (blockSize, frames + latency - fed);

        for (uint32_t c = 0; c < audio.channels; ++c)
            for (uint32_t i = 0; i < n; ++i)
                in[c][i] = fed + i < frames ? audio.samples[c][fed + i] : 0.0f;

        lilv_instance_run (instance, n);

        for (uint32_t c = 0; c < audio.channels; ++c)
            rendered[c].insert (rendered[c].end(), out[c].begin(), out[c].begin() + n);

        fed += n;
    }

    const auto latency = (uint32_t) controls[latencyPort];
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
    lilv_world_free (world);

    const auto hash = hashOf (rendered, latency, frames);
    std::printf ("%016llx\n", (unsigned long long) hash);
    return 0;
}
