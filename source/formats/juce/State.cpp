#include "formats/juce/State.h"

#include "core/SavedState.h"

#include <variant>

namespace tessel::state
{
namespace
{
juce::String stringOf (const std::string& text)
{
    // The bytes as they stand: a character reference beyond Unicode leaves a sequence JUCE's
    // reader made the same way, and its writer reads back.
    return { juce::CharPointer_UTF8 (text.data()), juce::CharPointer_UTF8 (text.data() + text.size()) };
}

juce::ValueTree treeOf (const portable::Element& element)
{
    juce::ValueTree tree (juce::Identifier (stringOf (element.tag)));

    for (const auto& [name, value] : element.attributes)
    {
        if (const auto* number = std::get_if<double> (&value))
            tree.setProperty (stringOf (name), *number, nullptr);
        else
            tree.setProperty (stringOf (name), stringOf (std::get<std::string> (value)), nullptr);
    }

    for (const auto& child : element.children)
        tree.appendChild (treeOf (child), nullptr);

    return tree;
}

portable::Element elementOf (const juce::ValueTree& tree)
{
    portable::Element element { tree.getType().toString().toStdString(), {}, {} };

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree.getProperty (name);

        // The parameters' values are doubles, written as juce::var writes them; anything else in
        // a tree came from a block's text.
        if (value.isDouble())
            element.attributes.emplace_back (name.toString().toStdString(), static_cast<double> (value));
        else
            element.attributes.emplace_back (name.toString().toStdString(), value.toString().toStdString());
    }

    for (const auto& child : tree)
        element.children.push_back (elementOf (child));

    return element;
}
} // namespace

Restored restore (juce::AudioProcessorValueTreeState& state, const void* data, size_t sizeInBytes)
{
    parameters::Values current {};

    for (size_t i = 0; i < current.size(); ++i)
    {
        const auto id = parameters::table[i].id;
        const auto* parameter = state.getParameter (juce::String (id.data(), id.size()));
        current[i] = parameter->convertFrom0to1 (parameter->getValue());
    }

    auto restored = portable::readTree (data, sizeInBytes, current);
    const auto fault = stringOf (restored.fault);

    if (! restored.applied)
        return { false, fault };

    // The value-tree state applies each child's value to its parameter, through the parameter's
    // own snapping, which lands where the codec's did.
    state.replaceState (treeOf (*restored.tree));
    return { true, fault };
}

void write (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& destination)
{
    const auto block = portable::writeTree (elementOf (state.copyState()));
    destination.replaceAll (block.data(), block.size());
}
} // namespace tessel::state
