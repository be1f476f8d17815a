// The JUCE path as it stood before the saved-state codec (source/core/SavedState) took over the
// block: the guards, JUCE's own XmlDocument and the restore rules applied to a value tree, and
// JUCE's own XML writer. Kept as the tests' and the state fuzzer's reference for what JUCE's reader
// gives, so the codec is held to it rather than to itself.
#include "helpers/JucesStateReader.h"

#include "core/NumberText.h"
#include "core/SavedState.h"
#include "core/TextGuards.h"

#include <algorithm>
#include <string_view>

namespace tessel::test::jucesReader
{
using state::blockMagic;
using state::characterReferencesAreComplete;
using state::isWellFormedUtf8;
namespace numbers = tessel::numbers;

namespace
{
constexpr size_t headerBytes = 8;

const juce::Identifier idProperty { "id" }, valueProperty { "value" }, paramType { "PARAM" };

// A copy keeping only the first of attributes named twice (what JUCE's own value tree would
// answer for), so the next save writes well-formed XML. Text elements have no place in a tree.
juce::ValueTree treeFrom (const juce::XmlElement& element)
{
    juce::ValueTree tree { element.getTagName() };

    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const juce::Identifier name { element.getAttributeName (i) };

        if (! tree.hasProperty (name))
            tree.setProperty (name, element.getAttributeValue (i), nullptr);
    }

    for (auto* child : element.getChildIterator())
        if (! child->isTextElement())
            tree.appendChild (treeFrom (*child), nullptr);

    return tree;
}

std::vector<juce::RangedAudioParameter*> parametersInIdOrder (juce::AudioProcessorValueTreeState& state)
{
    std::vector<juce::RangedAudioParameter*> parameters;

    for (auto* parameter : state.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            parameters.push_back (ranged);

    // The order the value-tree state itself gives its children.
    std::sort (parameters.begin(), parameters.end(), [] (auto* a, auto* b) { return a->paramID < b->paramID; });
    return parameters;
}

// The value the parameter ends up holding for a plain value: limited, then through the
// parameter's own normalised round trip (which snaps to its interval).
float appliedValue (const juce::RangedAudioParameter& parameter, double plain)
{
    const auto& range = parameter.getNormalisableRange();
    const auto limited = static_cast<float> (juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), plain));
    return parameter.convertFrom0to1 (parameter.convertTo0to1 (limited));
}
} // namespace

std::unique_ptr<juce::XmlElement> parse (const void* data, size_t sizeInBytes, juce::String& fault)
{
    if (data == nullptr || sizeInBytes <= headerBytes)
    {
        fault = "it is too short to hold one";
        return nullptr;
    }

    if (juce::ByteOrder::littleEndianInt (data) != blockMagic)
    {
        fault = "it does not start with the state header";
        return nullptr;
    }

    const auto length = static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

    if (length <= 0)
    {
        fault = "its length field is " + juce::String (length);
        return nullptr;
    }

    // A length beyond the block is no error: the text ends with the block.
    const auto available = std::min (static_cast<size_t> (length), sizeInBytes - headerBytes);
    std::string_view text (static_cast<const char*> (data) + headerBytes, available);
    text = text.substr (0, text.find ('\0'));

    // JUCE's XML reader walks past the end of text that is not UTF-8, and never returns from a
    // processing instruction followed by text inside an element. Blocks we write hold neither
    // (the declaration is their only instruction), nor a document type, whose entities the
    // reader would expand.
    if (! isWellFormedUtf8 (text))
    {
        fault = "its text is not UTF-8";
        return nullptr;
    }

    if (! characterReferencesAreComplete (text))
    {
        fault = "its XML holds an incomplete character reference";
        return nullptr;
    }

    // JUCE's reader takes "&<...;" between elements as an entity standing for its own name and
    // parses that name as elements, in a string of its own that ends before the ';': a character
    // reference there is cut short, and the reader steps over that string's end. No XML holds it.
    if (text.find ("&<") != std::string_view::npos)
    {
        fault = "its XML holds an ampersand before a '<'";
        return nullptr;
    }

    const auto firstTag = text.find ('<');

    if (firstTag != std::string_view::npos)
    {
        const auto afterDeclaration = text.compare (firstTag, 2, "<?") == 0 ? firstTag + 2 : firstTag;

        if (text.find ("<?", afterDeclaration) != std::string_view::npos)
        {
            fault = "its XML holds a processing instruction after the declaration";
            return nullptr;
        }

        if (text.find ("<!DOCTYPE") != std::string_view::npos)
        {
            fault = "its XML declares a document type";
            return nullptr;
        }
    }

    juce::XmlDocument document (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    auto element = document.getDocumentElement();

    if (element == nullptr)
    {
        const auto error = document.getLastParseError();
        fault = "its text is not well-formed XML" + (error.isNotEmpty() ? " (" + error + ")" : juce::String());
        return nullptr;
    }

    return element;
}

Restored restore (juce::AudioProcessorValueTreeState& state, const void* data, size_t sizeInBytes)
{
    Restored result;
    const auto xml = parse (data, sizeInBytes, result.fault);

    if (xml == nullptr)
        return result;

    const auto type = state.state.getType().toString();

    if (! xml->getTagName().equalsIgnoreCase (type))
    {
        result.fault = "its root element is <" + xml->getTagName() + ">, not <" + type + ">";
        return result;
    }

    auto restored = treeFrom (*xml);

    for (auto* parameter : parametersInIdOrder (state))
    {
        const auto current = parameter->convertFrom0to1 (parameter->getValue());
        // The first child naming the parameter is its own, whatever its tag.
        auto child = restored.getChildWithProperty (idProperty, parameter->paramID);

        // A block that lacks a parameter leaves it where it is rather than at its default.
        if (! child.isValid())
        {
            restored.appendChild (juce::ValueTree { paramType, { { idProperty, parameter->paramID }, { valueProperty, current } } }, nullptr);
            continue;
        }

        // The value-tree state applies every child naming a parameter, the last one last: a later
        // one would override the first with its value as JUCE's own number reader reads it, past
        // every rule here ("inf" kept the value, "-20abc" gave -20).
        for (auto i = restored.getNumChildren(); --i > restored.indexOf (child);)
            if (restored.getChild (i).getProperty (idProperty) == juce::var (parameter->paramID))
                restored.removeChild (i, nullptr);

        auto value = parameter->convertFrom0to1 (parameter->getDefaultValue());

        if (child.hasProperty (valueProperty))
        {
            if (const auto number = numbers::wholeNumber (child.getProperty (valueProperty).toString().toRawUTF8()))
            {
                value = appliedValue (*parameter, *number);

                if (! std::isfinite (*number) && result.fault.isEmpty())
                    result.fault = "the value of '" + parameter->paramID + "' is infinite";
            }
            else
            {
                // NaN or no number at all would poison the parameter and every block after it.
                value = current;

                if (result.fault.isEmpty())
                    result.fault = "the value of '" + parameter->paramID + "' is not a number";
            }
        }

        child.setProperty (valueProperty, value, nullptr);
    }

    state.replaceState (restored);
    result.applied = true;
    return result;
}

void write (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& destination)
{
    const auto tree = state.copyState();

    if (const auto xml = tree.createXml())
    {
        destination.reset();
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
    }
}
} // namespace tessel::test::jucesReader
