// A host may save an LV2 plug-in's state while run() goes on (state's save is not in the audio
// threading class), and Ardour draws its inline display from the GUI thread: one thread runs
// blocks on a restored setting, which run() reads and stores again every block, while another
// saves and a third renders the inline display at several sizes. Every saved block holds that
// setting and every picture has the size asked for. Built under ThreadSanitizer too (label
// concurrency), which fails the run on any data race in the plug-in.
#include "core/SavedState.h"
#include "formats/lv2/InlineDisplay.h"
#include "lv2/Lv2Host.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace
{
using namespace tessel;

parameters::Values valuesOf (const LilvState* state, test::Lv2World& w)
{
    auto* turtle = lilv_state_to_string (w.world, &w.urids.mapFeature, &w.urids.unmapFeature, state, "urn:tessel:state", nullptr);
    const std::string t (turtle);
    lilv_free (turtle);
    const auto at = t.find (TESSEL_LV2_URI ":StateString>");
    const auto open = t.find ('"', at);
    const auto close = t.find ('"', open + 1);
    const auto block = state::portable::decodeBase64 (t.substr (open + 1, close - open - 1));
    return block ? state::portable::read (block->data(), block->size(), { 1.0f, 1.0f, -1.0f }).values : parameters::Values { 1.0f, 1.0f, -1.0f };
}
} // namespace

int main()
{
    test::Lv2World w (TESSEL_LV2_BUNDLE);
    auto* lilvUri = lilv_new_uri (w.world, TESSEL_LV2_URI);
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (w.world), lilvUri);
    lilv_node_free (lilvUri);

    test::Lv2Instance lv2 (w, plugin, 48000.0);
    test::Lv2Instance source (w, plugin, 48000.0);

    if (! lv2.valid() || ! source.valid())
    {
        std::fprintf (stderr, "cannot instantiate %s\n", TESSEL_LV2_URI);
        return 1;
    }

    // A restored setting, held while the ports stay at their defaults.
    const parameters::Values a { -18.0f, -1.0f, 50.0f };
    source.control ("threshold") = a[0];
    source.control ("gain") = a[1];
    source.control ("air") = a[2];
    auto* saved = source.saveState();
    lv2.restoreState (saved);
    lv2.control ("threshold") = lv2.control ("gain") = lv2.control ("air") = 0.0f;
    lilv_state_free (saved);

    // The saving thread reads the plug-in's property only: the port values lilv asks for are the
    // host's own buffers, left alone here.
    lv2.activate();
    std::atomic<bool> done { false };
    std::atomic<int> bad { 0 }, saves { 0 };

    std::thread saver ([&]
    {
        while (! done.load())
        {
            auto* state = lilv_state_new_from_instance (plugin, lv2.instance, &w.urids.mapFeature, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, w.urids.features);
            const auto v = valuesOf (state, w);
            lilv_state_free (state);

            for (size_t i = 0; i < v.size(); ++i)
                if (v[i] != a[i])
                    bad.fetch_add (1);

            saves.fetch_add (1);
        }
    });

    const auto* display = static_cast<const lv2::inlinedisplay::Interface*> (lilv_instance_get_extension_data (lv2.instance, lv2::inlinedisplay::interfaceUri));
    std::atomic<int> renders { 0 };

    std::thread drawer ([&]
    {
        const uint32_t sizes[][2] = { { 1, 1 }, { 120, 40 }, { 2000, 9 }, { 64, 64 } };

        for (int i = 0; ! done.load(); ++i)
        {
            const auto* size = sizes[i % 4];
            const auto* surface = display != nullptr ? display->render (lilv_instance_get_handle (lv2.instance), size[0], size[1]) : nullptr;

            if (surface == nullptr || surface->width != (int) size[0] || surface->height != (int) size[1])
                bad.fetch_add (1);

            renders.fetch_add (1);
        }
    });

    std::vector<std::vector<float>> audio (2, std::vector<float> (256, 0.25f));
    auto out = audio;
    std::vector<float*> in { audio[0].data(), audio[1].data() }, outs { out[0].data(), out[1].data() };

    for (int block = 0; block < 4000 || saves.load() < 200 || renders.load() < 200; ++block)
        lv2.run (in, outs, 256);

    done = true;
    saver.join();
    drawer.join();

    std::printf ("%d saves and %d pictures while running, %d faults\n", saves.load(), renders.load(), bad.load());
    return bad.load() == 0 ? 0 : 1;
}
