#pragma once

#include "Biquad.h"

#include <array>

// The chain's filters designed for a rate from the numbers in ChainConstants.h: the same designs
// for every format, the renderer and the tests.
namespace tessel::dsp
{
// The detector's high-pass, 2 kHz and 7 kHz peak filters, in that order (each a pass-through
// where the rate cannot hold it).
std::array<BiquadCoefficients, 3> designDetectorFilters (double sampleRate) noexcept;

// The air shelf for an Air value in percent (a pass-through where the rate cannot hold an 8 kHz
// shelf). Only numbers: safe on the audio thread.
BiquadCoefficients designAirShelf (double sampleRate, float air) noexcept;
} // namespace tessel::dsp
