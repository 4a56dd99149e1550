/*
 * Shows and edits the routes that drive one target, with a row of keys, a depth bar and an
 * optional VIA line for each. The model owns the routes; a row remembers only its source, and
 * handlers look up the route's index afresh before they write. Edits that keep the layout end in
 * updateRowTexts or a repaint, while adding, removing, pasting and VIA changes go through
 * relayout, which posts a rebuild. A timer repaints the live markers, and a desktop mouse listener
 * closes the overlay on a press outside it.
 */
#include "panels/ZavikModOverlay.h"
#include "engine/ModulationEvaluation.h"
#include "panels/ZavikModSummary.h"
#include "ui/look/PopupMenus.h"
#include <algorithm>
#include <cmath>
#include <numeric>

namespace vt
{
namespace
{
const juce::Colour lightText { 0xffe9e2ff };
const juce::Colour dimText { 0xff8f86a8 };
const juce::Colour innerDot { 0xff07040f };
const juce::Colour messageColour { 0xffc4561a };
constexpr int flashMs = 220;
constexpr int repaintMs = 33;
constexpr int titleBottom = 36;
constexpr int firstRowTop = 42;
constexpr int keyRowOffset = 28;
constexpr int sliderRowOffset = 59;
constexpr int keyHeight = 22;
constexpr float smoothAmount = 0.25f, slowAmount = 0.5f;
// JUCE reports a dismissed menu as 0, so ids start at 1. Sources start at 10 to stay clear of the
// two fixed items: source 3 is id 13.
constexpr int viaSmoothItem = 1, viaSlowItem = 2, viaSourceItemBase = 10;

// Menus list the sources with the key-driven ones first and velocity among them.
constexpr std::array<int, numModSources> menuOrder { 0, 1, 2, 3, 4, 5, 11, 6, 7, 8, 9, 10 };

// Shared by every overlay of every instance in the process; message thread only.
std::vector<ModRoute>& modulationClipboard()
{
    static std::vector<ModRoute> clipboard;
    return clipboard;
}

void addSourceItems (juce::PopupMenu& menu, const std::function<void (int source)>& addItem)
{
    menu.addSectionHeader ("MIDI");
    for (const int source : menuOrder)
    {
        // The second header goes in when filterEnv comes up, so the split between the groups
        // depends on menuOrder keeping the MIDI sources ahead of it.
        if (source == (int) ModSource::filterEnv)
            menu.addSectionHeader ("ENVELOPES AND LFOS");
        addItem (source);
    }
}

juce::String viaName (int via)
{
    if (via == viaSmooth)
        return "SMOOTH";
    if (via == viaSlow)
        return "SLOW";
    return isSourceVia (via) ? juce::String (modSourceLabels[(size_t) via]) : juce::String();
}

juce::String viaAmountText (const ModRoute& r)
{
    const double a = std::clamp ((double) r.viaAmount, 0.0, 1.0);
    if (r.via == viaSmooth)
        return juce::String (a * a * 0.5, 2) + " s";
    if (r.via == viaSlow)
        return juce::String (a * a * 4.0, 2) + " s";
    return juce::String (nearestEven ((double) r.viaAmount * 100.0)) + " %";
}

void makeKey (juce::Component& owner, juce::TextButton& key, const juce::String& tip)
{
    ZavikLook::setPill (key, ZavikLook::pillDarkGrey);
    key.setTooltip (tip);
    // The lit state mirrors the route or a flash and is set in code; a click that toggled it by
    // itself would show a state the model may not have.
    key.setClickingTogglesState (false);
    owner.addAndMakeVisible (key);
}
} // namespace

// The children are only created here; rebuildRows adds them to the overlay. Each sits behind its
// own pointer, so the addresses captured by the click handlers stay valid when the row moves into
// the vector.
ZavikModOverlay::Row::Row (int s)
    : source (s),
      polarityKey (std::make_unique<juce::TextButton>()),
      quantKey (std::make_unique<juce::TextButton>()),
      scaleKey (std::make_unique<juce::TextButton>()),
      octaveKey (std::make_unique<juce::TextButton>()),
      viaKey (std::make_unique<juce::TextButton> ("VIA")),
      removeKey (std::make_unique<juce::TextButton> (juce::String::charToString ((juce::juce_wchar) 0x00d7))),
      viaAmountSlider (std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox))
{
}

