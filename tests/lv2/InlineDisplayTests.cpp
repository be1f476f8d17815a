// Ardour's inline display through lilv: the surface has exactly the size asked for, shows the
// compressor's and the limiter's reduction apart after a loud passage and nothing after silence,
// and run() asks for redraws at a modest rate without touching the heap.
#include "formats/lv2/InlineDisplay.h"
#include "helpers/HeapCalls.h"
#include "helpers/Signals.h"
#include "lv2/Lv2Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace
{
using namespace tessel;
namespace idisplay = lv2::inlinedisplay;

constexpr uint32_t background = 0xff1c1f24, compressorColour = 0xffe0a030, limiterColour = 0xffe04040;

test::Lv2World& world()
{
    static test::Lv2World w (TESSEL_LV2_BUNDLE);
    return w;
}

struct Host
{
    explicit Host (const std::string& uri, bool offerQueueDraw = true)
    {
        features = { &world().urids.mapF, &world().urids.unmapF, offerQueueDraw ? &queueDrawFeature : nullptr, nullptr };
        lv2 = std::make_unique<test::Lv2Instance> (world(), world().plugin (uri), 48000.0, true, true, features.data());
        display = static_cast<const idisplay::Interface*> (lilv_instance_get_extension_data (lv2->instance, idisplay::interfaceUri));
        lv2->activate();
    }

    // Runs `seconds` of `signal` (repeated) in blocks of `block`, counting the heap calls made
    // inside run().
    void play (const std::vector<float>& signal, double seconds, uint32_t block = 256)
    {
        const auto channels = lv2->numChannels();
        std::vector<std::vector<float>> in (channels, std::vector<float> (block)), out = in;

        for (size_t done = 0; done < (size_t) (seconds * 48000.0); done += block)
        {
            for (auto& channel : in)
                for (uint32_t i = 0; i < block; ++i)
                    channel[i] = signal[(done + i) % signal.size()];

            std::vector<float*> ip, op;
            for (size_t c = 0; c < channels; ++c)
            {
                ip.push_back (in[c].data());
                op.push_back (out[c].data());
            }

            const test::ScopedHeapCount counting;
            lv2->run (ip, op, block);
        }
    }

    std::set<uint32_t> colours (uint32_t width, uint32_t height)
    {
        const auto* surface = display->render (lilv_instance_get_handle (lv2->instance), width, height);
        EXPECT_NE (surface, nullptr);
        std::set<uint32_t> seen;

        if (surface == nullptr)
            return seen;

        for (int y = 0; y < surface->height; ++y)
            for (int x = 0; x < surface->width; ++x)
                seen.insert (reinterpret_cast<const uint32_t*> (surface->data + (size_t) y * (size_t) surface->stride)[x]);

        return seen;
    }

    int queued = 0;
    idisplay::QueueDraw queueDraw { this, [] (void* self) { ++static_cast<Host*> (self)->queued; } };
    LV2_Feature queueDrawFeature { idisplay::queueDrawUri, &queueDraw };
    std::vector<const LV2_Feature*> features;
    std::unique_ptr<test::Lv2Instance> lv2;
    const idisplay::Interface* display = nullptr;
};

TEST (Lv2InlineDisplay, RendersEverySizeAskedFor)
{
    Host host (TESSEL_LV2_URI);
    ASSERT_NE (host.display, nullptr);
    host.play (test::sine (440.0, 48000.0, 4800, 0.9f), 1.0);

    for (const auto& [w, h] : std::vector<std::pair<uint32_t, uint32_t>> { { 1, 1 }, { 2, 40 }, { 64, 32 }, { 200, 50 }, { 4096, 16 }, { 300, 300 }, { 7, 3 } })
    {
        const auto* surface = host.display->render (lilv_instance_get_handle (host.lv2->instance), w, h);
        ASSERT_NE (surface, nullptr) << w << " x " << h;
        EXPECT_EQ (surface->width, (int) w);
        EXPECT_EQ (surface->height, (int) h);
        EXPECT_GE (surface->stride, 4 * surface->width);
        EXPECT_NE (surface->data, nullptr);
    }

    EXPECT_EQ (host.display->render (lilv_instance_get_handle (host.lv2->instance), 0, 10), nullptr);
}

// A loud passage shows both reductions, told apart by colour; silence for longer than the history
// leaves only the background and its grid.
TEST (Lv2InlineDisplay, ShowsReductionAfterALoudPassageAndNoneAfterSilence)
{
    for (const auto* uri : { TESSEL_LV2_URI, TESSEL_LV2_URI "#mono" })
    {
        Host host (uri);
        host.lv2->control ("threshold") = -24.0f;
        host.play (test::vocalLike (48000.0, 48000, 1.0f, 5), 4.0);
        auto seen = host.colours (160, 40);
        EXPECT_TRUE (seen.count (compressorColour)) << uri;
        EXPECT_TRUE (seen.count (limiterColour)) << uri;

        host.play (std::vector<float> (512, 0.0f), 8.0);
        seen = host.colours (160, 40);
        EXPECT_TRUE (seen.count (background));
        EXPECT_FALSE (seen.count (compressorColour)) << uri;
        EXPECT_FALSE (seen.count (limiterColour)) << uri;
    }
}

// About ten redraws a second whatever the block size; none asked of a host that offers no
// queue_draw; no heap call in run() either way.
TEST (Lv2InlineDisplay, AsksForRedrawsAtAModestRateWithoutTheHeap)
{
    for (const auto block : { 32u, 512u, 4096u })
    {
        Host host (TESSEL_LV2_URI);
        const auto signal = test::vocalLike (48000.0, 48000, 0.9f, 3);
        test::resetHeapCalls();
        host.play (signal, 10.0, block);

        EXPECT_EQ (test::heapCalls(), 0) << block;
        EXPECT_GE (host.queued, 80) << block;
        EXPECT_LE (host.queued, 120) << block;
    }

    Host silent (TESSEL_LV2_URI, false);
    silent.play (test::sine (440.0, 48000.0, 4800, 0.9f), 2.0);
    EXPECT_EQ (silent.queued, 0);
    EXPECT_FALSE (silent.colours (50, 20).empty());
}
} // namespace
