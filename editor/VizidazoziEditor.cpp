/*
 * Builds the editor's tree of keys, knobs, views and panels, lays it out on a fixed canvas and
 * supplies the text and outline routines its painting uses. Construction runs in stages: look and
 * colours, stage views, controls group by group, then the wiring, and only then the size, because
 * setting the size runs the layout, which dereferences the knobs made before it. Panels are
 * created on demand into owning members, and a request to close one is posted to the message loop
 * rather than carried out on the spot. Teardown goes in reverse, with the look released last.
 */
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

#include <VtResources.h>
#include <algorithm>
#include <cmath>
#include <set>

namespace
{
// One row of arguments for addKnob. The strings are literals, so a row owns nothing and can be
// copied freely.
struct KnobSpec
{
    const char* id;
    const char* caption;
    const char* tooltip;
    int tone;
    bool bipolar;
    bool large;
};

// The thirty knobs in the order they are made; each row names the member it goes to in buildKnobs.
const KnobSpec knobSpecs[] = {
    { "speed", "MOVEMENT",
      "The speed of the snippet's movement in the moving methods, and of its attack in all four. Centred: its own "
      "speed. Left: slower, to a sixteenth. Right: faster, to sixteen times.",
      0, true, true },
    { "fluctuations", "FLUCTUATIONS",
      "Makes every note fluctuate in everything but its pitch. Its speed through its ONSET and STEADY loop, the level "
      "of each of its frequency bands and each band's place between left and right all wander, smoothly and at "
      "random, and it starts up to 100 ms late and from its own place in the loop. Each UNISON voice fluctuates on "
      "its own. 0 % changes nothing, the left half stays subtle, and 100 % is extreme on purpose. It works with SYNC "
      "on too.",
      0, false, false },
    { "syncLength", "MOVEMENT",
      "Sync: the movement's length in bars and notes at the DAW's tempo, from 16 bars (left) to a sixteenth triplet "
      "(right). Alt-click: the length nearest the sound's own movement.",
      0, false, true },
    { "syncEvenLength", "MOVEMENT",
      "Sync, even lengths only: the movement's length at the DAW's tempo, from 16 bars (left) to a sixteenth (right), "
      "each half the one before, with no dotted or triplet lengths. Alt-click: the even length nearest the sound's own "
      "movement.",
      0, false, true },
    { "phase", "PHASE",
      "Frozen methods: 0 % gives every harmonic a random phase (the soft PADsynth pad). 100 % gives them the source's "
      "own alignment, for its wave shape and bite.",
      1, false, false },
    { "onset", "ONSET",
      "The volume of the attack MAKE found at the start of the snippet, played at the start of every key. 100 % plays "
      "it as it was; 0 % silences it. Greyed out when the snippet has no attack.",
      1, false, false },
    { "steady", "STEADY",
      "The volume of the seamless loop that plays after the attack (and under it). 100 % plays it as it was; 0 % "
      "silences it.",
      1, false, false },
    { "coarse", "COARSE", "Tuning in semitones", 0, true, false },
    { "fine", "FINE", "Tuning in cents", 0, true, false },
    { "attack", "ATTACK", "Seconds to fade in when a key is pressed", 2, false, false },
    { "decay", "DECAY", "Seconds to fall from the top of the attack to the SUSTAIN level", 2, false, false },
    { "sustain", "SUSTAIN", "The level held while a key stays down, after the DECAY", 2, false, false },
    { "release", "RELEASE", "Seconds to fade out when a key is let go", 2, false, false },
    { "velocity", "VELOCITY", "How much playing harder makes it louder", 2, false, false },
    { "pan", "PAN",
      "Where the sound sits between left and right. A balance: towards one side the other side fades, so a stereo "
      "sound keeps its width. C is the centre, as recorded.",
      2, true, false },
    { "spread", "SPREAD",
      "Gives every key you play its own random place between left and right, as far either side of PAN as this is "
      "set. 0 % plays every key where PAN puts it; 100 % can put a key anywhere from fully left to fully right.",
      2, false, false },
    { "volume", "VOLUME", "Output level", 2, false, false },
    { "analog", "ANALOG",
      "Makes each key you play stray in pitch and, with the filter on, in cutoff, and drift while it is held, as on "
      "an old analog synthesiser. 0 % keeps every key exact, and the lower half of the knob stays subtle; at 100 % a "
      "key can be struck up to 40 cents out of tune and its cutoff up to half an octave away, and then drift up to 15 "
      "cents and a quarter of an octave further.",
      2, false, false },
    { "unison", "UNISON",
      "How many voices each key plays at once, 1 to 8, all started together. Each has its own ANALOG and SPREAD, so "
      "with ANALOG up they drift against each other for a chorus. The key stays about as loud as one voice. VOICES "
      "counts every voice.",
      2, false, false },
    { "eqBass", "BASS", "Output EQ: a gentle shelf below 100 Hz, -12 to +12 dB. At 0 dB it is not in the path.", 2,
      true, false },
    { "eqMid", "MID",
      "Output EQ: a wide bell around 1 kHz (about 500 Hz to 2 kHz), -12 to +12 dB. At 0 dB it is not in the path.", 2,
      true, false },
    { "eqTreble", "TREBLE", "Output EQ: a gentle shelf above 8 kHz, -12 to +12 dB. At 0 dB it is not in the path.", 2,
      true, false },
    { "fAttack", "ATTACK", "Filter envelope: seconds to rise when a key is pressed", 2, false, false },
    { "fDecay", "DECAY", "Filter envelope: seconds to fall from the top of the attack to the SUSTAIN level", 2, false,
      false },
    { "fSustain", "SUSTAIN", "Filter envelope: the level held while a key stays down", 2, false, false },
    { "fRelease", "RELEASE", "Filter envelope: seconds to fall back when a key is let go", 2, false, false },
    { "cutoff", "CUTOFF", "The filter's cutoff frequency", 2, false, false },
    { "resonance", "RESONANCE", "The filter's resonance: a peak at the cutoff, ringing on its own at 100 %", 2, false,
      false },
    { "envAmount", "ENV",
      "How far the filter envelope moves the cutoff: up to the right, down to the left (10 octaves at either end)", 2,
      true, false },
    { "filterVelocity", "VELOCITY",
      "How much playing harder opens the cutoff (up to 4 octaves for a key struck at full strength)", 2, false,
      false },
};

// A slot is 72 wide, so this pitch leaves 8 px between neighbours.
constexpr int knobPitch = 80;
constexpr int knobRowX = 34;
// Slots are 82 tall: this row ends at 957, which leaves 18 px before the amplitude row starts at
// 975.
constexpr int filterRowY = 875;
constexpr int amplitudeRowY = 975;
// Its right edge, 1246, is shared by the EQ knobs beneath it and the slope keys above it, so
// moving or widening the meter moves them too. The filter type keys also take up whatever width is
// left towards that edge.
const juce::Rectangle<int> meterBounds { 996, 961, 250, 58 };

// Slots are counted from 0 without a range check: slot 9 starts at 34 + 80 * 9 = 754 and ends at
// 826.
juce::Rectangle<int> rowSlot (int slot, int y)
{
    return { knobRowX + knobPitch * slot, y, 72, 82 };
}

// The parent only refers to the child; ownership stays with the editor member it came from.
void addVisible (juce::Component& parent, juce::Component& child)
{
    parent.addAndMakeVisible (child);
}
} // namespace

