// A CLAP host runs process() on its audio thread while its main thread saves, loads and reads
// values and text, and another thread asks for the latency (Qtractor does, during an export).
// The audio thread automates every block; the main thread alternates two saved settings. Every
// block is finite, every save is one whole setting the plug-in held, and once the audio thread
// stops the last load is what the plug-in holds and plays. Built under ThreadSanitizer too
// (label concurrency), which fails the run on any data race in the plug-in.
#include "clap/ClapHost.h"
#include "core/SavedState.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
using namespace tessel;
using namespace tessel::test::clap;

constexpr clap_id ids[] = { 0x74687273, 0x6761696e, 0x61697220 };

int failed (const char* what)
{
    std::fprintf (stderr, "FAILED: %s\n", what);
    return 1;
}
} // namespace

int main()
{
    ClapModule module (TESSEL_CLAP_FILE);
    Instance clap (module, "audio.tessel.leadcompressor");
    const parameters::Values a { -18.0f, -1.0f, 50.0f }, b { -30.0f, -6.0f, 100.0f };
    const auto blockA = state::portable::write (a), blockB = state::portable::write (b);

    if (! clap.plugin->activate (clap.plugin, 48000.0, 256, 256))
        return failed ("activate");

    std::atomic<bool> stop { false }, nonFinite { false }, automate { true };
    std::atomic<uint32_t> blocksDone { 0 };
    std::thread audio ([&]
    {
        clap.plugin->start_processing (clap.plugin);
        std::vector<float> left (256), right (256);
        float* channels[2] = { left.data(), right.data() };
        EventList in, out;
        in.reserve (1 << 12, 64);
        out.reserve (1 << 12, 64);
        uint32_t block = 0;

        while (! stop.load())
        {
            for (size_t i = 0; i < left.size(); ++i)
                left[i] = right[i] = 0.5f * std::sin (0.05f * (float) (block * 256 + i));

            in.clear();

            if (automate.load())
            {
                const auto e = parameterValue (ids[block % 3], (block * 37) % 256, block % 2 == 0 ? -12.0 : 30.0);
                in.add (e.header);
            }

            clap_audio_buffer_t buffer { channels, nullptr, 2, 0, 0 };
            const clap_process_t process { block * 256, 256, nullptr, &buffer, &buffer, 1, 1, &in.input, &out.output };
            clap.plugin->process (clap.plugin, &process);

            for (size_t i = 0; i < left.size(); ++i)
                if (! std::isfinite (left[i]) || ! std::isfinite (right[i]))
                    nonFinite = true;

            ++block;
            blocksDone.store (block);
        }

        clap.plugin->stop_processing (clap.plugin);
    });

    std::thread latency ([&]
    {
        while (! stop.load())
            if (clap.latency->get (clap.plugin) != 24)
                nonFinite = true;
    });

    auto badSave = false;

    for (int round = 0; round < 2000; ++round)
    {
        clap.load (round % 2 == 0 ? blockA : blockB, 1 + (size_t) round % 17);
        const auto saved = clap.save (1 + (size_t) round % 13);
        const auto restored = state::portable::read (saved.data(), saved.size(), { 1.0f, 1.0f, -1.0f });

        // Each value is one the plug-in held: from a load or from the audio thread's automation.
        for (size_t i = 0; i < 3; ++i)
        {
            const auto v = restored.values[i];
            const auto& p = parameters::table[i];
            badSave = badSave || ! restored.applied || v < p.minimum || v > p.maximum;
        }

        char text[32];
        clap.params->value_to_text (clap.plugin, ids[round % 3], clap.value (ids[round % 3]), text, sizeof text);
    }

    // The automation stops; a load while blocks still run is what the plug-in then holds and plays.
    const auto waitForBlocks = [&] (uint32_t n)
    {
        const auto until = blocksDone.load() + n;

        while (blocksDone.load() < until)
            std::this_thread::yield();
    };
    automate = false;
    waitForBlocks (2);
    clap.load (blockA, 5);
    waitForBlocks (2);
    stop = true;
    audio.join();
    latency.join();

    if (nonFinite.load())
        return failed ("a block was not finite, or the latency read wrong");

    if (badSave)
        return failed ("a save held no whole setting");

    // The last load holds: read back and saved.
    for (size_t i = 0; i < 3; ++i)
        if (clap.value (ids[i]) != (double) a[i])
            return failed ("the last load does not hold");

    if (clap.save() != blockA)
        return failed ("the save after the last load is not its block");

    clap.plugin->deactivate (clap.plugin);
    std::printf ("2000 loads and saves while process() ran: every save a whole setting, the last load in force\n");
    return 0;
}
