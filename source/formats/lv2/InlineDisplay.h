#pragma once

// Ardour's LV2 inline-display extension, declared from its published interface: the host offers
// `queue_draw` (which the plug-in calls from run() to ask for a redraw later) and calls the
// plug-in's `render` outside the audio thread with the largest size it has room for; the plug-in
// answers with premultiplied ARGB32 pixels (cairo's layout) that it owns until the next render or
// its cleanup.
#include <lv2/core/lv2.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessel::lv2::inlinedisplay
{
#define TESSEL_INLINEDISPLAY_URI "http://harrisonconsoles.com/lv2/inlinedisplay"
inline constexpr const char* interfaceUri = TESSEL_INLINEDISPLAY_URI "#interface";
inline constexpr const char* queueDrawUri = TESSEL_INLINEDISPLAY_URI "#queue_draw";

struct Surface
{
    unsigned char* data;
    int width, height, stride;
};

struct QueueDraw
{
    void* handle;
    void (*queue_draw) (void* handle);
};

struct Interface
{
    Surface* (*render) (LV2_Handle instance, uint32_t width, uint32_t height);
};

// The gain reduction of the last few seconds, compressor and limiter apart: run() adds each block's
// deepest reductions and publishes a column every `columnSeconds`; render() reads the columns
// atomically from any one other thread and draws them. Nothing here allocates in run().
class History
{
public:
    static constexpr int numColumns = 128;
    static constexpr double columnSeconds = 0.05;
    // The picture's depth: reductions beyond it fill the height.
    static constexpr float rangeDb = 24.0f;

    void prepare (double sampleRate) noexcept
    {
        framesPerColumn = sampleRate * columnSeconds;
        framesInColumn = 0.0;
    }

    // From run(): true when a redraw is worth asking for (about ten times a second).
    bool add (float compressorDb, float limiterDb, uint32_t frames) noexcept
    {
        deepestCompressor = compressorDb > deepestCompressor ? compressorDb : deepestCompressor;
        deepestLimiter = limiterDb > deepestLimiter ? limiterDb : deepestLimiter;
        framesInColumn += frames;
        auto redraw = false;

        while (framesInColumn >= framesPerColumn)
        {
            framesInColumn -= framesPerColumn;
            const auto n = written.load (std::memory_order_relaxed);
            const auto at = (std::size_t) (n % numColumns);
            compressor[at].store (deepestCompressor, std::memory_order_relaxed);
            limiter[at].store (deepestLimiter, std::memory_order_relaxed);
            written.store (n + 1, std::memory_order_release);
            deepestCompressor = deepestLimiter = 0.0f;
            redraw = redraw || n % 2 == 1;
        }

        return redraw;
    }

    // From render(): the picture, exactly width × height, in `pixels` (resized here, off the
    // audio thread).
    void draw (std::vector<uint32_t>& pixels, int width, int height) const
    {
        constexpr uint32_t background = 0xff1c1f24, grid = 0xff343841, compressorColour = 0xffe0a030, limiterColour = 0xffe04040;
        pixels.assign ((std::size_t) width * (std::size_t) height, background);

        for (const auto db : { 6.0f, 12.0f, 18.0f })
        {
            const auto y = (int) ((float) height * db / rangeDb);

            if (y > 0 && y < height)
                for (int x = 0; x < width; ++x)
                    pixels[(std::size_t) y * (std::size_t) width + (std::size_t) x] = grid;
        }

        const auto n = written.load (std::memory_order_acquire);

        for (int x = 0; x < width; ++x)
        {
            // The whole history across the width, newest on the right.
            const auto back = (uint64_t) numColumns - (uint64_t) ((int64_t) x * numColumns / width);

            if (back > n)
                continue;

            const auto at = (std::size_t) ((n - back) % numColumns);
            const auto depth = [height] (float db) { return (int) ((float) height * (db < rangeDb ? db : rangeDb) / rangeDb + 0.5f); };
            const auto compressorRows = depth (compressor[at].load (std::memory_order_relaxed));
            const auto totalRows = depth (compressor[at].load (std::memory_order_relaxed) + limiter[at].load (std::memory_order_relaxed));

            // Reduction hangs from the top: the compressor's, then the limiter's below it.
            for (int y = 0; y < totalRows && y < height; ++y)
                pixels[(std::size_t) y * (std::size_t) width + (std::size_t) x] = y < compressorRows ? compressorColour : limiterColour;
        }
    }

private:
    std::array<std::atomic<float>, numColumns> compressor {}, limiter {};
    std::atomic<uint64_t> written { 0 };
    // Audio thread only.
    double framesPerColumn = 2400.0, framesInColumn = 0.0;
    float deepestCompressor = 0.0f, deepestLimiter = 0.0f;
};
} // namespace tessel::lv2::inlinedisplay