//==================================================================================================
// Nested classes

VizidazoziEditor::GearKey::GearKey (vt::ZavikLook& l) : juce::Button ("COLOURS"), look (l)
{
    setTooltip ("The two colours Vizidazozi is drawn in");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

VizidazoziEditor::StagePlate::StagePlate (VizidazoziEditor& e) : editor (e)
{
}

VizidazoziEditor::DeckCurve::DeckCurve (VizidazoziEditor& e) : editor (e)
{
}

VizidazoziEditor::LfoControls::LfoControls() = default;

// Declaration order: the three keys go first, then the knobs and the wave key.
VizidazoziEditor::LfoControls::~LfoControls() = default;

//==================================================================================================
// Construction and teardown

VizidazoziEditor::VizidazoziEditor (VizidazoziProcessor& p) : processor (&p)
{
    // The job goes through the captured processor pointer and not through this editor, so handing
    // one over reads no editor member.
    imports.run = [owner = processor] (std::function<void()> job) { owner->runImport (std::move (job)); };
    // The look is a member, so it has to be detached again in the destructor before it is
    // destroyed.
    setLookAndFeel (&look);
    // Promises that painting fills every pixel of the editor, so whatever lies behind it is not
    // drawn first.
    setOpaque (true);

    // The cache keeps the decoded picture, so another editor opened while it is still held does
    // not decode it again.
    logo = juce::ImageCache::getFromMemory (VtResources::Logo_png, VtResources::Logo_pngSize);
    // The face is loaded from memory and needs no installation on the machine. If the system
    // rejects the data the pointer is null, and the title falls back to the look's medium font,
    // set larger and more widely spaced.
    if (auto face = juce::Typeface::createSystemTypefaceFor (VtResources::DisplayFace_otf,
                                                             (size_t) VtResources::DisplayFace_otfSize))
        titleFont = juce::Font (face).withHeight (17.0f).withExtraKerningFactor (0.12f);
    else
        titleFont = look.mediumFont (22.0f).withExtraKerningFactor (0.28f);

    // The colours live in the processor, so they outlast a closed editor. They must be in the look
    // before buildLowerControls runs, because it mixes the two for the outline of the voices box.
    look.gradientColour1 = juce::Colour (processor->colours[0]);
    look.gradientColour2 = juce::Colour (processor->colours[1]);

    snippetWave.setCloseUp();
    snippetLandscape.setCloseUp();
    for (auto* view : { &sourceWave, &snippetWave })
        view->onEmptyClick = [this] { reloadRecording(); };
    for (auto* view : { &sourceLandscape, &snippetLandscape })
        view->onEmptyClick = [this] { reloadRecording(); };
    // All six start hidden and get the same bounds in resized, so they are stacked and the choice
    // of view is a matter of visibility alone.
    for (juce::Component* view : std::initializer_list<juce::Component*> { &sourceWave, &snippetWave, &sourceLandscape,
                                                                          &snippetLandscape, &madeLanes, &madeRing })
        addChildComponent (view);
    // The stage views lie over a part of the static layers: they paint that part under their content and are
    // opaque, so the editor does not paint beneath them each time one repaints (every tick while one moves, the
    // whole stage when one takes up a new source).
    for (auto* backdrop : { &sourceWave.backdrop, &snippetWave.backdrop, &sourceLandscape.backdrop,
                            &snippetLandscape.backdrop, &madeLanes.backdrop, &madeRing.backdrop })
    {
        // A callback is handed over instead of a picture because the layers depend on the pixel
        // scale and are invalidated by each layout.
        backdrop->set ([this] (float scale) { return staticLayersAt (scale); });
        // They all cover the stage: one piece of the picture serves each in turn.
        if (backdrop != &sourceWave.backdrop)
            sourceWave.backdrop.shareWith (*backdrop);
    }
    // The views' pictures of a new sound take longer than a tick to draw: a view switch or an install shows the
    // stage while they are drawn.
    madeLanes.stillsInBackground = true;
    madeRing.stillsInBackground = true;
    // What moves with 32 voices costs most of a tick: it is drawn on each view's own thread.
    madeLanes.framesInBackground = true;
    madeRing.framesInBackground = true;
    // The glass's sheen over them is drawn into their frames too: the glass over a moving view cost a tick's
    // blend of its whole top.
    for (vt::MadeViewBase* view : { (vt::MadeViewBase*) &madeLanes, (vt::MadeViewBase*) &madeRing })
    {
        // The glass's corner measured from the stage's corner. The views fill the stage area
        // exactly, so this is also the glass's place in a view's own coordinates.
        const auto offset = (stageGlassArea.getPosition() - stageArea.getPosition()).toFloat();
        // Only the offset is captured, by value. The frame may be drawn on the view's own thread,
        // so nothing in here may read the editor's changing state.
        view->overlay = [offset] (juce::Graphics& g) {
            g.addTransform (juce::AffineTransform::translation (offset));
            StageGlass::paintSheen (g, (float) stageGlassArea.getWidth(), (float) stageGlassArea.getHeight());
        };
        // Tells the glass that this view carries its own sheen; blended a second time on top, the
        // sheen would come out twice as strong.
        stageGlass.selfGlazed.push_back (view);
    }

    // Added after the stage views, so they lie above them, and before the keys and knobs, which
    // therefore lie above the decorations.
    for (juce::Component* decoration : std::initializer_list<juce::Component*> { &stageGlass, &stagePlate, &deckCurve })
    {
        // Clicks pass straight through to the views beneath, both for the decoration itself and
        // for any children it has.
        decoration->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (decoration);
    }

    addChildComponent (snippetBar);

    // From here to buildLfoStrip every control is created. None of these calls may move below
    // setSize, as the layout uses the knobs without checking for null.
    buildHeader();
    buildSourceKeys();
    buildResynthesisKeys();
    buildKnobs();
    buildLowerControls();

    // The notice is taken out of the processor as it is read, so it is shown once and not again
    // when the editor is reopened.
    if (processor->reloadNotice.isNotEmpty())
    {
        messageLine = std::exchange (processor->reloadNotice, {});
        messageIsError = true;
    }

    buildLfoStrip();
    wireStage();
    wireMovementSection();
    wireFilterAmpControls();
    wireLfoStrip();
    wirePresetRow();
    wireMakeSection();
    wireSourceSection();

    // Runs resized at once. It comes after the build and wire methods, so the first layout finds
    // every control in place.
    setSize (canvasWidth, canvasHeight);
    syncWithProcessor (true);
    applyViewMode();
    wireKnobModulation();
    updateTooltips();
    // Started last, so that no tick can reach an editor that is only partly set up.
    startTimer (timerIntervalMs);
}

VizidazoziEditor::~VizidazoziEditor()
{
    // Stopped before anything is taken down, so no further tick is due while the members below
    // disappear.
    stopTimer();
    // A file still being read stops now, not once the views below have been taken down.
    imports.cancel();

    dismissAlerts();

    // The exchange empties the member before the object is deleted, so anything its destructor
    // calls back into finds no overlay instead of one half destroyed. The other panels go the same
    // way.
    std::exchange (modulationOverlay, nullptr).reset();
    std::exchange (modulationSummary, nullptr).reset();
    std::exchange (settingsPanel, nullptr).reset();
    // The processor outlives the editor. Its shape mode has to be switched off along with the
    // panel, or the keys would stay in that mode with no panel left to end it.
    if (shapePanel != nullptr)
    {
        setProcessorShapeMode (false);
        std::exchange (shapePanel, nullptr).reset();
    }
    std::exchange (adviceNote, nullptr).reset();

    // Components keep using the look until they are told otherwise, so the link is cut while the
    // look member still exists.
    setLookAndFeel (nullptr);
}

// An alert still open would draw with the look after it is gone. Deleting it cancels its modal state, so
// its callback runs later with 0, and the callback's safe pointer finds no editor.
void VizidazoziEditor::dismissAlerts()
{
    auto& desktop = juce::Desktop::getInstance();
    // Counts down because deleting an alert takes it off the desktop and shifts the later indices;
    // the ones still to be visited stay valid. Alerts are matched by the address of this editor's
    // look, so those of another open editor are left alone.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            if (&alert->getLookAndFeel() == &look)
                delete alert;
}

void VizidazoziEditor::buildHeader()
{
    const char* viewTips[] = { "The recording (or the stem chosen): choose the snippet here",
                               "The snippet close up, with what MAKE found in it", "The sound MAKE made, as you play it" };
    // The tips are matched to the keys by index, so the array needs a tip for each view key, in
    // the keys' order.
    for (size_t i = 0; i < viewKeys.size(); ++i)
    {
        vt::ZavikLook::setPill (viewKeys[i], vt::ZavikLook::pillGhost);
        viewKeys[i].setTooltip (viewTips[i]);
        addVisible (*this, viewKeys[i]);
    }
    for (auto& key : dimensionKeys)
    {
        vt::ZavikLook::setPill (key, vt::ZavikLook::pillGhost);
        addVisible (*this, key);
    }
    gearKey.onClick = [this] { showSettingsPanel(); };
    addVisible (*this, gearKey);
}

void VizidazoziEditor::buildSourceKeys()
{
    for (auto& source : sourceKeys)
    {
        vt::ZavikLook::setPill (source.key, vt::ZavikLook::pillLight);
        // The name is copied into the callback, since the loop variable is gone by the time the
        // key is clicked.
        source.key.onClick = [this, name = source.name] { selectSource (name); };
        addVisible (*this, source.key);
    }
    // Pairs each key with its tip so that one loop can style and add them. The table is needed
    // only during this method: the tips are literals and the keys are members.
    const std::pair<juce::TextButton*, const char*> lowerRow[] = {
        { &playAllKey, "Play all: the whole recording, or the stem chosen, once. Click again to stop." },
        { &playSnippetKey, "Play snippet: just the snippet, once. Click again to stop." },
        { &reverseKey, "Reverse: the recording and its stems play backwards, the snippet turned round with them. Click "
                       "again for the recording as it was. Press MAKE to make the sound from it." },
        { &normaliseKey, "Normalise: choose the whole recording, turned up with its stems until the loudest peak is at "
                         "full level, or only the snippet, turned up until its own loudest peak is. Choose As it was to "
                         "undo it. Press MAKE to make the sound from it." },
        { &shapeKey, "Shape: eight processes that change the snippet's own sound before MAKE. While the panel is open "
                     "the keys play the snippet, shaped, so you hear each change. Press MAKE afterwards to make the "
                     "sound from it." },
    };
    for (auto& [key, tip] : lowerRow)
    {
        vt::ZavikLook::setPill (*key, vt::ZavikLook::pillLight);
        key->setTooltip (tip);
        addVisible (*this, *key);
    }
    shapeKey.onClick = [this] { showShapePanel(); };
    vt::ZavikLook::setPill (separateKey, vt::ZavikLook::pillDarkViolet);
    addVisible (*this, separateKey);
    // Hidden at first, because layoutSourceTexts gives it the same strip below the keys as the
    // recording's caption.
    addChildComponent (separationBar);
    // Paints nothing: it only holds the tooltip of the message drawn beneath it.
    addAndMakeVisible (messageTipArea);
}

void VizidazoziEditor::buildResynthesisKeys()
{
    for (auto& key : methodKeys)
    {
        vt::ZavikLook::setPill (key, vt::ZavikLook::pillLight);
        addVisible (*this, key);
    }

    snapKey.setTooltip ("Snap: correct the sound's own pitch to the exact root note");
    autoKey.setTooltip ("Auto: the root note is the nearest note to the measured pitch");
    // The step is signed: the left key lowers the root by one and the right key raises it by one.
    rootDownKey.onClick = [this] { stepRootNote (-1); };
    rootUpKey.onClick = [this] { stepRootNote (1); };
    for (auto* key : { &snapKey, &autoKey, &rootDownKey, &rootUpKey })
    {
        vt::ZavikLook::setPill (*key, vt::ZavikLook::pillLight);
        addVisible (*this, *key);
    }

    const std::pair<juce::TextButton*, const char*> presetRow[] = {
        { &initKey, "Clear everything: the recording, the sound, every knob and all modulation, as Vizidazozi is when "
                    "first opened" },
        { &previousPresetKey, "The previous preset" },
        { &nextPresetKey, "The next preset" },
        { &savePresetKey, "Save the sound, its method and every knob as a preset" },
        { &presetNameKey, "The preset playing. Click to browse your presets by name, tag and favourite." },
    };
    for (auto& [key, tip] : presetRow)
    {
        // The name key gets the glowing style that the root note display also has; the four action
        // keys beside it get the light one.
        vt::ZavikLook::setPill (*key, key == &presetNameKey ? vt::ZavikLook::pillGlow : vt::ZavikLook::pillLight);
        key->setTooltip (tip);
        addVisible (*this, *key);
    }

    vt::ZavikLook::setPill (rootKey, vt::ZavikLook::pillGlow);
    rootKey.setMouseCursor (juce::MouseCursor::NormalCursor);
    rootKey.setTooltip ("The root note: the key that plays the sound at its own pitch");
    addVisible (*this, rootKey);

    makeKey.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    makeKey.setTooltip ("Make the seamless loops from the chosen snippet, by all four methods. The method whose key is "
                        "lit plays.");
    addVisible (*this, makeKey);
}

void VizidazoziEditor::buildKnobs()
{
    // Parallel to knobSpecs: row i is built into member i, so row 9, "attack", becomes
    // amplitudeKnobs[0] and row 17, "analog", becomes analogKnob. Insert or move an entry in both
    // lists at the same index. A mismatch still compiles, and a knob then turns up in another
    // one's place with the wrong parameter.
    std::unique_ptr<vt::ZavikKnob>* members[] = {
        &movementKnob,      &fluctuationsKnob,  &syncLengthKnob,    &syncEvenLengthKnob, &phaseKnob,
        &onsetKnob,         &steadyKnob,        &coarseKnob,        &fineKnob,           &amplitudeKnobs[0],
        &amplitudeKnobs[1], &amplitudeKnobs[2], &amplitudeKnobs[3], &amplitudeKnobs[4],  &amplitudeKnobs[5],
        &amplitudeKnobs[6], &amplitudeKnobs[7], &analogKnob,        &unisonKnob,         &eqKnobs[0],
        &eqKnobs[1],        &eqKnobs[2],        &filterKnobs[0],    &filterKnobs[1],     &filterKnobs[2],
        &filterKnobs[3],    &filterKnobs[4],    &filterKnobs[5],    &filterKnobs[6],     &filterKnobs[7],
    };
    // Counts the rows of the spec table only. When a knob is added, change this number and the
    // member list together, as the loop below indexes the members by the table's length.
    static_assert (std::size (knobSpecs) == 30);
    for (size_t i = 0; i < std::size (knobSpecs); ++i)
    {
        const auto& row = knobSpecs[i];
        auto& knob = addKnob (*members[i], row.id, row.caption, row.tooltip, row.tone, row.bipolar, row.large);
        // The movement knob and the two sync knobs share one place in the layout. The free-running
        // one is visible at the start and these two wait hidden.
        if (members[i] == &syncLengthKnob || members[i] == &syncEvenLengthKnob)
            knob->setVisible (false);
    }
    // The same lift for all three, so the caption does not jump when one of them replaces another.
    for (auto* knob : { movementKnob.get(), syncLengthKnob.get(), syncEvenLengthKnob.get() })
        knob->captionLift = 5;
    fluctuationsKnob->useHorizontalBar();
}

void VizidazoziEditor::buildLowerControls()
{
    keyTrackSwitch = std::make_unique<vt::ZavikThreeWaySwitch> (
        look, processor->parameters, "keyTrack", "KEY TRACK",
        "How far the cutoff follows the keys played: 0 not at all, 0.5 half way, 1 exactly (CUTOFF is its frequency at "
        "C3), so at 100 % resonance the filter plays in tune");
    addVisible (*this, *keyTrackSwitch);

    vt::ZavikLook::setPill (filterOnKey, vt::ZavikLook::pillDarkGrey);
    filterOnKey.setTooltip ("Switches the filter on. Off, every sound plays exactly as made.");
    addVisible (*this, filterOnKey);

    syncKey.setTooltip ("Sync: the movement lasts an exact musical length at the DAW's tempo (1/16T to 16 bars, with "
                        "dotted and triplet lengths), locked to the DAW's bars. MOVEMENT then steps through the lengths.");
    evenKey.setTooltip ("Even: with SYNC on, MOVEMENT steps through the even lengths only (16 bars to 1/16, each half "
                        "the one before, no dotted or triplet lengths), so a modulation route's Q steps land only on "
                        "them.");
    for (auto* key : { &syncKey, &evenKey })
    {
        vt::ZavikLook::setPill (*key, vt::ZavikLook::pillLight);
        addVisible (*this, *key);
    }

    // Both tempo fields start hidden. layoutSourceTexts reserves their row only while the source
    // label is visible.
    addChildComponent (bpmSourceLabel);
    addChildComponent (bpmField);

    voicesField.setFont (look.mediumFont (12.5f));
    voicesField.setBorderSize ({ 0, 2, 0, 2 });
    voicesField.setJustificationType (juce::Justification::centred);
    voicesField.setColour (juce::Label::backgroundColourId, juce::Colour (0xff000000));
    voicesField.setColour (juce::Label::outlineColourId, juce::Colour (0xff57506a));
    voicesField.setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    voicesField.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colour (0xff000000));
    voicesField.setColour (juce::Label::textWhenEditingColourId, juce::Colour (0xffffffff));
    // Half way between the two gradient colours as they are now; the label keeps this value, so a
    // later change of colours does not reach it by itself.
    voicesField.setColour (juce::Label::outlineWhenEditingColourId,
                          look.gradientColour1.interpolatedWith (look.gradientColour2, 0.5f));
    // One click opens the editor and a double click does nothing more. The last argument means
    // that clicking elsewhere keeps the typed text instead of dropping it.
    voicesField.setEditable (true, false, false);
    voicesField.setMouseCursor (juce::MouseCursor::IBeamCursor);
    voicesField.setTooltip (
        "How many keys this sound can play at once, 1 to 32 (1 plays one key at a time, like a monophonic synth). Click "
        "and type it, then press Return. Past it, a new key takes over the oldest note. Kept with the preset; a new "
        "recording starts with MAX VOICES from the cog panel.");
    // Set without a notification, so filling the box is not mistaken for the user typing a number.
    voicesField.setText (voicesText(), juce::dontSendNotification);
    addVisible (*this, voicesField);

    const char* typeTips[] = { "Low-pass", "Band-pass", "High-pass",
                               "Notch: takes out a band of frequencies around the cutoff; RESONANCE sets how wide and "
                               "deep the notch is" };
    // Matched by index again: low-pass, band-pass, high-pass, notch. layoutFilterKeys places four
    // keys in the same order.
    for (size_t i = 0; i < filterTypeKeys.size(); ++i)
    {
        filterTypeKeys[i].setTooltip (typeTips[i]);
        vt::ZavikLook::setPill (filterTypeKeys[i], vt::ZavikLook::pillDarkGrey);
        addVisible (*this, filterTypeKeys[i]);
    }
    const char* slopeTips[] = { "12 dB per octave: a two-pole filter, gentle and open",
                                "24 dB per octave: a four-pole ladder, steep and strong" };
    for (size_t i = 0; i < filterSlopeKeys.size(); ++i)
    {
        filterSlopeKeys[i].setTooltip (slopeTips[i]);
        vt::ZavikLook::setPill (filterSlopeKeys[i], vt::ZavikLook::pillDarkGrey);
        addVisible (*this, filterSlopeKeys[i]);
    }
    addVisible (*this, outputMeter);
}