ZavikModOverlay::Row::~Row() = default;

ZavikModOverlay::ZavikModOverlay (ModulationModel& m, const ZavikLook& l, int t) : look (&l), model (m), target (t)
{
    makeKey (*this, copyKey, "Copy this knob's modulation");
    makeKey (*this, pasteKey, "Paste the copied modulation onto this knob, in place of what it has");
    makeKey (*this, addSourceKey, "Add a source to move this knob");
    setWantsKeyboardFocus (true);

    copyKey.onClick = [this] { copyRoutes(); };
    pasteKey.onClick = [this] { pasteRoutes(); };
    addSourceKey.onClick = [this]
    {
        showMenu (makeAddSourceMenu(), addSourceKey, [this] (int r) { addSourceChosen (r); });
    };

    rebuildRows();
    // The source values move without any edit, so the markers need a steady repaint, about 30
    // times a second.
    startTimer (repaintMs);

    // Posted, so that the press that opened the overlay has finished before it listens to the desktop.
    juce::MessageManager::callAsync ([safe = SafePointer<ZavikModOverlay> (this)]
    {
        if (safe != nullptr)
            safe->listenForOutsideClicks();
    });
}

ZavikModOverlay::~ZavikModOverlay()
{
    // The listener is registered by a posted call, which may not have run if the overlay closes
    // straight away.
    if (listening)
        juce::Desktop::getInstance().removeGlobalMouseListener (this);
    stopTimer();
    rows.clear();
}

void ZavikModOverlay::listenForOutsideClicks()
{
    if (listening)
        return;
    juce::Desktop::getInstance().addGlobalMouseListener (this);
    listening = true;
}

void ZavikModOverlay::timerCallback()
{
    repaint();
}

//==============================================================================
int ZavikModOverlay::indexIn (const std::vector<ModRoute>& routes, int source, int t) noexcept
{
    // The first match wins. Rows rely on a source appearing once per target, since source and
    // target together are all that identifies a route here.
    for (size_t i = 0; i < routes.size(); ++i)
        if (routes[i].source == source && routes[i].target == t)
            return (int) i;
    return -1;
}

// Heights come in row order, not route order. The caller passes its own copy of the routes, so
// heights and whatever else it reads agree. A row whose route has gone counts as plain.
std::vector<int> ZavikModOverlay::rowHeights (const std::vector<ModRoute>& routes) const
{
    std::vector<int> heights;
    heights.reserve (rows.size());
    for (const auto& row : rows)
    {
        const int i = indexIn (routes, row->source, target);
        heights.push_back (i >= 0 && routes[(size_t) i].via != viaNone ? viaRowHeight : plainRowHeight);
    }
    return heights;
}

int ZavikModOverlay::contentHeight() const
{
    const auto heights = rowHeights (model.copyRoutes());
    return std::accumulate (heights.begin(), heights.end(), 0);
}

// Measured from the overlay's top edge, so row 0 gives 42. A row past the end gives the bottom of
// the last one.
int ZavikModOverlay::rowTop (int row) const
{
    const auto heights = rowHeights (model.copyRoutes());
    int top = firstRowTop;
    for (int i = 0; i < row && i < (int) heights.size(); ++i)
        top += heights[(size_t) i];
    return top;
}

