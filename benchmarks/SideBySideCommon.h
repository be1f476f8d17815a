#pragma once

#include "helpers/Signals.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

// What both side-by-side benchmarks share: the signal every contender is fed (60 s of stereo at
// 48 kHz), our settings, the clock and the table.
//   vocal: the vocal-like signal; hot: the same 12 dB louder; noise: white noise peaking at -6 dBFS;
//   half-silent: the vocal for 10 s, then 10 s of digital silence, three times.
namespace tessel::benchmark
{
constexpr double sampleRate = 48000.0;
constexpr int numSamples = 60 * 48000;
constexpr int numChannels = 2;
constexpr int maximumBlockSize = 8192;

// Our settings, and the peers' nearest equivalents.
constexpr float threshold = -18.0f, gain = 0.0f, air = 50.0f;

inline bool isSignalKind (const std::string& kind) { return kind == "vocal" || kind == "hot" || kind == "noise" || kind == "half-silent"; }

inline test::Channels makeSignal (const std::string& kind)
{
    if (kind == "noise")
        return test::whiteNoise (numChannels, numSamples);

    const auto level = kind == "hot" ? 3.9810717f : 1.0f; // +12 dB
    test::Channels vocal { test::vocalLike (sampleRate, numSamples, 1.0f * level, 1), test::vocalLike (sampleRate, numSamples, 0.9f * level, 2) };

    if (kind == "half-silent")
        for (auto& channel : vocal)
            for (int i = 0; i < numSamples; ++i)
                if ((i / (10 * 48000)) % 2 == 1)
                    channel[(size_t) i] = 0.0f;

    return vocal;
}

// Small blocks are judged against our own LV2 in blocks of this size, in the same run.
constexpr int referenceBlockSize = 512;
inline const std::string referenceRowName = "Tessel LV2, 512-sample blocks";

// CPU time of this thread: on a shared machine, time spent preempted is not ours.
inline double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return double (t.tv_sec) + double (t.tv_nsec) * 1.0e-9;
}

struct Row
{
    std::string name, note;
    std::vector<double> costs; // ns per sample per channel, one per repetition
};

// Prints each row's minimum and median and its median's ratio to `ours`'s median (or to the first
// row's, if ours did not load), then the x42 pair summed and, when the reference row is there,
// what the run's blocks cost against it. Returns the medians by name.
inline std::map<std::string, double> printTable (const std::string& title, std::vector<Row> rows, const std::string& ours, int blockSize)
{
    std::map<std::string, std::pair<double, double>> summary;
    for (auto& row : rows)
    {
        std::sort (row.costs.begin(), row.costs.end());
        summary[row.name] = { row.costs.front(), row.costs[row.costs.size() / 2] };
    }

    const auto yardstick = summary.count (ours) ? summary[ours].second : summary[rows.front().name].second;

    std::printf ("%s\n", title.c_str());
    std::printf ("ns per sample per channel (thread CPU time); ratio = median / median of %s\n\n", ours.c_str());
    std::printf ("%-36s %9s %9s %8s   %s\n", "", "min", "median", "ratio", "settings");

    const auto print = [&] (const std::string& name, double minimum, double median, const std::string& note)
    { std::printf ("%-36s %9.2f %9.2f %8.2f   %s\n", name.c_str(), minimum, median, median / yardstick, note.c_str()); };

    for (const auto& row : rows)
        print (row.name, summary[row.name].first, summary[row.name].second, row.note);

    if (summary.count ("x42 compressor (darc)") && summary.count ("x42 limiter (dpl)"))
    {
        const auto& c = summary["x42 compressor (darc)"];
        const auto& l = summary["x42 limiter (dpl)"];
        print ("x42 compressor + x42 limiter", c.first + l.first, c.second + l.second, "the peers' nearest equivalent of our chain");
    }

    if (summary.count (referenceRowName) && summary.count (ours))
        std::printf ("Tessel LV2 in %d-sample blocks costs %.2f x its cost in 512-sample blocks (medians of this run)\n", blockSize,
                     summary[ours].second / summary[referenceRowName].second);

    std::map<std::string, double> medians;
    for (const auto& [name, figures] : summary)
        medians[name] = figures.second;
    return medians;
}

inline void printNotLoaded (const std::vector<std::string>& notLoaded)
{
    for (const auto& missing : notLoaded)
        std::printf ("not loaded: %s\n", missing.c_str());

    if (! notLoaded.empty())
        std::printf ("(install the peers with: bash scripts/setup-benchmarks.sh)\n");
}
} // namespace tessel::benchmark
