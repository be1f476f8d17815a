#pragma once

#include "core/ParameterTable.h"

#include <cstdint>
#include <string_view>

// The LV2 plug-in's identity and ports, shared by its DSP binary, its UI binary and the program
// that writes its Turtle. The URI comes from CMake (TESSEL_LV2_URI), where it is set once.
namespace tessel::lv2
{
#ifndef TESSEL_LV2_URI
    #error "TESSEL_LV2_URI must be defined by the build"
#endif

// The stereo plug-in keeps the URI the product has always had: sessions saved with any earlier
// build name it. The mono one is new.
inline constexpr std::string_view stereoUri = TESSEL_LV2_URI;
inline constexpr std::string_view monoUri = TESSEL_LV2_URI "#mono";
inline constexpr std::string_view uiUri = TESSEL_LV2_URI "#ui";
// The saved-state block, base64 as JUCE writes it, under the key every build has used.
inline constexpr std::string_view stateKey = TESSEL_LV2_URI ":StateString";

// Control ports come first and have the same indices in both variants, so one UI serves both.
// The parameters' ports are numbered in the parameter table's order.
enum Port : uint32_t
{
    thresholdPort = parameters::threshold,
    gainPort = parameters::gain,
    airPort = parameters::air,
    enabledPort,
    latencyPort,
    compressorReductionPort,
    limiterReductionPort,
    firstAudioPort
};

static_assert (parameters::table.size() == 3 && enabledPort == 3, "the parameters' ports come first");

constexpr uint32_t audioInputPort (uint32_t channel) noexcept { return firstAudioPort + channel; }
constexpr uint32_t audioOutputPort (uint32_t channel, uint32_t numChannels) noexcept { return firstAudioPort + numChannels + channel; }
constexpr uint32_t numPorts (uint32_t numChannels) noexcept { return firstAudioPort + 2 * numChannels; }

// Gain-reduction meters read in dB from 0 (none) to this much reduction.
inline constexpr float meterRangeDb = 40.0f;
} // namespace tessel::lv2
