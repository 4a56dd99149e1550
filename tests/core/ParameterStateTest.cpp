/*
 * Checks how a processor's parameters come back from stored state. Both tests move the parameters
 * through setValueNotifyingHost, restore through setStateInformation and compare normalised
 * positions exactly, with no tolerance. The first hands the processor its own state and listens as
 * a host would; the second edits a copy of the parameter tree and wraps it by hand in an older
 * form. One processor serves all rows of a test, so each row moves the parameters off the result
 * it expects before it restores.
 */
#include "core/VizidazoziProcessor.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <map>
#include <optional>

namespace
{
juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// Selects by type, so an int or choice parameter with just two values is not taken for a switch.
// The pointers belong to the processor and are valid only while it lives.
std::vector<juce::RangedAudioParameter*> switchesOf (juce::AudioProcessor& processor)
{
    std::vector<juce::RangedAudioParameter*> switches;
    for (auto* p : processor.getParameters())
        if (auto* onOff = dynamic_cast<juce::AudioParameterBool*> (p))
            switches.push_back (onOff);
    return switches;
}

// What the host last heard for each parameter index.
struct HostEar : juce::AudioProcessorListener
{
    // A later call for the same index replaces the earlier one, so this holds the final value and
    // not how often the host was told.
    std::map<int, float> lastHeard;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { lastHeard[index] = value; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

TEST (ParameterState, SwitchesSettleOnExactlyOffOrOnAfterARestore)
{
    VizidazoziProcessor processor;
    const auto switches = switchesOf (processor);
    // An exact count keeps the loops below from passing over an empty or shortened list. It has to
    // change whenever a switch is added or removed.
    ASSERT_EQ (switches.size(), 19u);
    HostEar ear;
    processor.addListener (&ear);

    // A switch keeps the exact position a host gave it, while the stored state holds it snapped.
    const struct { float given, restored; } rows[] {
        { 0.41f, 0.0f }, { 0.59f, 1.0f }, { 0.01f, 0.0f }, { 0.99f, 1.0f }, { 0.5f, 1.0f }, { 0.49f, 0.0f },
    };
    for (const auto& row : rows)
    {
        for (auto* onOff : switches)
            onOff->setValueNotifyingHost (row.given);
        // Setting the positions has itself called the listener. Without clearing, those entries
        // would satisfy the count check below even if the restore told the host nothing.
        ear.lastHeard.clear();
        restore (processor, stateOf (processor));
        for (auto* onOff : switches)
        {
            EXPECT_EQ (onOff->getValue(), row.restored) << onOff->getParameterID() << " given " << row.given;
            // Has to come before the lookup by operator[], which would insert 0.0f for an index
            // never heard and so match the rows that expect off.
            ASSERT_EQ (ear.lastHeard.count (onOff->getParameterIndex()), 1u) << onOff->getParameterID() << ": host not told";
            EXPECT_EQ (ear.lastHeard[onOff->getParameterIndex()], row.restored) << onOff->getParameterID();
        }
    }
    processor.removeListener (&ear);
}

TEST (ParameterState, UnreadableOrOutOfRangeStoredValuesReadAsDefaults)
{
    VizidazoziProcessor processor;
    // Floats (linear, skewed, stepped), ints, choices and switches.
    const char* const ids[] { "volume", "lfo1Rate", "cutoff", "release", "shapeRate", "coarse", "rootNote",
                              "method", "keyTrack", "rootAuto", "shapeEqOn" };

    using Range = juce::NormalisableRange<float>;
    const struct
    {
        const char* what;
        // Takes the range because some texts depend on the parameter: for a range of 0 to 1,
        // "below" stores -1 and "above" stores 2.
        std::function<juce::String (const Range&)> stored;
        std::optional<float> position; // none: the default's
    } rows[] {
        { "nan", [] (const Range&) { return "nan"; }, {} },
        { "NaN", [] (const Range&) { return "NaN"; }, {} },
        { "inf", [] (const Range&) { return "inf"; }, {} },
        { "-inf", [] (const Range&) { return "-inf"; }, {} },
        { "1e30", [] (const Range&) { return "1e30"; }, {} },
        { "-1e30", [] (const Range&) { return "-1e30"; }, {} },
        { "beyond float", [] (const Range&) { return "1e39"; }, {} },
        { "below", [] (const Range& r) { return juce::String (r.start - 1.0f); }, {} },
        { "above", [] (const Range& r) { return juce::String (r.end + 1.0f); }, {} },
        { "empty", [] (const Range&) { return ""; }, {} },
        { "blank", [] (const Range&) { return "  "; }, {} },
        { "garbage", [] (const Range&) { return "loud"; }, {} },
        { "trailing garbage", [] (const Range& r) { return juce::String (r.start) + "x"; }, {} },
        // Exponents past the int range: a reader that wraps them would take 1e1 and 0.5e0.
        { "exponent wrapping to 1", [] (const Range&) { return "1e4294967297"; }, {} },
        { "exponent wrapping to 0", [] (const Range&) { return "0.5e4294967296"; }, {} },
        { "start", [] (const Range& r) { return juce::String (r.start); }, 0.0f },
        { "end", [] (const Range& r) { return " " + juce::String (r.end) + " "; }, 1.0f },
    };

    for (const auto& row : rows)
    {
        // A deep copy, so the edits below reach the processor only through the restore.
        auto state = processor.parameters.copyState();
        for (auto* id : ids)
        {
            auto& p = *processor.parameters.getParameter (id);
            // Away from the default and from where the row leads, so a skipped value shows.
            p.setValueNotifyingHost (p.getDefaultValue() > 0.5f ? 0.25f : 0.75f);
            state.getChildWithProperty ("id", id).setProperty ("value", row.stored (p.getNormalisableRange()), nullptr);
        }
        juce::MemoryBlock block;
        // The older state form, whose root holds the parameter tree as it is.
        juce::XmlElement older ("Vizidazozi");
        // The new parent takes ownership of the child, hence the release.
        older.addChildElement (state.createXml().release());
        juce::AudioProcessor::copyXmlToBinary (older, block);
        restore (processor, block);

        for (auto* id : ids)
        {
            auto& p = *processor.parameters.getParameter (id);
            EXPECT_EQ (p.getValue(), row.position.value_or (p.getDefaultValue())) << id << " stored " << row.what;
        }
        // Goes over all parameters, not just the edited ones, and looks at both the normalised
        // position and the separately held raw value, since a NaN or infinity could sit in either.
        for (auto* p : processor.getParameters())
        {
            auto* ranged = static_cast<juce::RangedAudioParameter*> (p);
            EXPECT_TRUE (std::isfinite (p->getValue())) << ranged->getParameterID() << " stored " << row.what;
            EXPECT_TRUE (std::isfinite (processor.parameters.getRawParameterValue (ranged->getParameterID())->load()))
                << ranged->getParameterID() << " stored " << row.what;
        }
    }
}
