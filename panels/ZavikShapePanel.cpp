/*
 * Shows the sound-shaping cards over a dimmed editor and edits the processor's parameters live, so
 * there is no separate draft to commit. The constructor takes a snapshot of the shape parameters,
 * the card order and the recall list; hasChanged() compares against it and cancel() writes it
 * back. A timer and the panel's own edits both end in updateDoneKey(), which brings the keys,
 * knobs and card positions into line with the stored state. During a drag only liveOrder moves,
 * and releasing the card stores it. The order and the recall list live in the parameter tree's
 * state and are reached through small helpers that hold treeLock.
 */
#include "panels/ZavikShapePanel.h"
#include "panels/LightPanelColours.h"

#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
using lightPanel::ink;
using lightPanel::muted;
using lightPanel::titleColour;
// Opaque ARGB pairs for the vertical gradients, upper colour first.
const juce::Colour boxTop { 0xfff0f0f4 }, boxBottom { 0xffd8d8df };
const juce::Colour cardTop { 0xfffcfcfe }, cardBottom { 0xffeeeef3 };
const juce::Colour cardRule { 0xffd6d5de };

const juce::String subtitle {
    "Changes the snippet's own sound before MAKE resynthesises it. While this panel is open, the keys play the snippet "
    "itself, shaped. Drag a card by its name to change the order. DONE AND MAKE keeps the changes and makes the sound; "
    "Escape or a click outside cancels them."
};

// Cards and keys sit on a grid measured from the box's top-left.
constexpr int gridLeft = 24, gridTop = 112;
// Measured from the box's top, like gridTop, so the keys move with the box.
constexpr int keyRowTop = 619, keyHeight = 34;
constexpr int bottomMargin = 14; // the box ends this far above the panel's bottom when it fits

// Round-half-even, as every alpha made from a fraction is.
juce::uint8 alphaOf (double fraction)
{
    // lrint follows the current rounding mode, which is half to even by default. A fraction of
    // 0.22 gives 56.1 and so 56. The limit comes before the cast because a value outside 0..255
    // would wrap in a byte.
    return (juce::uint8) juce::jlimit (0L, 255L, std::lrint (fraction * 255.0));
}

// The desktop's animator is shared and outlives the panel, which is why the destructor has to
// cancel the cards' slides.
juce::ComponentAnimator& animator()
{
    return juce::Desktop::getInstance().getAnimator();
}

void setPlainPill (juce::TextButton& key, const juce::String& tooltip)
{
    ZavikLook::setPill (key, ZavikLook::pillLight);
    key.setTooltip (tooltip);
}

// One generator per thread, seeded from the clock when first used.
juce::Random& threadRandom()
{
    // The lambda runs once per thread, so later calls continue the same sequence instead of
    // seeding again.
    thread_local juce::Random random = []
    {
        juce::Random r;
        r.setSeedRandomly();
        return r;
    }();
    return random;
}
} // namespace

// The state property holding the cards that RECALL switched off, as comma-separated indices such
// as "0,3". Its mere presence lights the key, so an empty list is stored by removing it.
const juce::Identifier ShapePanel::recallProperty { "shapeRecall" };