// Destroys every key and slider and makes new ones, so it must not run inside a handler of one of
// them; such handlers call relayout instead. The constructor can call it directly because no row
// exists yet.
void ZavikModOverlay::rebuildRows()
{
    for (auto& row : rows)
        for (juce::Component* c : { (juce::Component*) row->polarityKey.get(), (juce::Component*) row->quantKey.get(),
                                    (juce::Component*) row->scaleKey.get(), (juce::Component*) row->octaveKey.get(),
                                    (juce::Component*) row->viaKey.get(), (juce::Component*) row->removeKey.get(),
                                    (juce::Component*) row->viaAmountSlider.get() })
            removeChildComponent (c);
    rows.clear();

    const auto routes = model.copyRoutes();
    int count = 0;
    for (const auto& route : routes)
    {
        if (route.target != target)
            continue;
        ++count;
        auto row = std::make_unique<Row> (route.source);
        // The handlers below capture the source, not the route's index, because adding or removing
        // another route can shift the indexes while this row stays on screen.
        const int source = route.source;
        makeKey (*this, *row->polarityKey,
                 "BIP: the source moves the knob both ways. UNI: one way only. Switching resets the amount to 50 %");
        makeKey (*this, *row->quantKey,
                 "Q: cut this source's movement into equal steps. Cycles off, 2, 4, 8, 16 and 32. Turning it on switches P off");
        makeKey (*this, *row->scaleKey,
                 "P: snap this source's movement to the notes of a scale, so a sweep walks through those notes. Turning it on switches Q off");
        makeKey (*this, *row->octaveKey,
                 "How many octaves the full movement covers when a scale is chosen. Cycles 1, 2, 3 and 4");
        makeKey (*this, *row->viaKey,
                 "VIA: smooth this source (SMOOTH), let it go slowly (SLOW), or let a second source decide how much gets through. Click again to take the VIA off");
        makeKey (*this, *row->removeKey, "Remove this source from the knob");

        row->polarityKey->onClick = [this, source]
        {
            if (const int i = indexOf (source); i >= 0)
            {
                model.toggleBipolar (i);
                updateRowTexts();
            }
        };
        row->quantKey->onClick = [this, source]
        {
            // The index and the current value come from the same copy, so the next step is worked
            // out from the route that is then written.
            const auto copy = model.copyRoutes();
            if (const int i = indexIn (copy, source, target); i >= 0)
            {
                model.setRouteField (i, ModulationModel::RouteField::quant, (float) nextQuant (copy[(size_t) i].quant));
                updateRowTexts();
            }
        };
        row->scaleKey->onClick = [this, source, key = row->scaleKey.get()]
        {
            const auto copy = model.copyRoutes();
            if (const int i = indexIn (copy, source, target); i >= 0)
                showMenu (makeScaleMenu (copy[(size_t) i].scale), *key, [this, source] (int r) { scaleChosen (source, r); });
        };
        row->octaveKey->onClick = [this, source]
        {
            const auto copy = model.copyRoutes();
            if (const int i = indexIn (copy, source, target); i >= 0)
            {
                model.setRouteField (i, ModulationModel::RouteField::scaleOct, (float) nextOctaves (copy[(size_t) i].scaleOct));
                updateRowTexts();
            }
        };
        row->viaKey->onClick = [this, source, key = row->viaKey.get()]
        {
            const auto copy = model.copyRoutes();
            const int i = indexIn (copy, source, target);
            if (i < 0)
                return;
            // A VIA already set makes the key a plain off switch; the menu opens only when there
            // is none. Both ways end in relayout, since the VIA line changes the row's height.
            if (copy[(size_t) i].via != viaNone)
            {
                model.setRouteVia (i, viaNone, 0.0f);
                relayout();
                return;
            }
            showMenu (makeViaMenu(), *key, [this, source] (int r) { viaChosen (source, r); });
        };
        row->removeKey->onClick = [this, source]
        {
            if (const int i = indexOf (source); i >= 0)
                model.removeRoute (i);
            // Runs even when the route was already gone, so that a stale row disappears too.
            relayout();
        };

        auto& slider = *row->viaAmountSlider;
        slider.setRange (0.0, 1.0, 0.0);
        // Set before onValueChange is attached and without notification, so that building a row
        // does not write back to the model.
        slider.setValue ((double) route.viaAmount, juce::dontSendNotification);
        slider.setTooltip ("How much the VIA does: SMOOTH's time (up to 0.5 s), SLOW's release (up to 4 s), or how much the VIA source decides");
        slider.setColour (juce::Slider::trackColourId, look->gradientColour1.interpolatedWith (look->gradientColour2, 0.5f));
        slider.setColour (juce::Slider::backgroundColourId, juce::Colours::black.withAlpha ((juce::uint8) 128));
        slider.setColour (juce::Slider::thumbColourId, juce::Colours::white);
        slider.onValueChange = [this, source, s = &slider]
        {
            if (const int i = indexOf (source); i >= 0)
            {
                model.setRouteField (i, ModulationModel::RouteField::viaAmount, (float) std::clamp (s->getValue(), 0.0, 1.0));
                repaint();
            }
        };
        // Added hidden; resized shows it only for rows that have a VIA.
        addChildComponent (slider);
        rows.push_back (std::move (row));
    }

    updateRowTexts();
    // Every source can drive a target once.
    addSourceKey.setEnabled (count < numModSources);
    // Called by hand because new children need bounds even when the overlay's own size stays the
    // same, and then JUCE would not call it.
    resized();
}