void VizidazoziEditor::buildLfoStrip()
{
    for (int i = 0; i < 3; ++i)
    {
        auto& set = lfoControls[(size_t) i];
        // The parameter ids count from 1 while the array counts from 0, so index 1 gives
        // "lfo2Rate", "lfo2Smooth" and "lfo2Fade".
        const juce::String prefix = "lfo" + juce::String (i + 1), name = "LFO " + juce::String (i + 1);
        set.waveKey = std::make_unique<vt::ZavikLfoWaveKey> (look);
        set.waveKey->setTooltip ("The LFO's shape: click to choose");
        // The callback belongs to the key it points at, so the raw pointer cannot outlive its
        // target.
        set.waveKey->onClick = [key = set.waveKey.get()] { key->showWaveMenu(); };
        set.rateKnob = std::make_unique<vt::ZavikKnob> (look, processor->parameters, prefix + "Rate", "RATE",
                                                        name + ": its speed, 0.01 to 120 Hz", 0, false, false);
        set.smoothKnob = std::make_unique<vt::ZavikKnob> (
            look, processor->parameters, prefix + "Smooth", "SMOOTH",
            name + ": rounds its shape (softens the square's and S&H's steps), in seconds", 0, false, false);
        set.fadeKnob = std::make_unique<vt::ZavikKnob> (
            look, processor->parameters, prefix + "Fade", "FADE",
            name + ": fades it in from the start of each key, up to 2 s (with SYNC on, up to a bar)", 0, false, false);
        // Takes the RATE knob's place when the LFO is synced; resized puts it within the knob's
        // bounds.
        set.divisionKey.setTooltip (name + ": one cycle lasts this long at the DAW's tempo");
        set.retrigKey.setTooltip (name + " RETRIG: each key starts its own LFO from the start of its cycle. Off: every "
                                         "key follows one LFO.");
        set.syncKey.setTooltip (name + " SYNC: its speed is a length in bars and notes at the DAW's tempo, chosen where "
                                       "RATE was");
        for (auto* key : { &set.divisionKey, &set.retrigKey, &set.syncKey })
            vt::ZavikLook::setPill (*key, vt::ZavikLook::pillLight);
        // All three pages are added hidden, since they lie exactly on top of each other. The
        // visible one is chosen by page, at first by the call at the end of this method.
        for (juce::Component* c : std::initializer_list<juce::Component*> { set.waveKey.get(), set.rateKnob.get(),
                                                                           set.smoothKnob.get(), set.fadeKnob.get(),
                                                                           &set.divisionKey, &set.retrigKey,
                                                                           &set.syncKey })
            addChildComponent (c);
    }
    for (int i = 0; i < 3; ++i)
    {
        auto& tab = lfoTabKeys[(size_t) i];
        vt::ZavikLook::setPill (tab, vt::ZavikLook::pillLight);
        tab.setTooltip ("Show LFO " + juce::String (i + 1) + "'s controls");
        tab.onClick = [this, i] { showLfoPage (i); };
        addVisible (*this, tab);
    }
    // The remembered page comes from the processor and is used as an index into three sets, so it
    // is limited first: a stored 5 opens page 2 and a stored -1 opens page 0.
    showLfoPage (juce::jlimit (0, 2, processor->lfoTab));
}