// A card's position in this list becomes its index, and both the recall text and the stored order
// refer to cards by that index. Moving an entry would therefore change what saved state means. The
// ids must keep the "shape" prefix, since the constructor uses it to choose what cancel() can
// restore.
const std::vector<ShapePanel::CardSpec>& ShapePanel::cardSpecs()
{
    // Built on the first call and shared from then on, so the returned reference stays valid.
    static const std::vector<CardSpec> specs {
        { "EQ",
          "shapeEqOn",
          "Leans the sound darker or brighter, or gives it a vowel.",
          { { "shapeTilt", "TILT",
              "How far the sound leans: to the right brighter, to the left darker, up to 12 dB each way." },
            { "shapeVowel", "VOWEL",
              "Three strong resonances in place of the sound, as a voice's vowel: AH, EH, EE, OH or OO. OFF leaves "
              "only TILT." } } },
        { "DRIVE",
          "shapeDriveOn",
          "Distortion. SYMMETRY adds even harmonics, and at 100 % folds the wave up an octave.",
          { { "shapeDrive", "DRIVE",
              "How hard the sound is squashed: more adds more harmonics and evens out its loudness." },
            { "shapeSymmetry", "SYMMETRY",
              "0 % squashes both sides of the wave alike. 50 % keeps only one side, adding even harmonics. 100 % folds "
              "the other side up too: an octave higher." } } },
        { "FOLD",
          "shapeFoldOn",
          "The louder parts fold back over themselves into bright new harmonics.",
          { { "shapeFolds", "FOLDS", "How many times the loudest parts fold back: 1 is gentle, 8 is a bright buzz." },
            { "shapeBias", "BIAS",
              "Folds one side of the wave sooner than the other, for a different set of harmonics." } } },
        { "CRUSH",
          "shapeCrushOn",
          "Fewer bits add grain. A lower rate adds metallic aliasing.",
          { { "shapeBits", "BITS", "How finely the wave's level is kept: 16 is clean, a few bits are grainy." },
            { "shapeRate", "RATE",
              "The rate the wave is held at: lower adds metallic tones that do not belong to the note." } } },
        { "EXCITE",
          "shapeExciteOn",
          "New upper harmonics above FROM, for air and bite.",
          { { "shapeExcite", "AMOUNT", "How much of the new upper harmonics is added." },
            { "shapeExciteFrom", "FROM", "The harmonics are made from the sound above this frequency." } } },
        { "COMB",
          "shapeCombOn",
          "Plus rings like a string, minus hollows like an out-of-phase copy. SWEEP moves it.",
          { { "shapeCombTune", "TUNE", "The comb's note, in semitones from the snippet's own pitch." },
            { "shapeCombFeedback", "FEEDBACK",
              "Above 0 the comb rings like a string; below 0 it hollows the sound, as an out-of-phase copy does." },
            { "shapeCombSweep", "SWEEP",
              "Moves the comb's note slowly up and down, up to an octave each way, as a flanger does." } } },
        { "BELL",
          "shapeBellOn",
          "Moves the partials off the harmonic series, for bells and metal.",
          { { "shapeRing", "RING",
              "Ring modulation at this many times the snippet's pitch: bell-like and inharmonic. OFF at the far "
              "left." },
            { "shapeShift", "SHIFT",
              "Moves every partial up by the same number of Hz, so they no longer line up: metallic and strange." } } },
        { "CHOP",
          "shapeChopOn",
          "A rhythmic gate at the DAW's tempo, heard in the Moving methods.",
          { { "shapeChopRate", "RATE", "How often the gate opens, in musical lengths at the DAW's tempo." },
            { "shapeChopDepth", "DEPTH", "How far the gate closes: 100 % is silent between the openings." } } },
    };
    return specs;
}

//==================================================================================================
// Decisions

juce::Point<int> ShapePanel::boxOrigin (int width, int height)
{
    // Centred across and resting on the bottom margin. When the panel is too short the top is held
    // at 0, so the title stays visible and the lower end is cut off.
    return { (width - boxWidth) / 2, std::max (0, height - boxHeight - bottomMargin) };
}

// Slots run left to right, then down: slot 0 is the top-left one, and the slot numbered columns
// starts the second row.
juce::Rectangle<int> ShapePanel::slotBounds (juce::Point<int> box, int slot)
{
    const int c = slot % columns, r = slot / columns;
    return { box.x + gridLeft + slotPitchX * c, box.y + gridTop + slotPitchY * r, cardWidth, cardHeight };
}

// Compares card centres, not corners. Distances are cut to whole pixels and only a strictly
// smaller one wins, so 40.2 and 40.9 count as equal and the lower slot is kept.
int ShapePanel::nearestSlot (juce::Point<int> box, juce::Point<int> cardCentre)
{
    int best = 0, bestDistance = 0;
    for (int slot = 0; slot < numShapeCards; ++slot)
    {
        const auto centre = slotBounds (box, slot).getPosition() + juce::Point<int> (cardWidth / 2, cardHeight / 2);
        const auto d = (int) std::hypot ((double) (cardCentre.x - centre.x), (double) (cardCentre.y - centre.y));
        // Slot 0 is taken unconditionally, because bestDistance holds no real distance before it.
        if (slot == 0 || d < bestDistance)
        {
            best = slot;
            bestDistance = d;
        }
    }
    return best;
}

// Both points are top-left corners in the panel's coordinates. The card's size is taken off the
// high bounds so that the whole card stays inside: a card 200 high can move from 80 to 436 below
// the box's top.
juce::Point<int> ShapePanel::clampDragPosition (juce::Point<int> box, juce::Point<int> wanted, int width, int height)
{
    // Below the subtitle and above the key row, 10 px inside the box's sides.
    constexpr int left = 10, right = boxWidth - 10, top = 80, bottom = 636;
    // A high bound below the low one (a tiny panel) keeps the low one.
    const auto clampTo = [] (int v, int low, int high) { return std::max (low, std::min (high, v)); };
    return { clampTo (wanted.x, box.x + left, box.x + right - width),
             clampTo (wanted.y, box.y + top, box.y + bottom - height) };
}