// Scale 0 means off and shows the key's plain letter, as does an index outside the table. Names
// without a case of their own are cut to five capitals; Mixolydian has one and becomes MIXO
// instead of MIXOL.
juce::String ZavikModOverlay::scaleKeyText (int scale)
{
    if (scale < 1 || scale >= numScales)
        return "P";
    const juce::String name (scaleTable[(size_t) scale].name);
    if (name == "Chromatic")
        return "CHROM";
    if (name == "Mixolydian")
        return "MIXO";
    if (name == "Whole tone")
        return "WHOLE";
    if (name == "Phrygian")
        return "PHRYG";
    return name.substring (0, 5).toUpperCase();
}

// Any value off the cycle, such as 3, goes to 0 just as 32 does, so one more click starts again at
// 2.
int ZavikModOverlay::nextQuant (int quant) noexcept
{
    switch (quant)
    {
        case 0: return 2;
        case 2: return 4;
        case 4: return 8;
        case 8: return 16;
        case 16: return 32;
        default: return 0;
    }
}

// With the maximum of 4 that the tooltip lists, 1 gives 2 and 4 wraps to 1. A negative count can
// leave the sum at 0 or below, which is raised to 1.
int ZavikModOverlay::nextOctaves (int octaves) noexcept
{
    const int next = (octaves % maxScaleOctaves) + 1;
    return next > 0 ? next : 1;
}

// Copies the routes' state onto the existing keys without adding, removing or moving any, so it
// can be called from a key's own handler. It does not touch the VIA slider, whose value is set
// when the row is built.
void ZavikModOverlay::updateRowTexts()
{
    const auto routes = model.copyRoutes();
    for (auto& row : rows)
    {
        const int i = indexIn (routes, row->source, target);
        if (i < 0)
            continue;
        const auto& r = routes[(size_t) i];
        const juce::String polarity = r.bipolar ? "BIP" : "UNI";
        if (row->polarityKey->getButtonText() != polarity)
            row->polarityKey->setButtonText (polarity);
        row->polarityKey->setToggleState (r.bipolar, juce::dontSendNotification);
        row->quantKey->setButtonText (r.quant <= 0 ? juce::String ("Q") : juce::String (r.quant));
        row->quantKey->setToggleState (r.quant > 0, juce::dontSendNotification);
        row->scaleKey->setButtonText (scaleKeyText (r.scale));
        row->scaleKey->setToggleState (r.scale > 0, juce::dontSendNotification);
        row->octaveKey->setButtonText (juce::String (r.scaleOct) + " OCT");
        // The octave count only means something once a scale is chosen.
        row->octaveKey->setEnabled (r.scale > 0);
        row->viaKey->setToggleState (r.via != viaNone, juce::dontSendNotification);
    }
    repaint();
}

void ZavikModOverlay::resized()
{
    const int W = getWidth();
    copyKey.setBounds (14, 7, 58, keyHeight);
    pasteKey.setBounds (copyKey.getRight() + 6, 7, 62, keyHeight);

    const auto routes = model.copyRoutes();
    const auto heights = rowHeights (routes);
    int top = firstRowTop;
    for (size_t n = 0; n < rows.size(); ++n)
    {
        auto& row = *rows[n];
        const int y = top + keyRowOffset;
        row.polarityKey->setBounds (barLeft, y, 44, keyHeight);
        row.quantKey->setBounds (168, y, 36, keyHeight);
        row.scaleKey->setBounds (210, y, 64, keyHeight);
        row.octaveKey->setBounds (280, y, 56, keyHeight);
        row.viaKey->setBounds (W - 90, y, 44, keyHeight);
        row.removeKey->setBounds (W - 40, y, 26, keyHeight);
        row.viaAmountSlider->setBounds (barLeft, top + sliderRowOffset, W - 196, keyHeight);
        // Visibility follows the height just computed, so the slider shows exactly when its row
        // has room for the second line.
        row.viaAmountSlider->setVisible (heights[n] == viaRowHeight);
        top += heights[n];
    }
    const int content = top - firstRowTop;
    // The rows end at 42 + content, so adding 50 leaves a gap of 8 below them. The minimum keeps
    // room for the text shown when there are no rows.
    addSourceKey.setBounds (14, std::max (content, minContentHeight) + 50, W - 28, 26);
}

