#pragma once

// The committed host contract (tests/contract/host-contract.json): what hosts and saved sessions
// depend on. The contract, parameter and hosting tests all read their expectations from it.
#include <juce_core/juce_core.h>

#include <vector>

namespace tessel::test
{
inline juce::var hostContract()
{
    return juce::JSON::parse (juce::File (TESSEL_CONTRACT_FILE));
}

struct ContractParameter
{
    juce::String id, name, label;
    float minimum = 0.0f, maximum = 0.0f, interval = 0.0f, skew = 0.0f, defaultValue = 0.0f;
    int versionHint = 0;

    // The host's 0-to-1 value of a plain value on this (linear) range.
    float normalise (float plain) const { return (plain - minimum) / (maximum - minimum); }
};

// In host order; empty if the file cannot be read.
inline std::vector<ContractParameter> contractParameters()
{
    std::vector<ContractParameter> parameters;
    const auto contract = hostContract();

    if (const auto* list = contract["parameters"].getArray())
        for (const auto& p : *list)
            parameters.push_back ({ p["id"].toString(), p["name"].toString(), p["label"].toString(),
                                    (float) p["minimum"], (float) p["maximum"], (float) p["interval"],
                                    (float) p["skew"], (float) p["default"], (int) p["versionHint"] });

    return parameters;
}
} // namespace tessel::test