// Turns the order round: order[slot] holds a card's index, and this finds the slot for an index.
// An index that is not in the order gives slot 0.
int ShapePanel::slotOf (const ShapeOrder& order, int process)
{
    const auto it = std::find (order.begin(), order.end(), process);
    return it == order.end() ? 0 : (int) std::distance (order.begin(), it);
}

// Takes the card out first and then inserts it, so slot is its final position and the cards
// between shift by one. Moving card 2 to slot 5 in 0,1,2,3,4,5,6,7 gives 0,1,3,4,5,2,6,7.
ShapeOrder ShapePanel::movedTo (const ShapeOrder& order, int process, int slot)
{
    std::vector<int> rest;
    for (int p : order)
        if (p != process)
            rest.push_back (p);
    // The highest position is rest.size(), which puts the card last.
    rest.insert (rest.begin() + std::clamp (slot, 0, (int) rest.size()), process);
    ShapeOrder moved {};
    // A process that was not in the order makes rest one too long, and the last entry is then
    // dropped instead of written past the end.
    std::copy_n (rest.begin(), std::min (rest.size(), moved.size()), moved.begin());
    return moved;
}

// Reads saved text leniently: a token that is no valid index is skipped and the others still
// count. "1,x,003,12" gives 1 and 3. Callers use the results to index cards directly, so nothing
// out of range may get through.
std::vector<int> ShapePanel::parseRecall (const juce::String& text)
{
    std::vector<int> indices;
    for (const auto& token : juce::StringArray::fromTokens (text, ",", {}))
    {
        // The empty test is needed because containsOnly() is true for an empty string. Signs and
        // spaces also fail here, so "-1" is skipped.
        if (token.isEmpty() || ! token.containsOnly ("0123456789"))
            continue;
        // Reading only a short number keeps a long one from wrapping into range.
        const auto significant = token.trimCharactersAtStart ("0");
        // One significant digit is enough only while there are at most ten cards. "0" is trimmed
        // to nothing, passes, and reads as 0 below.
        if (significant.length() > 1)
            continue;
        const int v = significant.getIntValue();
        if (v < numShapeCards)
            indices.push_back (v);
    }
    return indices;
}

juce::String ShapePanel::doneText (bool changed)
{
    return changed ? "DONE AND MAKE" : "DONE";
}

juce::String ShapePanel::doneTooltip (bool changed)
{
    return changed ? "Closes SHAPE and runs MAKE, so the sound is made from the shaped snippet."
                   : "Closes SHAPE. Nothing has changed, so the sound stays as it is.";
}

// The three keys stand 10 px apart: this one ends at 706, RECALL runs from 716 to 828 and DONE
// from 838 to 988, which is also where the title and subtitle areas end.
juce::Rectangle<int> ShapePanel::randomKeyBounds (int width, int height)
{
    const auto box = boxOrigin (width, height);
    return { box.x + 594, box.y + keyRowTop, 112, keyHeight };
}

juce::Rectangle<int> ShapePanel::recallKeyBounds (int width, int height)
{
    const auto box = boxOrigin (width, height);
    return { box.x + 716, box.y + keyRowTop, 112, keyHeight };
}

juce::Rectangle<int> ShapePanel::doneKeyBounds (int width, int height)
{
    const auto box = boxOrigin (width, height);
    return { box.x + 838, box.y + keyRowTop, 150, keyHeight };
}

// The part of the editor that paint() leaves undimmed. It ends at the box's top if that is higher
// than the stage's bottom: a box at y 300 leaves 244 px. A click here still cancels, as it lies
// outside the box.
juce::Rectangle<int> ShapePanel::clearArea (int width, int height)
{
    constexpr int canvasWidth = 1280, stageTop = 56, stageBottom = 496;
    const int bottom = std::min (boxOrigin (width, height).y, stageBottom);
    return { 0, stageTop, std::min (width, canvasWidth), std::max (0, bottom - stageTop) };
}

