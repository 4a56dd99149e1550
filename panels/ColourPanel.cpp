/*
 * Shows and edits the colour pair, the per-computer settings and the stem model line in a
 * fixed-size box centred on a dimmed background. A key press writes to GlobalSettings or calls one
 * of the owner's callbacks, then refreshTexts reads the state back, so what is shown is what was
 * really stored. Colours are never written to the look here: onColoursChanged has to do that
 * before it returns, or the refresh brings back the old pair. Positions are relative to the box;
 * placeChild, paint and mouseDown each apply boxOrigin.
 */
#include "panels/ColourPanel.h"
#include "panels/LightPanelColours.h"
#include "core/GlobalSettings.h"
#include <cmath>

namespace vt
{
namespace
{
using lightPanel::ink;
using lightPanel::muted;
using lightPanel::titleColour;
using lightPanel::rule;
const juce::Colour fieldBackground { 0xfff7f7fa };
const juce::Colour errorColour { 0xffc4561a };
const juce::String hexCharacters { "0123456789abcdefABCDEF" };

// One heading with its help text, placed in box coordinates. lines caps the wrapped lines of help.
// squeeze false forbids narrowing the letters to make the text fit; true leaves that to JUCE's
// default limit.
struct Section
{
    const char* title;
    int x, y;
    const char* help;
    int helpY, helpHeight, lines;
    bool squeeze;
};

const Section colours { "COLOURS", 30, 26,
                        "Choose the two colours Vizidazozi uses for its gradients, glows and lit keys. They are saved with the project.",
                        52, 40, 2, true };
const Section cores { "PROCESSOR CORES", 530, 26,
                      "How many of this computer's cores MAKE shares its work across. Fewer leaves more for other programs, "
                      "and MAKE takes longer. Kept for this computer, for every project.",
                      52, 40, 2, true };
const Section voices { "MAX VOICES", 530, 142,
                       "How many voices VOICES starts with for a new recording, a new Vizidazozi and INIT. Each preset keeps "
                       "its own. Kept for this computer, for every project.",
                       168, 40, 2, true };
const Section windowSize { "WINDOW SIZE", 30, 352, "Smaller sizes fit smaller screens. Kept for this computer, for every project.",
                           378, 20, 1, true };
const Section bends { "PITCH BEND RANGES", 530, 258,
                      "How far the bend wheel bends every key, and how far an MPE key's own bend reaches. Kept for this "
                      "computer, for every project.",
                      284, 40, 2, false };
const Section stemModel { "STEM MODEL", 530, 420,
                          "The model SEPARATE uses to split a recording into stems. Installed once, for this computer, for "
                          "every project.",
                          446, 40, 2, false };
const Section tooltips { "TOOLTIPS", 30, 468,
                         "A short explanation when the mouse rests on a control. Kept for this computer, for every project.",
                         494, 20, 1, true };

// The value pills only show a text: no hand, and presses go to the panel.
void makeValuePill (juce::TextButton& b)
{
    ZavikLook::setPill (b, ZavikLook::pillGlow);
    b.setMouseCursor (juce::MouseCursor::NormalCursor);
    b.setInterceptsMouseClicks (false, false);
}
} // namespace

// Keep the alpha at ff: matchingPair compares whole ARGB values, and the hex fields and the picker
// deliver opaque colours only.
const std::array<std::pair<juce::uint32, juce::uint32>, ColourPanel::pairCount> ColourPanel::readyMadePairs { {
    { 0xff7a2cff, 0xffff2bd6 },
    { 0xff1fb6ff, 0xff7a2cff },
    { 0xffff8a00, 0xffff2b6a },
    { 0xff00d1a0, 0xff2b7bff },
    { 0xfff0b429, 0xff00b3c7 },
} };

juce::String colourToHex (juce::Colour colour)
{
    // The mask removes alpha, and the padding restores leading zeros that toHexString leaves out:
    // 0xff001fff gives "1fff", then "#001FFF".
    return "#" + juce::String::toHexString ((int) (colour.getARGB() & 0xffffffu)).paddedLeft ('0', 6).toUpperCase();
}

std::optional<juce::Colour> parseHexColour (const juce::String& text)
{
    const auto digits = text.trim().removeCharacters ("#");
    // The digits are checked before the conversion because getHexValue32 reports no error. "
    // #1fb6ff " passes and becomes 0xff1fb6ff; "#12345" has only five digits and gives no colour.
    if (digits.length() != 6 || ! digits.containsOnly (hexCharacters))
        return std::nullopt;
    return juce::Colour (0xff000000u | (juce::uint32) digits.getHexValue32());
}

juce::String ColourPanel::scaleKeyText (int key)
{
    // The key number is turned into a windowScales index first, so key 0 shows the factor at index
    // 4. key must lie in 0..4, as nothing checks it here.
    return juce::String (juce::roundToInt (windowScales[(size_t) scaleIndexOfKey[(size_t) key]] * 100.0f)) + " %";
}

juce::String ColourPanel::countText (int n, const juce::String& unit)
{
    return juce::String (n) + " " + unit + (n == 1 ? "" : "S");
}

int ColourPanel::matchingPair (juce::Colour colour1, juce::Colour colour2)
{
    // Order counts: a ready-made pair with its two colours swapped does not match.
    for (int j = 0; j < pairCount; ++j)
        if (colour1.getARGB() == readyMadePairs[(size_t) j].first && colour2.getARGB() == readyMadePairs[(size_t) j].second)
            return j;
    return -1;
}

//==================================================================================================
ColourPanel::ColourPanel (ZavikLook& l, juce::Colour default1, juce::Colour default2)
    : look (l), defaultColour1 (default1), defaultColour2 (default2)
{
    const auto focusOutline = look.gradientColour1.interpolatedWith (look.gradientColour2, 0.5f);
    for (int i = 0; i < 2; ++i)
    {
        auto& f = hexFields[(size_t) i];
        f.setFont (look.mediumFont (14.0f));
        f.setJustification (juce::Justification::centredLeft);
        // Seven characters leave room for "#" and six digits. This only limits typing; a text that
        // is too short is turned down later by parseHexColour.
        f.setInputRestrictions (7, "#" + hexCharacters);
        f.setColour (juce::TextEditor::backgroundColourId, fieldBackground);
        f.setColour (juce::TextEditor::textColourId, ink);
        f.setColour (juce::TextEditor::outlineColourId, rule);
        f.setColour (juce::TextEditor::focusedOutlineColourId, focusOutline);
        // Return and loss of focus both commit, so leaving a field by clicking elsewhere applies
        // its colour too.
        f.onReturnKey = [this, i] { commitHexField (i); };
        f.onFocusLost = [this, i] { commitHexField (i); };
        addAndMakeVisible (f);
    }

    // A row of the table below. The table lives only during construction, which is enough because
    // the click function is copied into the button.
    struct Key
    {
        juce::TextButton& key;
        const char* tip;
        std::function<void()> click;
    };
    // The install and done keys test their callback when clicked, not here, so the owner can set
    // it after construction.
    const Key keys[] = {
        { coresDown, "MAKE uses one core fewer", [this] { stepMakeCores (-1); } },
        { coresUp, "MAKE uses one core more", [this] { stepMakeCores (1); } },
        { voicesDown, "A new recording starts with one voice fewer", [this] { stepMaxVoices (-1); } },
        { voicesUp, "A new recording starts with one voice more", [this] { stepMaxVoices (1); } },
        { bendDown, "The bend wheel bends a semitone less", [this] { stepBendRange (-1); } },
        { bendUp, "The bend wheel bends a semitone more", [this] { stepBendRange (1); } },
        { mpeBendDown, "Each MPE key's own bend reaches a semitone less", [this] { stepMpeBendRange (-1); } },
        { mpeBendUp, "Each MPE key's own bend reaches a semitone more", [this] { stepMpeBendRange (1); } },
        { installKey, "Choose the stem model file (.onnx) that SEPARATE uses. It is copied into Vizidazozi's Models folder.",
          [this] { if (onChooseModel) onChooseModel(); } },
        { resetKey, "The colours back to violet and magenta", [this] { applyPair (defaultColour1, defaultColour2); } },
        { doneKey, "", [this] { if (onClose) onClose(); } },
    };
    for (const auto& k : keys)
    {
        ZavikLook::setPill (k.key, ZavikLook::pillLight);
        k.key.setTooltip (k.tip);
        k.key.onClick = k.click;
        addAndMakeVisible (k.key);
    }
    doneKey.setToggleState (true, juce::dontSendNotification);

    // These four get no click handler; refreshTexts fills in their texts.
    for (auto* v : { &coresValue, &voicesValue, &bendValue, &mpeBendValue })
    {
        makeValuePill (*v);
        addAndMakeVisible (*v);
    }

    for (int k = 0; k < scaleKeyCount; ++k)
    {
        auto& key = scaleKeys[(size_t) k];
        key.setButtonText (scaleKeyText (k));
        ZavikLook::setPill (key, ZavikLook::pillLight);
        key.onClick = [this, k] { chooseScaleKey (k); };
        addAndMakeVisible (key);
    }
    compactKey.setButtonText (juce::String (juce::roundToInt (compactWindowScale * 100.0f)) + " %");
    ZavikLook::setPill (compactKey, ZavikLook::pillLight);
    compactKey.onClick = [this] { chooseCompactKey(); };
    // Added hidden, since refreshTexts decides whether this size is offered.
    addChildComponent (compactKey);
    tooltipKeys[0].setButtonText ("ON");
    tooltipKeys[1].setButtonText ("OFF");
    for (int i = 0; i < 2; ++i)
    {
        ZavikLook::setPill (tooltipKeys[(size_t) i], ZavikLook::pillLight);
        tooltipKeys[(size_t) i].onClick = [this, i] { chooseTooltips (i == 0); };
        addAndMakeVisible (tooltipKeys[(size_t) i]);
    }

    // Needed for Escape to reach keyPressed.
    setWantsKeyboardFocus (true);
    // shownScale and scaleFits cannot be set yet, so this first pass lights the stored size and
    // leaves the compact key hidden. Once the owner has set them, another refreshTexts is needed
    // for them to show.
    refreshTexts();
}

ColourPanel::~ColourPanel() = default;

// Reads the look and the settings again and rewrites the controls from them. It has to run after a
// change has been stored, never before. Hex text that was typed but not committed is overwritten.
void ColourPanel::refreshTexts()
{
    // The false keeps the field from sending a change message for a text set by code.
    hexFields[0].setText (colourToHex (look.gradientColour1), false);
    hexFields[1].setText (colourToHex (look.gradientColour2), false);

    auto& settings = GlobalSettings::instance();
    const int n = GlobalSettings::processorCount();
    const int c = settings.makeCores();
    coresValue.setButtonText (juce::String (c) + " of " + juce::String (n));
    // A step key is disabled at the end of its range: with 1 of 8 cores the minus key is off, with
    // 8 of 8 the plus key. Voices run from 1 to 32, and both bend ranges from 0 to 48.
    coresDown.setEnabled (c > 1);
    coresUp.setEnabled (c < n);

    const int v = settings.maxVoices();
    voicesValue.setButtonText (countText (v, "VOICE"));
    voicesDown.setEnabled (v > 1);
    voicesUp.setEnabled (v < 32);

    const float shown = shownScale ? shownScale() : 0.0f;
    // Scales are floats, so equality allows for a small difference: 0.7504 counts as 0.75, while
    // 0.752 does not. The 0 used when shownScale is missing is not compared, as both uses test
    // shownScale first.
    const auto isShown = [shown] (float factor) { return std::abs (factor - shown) < 0.001f; };
    const auto fitting = [this] (float factor) { return ! scaleFits || scaleFits (factor); };
    for (int k = 0; k < scaleKeyCount; ++k)
    {
        auto& key = scaleKeys[(size_t) k];
        const int index = scaleIndexOfKey[(size_t) k];
        const float factor = windowScales[(size_t) index];
        key.setToggleState (shownScale ? isShown (factor) : settings.windowScale() == index, juce::dontSendNotification);
        key.setEnabled (fitting (factor));
        key.setTooltip (key.isEnabled() ? juce::String() : juce::String ("Too big for this screen"));
    }
    // Lit only when the real scale is known. The stored index belongs to an ordinary size as well,
    // so the setting alone cannot tell the two apart.
    compactKey.setToggleState (shownScale && isShown (compactWindowScale), juce::dontSendNotification);
    // The compact size is offered when the ordinary size that shares its stored index does not fit
    // the screen.
    const bool offerCompact = ! fitting (windowScales[(size_t) compactWindowScaleStoredAs]);
    // Showing or hiding the sixth key changes the width and spacing of the whole row, hence the
    // new layout. The test avoids that work when nothing changed.
    if (offerCompact != compactKey.isVisible())
    {
        compactKey.setVisible (offerCompact);
        resized();
    }

    tooltipKeys[0].setToggleState (settings.tooltips(), juce::dontSendNotification);
    tooltipKeys[1].setToggleState (! settings.tooltips(), juce::dontSendNotification);

    const int b = settings.bendRange(), m = settings.mpeBendRange();
    bendValue.setButtonText (countText (b, "SEMITONE"));
    mpeBendValue.setButtonText (countText (m, "SEMITONE"));
    bendDown.setEnabled (b > 0);
    bendUp.setEnabled (b < 48);
    mpeBendDown.setEnabled (m > 0);
    mpeBendUp.setEnabled (m < 48);

    repaint();
}

// Each write goes through the settings' own setter, which caches the clamped value before writing the file.
void ColourPanel::stepMakeCores (int step)
{
    GlobalSettings::instance().setMakeCores (GlobalSettings::instance().makeCores() + step);
    refreshTexts();
}

void ColourPanel::stepMaxVoices (int step)
{
    GlobalSettings::instance().setMaxVoices (GlobalSettings::instance().maxVoices() + step);
    refreshTexts();
}

void ColourPanel::stepBendRange (int step)
{
    GlobalSettings::instance().setBendRange (GlobalSettings::instance().bendRange() + step);
    refreshTexts();
}

void ColourPanel::stepMpeBendRange (int step)
{
    GlobalSettings::instance().setMpeBendRange (GlobalSettings::instance().mpeBendRange() + step);
    refreshTexts();
}

void ColourPanel::chooseScaleKey (int key)
{
    auto& settings = GlobalSettings::instance();
    // A key number out of range is brought to the nearest key: 7 becomes key 4, which stores index
    // 2.
    settings.setWindowScale (scaleIndexOfKey[(size_t) juce::jlimit (0, scaleKeyCount - 1, key)]);
    // The owner rescales before the refresh, so that shownScale can already answer with the new
    // scale and the right key lights up.
    if (onScaleChanged)
        onScaleChanged (settings.windowScaleFactor());
    refreshTexts();
}

void ColourPanel::chooseCompactKey()
{
    // The setting holds an index and the compact scale has none of its own, so the callback is
    // given the scale directly instead of the factor read back from the settings.
    GlobalSettings::instance().setWindowScale (compactWindowScaleStoredAs);
    if (onScaleChanged)
        onScaleChanged (compactWindowScale);
    refreshTexts();
}

void ColourPanel::chooseTooltips (bool on)
{
    GlobalSettings::instance().setTooltips (on);
    refreshTexts();
    if (onTooltipsChanged)
        onTooltipsChanged (on);
}

void ColourPanel::applyPair (juce::Colour colour1, juce::Colour colour2)
{
    // Without a callback nothing changes, and the refresh simply shows the current pair again.
    if (onColoursChanged)
        onColoursChanged (colour1, colour2);
    refreshTexts();
}

void ColourPanel::commitHexField (int which)
{
    // The other colour is the look's at this moment, which the picker or a pair may have changed meanwhile.
    if (const auto colour = parseHexColour (hexFields[(size_t) which].getText()); colour && onColoursChanged)
        onColoursChanged (which == 0 ? *colour : look.gradientColour1, which == 0 ? look.gradientColour2 : *colour);
    // Also runs when the text was no colour, which puts the field back to the colour in use.
    refreshTexts();
}

void ColourPanel::pickerChanged (int which, juce::Colour colour)
{
    // Forced opaque so that a picked colour can still equal a ready-made pair.
    const auto opaque = colour.withAlpha ((juce::uint8) 0xff);
    if (onColoursChanged)
        onColoursChanged (which == 0 ? opaque : look.gradientColour1, which == 0 ? look.gradientColour2 : opaque);
    refreshTexts();
}

void ColourPanel::openPicker (int which)
{
    auto picker = std::make_unique<Picker> (*this, which);
    // The call-out box takes ownership of the picker. The area is relative to the panel, which is
    // passed as parent, so the swatch's box coordinates need the origin added.
    juce::CallOutBox::launchAsynchronously (std::move (picker), colourSwatchBounds (which) + boxOrigin(), this);
}

void ColourPanel::showModelStatus (const juce::String& line, bool isError)
{
    // An unchanged line returns early, so repeated calls with the same status cost no repaint.
    if (line == modelStatus && isError == modelStatusIsError)
        return;
    modelStatus = line;
    modelStatusIsError = isError;
    repaint (stemModelSection() + boxOrigin());
}

//==================================================================================================
ColourPanel::Picker::Picker (ColourPanel& owner, int w)
    : juce::ColourSelector (juce::ColourSelector::showSliders | juce::ColourSelector::showColourspace, 4, 7),
      panel (&owner), which (w)
{
    // The starting colour is set silently and before the listener is added, so merely opening the
    // picker does not count as a colour change.
    setCurrentColour (which == 0 ? owner.look.gradientColour1 : owner.look.gradientColour2, juce::dontSendNotification);
    setSize (300, 280);
    // The picker listens to itself, because ColourSelector announces a new colour as a change
    // broadcaster.
    addChangeListener (this);
}

ColourPanel::Picker::~Picker()
{
    removeChangeListener (this);
}

void ColourPanel::Picker::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The safe pointer turns null when the panel is deleted; changes after that are dropped.
    if (panel != nullptr)
        panel->pickerChanged (which, getCurrentColour());
}