// Makes the knob, which attaches itself to the parameter of the given id, and stores it in the
// member. It returns that same member by reference, so the caller can adjust the knob straight
// away, as buildKnobs does to hide the sync pair. A knob already in the member is destroyed by the
// assignment.
std::unique_ptr<vt::ZavikKnob>& VizidazoziEditor::addKnob (std::unique_ptr<vt::ZavikKnob>& member,
                                                           const juce::String& parameterId, const juce::String& caption,
                                                           const juce::String& tooltip, int tone, bool bipolar,
                                                           bool large)
{
    member = std::make_unique<vt::ZavikKnob> (look, processor->parameters, parameterId, caption, tooltip, tone, bipolar,
                                              large);
    addAndMakeVisible (*member);
    return member;
}

//==================================================================================================
// Layout

void VizidazoziEditor::resized()
{
    initKey.setBounds (324, 457, 84, 24);
    // The previous key, name and next key form one group with 6 px gaps: 0 to 34, 40 to 304 and
    // 310 to 344 from the row's left. The save key is placed from the right edge instead.
    previousPresetKey.setBounds (presetRowArea.getX(), presetRowArea.getY(), 34, 24);
    presetNameKey.setBounds (presetRowArea.getX() + 40, presetRowArea.getY(), 264, 24);
    nextPresetKey.setBounds (presetRowArea.getX() + 310, presetRowArea.getY(), 34, 24);
    savePresetKey.setBounds (presetRowArea.getRight() - 84, presetRowArea.getY(), 84, 24);

    for (juce::Component* view : std::initializer_list<juce::Component*> { &sourceWave, &snippetWave, &sourceLandscape,
                                                                          &snippetLandscape, &madeLanes, &madeRing })
        view->setBounds (stageArea);

    // The keys are 22 tall and start 7 below the stage's top, so they end at 29, within the 36 px
    // plate behind them.
    const int keyY = stageArea.getY() + 7;
    viewKeys[0].setBounds (934, keyY, 76, 22);
    viewKeys[1].setBounds (1012, keyY, 80, 22);
    viewKeys[2].setBounds (1094, keyY, 64, 22);
    dimensionKeys[0].setBounds (1172, keyY, 42, 22);
    dimensionKeys[1].setBounds (1216, keyY, 38, 22);
    gearKey.setBounds (gearKeyBounds);
    stagePlate.setBounds (0, stageArea.getY(), canvasWidth, 36);
    stageGlass.setBounds (stageGlassArea);
    deckCurve.setBounds (deckCurveArea);

    // SOURCE: a 3 x 2 grid of keys 114 wide on a 123 pitch, then the lower row of five.
    juce::Component* grid[] = { &sourceKeys[0].key, &sourceKeys[1].key, &sourceKeys[2].key,
                                &sourceKeys[3].key, &sourceKeys[4].key, &separateKey };
    // Filled row by row. The sixth entry, i = 5, is the separate key: column 2, row 1, so 246 px
    // from the left at y 575.
    for (int i = 0; i < 6; ++i)
        grid[i]->setBounds (leftColumn.getX() + 123 * (i % 3), 532 + 43 * (i / 3), 114, 34);
    // Offset and width of each key. The gaps are 9 px, and the middle key is one pixel narrower so
    // that the row ends at 360, as the grid above it does.
    const std::pair<juce::Component*, std::pair<int, int>> lowerRow[] = {
        { &playAllKey, { 0, 65 } }, { &playSnippetKey, { 74, 65 } }, { &reverseKey, { 148, 64 } },
        { &normaliseKey, { 221, 65 } }, { &shapeKey, { 295, 65 } },
    };
    for (auto& [key, place] : lowerRow)
        key->setBounds (leftColumn.getX() + place.first, 618, place.second, 28);
    // Has to follow the placing of the lower row, as it measures downwards from the bottom of
    // playAllKey.
    layoutSourceTexts();

    const int methodWidth = (middleColumn.getWidth() - 8) / 2;
    for (int i = 0; i < 4; ++i)
        methodKeys[(size_t) i].setBounds (middleColumn.getX() + (i % 2) * (methodWidth + 8), 532 + 42 * (i / 2),
                                          methodWidth, 34);
    // Placed from the right: x is 640, 710 and 780, with 4 px between the knobs.
    vt::ZavikKnob* wellKnobs[] = { phaseKnob.get(), onsetKnob.get(), steadyKnob.get() };
    for (int i = 0; i < 3; ++i)
        wellKnobs[i]->setBounds (780 - 70 * (2 - i), knobWell.getY() + 20, 66, 82);
    // Overhangs the make area by 3 px on each side and ends 16 px above its top.
    makeKey.setBounds (makeArea.getX() - 3, makeArea.getY() - 72, makeArea.getWidth() + 6, 56);

    const juce::Rectangle<int> movement { rightColumn.getX(), 532, 176, 216 };
    const int boxRight = rightColumn.getRight();
    movementKnob->setBounds (movement);
    coarseKnob->setBounds (boxRight - 160, 532, 78, 92);
    fineKnob->setBounds (boxRight - 78, 532, 78, 92);
    // The root display sets the column's left edge. The row at its foot splits the same 140 px
    // into 36, 60 and 36 with two gaps of 4, so the down and up keys line up with the display's
    // two ends.
    rootKey.setBounds (boxRight - 150, 652, 140, 34);
    snapKey.setBounds (rootKey.getX(), rootKey.getBottom() + 8, 140, 28);
    rootDownKey.setBounds (rootKey.getX(), snapKey.getBottom() + 6, 36, 28);
    rootUpKey.setBounds (boxRight - 46, rootDownKey.getY(), 36, 28);
    autoKey.setBounds (boxRight - 110, rootDownKey.getY(), 60, 28);
    // Exactly the bounds of the movement knob, so switching SYNC or EVEN swaps knobs without
    // moving anything else.
    syncLengthKnob->setBounds (movement);
    syncEvenLengthKnob->setBounds (movement);
    syncKey.setBounds (movement.getCentreX() - 76, movement.getBottom(), 72, 28);
    evenKey.setBounds (movement.getCentreX() + 4, movement.getBottom(), 72, 28);
    fluctuationsKnob->setBounds (movement.getX() + 2, syncKey.getBottom() + 2, movement.getWidth() - 4, 44);

    const int lfoRight = leftColumn.getRight(), x0 = leftColumn.getX();
    // Counted from the right edge: page 3's tab ends there and each earlier one stands 26 px
    // further left.
    for (int i = 0; i < 3; ++i)
        lfoTabKeys[(size_t) i].setBounds (lfoRight - 22 - 26 * (2 - i), 753, 22, 18);
    // Each page gets identical bounds, so changing the page only changes what is visible.
    for (auto& set : lfoControls)
    {
        set.waveKey->setBounds (x0, 784, 50, 26);
        set.rateKnob->setBounds (x0 + 56, 771, 62, 70);
        set.divisionKey.setBounds (x0 + 58, 785, 58, 24);
        set.smoothKnob->setBounds (x0 + 118, 771, 62, 70);
        set.fadeKnob->setBounds (x0 + 180, 771, 62, 70);
        set.retrigKey.setBounds (x0 + 250, 785, 56, 24);
        set.syncKey.setBounds (x0 + 312, 785, leftColumn.getWidth() - 312, 24);
    }

    // Slots 0 to 7 here, then 9 and 10 for the next two knobs; slot 8 stays empty as a gap between
    // the groups.
    for (int i = 0; i < 8; ++i)
        amplitudeKnobs[(size_t) i]->setBounds (rowSlot (i, amplitudeRowY));
    analogKnob->setBounds (rowSlot (9, amplitudeRowY));
    unisonKnob->setBounds (rowSlot (10, amplitudeRowY));
    outputMeter.setBounds (meterBounds);
    // Three cells of 60 px ending at the meter's right edge: x is 1066, 1126 and 1186, and y is
    // 1021.
    for (int i = 0; i < 3; ++i)
        eqKnobs[(size_t) i]->setBounds (meterBounds.getRight() - 180 + 60 * i, meterBounds.getBottom() + 2, 60, 56);
    for (int i = 0; i < 4; ++i)
        filterKnobs[(size_t) i]->setBounds (rowSlot (i, filterRowY));
    // Shifted by one slot, which leaves slot 4 free between the envelope's four knobs and the
    // filter's own four.
    for (int i = 4; i < 8; ++i)
        filterKnobs[(size_t) i]->setBounds (rowSlot (i + 1, filterRowY));
    keyTrackSwitch->setBounds (rowSlot (9, filterRowY));
    // Sits in that free slot: slot 4 covers x 354 to 426 and the box covers 367 to 413.
    voicesField.setBounds (knobRowX + 333, 898, 46, 18);
    layoutFilterKeys();

    // These cover the whole editor, and each exists only while it is open, hence the null check.
    for (auto* panel : { settingsPanel.get(), adviceNote.get(), presetBrowser.get() })
        if (panel != nullptr)
            panel->setBounds (getLocalBounds());

    ++deckLayout; // the deck is rendered again for the new layout; the old picture shows until then
    invalidateStaticLayers();
}