// Posted because the callers include handlers of the keys that rebuildRows destroys; the rebuild
// waits until they have returned. The safe pointer covers an overlay closed in between.
void ZavikModOverlay::relayout()
{
    juce::MessageManager::callAsync ([safe = SafePointer<ZavikModOverlay> (this)]
    {
        if (safe == nullptr)
            return;
        safe->rebuildRows();
        const int h = safe->wantedHeight();
        int y = safe->getY();
        // The height may have grown, so the overlay moves up to keep 4 pixels free below: in a
        // parent 600 high, a height of 300 turns y 400 into 296. If it cannot fit, the top edge
        // wins and y is 4.
        if (auto* parent = safe->getParentComponent())
            y = y < 4 ? 4 : std::min (y, std::max (parent->getHeight() - h - 4, 4));
        safe->setBounds (safe->getX(), y, safe->getWidth(), h);
        safe->repaint();
    });
}

// Posted because the mouse or key handler that asks for the close is still running on this object.
// Without an onClose handler the overlay stays open.
void ZavikModOverlay::closeLater()
{
    juce::MessageManager::callAsync ([safe = SafePointer<ZavikModOverlay> (this)]
    {
        if (safe == nullptr || ! safe->onClose)
            return;
        // The handler deletes the overlay, and with it this function object: run a copy.
        const auto close = safe->onClose;
        close();
    });
}

void ZavikModOverlay::flashKey (juce::Button& key)
{
    key.setToggleState (true, juce::dontSendNotification);
    // The overlay, and the key with it, can be gone before the 220 ms are over, hence the safe
    // pointer.
    juce::Timer::callAfterDelay (flashMs, [safe = juce::Component::SafePointer<juce::Button> (&key)]
    {
        if (safe != nullptr)
            safe->setToggleState (false, juce::dontSendNotification);
    });
}

void ZavikModOverlay::setMessage (const juce::String& text)
{
    if (message != text)
    {
        message = text;
        repaint();
    }
}

//==============================================================================
void ZavikModOverlay::showMenu (juce::PopupMenu menu, juce::Component& at, std::function<void (int)> handler)
{
    // Counted so that mouseDown ignores presses while a menu is up; a menu item lying outside the
    // overlay would otherwise close it.
    ++menusOpen;
    showMenuAt (std::move (menu), at,
                        [safe = SafePointer<ZavikModOverlay> (this), handler = std::move (handler)] (int result)
                        {
                            // The handlers passed in capture the overlay itself, so they must not
                            // run once it is gone.
                            if (safe == nullptr)
                                return;
                            if (safe->menusOpen > 0)
                                --safe->menusOpen;
                            // The menu took the keyboard focus; Escape must reach the overlay again.
                            if (safe->isShowing())
                                safe->grabKeyboardFocus();
                            if (result > 0)
                                handler (result);
                        });
}

juce::PopupMenu ZavikModOverlay::makeAddSourceMenu() const
{
    const auto routes = model.copyRoutes();
    juce::PopupMenu menu;
    addSourceItems (menu, [&] (int source)
    {
        // The id is the source plus one, since source 0 would otherwise read as a dismissed menu;
        // addSourceChosen takes the one off again. Sources that already drive this target are
        // listed but disabled.
        menu.addItem (source + 1,
                      juce::String (modSourceLabels[(size_t) source]) + "  (" + modSourceHelp[(size_t) source] + ")",
                      indexIn (routes, source, target) < 0, false);
    });
    return menu;
}

juce::PopupMenu ZavikModOverlay::makeScaleMenu (int currentScale)
{
    juce::PopupMenu menu;
    // Ids are the scale index plus one, so choosing scale 0, which switches snapping off, still
    // differs from dismissing the menu.
    for (int s = 0; s < numScales; ++s)
        menu.addItem (s + 1, scaleTable[(size_t) s].name, true, s == currentScale);
    return menu;
}