// Fills the key row to the left of RANDOM, and so depends on resized() having placed that key. It
// is then 544 px wide, from 30 to 574 in the box. Before that, the limits give an empty width
// instead of a negative one.
juce::Rectangle<int> ShapePanel::infoArea() const
{
    const auto box = boxOrigin();
    const int right = randomKey.getX() - 20;
    return { std::min (right, box.x + 30), box.y + 616, std::max (0, right - (box.x + 30)), 40 };
}

// A Fisher-Yates shuffle. nextInt (i + 1) can return i itself, so a card may stay where it is and
// every order is equally likely.
ShapeOrder ShapePanel::shuffledOrder (juce::Random& random)
{
    ShapeOrder p = defaultShapeOrder;
    for (int i = numShapeCards - 1; i >= 1; --i)
        std::swap (p[(size_t) i], p[(size_t) random.nextInt (i + 1)]);
    return p;
}

//==================================================================================================
ShapePanel::ShapePanel (ZavikLook& l, juce::AudioProcessorValueTreeState& tree) : ShapePanel (l, tree, nullptr) {}

// The lock is kept by reference, so it must outlive the panel.
ShapePanel::ShapePanel (ZavikLook& l, juce::AudioProcessorValueTreeState& tree, juce::CriticalSection& lock)
    : ShapePanel (l, tree, &lock)
{
}

// The panel's own lock is named only here, once it is made: a delegating constructor may not reach a member of
// an object whose construction has not begun.
ShapePanel::ShapePanel (ZavikLook& l, juce::AudioProcessorValueTreeState& tree, juce::CriticalSection* sharedLock)
    : look (l)
    , parameters (tree)
    , treeLock (sharedLock != nullptr ? *sharedLock : ownTreeLock)
{
    setPlainPill (randomKey, "Switches on a few cards at random, sets their knobs at random and puts the cards in a "
                             "new order, to find new sounds quickly. Click again for another.");
    setPlainPill (recallKey, "Switches every card off: the snippet as it was. It stays lit, and clicking it again "
                             "switches the same cards back on. The knobs and the order are kept.");
    setPlainPill (doneKey, doneTooltip (false));
    for (auto* key : { &randomKey, &recallKey, &doneKey })
        addAndMakeVisible (*key);

    // Cards are added in the order of the specs, which gives each card its spec's position as its
    // index.
    for (const auto& layout : cardSpecs())
        addCard (layout);

    randomKey.onClick = [this] { randomise(); };
    recallKey.onClick = [this] { toggleRecall(); };
    // hasChanged() is asked at the click itself, so the caller's answer does not depend on the
    // last timer tick.
    doneKey.onClick = [this]
    {
        if (onDone)
            onDone (hasChanged());
    };

    // Three copies with different lives: order is the last order taken over or stored, liveOrder
    // is the one on screen during a drag, and openOrder stays fixed for cancel().
    order = liveOrder = openOrder = storedOrder();

    // Keeps the normalised values, which is the form cancel() hands back to the host. Parameters
    // with the prefix are included whether or not a card shows them.
    for (auto* p : parameters.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID().startsWith ("shape"))
                openValues.emplace_back (ranged, ranged->getValue());

    // This must come before updateDoneKey(), which removes the stored list when a card is lit.
    // With no list this is void, and storing void removes the property again.
    openRecall = storedRecall();

    // Escape reaches keyPressed() only if the panel can hold the keyboard focus.
    setWantsKeyboardFocus (true);
    updateDoneKey();
    startTimer (timerIntervalMs);
}

bool ShapePanel::hasRecall() const
{
    const juce::ScopedLock sl (treeLock);
    return parameters.state.hasProperty (recallProperty);
}

// Returns a copy made while the lock is held, so the caller can use it after the lock is released.
juce::var ShapePanel::storedRecall() const
{
    const juce::ScopedLock sl (treeLock);
    return parameters.state.getProperty (recallProperty);
}

// Void removes the property, because hasRecall() tests for its presence and not its contents. The
// null undo manager keeps the change out of any undo history.
void ShapePanel::storeRecall (const juce::var& value)
{
    const juce::ScopedLock sl (treeLock);
    if (value.isVoid())
        parameters.state.removeProperty (recallProperty, nullptr);
    else
        parameters.state.setProperty (recallProperty, value, nullptr);
}

ShapeOrder ShapePanel::storedOrder() const
{
    const juce::ScopedLock sl (treeLock);
    return readShapeOrder (parameters);
}

void ShapePanel::storeOrder (const ShapeOrder& cardOrder)
{
    const juce::ScopedLock sl (treeLock);
    writeShapeOrder (parameters, cardOrder);
}