// Works inwards from both ends: the slope keys are placed from the meter's right edge leftwards,
// the on key at a fixed x, and the four type keys share what remains between them. With the
// present numbers that space runs from 922 to 1122, 200 px, so each type key is (200 - 12) / 4 =
// 47 wide. The min and max calls keep each width at zero or more should the space run out.
void VizidazoziEditor::layoutFilterKeys()
{
    constexpr int y = 893, h = 28;
    int right = meterBounds.getRight();
    for (int i = 1; i >= 0; --i)
    {
        const int w = std::min (right, 52);
        filterSlopeKeys[(size_t) i].setBounds (right - w, y, w, h);
        right -= w;
        // The gap belongs between the two slope keys only, so it is taken once, after the
        // right-hand one. The wider gap after the loop separates slopes from types.
        if (i == 1)
            right -= std::min (right, 4);
    }
    right -= std::min (right, 16);

    filterOnKey.setBounds (knobRowX + 800, y, 72, h);
    const int left = filterOnKey.getX() + 88;
    int remaining = std::max (0, right - left);
    // The 12 is three gaps of 4 px. In a space narrower than that the result is zero or negative,
    // which the clamp in the loop turns into an empty key.
    const int w = (remaining - 12) / 4;
    int x = left;
    for (size_t i = 0; i < 3; ++i)
    {
        const int kw = std::max (0, std::min (w, remaining));
        filterTypeKeys[i].setBounds (x, y, kw, h);
        x += kw;
        remaining -= kw;
        const int gap = std::min (4, remaining);
        x += gap;
        remaining -= gap;
    }
    // Takes all that is left, so the pixels lost in the integer division end up here: in a space
    // of 203 px the first three keys are 47 wide and this one is 50.
    filterTypeKeys[3].setBounds (x, y, remaining, h);
}