//==================================================================================================
void ColourPanel::mouseDown (const juce::MouseEvent& e)
{
    // In a panel 1280 wide the box starts at x 130, so a press at x 170 is at 40 in the box,
    // inside the swatch column 30..94.
    const auto p = e.getPosition() - boxOrigin();
    // A press on the dimmed surround closes the panel. Inside the box only swatches react, and a
    // press between them does nothing. Buttons and fields receive their own presses.
    if (! juce::Rectangle<int> (boxWidth, boxHeight).contains (p))
    {
        if (onClose)
            onClose();
        return;
    }
    for (int which = 0; which < 2; ++which)
        if (colourSwatchBounds (which).contains (p))
        {
            openPicker (which);
            return;
        }
    for (int j = 0; j < pairCount; ++j)
        if (pairSwatchBounds (j).contains (p))
        {
            applyPair (juce::Colour (readyMadePairs[(size_t) j].first), juce::Colour (readyMadePairs[(size_t) j].second));
            return;
        }
}

bool ColourPanel::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Only plain Escape closes. Other keys, and Escape with Shift, Ctrl or Alt, return false and
    // pass on to the parent.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        if (onClose)
            onClose();
        return true;
    }
    return false;
}

void ColourPanel::placeChild (juce::Component& c, int x, int y, int w, int h)
{
    // Lets resized use the same box coordinates as paint, so a control and the text drawn beside
    // it stay together when the panel changes size.
    c.setBounds (juce::Rectangle<int> (x, y, w, h) + boxOrigin());
}