juce::PopupMenu ZavikModOverlay::makeViaMenu()
{
    juce::PopupMenu menu;
    menu.addItem (viaSmoothItem, "SMOOTH: slew this source (up to 0.5 s)");
    menu.addItem (viaSlowItem, "SLOW: rise at once, let go slowly (up to 4 s)");
    menu.addSeparator();
    addSourceItems (menu, [&menu] (int source)
    {
        menu.addItem (viaSourceItemBase + source, juce::String (modSourceLabels[(size_t) source]) + " decides how much gets through");
    });
    return menu;
}

void ZavikModOverlay::addSourceChosen (int result)
{
    if (result <= 0)
        return;
    // Whatever text the model returns becomes the line at the bottom, and an empty text clears an
    // earlier one.
    setMessage (model.addRoute (result - 1, target));
    relayout();
}

void ZavikModOverlay::scaleChosen (int source, int result)
{
    if (result <= 0)
        return;
    if (const int i = indexOf (source); i >= 0)
    {
        // Takes off the one that makeScaleMenu added and holds the result to the last scale. The
        // field setter takes a float for every kind of field, hence the cast.
        model.setRouteField (i, ModulationModel::RouteField::scale, (float) std::min (result - 1, numScales - 1));
        updateRowTexts();
    }
}

// Each kind starts with its own amount: SMOOTH at 0.25 (0.03 s), SLOW at 0.5 (1.00 s) and a source
// at 1.0 (100 %). The rebuild that relayout posts then loads that amount into the row's slider.
void ZavikModOverlay::viaChosen (int source, int result)
{
    if (result <= 0)
        return;
    const int i = indexOf (source);
    if (i < 0)
        return;
    if (result == viaSmoothItem)
        model.setRouteVia (i, viaSmooth, smoothAmount);
    else if (result == viaSlowItem)
        model.setRouteVia (i, viaSlow, slowAmount);
    else
        model.setRouteVia (i, result - viaSourceItemBase, 1.0f);
    relayout();
}

// Replaces the clipboard even when this knob has no routes. It is then empty, and a paste changes
// nothing but still flashes its key.
void ZavikModOverlay::copyRoutes()
{
    auto& clipboard = modulationClipboard();
    clipboard.clear();
    for (const auto& r : model.copyRoutes())
        if (r.target == target)
            clipboard.push_back (r);
    flashKey (copyKey);
}

void ZavikModOverlay::pasteRoutes()
{
    const auto pasted = modulationClipboard();
    if (! pasted.empty())
    {
        setMessage (model.pasteRoutes (pasted, target));
        relayout();
    }
    flashKey (pasteKey);
}

//==============================================================================
void ZavikModOverlay::mouseDown (const juce::MouseEvent& e)
{
    // A press that belongs to a menu or a modal component must neither close the overlay nor move
    // a depth.
    if (juce::Component::getCurrentlyModalComponent() != nullptr || menusOpen > 0)
        return;
    // The desktop listener delivers presses from other components too, with positions in their own
    // coordinates, so convert before testing the bounds.
    const auto p = e.getEventRelativeTo (this).getPosition();
    if (p.x < 0 || p.y < 0 || p.x >= getWidth() || p.y >= getHeight())
    {
        closeLater();
        return;
    }
    dragRow = -1;
    // Presses on the keys and sliders also arrive through the desktop listener; only one on the
    // overlay's own surface may start a depth drag.
    if (e.eventComponent != this || e.mods.isRightButtonDown())
        return;
    const int W = getWidth();
    // At a width of 452 the bar takes presses from x 110 up to 437. At 124 or less both limits are
    // 110, so no press gets through.
    const int right = W <= 124 ? 110 : W - 14;
    if (p.x < 110 || p.x >= right)
        return;
    for (int i = 0; i < (int) rows.size(); ++i)
    {
        const int top = rowTop (i);
        // The zone is 28 pixels high and reaches past the drawn bar and its round handle, which
        // makes the handle easier to catch. A VIA line below it does not react.
        if (p.y >= top - 2 && p.y < top + 26)
        {
            dragRow = i;
            setDepthFromX (p.x);
            repaint();
            return;
        }
    }
}