// Measures the recording's caption and hangs the tempo row under it, then repaints the texts if
// anything moved. Call it again whenever the caption or the visibility of the tempo label changes,
// since both decide where the texts below go.
void VizidazoziEditor::layoutSourceTexts()
{
    const int base = playAllKey.getBottom();
    const auto caption = layoutTextBlock (recordingCaption(), look.regularFont (12.5f), (float) leftColumn.getX(),
                                          (float) base + 10.0f, (float) leftColumn.getWidth(), sourceCaptionLines());
    // 18 px for each caption line, the spacing layoutTextBlock sets. With the keys' bottom at 646,
    // one line puts the tempo row at 674, and an empty caption puts it at 656.
    const int y = base + 10 + 18 * caption.lines;
    // The field's present y serves as the record of the last layout, so it has to be compared
    // before the new bounds are set.
    const bool captionMoved = y != bpmField.getY();
    bpmField.setBounds (leftColumn.getX(), y, 46, 18);
    bpmSourceLabel.setBounds (leftColumn.getX() + 52, y, 308, 18);
    separationBar.setBounds (leftColumn.getX(), base + 12, leftColumn.getWidth(), 18);

    // The tempo row and a little air under it, so the message's first line never touches the tempo box.
    const int gap = bpmSourceLabel.isVisible() ? 18 + bpmRowGap : 0;
    // The exchange stands first on purpose: it must store the new gap on every call, and after a
    // true captionMoved the short-circuit would skip it.
    if (gap != std::exchange (captionGap, gap) || captionMoved)
        repaint (sourceTextArea());
}

