#pragma once

// CPU load beside a test: a busy loop on every core for as long as the object lives. The loops are
// threads of the test's own process, so whatever way the test ends (a failed check, ctest's
// timeout, SIGKILL) none of them is left running.

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tessel::testing
{
class CpuLoad
{
public:
    CpuLoad()
    {
        const auto cores = std::max (1u, std::thread::hardware_concurrency());

        for (unsigned int i = 0; i < cores; ++i)
            loops.emplace_back ([this] {
                // Plain arithmetic between the checks, so the loop keeps its core and not the bus.
                volatile unsigned long spin = 0;

                while (! stop.load (std::memory_order_relaxed))
                    for (int j = 0; j < 10000; ++j)
                        spin = spin + 1;
            });
    }

    ~CpuLoad()
    {
        stop = true;

        for (auto& loop : loops)
            loop.join();
    }

    size_t size() const { return loops.size(); }

    CpuLoad (const CpuLoad&) = delete;
    CpuLoad& operator= (const CpuLoad&) = delete;

private:
    std::atomic<bool> stop { false };
    std::vector<std::thread> loops;
};
} // namespace tessel::testing