void ZavikModOverlay::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() || dragRow < 0 || e.eventComponent != this)
        return;
    setDepthFromX (e.getEventRelativeTo (this).getPosition().x);
}

void ZavikModOverlay::mouseUp (const juce::MouseEvent&)
{
    dragRow = -1;
}

// The inverse of the mapping in paintRow; the two must change together. At a width of 452 the bar
// is 312 long, so 78 pixels along gives d = 0.25: depth 0.25 for a one-way route, -0.5 for a
// bipolar one. Positions past either end hold at the limit, and the minimum length of 1 avoids
// dividing by zero.
void ZavikModOverlay::setDepthFromX (int x)
{
    if (dragRow < 0 || dragRow >= (int) rows.size())
        return;
    const auto copy = model.copyRoutes();
    const int i = indexIn (copy, rows[(size_t) dragRow]->source, target);
    if (i < 0)
        return;
    const float d = std::clamp ((float) (x - barLeft) / (float) std::max (getWidth() - 140, 1), 0.0f, 1.0f);
    model.setRouteDepth (i, copy[(size_t) i].bipolar ? 2.0f * d - 1.0f : d);
    repaint();
}

bool ZavikModOverlay::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        closeLater();
        return true;
    }
    // Other keys, and Escape with Shift, Ctrl or Alt, are left for the parent components to
    // handle.
    return false;
}

//==============================================================================
void ZavikModOverlay::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    drawModulationPanel (g, *look, { 0.0f, 0.0f, (float) W, (float) H }, 12.0f);

    const int titleLeft = pasteKey.getRight() + 12;
    g.setColour (lightText);
    g.setFont (look->mediumFont (13.0f).withExtraKerningFactor (0.14f));
    const juce::String title = target >= 0 && target < numModTargets ? modTargetLabels[(size_t) target] : "";
    g.drawFittedText (title, titleLeft, 0, W - 14 - titleLeft, titleBottom, juce::Justification::centredRight, 1, 0.75f);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 26));
    g.fillRect (14, titleBottom, W - 28, 1);

    // One copy serves the whole paint, so the heights and the rows drawn come from the same state.
    const auto routes = model.copyRoutes();
    const auto heights = rowHeights (routes);
    if (rows.empty())
    {
        g.setColour (dimText);
        g.setFont (look->regularFont (13.0f));
        g.drawText ("Nothing moves this knob yet. Add a source below.", 0, firstRowTop, W, minContentHeight,
                    juce::Justification::centred, true);
    }
    int top = firstRowTop;
    for (size_t n = 0; n < rows.size(); ++n)
    {
        // A row whose route has gone is left blank but keeps its height, so the rows below stay
        // level with their keys until the rebuild.
        if (const int i = indexIn (routes, rows[n]->source, target); i >= 0)
            paintRow (g, routes[(size_t) i], i, (int) n, top);
        top += heights[n];
    }

    if (message.isNotEmpty())
    {
        g.setColour (messageColour);
        g.setFont (look->regularFont (10.5f));
        g.drawText (message, 14, H - 13, W - 28, 12, juce::Justification::centredLeft, true);
    }
}