//==================================================================================================
// Panels

void VizidazoziEditor::openPanel (std::unique_ptr<juce::Component>& member, std::unique_ptr<juce::Component> panel)
{
    // A null panel changes nothing: one that is already open in this member stays open.
    if (panel == nullptr)
        return;
    // Destroys whatever panel the member held before, so a member never owns two.
    member = std::move (panel);
    member->setBounds (getLocalBounds());
    addAndMakeVisible (*member);
    // False only raises the panel without activating it. The focus is asked for separately below,
    // after the panel has been told to accept it, because a component that does not want the focus
    // would pass it on.
    member->toFront (false);
    member->setWantsKeyboardFocus (true);
    member->grabKeyboardFocus();
}

// Closes a panel at that panel's own request. The panel is usually still inside one of its
// callbacks when it asks, and deleting it there would destroy the object whose code is running, so
// the work waits for the next turn of the message loop. By then both the editor and the panel may
// be gone, hence the two safe pointers.
void VizidazoziEditor::postPanelClose (PanelKind kind, juce::Component* panel)
{
    juce::MessageManager::callAsync ([self = juce::Component::SafePointer<VizidazoziEditor> (this),
                                      asker = juce::Component::SafePointer<juce::Component> (panel), kind] {
        if (self == nullptr)
            return;
        auto& editor = *self;
        // The request counts only if the panel that asked is still the one in the member. If it
        // has been replaced in the meantime, the newer panel is left open.
        auto ownedBy = [&] (const std::unique_ptr<juce::Component>& member) { return member.get() == asker.getComponent(); };
        switch (kind)
        {
            case PanelKind::settings:
                if (ownedBy (editor.settingsPanel))
                    editor.closeSettingsPanel();
                break;
            case PanelKind::adviceNote:
                if (ownedBy (editor.adviceNote))
                    editor.closeAdviceNote();
                break;
            case PanelKind::presetBrowser:
                if (ownedBy (editor.presetBrowser))
                    editor.closePresetBrowser();
                break;
            case PanelKind::shapeCancel:
                if (ownedBy (editor.shapePanel))
                    editor.closeShapePanel();
                break;
            // Both endings finish the panel the same way; the kind only decides the flag that says
            // whether a make should follow.
            case PanelKind::shapeDone:
            case PanelKind::shapeDoneAndMake:
                if (ownedBy (editor.shapePanel))
                    editor.finishShapePanel (kind == PanelKind::shapeDoneAndMake);
                break;
        }
    });
}

void VizidazoziEditor::closeModulationOverlay()
{
    std::exchange (modulationOverlay, nullptr).reset();
}

//==================================================================================================
// Shared text routines

VizidazoziEditor::TextBlock VizidazoziEditor::layoutTextBlock (const juce::String& text, const juce::Font& font, float x,
                                                               float y, float width, int maxLines)
{
    // Lets the font engine break the lines, then moves the glyphs so that the lines stand exactly
    // 18 px apart, whatever the font's own line height. The block also reports how many lines were
    // used, which layoutSourceTexts turns into a position.
    TextBlock block;
    // Zero lines and no glyphs, so an empty text takes up no height.
    if (text.isEmpty())
        return block;

    // The 36 px allowed for each line is double the final spacing, so it is the width and maxLines
    // that limit the text and not the height. Glyphs may be squeezed to 90 % of their width before
    // the text is cut.
    block.glyphs.addFittedText (font, text, x, y, width, (float) maxLines * 36.0f, juce::Justification::topLeft,
                                maxLines, 0.9f);

    std::vector<float> baselines;
    for (auto& glyph : block.glyphs)
        baselines.push_back (glyph.getBaselineY());
    // Sorted so that one pass can find the lines; baselines less than 1 px from the last one kept
    // count as the same line. For example 20.0, 20.3 and 34.0 give two lines, at 20.0 and 34.0.
    std::sort (baselines.begin(), baselines.end());
    std::vector<float> lines;
    for (auto b : baselines)
        if (lines.empty() || b - lines.back() >= 1.0f)
            lines.push_back (b);
    block.lines = (int) lines.size();
    // The loop below reads the first line's baseline, so it needs at least one glyph.
    if (lines.empty())
        return block;

    for (int i = 0; i < block.glyphs.getNumGlyphs(); ++i)
    {
        auto& glyph = block.glyphs.getGlyph (i);
        // Finds the last line at or above the glyph's baseline, with half a pixel of tolerance.
        // With lines at 20 and 34, a glyph at 34 gets index 1 and moves to 20 + 18 = 38, while the
        // first line stays where it was.
        auto line = std::upper_bound (lines.begin(), lines.end(), glyph.getBaselineY() + 0.5f) - lines.begin() - 1;
        line = std::max<std::ptrdiff_t> (0, line);
        glyph.moveBy (0.0f, lines.front() + 18.0f * (float) line - glyph.getBaselineY());
    }
    return block;
}