void ColourPanel::resized()
{
    placeChild (hexFields[0], 370, 108, 120, 30);
    placeChild (hexFields[1], 370, 166, 120, 30);
    placeChild (coresDown, 530, 100, 34, 30);
    placeChild (coresValue, 572, 100, 120, 30);
    placeChild (coresUp, 700, 100, 34, 30);
    placeChild (voicesDown, 530, 216, 34, 30);
    placeChild (voicesValue, 572, 216, 120, 30);
    placeChild (voicesUp, 700, 216, 34, 30);
    placeChild (bendDown, 530, 332, 34, 30);
    placeChild (bendValue, 572, 332, 150, 30);
    placeChild (bendUp, 730, 332, 34, 30);
    placeChild (mpeBendDown, 530, 372, 34, 30);
    placeChild (mpeBendValue, 572, 372, 150, 30);
    placeChild (mpeBendUp, 730, 372, 34, 30);
    // With the compact size offered, six keys share the row the five take.
    const bool six = compactKey.isVisible();
    // Both layouts stay within the 460 pixel column that ends at 490: five keys end at 30 + 4 * 88
    // + 80 = 462, six at 30 + 5 * 76 + 70 = 480.
    const int pitch = six ? 76 : 88, width = six ? 70 : 80;
    for (int k = 0; k < scaleKeyCount; ++k)
        placeChild (scaleKeys[(size_t) k], 30 + pitch * k, 404, width, 30);
    // Placed even while hidden; refreshTexts runs the layout again when it becomes visible.
    placeChild (compactKey, 30 + pitch * scaleKeyCount, 404, width, 30);
    placeChild (tooltipKeys[0], 30, 520, 80, 30);
    placeChild (tooltipKeys[1], 118, 520, 80, 30);
    placeChild (installKey, 530, 494, 150, 30);
    placeChild (resetKey, 780, 580, 100, 34);
    placeChild (doneKey, 890, 580, 100, 34);
}

void ColourPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    const auto origin = boxOrigin().toFloat();
    g.saveState();
    // From here to restoreState the drawing is in box coordinates. The dimming above comes first
    // because it covers the whole panel.
    g.addTransform (juce::AffineTransform::translation (origin));

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
    // The shadow reaches 4 pixels past each side of the box and 10 below it, as 2 + 646 is 648
    // against a box height of 638.
    g.fillRoundedRectangle (-4.0f, 2.0f, 1028.0f, 646.0f, 18.0f);
    g.setGradientFill ({ juce::Colour (0xfff0f0f4), 0.0f, 0.0f, juce::Colour (0xffd8d8df), 0.0f, (float) boxHeight, false });
    g.fillRoundedRectangle (0.0f, 0.0f, (float) boxWidth, (float) boxHeight, 16.0f);

    const auto section = [&] (const Section& s)
    {
        g.setColour (titleColour);
        g.setFont (look.mediumFont (18.0f).withExtraKerningFactor (0.14f));
        g.drawText (s.title, s.x, s.y, 460, 26, juce::Justification::centredLeft, true);
        g.setColour (muted);
        g.setFont (look.regularFont (13.0f));
        g.drawFittedText (s.help, s.x, s.helpY, 460, s.helpHeight, juce::Justification::topLeft, s.lines, s.squeeze ? 0.0f : 1.0f);
    };

    section (colours);
    for (int i = 0; i < 2; ++i)
    {
        // Repeats the numbers of colourSwatchBounds, which mouseDown tests. Change both together,
        // or presses will miss the drawn swatch.
        const auto y = 102.0f + 58.0f * (float) i;
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x2e));
        g.fillRoundedRectangle (30.0f, y + 1.5f, 64.0f, 42.0f, 10.0f);
        g.setColour (i == 0 ? look.gradientColour1 : look.gradientColour2);
        g.fillRoundedRectangle (30.0f, y, 64.0f, 42.0f, 10.0f);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x80));
        // The half pixel inset keeps the 1 pixel outline inside the swatch.
        g.drawRoundedRectangle (30.5f, y + 0.5f, 63.0f, 41.0f, 10.0f, 1.0f);
        g.setColour (ink);
        g.setFont (look.mediumFont (13.0f).withExtraKerningFactor (0.08f));
        g.drawText (i == 0 ? "COLOUR 1" : "COLOUR 2", 110, 102 + 58 * i, 110, 42, juce::Justification::centredLeft, true);
    }
    g.setGradientFill ({ look.gradientColour1, 30.0f, 0.0f, look.gradientColour2, 490.0f, 0.0f, false });
    g.fillRoundedRectangle (30.0f, 226.0f, 460.0f, 18.0f, 8.0f);
    g.setColour (muted);
    g.setFont (look.regularFont (12.5f));
    g.drawText ("Ready-made pairs", pairsLabelBounds(), juce::Justification::centredLeft, true);

    section (cores);
    section (voices);
    section (windowSize);
    section (bends);
    g.setColour (ink);
    g.setFont (look.mediumFont (12.0f).withExtraKerningFactor (0.1f));
    g.drawText ("PITCH BEND", 778, 332, 180, 30, juce::Justification::centredLeft, true);
    g.drawText ("MPE PITCH BEND", 778, 372, 180, 30, juce::Justification::centredLeft, true);

    section (stemModel);
    g.setColour (modelStatusIsError ? errorColour : muted);
    g.setFont (look.regularFont (13.0f));
    // The scale of 1 keeps the letters at full width, so a long status wraps to a second line
    // instead of being narrowed.
    g.drawFittedText (modelStatus, 694, 488, 296, 42, juce::Justification::centredLeft, 2, 1.0f);

    section (tooltips);
    // For a pair of one's own this is -1, which equals no j, so no ring is drawn.
    const int ring = matchingPair (look.gradientColour1, look.gradientColour2);
    for (int j = 0; j < pairCount; ++j)
    {
        const auto r = pairSwatchBounds (j).toFloat();
        // The gradient runs across this swatch alone, from its own left edge to its right: x 108
        // to 172 for pair 1.
        g.setGradientFill ({ juce::Colour (readyMadePairs[(size_t) j].first), r.getX(), 0.0f,
                             juce::Colour (readyMadePairs[(size_t) j].second), r.getRight(), 0.0f, false });
        g.fillRoundedRectangle (r, 7.0f);
        if (j == ring)
        {
            g.setColour (ink);
            g.drawRoundedRectangle (pairRingBounds (j), 9.0f, pairRingStroke);
        }
    }
    g.restoreState();
}
} // namespace vt