// Here index is the route's place in the model's list, which the live value needs, while row is
// its place on screen and only decides the striping. T is the row's top edge.
void ZavikModOverlay::paintRow (juce::Graphics& g, const ModRoute& r, int index, int row, int T)
{
    const int W = getWidth();
    const float t = (float) T;
    if (row % 2 == 1)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 9));
        g.fillRoundedRectangle (10.0f, t, (float) (W - 20), (float) plainRowHeight, 6.0f);
    }
    // A muted route is dimmed to 40 % but keeps its full layout and can still be edited.
    const double G = r.muted ? 0.4 : 1.0;
    const auto rowColour = withAlphaScaled (brightenedBy (modSourceColour (*look, r.source), 0.45f), G);

    g.setColour (rowColour);
    g.setFont (look->mediumFont (11.5f).withExtraKerningFactor (0.1f));
    g.drawText (modSourceLabels[(size_t) std::clamp (r.source, 0, numModSources - 1)], 14, T, 104, 24,
                juce::Justification::centredLeft, true);

    g.setColour (lightText.withAlpha ((juce::uint8) nearestEven (255.0 * G * 0.85)));
    g.setFont (look->mediumFont (11.0f));
    g.drawText (modulationDepthText (r), 14, T + 28, 104, 22,
                juce::Justification::centredLeft, true);

    const float L = (float) (W - 140);
    const float left = (float) barLeft;
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 128));
    g.fillRoundedRectangle (left, t + 8.0f, L, 8.0f, 4.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 31));
    g.drawRoundedRectangle (left + 0.5f, t + 8.5f, std::max (L - 1.0f, 0.0f), 7.0f, 4.0f, 1.0f);
    // The fill starts from this point: the left end for a one-way route, the middle for a bipolar
    // one.
    float zero = left;
    if (r.bipolar)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 64));
        g.fillRect (left + L / 2.0f - 0.5f, t + 9.0f, 1.0f, 6.0f);
        zero = left + L / 2.0f;
    }

    // Maps a bipolar depth from -1..1 to 0..1. With a bar 312 long, depth -0.5 puts the handle 78
    // along and the middle at 156, so the fill covers the 78 pixels between them.
    const float u = r.bipolar ? (r.depth + 1.0f) / 2.0f : r.depth;
    const float C = left + std::clamp (u, 0.0f, 1.0f) * L;
    g.setGradientFill (juce::ColourGradient (withAlphaScaled (look->gradientColour1, G * 0.75), left, t + 16.0f,
                                             withAlphaScaled (look->gradientColour2, G * 0.75), left + L, t + 8.0f, false));
    // The handle can lie on either side of the starting point, so the left edge is the smaller of
    // the two and the width their absolute distance.
    g.fillRoundedRectangle (std::min (C, zero), t + 9.0f, std::abs (C - zero), 6.0f, 3.0f);

    g.setColour (rowColour);
    g.fillEllipse (C - 7.0f, t + 5.0f, 14.0f, 14.0f);
    g.setColour (innerDot);
    g.fillEllipse (C - 2.5f, t + 9.5f, 5.0f, 5.0f);

    // The diamond marks where the source puts the knob right now. A value of 0.5 at depth 0.8
    // gives 0.4, drawn 40 % along a one-way bar or, after the same mapping as the depth, 70 %
    // along a bipolar one.
    float v = model.routeSourceValue (r, index) * r.depth;
    if (r.bipolar)
        v = (v + 1.0f) / 2.0f;
    const float P = left + std::clamp (v, 0.0f, 1.0f) * L;
    juce::Path diamond;
    diamond.startNewSubPath (P, t + 4.0f);
    diamond.lineTo (P + 5.0f, t + 12.0f);
    diamond.lineTo (P, t + 20.0f);
    diamond.lineTo (P - 5.0f, t + 12.0f);
    diamond.closeSubPath();
    const double markerAlpha = G * 0.9;
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (markerAlpha <= 0.0 ? 0 : markerAlpha >= 1.0 ? 255
                                                                                                          : nearestEven (markerAlpha * 255.0))));
    g.fillPath (diamond);

    if (r.via == viaNone)
        return;
    const int y = T + plainRowHeight;
    g.setFont (look->mediumFont (10.5f).withExtraKerningFactor (0.1f));
    g.setColour (dimText);
    g.drawText ("VIA", 14, y, 30, 28, juce::Justification::centredLeft, true);
    // SMOOTH and SLOW are not sources and have no source colour, so they take a blend of the
    // panel's two gradient colours.
    g.setColour (isLagVia (r.via) ? brightenedBy (look->gradientColour1.interpolatedWith (look->gradientColour2, 0.5f), 0.4f)
                                  : brightenedBy (modSourceColour (*look, r.via), 0.45f));
    g.drawText (viaName (r.via), 44, y, 74, 28, juce::Justification::centredLeft, true);
    g.setColour (lightText.withAlpha ((juce::uint8) nearestEven (255.0 * 0.85)));
    g.setFont (look->mediumFont (11.0f));
    // Normally a box 58 wide that ends 14 from the right edge; below a width of 86 it shrinks to
    // what lies between the margins.
    const auto amountBox = W - 28 < 58 ? juce::Rectangle<int> (14, y, W - 28, 28) : juce::Rectangle<int> (W - 72, y, 58, 28);
    g.drawText (viaAmountText (r), amountBox, juce::Justification::centredRight, true);
}
} // namespace vt