ShapePanel::~ShapePanel()
{
    // The timer stops first, so no callback can start a new slide while the cards are being taken
    // down.
    stopTimer();
    for (auto& card : cards)
        animator().cancelAnimation (card.get(), false);
}

void ShapePanel::addCard (const CardSpec& layout)
{
    // The index is read before the push, so it equals the card's position in cards. toggleRecall()
    // and randomise() look cards up on that basis.
    auto card = std::make_unique<Card> (*this, (int) cards.size(), layout);
    addAndMakeVisible (*card);
    cards.push_back (std::move (card));
}

//==================================================================================================
void ShapePanel::resized()
{
    layoutCards (false);
    doneKey.setBounds (doneKeyBounds (getWidth(), getHeight()));
    recallKey.setBounds (recallKeyBounds (getWidth(), getHeight()));
    randomKey.setBounds (randomKeyBounds (getWidth(), getHeight()));
}

// Sends the cards to their slots in liveOrder, by a slide or at once. The card being dragged is
// left out, as it belongs to the mouse until it is released.
void ShapePanel::layoutCards (bool animate)
{
    const auto box = boxOrigin();
    for (auto& card : cards)
    {
        if (card->index == dragIndex)
            continue;
        const auto target = slotBounds (box, slotOf (liveOrder, card->index));
        if (animate)
        {
            // A card already sliding to the same place is left alone. Starting again on each call
            // would restart its timing and make it lag during a drag.
            const bool onItsWay =
                animator().isAnimating (card.get()) && animator().getComponentDestination (card.get()) == target;
            if (card->getBounds() != target && ! onItsWay)
                animator().animateComponent (card.get(), target, 1.0f, slideMs, false, 1.0, 0.0);
        }
        else
        {
            // A slide still running would otherwise carry the card on to its old target after the
            // bounds are set.
            animator().cancelAnimation (card.get(), false);
            card->setBounds (target);
        }
        // Repainted even if it has not moved, because the number on the card comes from liveOrder.
        card->repaint();
    }
}

// Takes a value in the parameter's own units, snaps it to a legal step and then converts it to the
// 0..1 the host expects. The gesture calls let the host treat it as one complete edit. An unknown
// id is ignored.
void ShapePanel::setParameter (const juce::String& parameterId, float plainValue)
{
    auto* p = parameters.getParameter (parameterId);
    if (p == nullptr)
        return;
    const auto& range = p->getNormalisableRange();
    p->beginChangeGesture();
    p->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (plainValue)));
    p->endChangeGesture();
}

// Switches on 2 to 4 cards: nextInt (3) gives 0, 1 or 2, and the first count cards of a shuffled
// list are taken. This picks different cards without checking for repeats. Cards switched off keep
// their knob values.
void ShapePanel::randomise()
{
    auto& random = threadRandom();
    const int count = 2 + random.nextInt (3);
    const auto picked = shuffledOrder (random);
    for (int i = 0; i < numShapeCards; ++i)
    {
        auto& card = *cards[(size_t) picked[(size_t) i]];
        const bool on = i < count;
        setParameter (card.onParameterId, on ? 1.0f : 0.0f);
        if (! on)
            continue;
        // A random 0..1 value is already normalised, so it goes to the parameter directly and not
        // through setParameter().
        for (const auto& id : card.knobIds)
            if (auto* p = parameters.getParameter (id))
            {
                p->beginChangeGesture();
                p->setValueNotifyingHost (random.nextFloat());
                p->endChangeGesture();
            }
    }
    // A second shuffle keeps the new order independent of which cards were picked. Only the stored
    // order is written here; updateDoneKey() sees that it differs from order and slides the cards.
    storeOrder (shuffledOrder (random));
    updateDoneKey();
}

// Works as a pair of presses. With cards 0 and 3 lit, the first press stores "0,3" and switches
// everything off; the second reads it, removes it and switches those two on again.
void ShapePanel::toggleRecall()
{
    const auto stored = storedRecall().toString();
    if (stored.isNotEmpty())
    {
        storeRecall ({});
        for (int v : parseRecall (stored))
            setParameter (cards[(size_t) v]->onParameterId, 1.0f);
        updateDoneKey();
        return;
    }

    juce::StringArray switchedOff;
    for (auto& card : cards)
        if (card->onKey.getToggleState())
            switchedOff.add (juce::String (card->index));
    // With nothing lit there is nothing to bring back, so no list is stored and the key stays
    // dark.
    if (switchedOff.isEmpty())
        return;
    // The cards go off before the list is stored, because updateDoneKey() discards a stored list
    // while a card is lit.
    for (auto& card : cards)
        setParameter (card->onParameterId, 0.0f);
    storeRecall (switchedOff.joinIntoString (","));
    updateDoneKey();
}

