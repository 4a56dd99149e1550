// The host's saved state: a refused block changes no parameter and no route; an accepted one leaves
// every parameter finite, and the starting state always restores.
#include "core/VizidazoziProcessor.h"
#include "platform/XmlParsing.h"
#include "tests/fuzz/FuzzSupport.h"
#include <cmath>
#include <limits>

namespace
{
VizidazoziProcessor* processor = nullptr; // lives until the process ends
juce::MemoryBlock startingState;
std::vector<float> startingValues;

std::vector<float> parameterValues()
{
    std::vector<float> values;
    for (auto* parameter : processor->getParameters())
        values.push_back (parameter->getValue());
    return values;
}

// JUCE's parameter tree skips a stored value within float rounding of the live one, so a restore is
// exact only to that.
bool nearlyEqual (const std::vector<float>& a, const std::vector<float>& b)
{
    constexpr float tolerance = 1.0e-6f;
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (! (std::abs (a[i] - b[i]) <= tolerance))
            return false;
    return true;
}

juce::MemoryBlock blockOf (const void* text, size_t size)
{
    juce::MemoryBlock block;
    const juce::uint32 header[] { juce::ByteOrder::swapIfBigEndian (0x21324356u),
                                  juce::ByteOrder::swapIfBigEndian ((juce::uint32) size) };
    block.append (header, sizeof (header));
    block.append (text, size);
    return block;
}

// The processor's own state with one parameter's stored value replaced by text.
juce::MemoryBlock stateWithValue (VizidazoziProcessor& source, const juce::String& id, const juce::String& value)
{
    auto xml = source.parameters.copyState().createXml();
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == id)
            param->setAttribute ("value", value);
    juce::XmlElement older ("Vizidazozi");
    older.addChildElement (xml.release());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (older, block);
    return block;
}
} // namespace

namespace vt::fuzz
{
void setUp()
{
    processor = new VizidazoziProcessor();
    processor->modulation.addRoute (0, 0);
    processor->modulation.addRoute (5, 3);
    processor->getStateInformation (startingState);
    // Values as a restore gives them, since the stored text may round the live ones.
    processor->setStateInformation (startingState.getData(), (int) startingState.getSize());
    startingValues = parameterValues();
}

void writeSeeds (const juce::File& folder)
{
    VizidazoziProcessor source;
    juce::MemoryBlock state;
    source.getStateInformation (state);
    writeSeed (folder, "default", state);

    if (auto* bass = source.parameters.getParameter ("eqBass"))
        bass->setValueNotifyingHost (0.9f);
    source.getStateInformation (state);
    writeSeed (folder, "changed", state);
    writeSeed (folder, "cut-short", state.getData(), state.getSize() / 2);

    for (const char* value : { "nan", "inf", "-inf", "1e999", "" })
        writeSeed (folder, juce::String ("value-") + (*value == 0 ? "empty" : value), stateWithValue (source, "eqBass", value));

    for (const auto& [name, text] : hostileXmlTexts())
        writeSeed (folder, name, blockOf (text.data(), text.size()));

    auto lying = blockOf ("<VizidazoziParams/>", 19);
    static_cast<juce::uint32*> (lying.getData())[1] = 0xffffffffu;
    writeSeed (folder, "length-past-end", lying);
}

void run (const uint8_t* data, size_t size)
{
    const auto valuesBefore = parameterValues();
    const auto routesBefore = processor->modulation.copyRoutes();

    processor->setStateInformation (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));

    const auto xml = xmlFromBinary (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));
    const bool refused = xml == nullptr || ! xml->hasTagName (processor->parameters.state.getType());
    const auto valuesAfter = parameterValues();
    if (refused)
        VT_FUZZ_CHECK (valuesAfter == valuesBefore);
    for (const float value : valuesAfter)
        VT_FUZZ_CHECK (std::isfinite (value) && value >= 0.0f && value <= 1.0f);
    VT_FUZZ_CHECK (processor->modulation.copyRoutes() == routesBefore);

    if (! refused)
    {
        processor->setStateInformation (startingState.getData(), (int) startingState.getSize());
        VT_FUZZ_CHECK (nearlyEqual (parameterValues(), startingValues));
    }
}
} // namespace vt::fuzz
