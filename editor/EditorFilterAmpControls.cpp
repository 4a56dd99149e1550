// The filter and amplitude rows' keys and the VOICES field; the knobs and the KEY TRACK switch bind themselves.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"
#include "engine/EngineParams.h"

namespace
{
// The field takes two digits, so 33 to 99 can still be typed; parseVoicesEntry refuses them
// against this bound.
constexpr int maxVoicesEntry = 32;
const juce::String voicesDigits { "0123456789" };
} // namespace

// Reads the parameter's live value, so opening the field and committing an entry both show what is
// really stored; 16 stands in only if the parameter is not found.
juce::String VizidazoziEditor::voicesText() const
{
    auto* voices = processor->parameters.getRawParameterValue ("voices");
    return voices != nullptr ? juce::String (juce::roundToInt (voices->load())) : juce::String ("16");
}

// Gives a value from 1 to maxVoicesEntry or nothing: "08" gives 8, while "0" and "33" are refused.
std::optional<int> VizidazoziEditor::parseVoicesEntry (const juce::String& typed)
{
    // An empty string passes containsOnly, so it is tested apart. The digit check matters because
    // getIntValue would read "1a" as 1.
    if (typed.isEmpty() || ! typed.containsOnly (voicesDigits))
        return {};
    const int value = typed.getIntValue();
    if (value < 1 || value > maxVoicesEntry)
        return {};
    return value;
}

void VizidazoziEditor::showVoicesEditor()
{
    // The label has a text editor only while it is being edited.
    auto* field = voicesField.getCurrentTextEditor();
    if (field == nullptr)
        return;
    field->setInputRestrictions (2, voicesDigits);
    field->setJustification (juce::Justification::centred);
    field->setColour (juce::TextEditor::textColourId, juce::Colour (0xffffffff));
    field->setColour (
        juce::TextEditor::highlightColourId,
        look.gradientColour1.interpolatedWith (look.gradientColour2, 0.5f).withAlpha ((juce::uint8) 0x80));
    field->setColour (juce::CaretComponent::caretColourId, juce::Colour (0xffffffff));
    // Selected whole, so typing replaces the number.
    field->setText (voicesText(), false);
    field->selectAll();
}

// Setting the text without notification keeps onTextChange from calling this again.
void VizidazoziEditor::commitVoicesEntry()
{
    if (const auto value = parseVoicesEntry (voicesField.getText()))
        if (auto* voices = processor->parameters.getParameter ("voices"))
            voices->setValueNotifyingHost (voices->convertTo0to1 ((float) *value)); // not automatable: no gesture
    // A refused entry snaps back; an accepted one shows what the parameter stored.
    voicesField.setText (voicesText(), juce::dontSendNotification);
}

void VizidazoziEditor::wireFilterAmpControls()
{
    filterOnKey.onClick = [this] { toggleParameter ("filterOn", takeSnapshot().filterOn); };
    // The key's index is the value written, and refreshFilterControls compares against the same
    // index, so the keys' order must match the parameter's choices.
    for (size_t j = 0; j < filterTypeKeys.size(); ++j)
        filterTypeKeys[j].onClick = [this, j] { setParameter ("filterType", (float) j); };
    for (size_t j = 0; j < filterSlopeKeys.size(); ++j)
        filterSlopeKeys[j].onClick = [this, j] { setParameter ("filterSlope", (float) j); };
    voicesField.onEditorShow = [this] { showVoicesEditor(); };
    voicesField.onTextChange = [this] { commitVoicesEntry(); };
}

// Toggle states are set without notification, so showing a parameter change does not run onClick
// and write the parameter again.
void VizidazoziEditor::refreshFilterControls (const vt::EngineParams& params)
{
    filterOnKey.setToggleState (params.filterOn, juce::dontSendNotification);
    for (size_t j = 0; j < filterTypeKeys.size(); ++j)
        filterTypeKeys[j].setToggleState ((int) j == params.filterType, juce::dontSendNotification);
    // Slope key 0 lights when filterSlope24 is false and key 1 when it is true, so exactly one is
    // lit.
    filterSlopeKeys[0].setToggleState (! params.filterSlope24, juce::dontSendNotification);
    filterSlopeKeys[1].setToggleState (params.filterSlope24, juce::dontSendNotification);

    // The envelope knobs, ON and VOICES stay usable: the envelope can be set up before the filter is on.
    std::vector<juce::Component*> followers { filterKnobs[4].get(), filterKnobs[5].get(), filterKnobs[6].get(),
                                              filterKnobs[7].get(), keyTrackSwitch.get() };
    for (auto& key : filterTypeKeys)
        followers.push_back (&key);
    for (auto& key : filterSlopeKeys)
        followers.push_back (&key);
    // Each pointer is dereferenced here, so the four knobs and the switch must exist before the
    // first refresh.
    for (auto* control : followers)
        if (control->isEnabled() != params.filterOn)
            control->setEnabled (params.filterOn);
}