// Compares normalised values and ignores differences up to sameValueTolerance. The order is the
// stored one, so a drag counts only after its release, and the recall list alone never counts as a
// change.
bool ShapePanel::hasChanged() const
{
    for (const auto& [parameter, value] : openValues)
        if (std::abs ((double) parameter->getValue() - (double) value) > sameValueTolerance)
            return true;
    return storedOrder() != openOrder;
}

void ShapePanel::cancel()
{
    // Ignored during a drag, since releasing the card afterwards would store the dragged order
    // over the restored one.
    if (dragIndex >= 0)
        return;
    // Only parameters that differ are written, so the host gets no edits for untouched ones.
    for (const auto& [parameter, value] : openValues)
        if (std::abs ((double) parameter->getValue() - (double) value) > sameValueTolerance)
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (value);
            parameter->endChangeGesture();
        }
    storeOrder (openOrder);
    storeRecall (openRecall);
    // Called last, when the state is already back as it was.
    if (onCancel)
        onCancel();
}

// Reads the current state and changes only what differs, so it is cheap enough for the timer. It
// also picks up changes made elsewhere, such as a host moving a parameter.
void ShapePanel::updateDoneKey()
{
    bool anyLit = false;
    for (auto& card : cards)
    {
        const bool lit = card->onKey.getToggleState();
        anyLit = anyLit || lit;
        if (lit != card->lit)
        {
            card->lit = lit;
            card->repaint();
        }
        for (auto& knob : card->knobs)
            knob->setEnabled (lit);
    }

    // Once a card is on again, by hand or from the host, the remembered set no longer matches what
    // RECALL would undo.
    if (anyLit && hasRecall())
        storeRecall ({});
    // Set without a notification, so that showing the state does not act as a click on the key.
    recallKey.setToggleState (hasRecall(), juce::dontSendNotification);

    // During a drag liveOrder is ahead of the stored order, and taking the stored one over would
    // pull the cards back under the mouse.
    if (dragIndex < 0)
    {
        const auto stored = storedOrder();
        if (stored != order)
        {
            order = liveOrder = stored;
            layoutCards (true);
        }
    }

    const bool changed = hasChanged();
    if (doneKey.getButtonText() != doneText (changed))
    {
        doneKey.setButtonText (doneText (changed));
        doneKey.setTooltip (doneTooltip (changed));
    }

    const auto newInfo = infoText ? infoText() : juce::String();
    if (newInfo != info)
    {
        info = newInfo;
        repaint();
    }
}

void ShapePanel::timerCallback()
{
    updateDoneKey();
}

//==================================================================================================
void ShapePanel::mouseDown (const juce::MouseEvent& e)
{
    if (! boxBounds().contains (e.getPosition()))
        cancel();
}

// Only plain Escape is used; other keys return false so that they can go on to the parent. Escape
// counts as handled even when cancel() ignores it during a drag.
bool ShapePanel::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() != juce::KeyPress::escapeKey || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;
    cancel();
    return true;
}

void ShapePanel::paint (juce::Graphics& g)
{
    // Dims everything except the clear area, at alpha 0x8c, about 55 %.
    juce::RectangleList<int> veil (getLocalBounds());
    veil.subtract (clearArea (getWidth(), getHeight()));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    g.fillRectList (veil);

    const auto box = boxOrigin();
    const auto x = (float) box.x, y = (float) box.y;
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
    // The shadow reaches 4 px past each side and 10 px below. The box is painted over it, leaving
    // only that rim visible.
    g.fillRoundedRectangle (x - 4.0f, y + 2.0f, boxWidth + 8.0f, boxHeight + 8.0f, 18.0f);
    g.setGradientFill ({ boxTop, 0.0f, y, boxBottom, 0.0f, y + boxHeight, false });
    g.fillRoundedRectangle (x, y, (float) boxWidth, (float) boxHeight, 16.0f);

    g.setColour (titleColour);
    g.setFont (look.mediumFont (18.0f).withExtraKerningFactor (0.14f));
    g.drawText ("SHAPE", box.x + 30, box.y + 24, 958, 26, juce::Justification::centredLeft, true);

    g.setColour (muted);
    g.setFont (look.regularFont (13.0f));
    g.drawFittedText (subtitle, box.x + 30, box.y + 50, 958, 40, juce::Justification::topLeft, 2, 1.0f);

    if (dragIndex >= 0)
    {
        // Marks where the dragged card would land. The slot is free because layoutCards() has
        // moved the other cards according to liveOrder.
        const auto mark = slotBounds (box, slotOf (liveOrder, dragIndex)).reduced (7).toFloat();
        g.setColour (look.gradientColourAt (0.3f).withAlpha ((juce::uint8) 0x1a));
        g.fillRoundedRectangle (mark, 12.0f);
        juce::Path outline, dashed;
        outline.addRoundedRectangle (mark, 12.0f);
        const float dashes[] = { 6.0f, 5.0f };
        juce::PathStrokeType (1.5f).createDashedStroke (dashed, outline, dashes, 2);
        g.setColour (look.gradientColourAt (0.4f).withAlpha ((juce::uint8) 0xb2));
        g.fillPath (dashed);
    }

    g.setColour (ink);
    g.setFont (look.regularFont (13.0f));
    g.drawFittedText (info, infoArea(), juce::Justification::centredLeft, 2, 1.0f);
}

