#include "SavedState.h"

#include "NumberText.h"
#include "SavedStateParts.h"

#include <algorithm>
#include <array>
#include <cmath>

// The restore rules: which child each parameter takes its value from, and what a value that is
// missing, not a number or out of range gives. The JUCE processor applies the tree they leave.
namespace tessel::state::portable
{
namespace
{
using detail::rootTag;

const std::string idName = "id", valueName = "value", parameterTag = "PARAM";

// The parameters in the order JUCE's value-tree state keeps them: by ID.
std::array<size_t, parameters::table.size()> idOrder()
{
    std::array<size_t, parameters::table.size()> order {};

    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;

    std::sort (order.begin(), order.end(), [] (size_t a, size_t b) { return parameters::table[a].id < parameters::table[b].id; });
    return order;
}

float defaultOf (const parameters::Parameter& parameter) { return parameter.apply (parameter.defaultValue, parameter.defaultValue); }

// As JUCE compares the root's tag with the state's type, in the C locale.
bool equalsIgnoringCase (std::string_view a, std::string_view b)
{
    const auto upper = [] (char c) { return c >= 'a' && c <= 'z' ? static_cast<char> (c - 'a' + 'A') : c; };
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), [&] (char x, char y) { return upper (x) == upper (y); });
}

Element::Value* attribute (Element& element, const std::string& name)
{
    for (auto& [attributeName, value] : element.attributes)
        if (attributeName == name)
            return &value;

    return nullptr;
}

// Whether the child's ID is this text, as juce::var compares a property with a string.
bool names (Element& child, std::string_view id)
{
    const auto* value = attribute (child, idName);
    const auto* text = value != nullptr ? std::get_if<std::string> (value) : nullptr;
    return text != nullptr && *text == id;
}

Element parameterChild (std::string_view id, double value)
{
    return { parameterTag, { { idName, std::string (id) }, { valueName, value } }, {} };
}
} // namespace

RestoredTree readTree (const void* data, size_t size, const parameters::Values& current)
{
    RestoredTree result;
    result.values = current;

    const auto text = detail::textOf (data, size, result.fault);

    if (! text.has_value())
        return result;

    auto root = detail::readXml (*text, result.fault);

    if (! root.has_value())
        return result;

    if (! equalsIgnoringCase (root->tag, rootTag))
    {
        result.fault = "its root element is <" + root->tag + ">, not <" + std::string (rootTag) + ">";
        return result;
    }

    auto& children = root->children;

    // In ID order, as the value-tree state goes through them, so the first fault named is the same.
    for (const auto index : idOrder())
    {
        const auto& parameter = parameters::table[index];
        // The first child naming the parameter is its own, whatever its tag.
        const auto own = std::find_if (children.begin(), children.end(), [&] (Element& child) { return names (child, parameter.id); });

        // A block that lacks a parameter leaves it where it is rather than at its default.
        if (own == children.end())
        {
            children.push_back (parameterChild (parameter.id, static_cast<double> (current[index])));
            continue;
        }

        // The value-tree state applies every child naming a parameter, the last one last: a later
        // one would override the first with its value as JUCE's own number reader reads it, past
        // every rule here ("inf" kept the value, "-20abc" gave -20).
        const auto ownIndex = own - children.begin();
        children.erase (std::remove_if (own + 1, children.end(), [&] (Element& child) { return names (child, parameter.id); }), children.end());
        auto& child = children[static_cast<size_t> (ownIndex)];

        auto value = defaultOf (parameter);

        if (auto* written = attribute (child, valueName))
        {
            // An attribute read from the block is text.
            if (const auto number = numbers::wholeNumber (std::get<std::string> (*written)))
            {
                const auto limited = std::clamp (*number, static_cast<double> (parameter.minimum), static_cast<double> (parameter.maximum));
                value = parameter.apply (static_cast<float> (limited), current[index]);

                if (! std::isfinite (*number) && result.fault.empty())
                    result.fault = "the value of '" + std::string (parameter.id) + "' is infinite";
            }
            else
            {
                // NaN or no number at all would poison the parameter and every block after it.
                value = current[index];

                if (result.fault.empty())
                    result.fault = "the value of '" + std::string (parameter.id) + "' is not a number";
            }

            *written = static_cast<double> (value);
        }
        else
        {
            child.attributes.emplace_back (valueName, static_cast<double> (value));
        }

        result.values[index] = value;
    }

    result.applied = true;
    result.tree = std::move (root);
    return result;
}

Restored read (const void* data, size_t size, const parameters::Values& current)
{
    auto restored = readTree (data, size, current);
    return { restored.applied, restored.values, std::move (restored.fault) };
}

std::vector<unsigned char> writeTree (const Element& root) { return detail::blockAround (detail::xmlText (root)); }

std::vector<unsigned char> write (const parameters::Values& values)
{
    Element root { std::string (rootTag), {}, {} };

    for (const auto index : idOrder())
    {
        const auto& parameter = parameters::table[index];
        // The value tree holds the parameter's float as a double.
        root.children.push_back (parameterChild (parameter.id, static_cast<double> (parameter.apply (values[index], defaultOf (parameter)))));
    }

    return writeTree (root);
}
} // namespace tessel::state::portable