// Splits the text at spaces but keeps a number together with the unit after it, so a line never
// ends between the two. "Lasts 2.5 s." gives "Lasts" and "2.5 s.". Runs of spaces leave no empty
// words.
juce::StringArray VizidazoziEditor::unbreakableWords (const juce::String& text)
{
    static const juce::StringArray units { "s", "ms", "Hz", "kHz", "dB", "BPM", "cent", "cents", "%", "MB", "h" };
    juce::StringArray words;
    for (const auto& word : juce::StringArray::fromTokens (text, " ", {}))
    {
        if (word.isEmpty())
            continue;
        // Punctuation is removed for the comparison only; the word goes into the list with it.
        const auto bare = word.trimCharactersAtEnd (".,;:!?)");
        // The word before must end in a digit, so "a few cents" stays three words. The comparison
        // is case-sensitive, so "hz" is not taken for a unit.
        if (! words.isEmpty() && units.contains (bare) && juce::CharacterFunctions::isDigit (words[words.size() - 1].getLastCharacter()))
            words.set (words.size() - 1, words[words.size() - 1] + " " + word);
        else
            words.add (word);
    }
    return words;
}

// Wraps the text by the units rule and squeezes it only as far as needed: the full width is tried
// first, then 5 % less each time down to minimumScale. If even that is too wide, the last line
// ends in an ellipsis. The box gives the left, top and width; its height is not consulted, so the
// caller has to limit maxLines to what fits.
VizidazoziEditor::TextBlock VizidazoziEditor::layoutKeepingUnits (const juce::String& text, const juce::Font& font,
                                                                  juce::Rectangle<float> box, float lineHeight, int maxLines,
                                                                  float minimumScale)
{
    TextBlock block;
    const auto words = unbreakableWords (text);
    // Ensures that wrap produces at least one line, which the use of lines.back() further down
    // depends on.
    if (words.isEmpty() || maxLines < 1 || box.getWidth() <= 0.0f)
        return block;

    // Greedy lines at a squeeze; the words after the last line that fits are left over.
    const auto wrap = [&] (const juce::Font& f, std::vector<juce::String>& lines)
    {
        // Returns how many words were placed. The first word of a line goes in without being
        // measured, so a word wider than the box gets a line to itself and the loop still moves
        // forward.
        lines.clear();
        int next = 0;
        while (next < words.size() && (int) lines.size() < maxLines)
        {
            juce::String line = words[next++];
            while (next < words.size() && f.getStringWidthFloat (line + " " + words[next]) <= box.getWidth())
                line << " " << words[next++];
            lines.push_back (line);
        }
        return next;
    };

    std::vector<juce::String> lines;
    auto squeezed = font;
    // Has no condition of its own and ends at the break below. The clamp makes the last attempt
    // use exactly minimumScale: with a minimum of 0.88 the tries are 1.0, 0.95, 0.9 and 0.88.
    for (float scale = 1.0f;; scale -= 0.05f)
    {
        squeezed = font.withHorizontalScale (std::max (scale, minimumScale));
        const int used = wrap (squeezed, lines);
        // Placing every word is not enough, because a single long word may still be wider than the
        // box; each line is measured as well.
        const bool fits = used == words.size()
                          && std::all_of (lines.begin(), lines.end(), [&] (const juce::String& l)
                                          { return squeezed.getStringWidthFloat (l) <= box.getWidth(); });
        if (fits || scale <= minimumScale)
        {
            if (used < words.size())
            {
                // The rest joins the last line, which ends in an ellipsis where the box does.
                auto rest = lines.back();
                for (int i = used; i < words.size(); ++i)
                    rest << " " << words[i];
                lines.back() = rest;
            }
            break;
        }
    }

    // Each baseline is the box's top plus the font's ascent plus whole line heights. Lines that
    // already fit are drawn unchanged; only one that is too wide is curtailed.
    for (size_t i = 0; i < lines.size(); ++i)
        block.glyphs.addCurtailedLineOfText (squeezed, lines[i], box.getX(),
                                             box.getY() + squeezed.getAscent() + lineHeight * (float) i, box.getWidth(), true);
    block.lines = (int) lines.size();
    return block;
}

// Two decimals throughout, so 1.5 reads "1.50 s" and the text keeps a steady length as the value
// changes.
juce::String VizidazoziEditor::formatSpanSeconds (double seconds)
{
    return juce::String (seconds, 2) + " s";
}

// Centres the text between two x positions instead of taking a width, so x2 must be the greater.
// Text too long for the span ends in an ellipsis.
void VizidazoziEditor::drawCentredLabel (juce::Graphics& g, const juce::String& text, int x1, int x2, int y)
{
    g.drawText (text, x1, y, x2 - x1, 15, juce::Justification::centred, true);
}

// Writes a knob row's name up the left margin, turned a quarter anticlockwise so that it reads
// from bottom to top. The centre is half way across the 34 px margin and 41 px down, the middle of
// an 82 px slot.
void VizidazoziEditor::drawSideLabel (juce::Graphics& g, const juce::String& text, int rowY)
{
    // Restores the transform on leaving, so the caller's next drawing is not rotated.
    const juce::Graphics::ScopedSaveState saved (g);
    const float cx = 17.0f, cy = (float) rowY + 41.0f;
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, cx, cy));
    // The rectangle is given as it lies before the rotation: its 100 px of length run up the
    // margin and its 16 px run across it.
    g.drawText (text, juce::Rectangle<float> (100.0f, 16.0f).withCentre ({ cx, cy }), juce::Justification::centred,
                true);
}

// The region between the deck's curved edge and a horizontal line at y. A y below the curve gives
// the deck itself, one above it the area over the deck. The edge stands at 456 at both sides and
// rises to 434 between x 380 and 900.
juce::Path VizidazoziEditor::deckOutline (float y)
{
    juce::Path p;
    p.startNewSubPath (0.0f, y);
    p.lineTo (0.0f, 456.0f);
    // Each control point shares the height of the end it belongs to, so the curve leaves the side
    // and meets the straight part horizontally, without a corner.
    p.cubicTo (140.0f, 456.0f, 220.0f, 434.0f, 380.0f, 434.0f);
    p.lineTo (900.0f, 434.0f);
    // The mirror image of the first curve about x = 640: 900, 1060 and 1140 are 1280 less 380, 220
    // and 140. Change both curves together to keep the deck symmetrical.
    p.cubicTo (1060.0f, 434.0f, 1140.0f, 456.0f, 1280.0f, 456.0f);
    p.lineTo (1280.0f, y);
    p.closeSubPath();
    return p;
}