//==================================================================================================
// Dragging a card by its name

void ShapePanel::cardPressed (Card& card, const juce::MouseEvent& e)
{
    // Set first, so that layoutCards() leaves this card alone from now on.
    dragIndex = card.index;
    animator().cancelAnimation (&card, false);
    // Measured after the slide is stopped, in the panel's coordinates, so the card keeps its place
    // under the mouse. A card at 100,200 pressed at 150,220 gives an offset of 50,20.
    dragOffset = e.getEventRelativeTo (this).getPosition() - card.getPosition();
    card.toFront (false);
    card.repaint();
    repaint();
}

void ShapePanel::cardDragged (Card& card, const juce::MouseEvent& e)
{
    const auto box = boxOrigin();
    const auto topLeft = clampDragPosition (box, e.getEventRelativeTo (this).getPosition() - dragOffset,
                                            card.getWidth(), card.getHeight());
    card.setTopLeftPosition (topLeft);

    // The card's centre decides the slot, so where on the name it was gripped makes no difference.
    const int slot = nearestSlot (box, topLeft + juce::Point<int> (card.getWidth() / 2, card.getHeight() / 2));
    if (slot == slotOf (liveOrder, card.index))
        return;
    // Only the order on screen changes here. The parameter tree is written once, on release, and
    // not at each slot crossed.
    liveOrder = movedTo (liveOrder, card.index, slot);
    layoutCards (true);
    card.repaint();
    repaint();
}

// Ends the drag and lets the card settle into its slot. The order is stored only if it changed,
// and order is updated with it so that updateDoneKey() finds nothing left to move.
void ShapePanel::cardReleased (Card& card)
{
    dragIndex = -1;
    animator().animateComponent (&card, slotBounds (boxOrigin(), slotOf (liveOrder, card.index)), 1.0f, settleMs, false,
                                 1.0, 0.0);
    card.repaint();
    repaint();
    if (liveOrder != order)
    {
        order = liveOrder;
        storeOrder (order);
    }
}

//==================================================================================================
ShapePanel::Card::Card (ShapePanel& owner, int i, const CardSpec& layout)
    : panel (owner)
    , index (i)
    , title (layout.title)
    , help (layout.help)
    , onParameterId (layout.onParameterId)
{
    ZavikLook::setPill (onKey, ZavikLook::pillLight);
    onKey.setClickingTogglesState (true);
    onKey.setTooltip ("Switches " + title + " on or off. The keys follow straight away.");
    // Without a matching parameter the switch stays unattached and controls nothing.
    if (auto* p = panel.parameters.getParameter (onParameterId))
        onAttachment = std::make_unique<juce::ButtonParameterAttachment> (*p, onKey);
    addAndMakeVisible (onKey);

    for (const auto& k : layout.knobs)
    {
        knobs.push_back (std::make_unique<ZavikKnob> (panel.look, panel.parameters, k.parameterId, k.caption, k.tooltip,
                                                      ZavikKnob::lightStyle, false, false));
        // Kept beside the knobs so that randomise() can reach their parameters by id.
        knobIds.add (k.parameterId);
        addAndMakeVisible (*knobs.back());
    }
}

ShapePanel::Card::~Card() = default;

