#pragma once

// Where the editor's knobs sit in its 500 × 700 window: the editor lays them out here, and the
// artwork generator centres the captions under them.
namespace tessel::layout
{
struct KnobPlace
{
    int x, y, size;

    constexpr float centreX() const noexcept { return static_cast<float> (x) + static_cast<float> (size) / 2.0f; }
};

// Threshold centred on x = 250, Gain and Air mirrored about it, all ending at y = 546.
inline constexpr KnobPlace thresholdKnob { 181, 408, 138 };
inline constexpr KnobPlace gainKnob { 70, 483, 63 };
inline constexpr KnobPlace airKnob { 367, 483, 63 };
} // namespace tessel::layout
