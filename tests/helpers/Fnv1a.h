#pragma once

// FNV-1a (64-bit) over each value's four little-endian bytes: the hash every test and benchmark
// compares rendered bits by, the one in tests/fixtures/demo-render.fnv1a64 and the web tests'
// (tests/web/engine-cases.mjs).
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessel::test
{
struct Fnv1a64
{
    uint64_t value = 14695981039346656037ull;

    void add (uint32_t bits) noexcept
    {
        for (int byte = 0; byte < 4; ++byte)
            value = (value ^ ((bits >> (8 * byte)) & 0xffu)) * 1099511628211ull;
    }

    void add (float x) noexcept
    {
        uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        add (bits);
    }

    void add (const float* samples, size_t count) noexcept
    {
        for (size_t i = 0; i < count; ++i)
            add (samples[i]);
    }
};
} // namespace tessel::test