// The strip with the number and name, ending where the switch begins. At width 240 it runs from 16
// to 160, and onKeyBounds() starts at 160. On a very narrow card it keeps a width of 12.
juce::Rectangle<int> ShapePanel::Card::grabZone (int width)
{
    const int inner = std::max (0, width - 44);
    const int right = inner >= 65 ? inner - 36 : 28;
    return { 16, 16, std::max (0, right - 16), 38 };
}

juce::Rectangle<int> ShapePanel::Card::onKeyBounds (int width)
{
    return { std::max (0, width - 44) - 36, 20, 58, 26 };
}

// Centres the row of knobs on the card. At width 240 two knobs span 43 to 197 and three span 24 to
// 216, both around 120. Three are slightly narrower and much closer together.
std::vector<juce::Rectangle<int>> ShapePanel::Card::knobBounds (int width, int knobCount)
{
    const int half = std::max (0, width - 44) / 2;
    const bool three = knobCount >= 3;
    const int knobWidth = three ? 62 : 66, pitch = three ? 65 : 88;
    const int first = half - (three ? 96 : 77) + 22;
    std::vector<juce::Rectangle<int>> bounds;
    for (int k = 0; k < knobCount; ++k)
        bounds.emplace_back (first + pitch * k, 60, knobWidth, 82);
    return bounds;
}

void ShapePanel::Card::resized()
{
    onKey.setBounds (onKeyBounds (getWidth()));
    const auto bounds = knobBounds (getWidth(), (int) knobs.size());
    for (size_t k = 0; k < knobs.size(); ++k)
        knobs[k]->setBounds (bounds[k]);
}

void ShapePanel::Card::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (grabZone (getWidth()).contains (e.getPosition()) ? juce::MouseCursor::DraggingHandCursor
                                                                     : juce::MouseCursor::NormalCursor);
}

void ShapePanel::Card::mouseDown (const juce::MouseEvent& e)
{
    if (grabZone (getWidth()).contains (e.getPosition()))
        panel.cardPressed (*this, e);
}

void ShapePanel::Card::mouseDrag (const juce::MouseEvent& e)
{
    if (isDragged())
        panel.cardDragged (*this, e);
}

void ShapePanel::Card::mouseUp (const juce::MouseEvent&)
{
    if (isDragged())
        panel.cardReleased (*this);
}

void ShapePanel::Card::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const int inner = std::max (0, getWidth() - 44);
    const bool dragged = isDragged();
    const auto& look = panel.look;

    g.setColour (juce::Colours::black.withAlpha (alphaOf (dragged ? 0.22 : 0.10)));
    g.fillRoundedRectangle (6.0f, 6.0f + (dragged ? 4.0f : 1.5f), w - 12.0f, h - 12.0f, 12.0f);
    g.setGradientFill ({ cardTop, 0.0f, 6.0f, cardBottom, 0.0f, h - 6.0f, false });
    g.fillRoundedRectangle (6.0f, 6.0f, w - 12.0f, h - 12.0f, 12.0f);

    const auto accent = look.gradientColourAt (0.3f);
    // Being dragged takes precedence over being lit, and an unlit card at rest gets the grey rule.
    g.setColour (dragged ? accent.withAlpha (alphaOf (0.9)) : lit ? accent.withAlpha (alphaOf (0.55)) : cardRule);
    // The half pixel puts a 1 px line on whole pixels, so it stays sharp.
    g.drawRoundedRectangle (6.5f, 6.5f, w - 13.0f, h - 13.0f, 12.0f, dragged ? 1.5f : 1.0f);

    g.setFont (look.mediumFont (15.0f).withExtraKerningFactor (0.2f));
    g.setColour (lit ? accent : accent.withAlpha ((juce::uint8) 153));
    // The number is the card's place in liveOrder counted from 1, so it changes while a drag is
    // still going on.
    g.drawText (juce::String (slotOf (panel.liveOrder, index) + 1), 22, 20, inner, 26, juce::Justification::centredLeft,
                true);
    g.setColour (lit ? ink : muted);
    g.drawText (title, 44, 20, inner - 22, 26, juce::Justification::centredLeft, true);

    // The help text is anchored to the bottom, ending 20 px above the card's edge. At height 250
    // it takes 176 to 230; a low card gives it less than 54.
    const int d = std::max (0, getHeight() - 40), helpHeight = std::min (d, 54);
    g.setColour (muted);
    g.setFont (look.regularFont (12.5f));
    g.drawFittedText (help, 22, 20 + d - helpHeight, inner, helpHeight, juce::Justification::bottomLeft, 3, 1.0f);
}
} // namespace vt
