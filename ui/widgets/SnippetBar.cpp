/*
 * Shows snippet ids as chips and turns clicks and drags into callbacks; the list itself belongs to
 * the owner, whose answer comes back through setState. `committed` is the order last applied, and
 * `shown` is the order on screen, which a drag rearranges. A press notes the chip and where it was
 * gripped, a drag past the threshold moves it within `shown`, and the release reports the new
 * order or falls back to `committed`.
 */
#include "ui/widgets/SnippetBar.h"

#include "ui/look/ZavikLook.h"
#include "ui/widgets/WidgetDrawing.h"

#include <algorithm>

namespace vt
{
namespace
{
constexpr int firstChipX = 72;
constexpr int chipStep = 29;
constexpr int chipWidth = 26;
constexpr int chipHeight = 22;
constexpr int dragThreshold = 4;
} // namespace

SnippetBar::SnippetBar (ZavikLook& lookToUse) : look (lookToUse)
{
    for (auto* key : { &addKey, &deleteKey, &samePitchKey })
    {
        ZavikLook::setPill (*key, ZavikLook::pillGhost);
        addAndMakeVisible (*key);
    }
    addKey.setTooltip ("Add a snippet: then drag across the waveform to draw it. It takes the next letter and is "
                       "played last. Click again to cancel.");
    deleteKey.setTooltip ("Delete the selected snippet. The others are lettered again from A.");
    samePitchKey.setTooltip ("Retune every snippet to the pitch of the one played first before they are joined, so "
                             "different notes play as one.");
    addKey.onClick = [this]
    {
        // The click asks for the opposite of the state last applied; the key's own look changes
        // when setState confirms it.
        if (onAddToggled)
            onAddToggled (! addModeCopy);
    };
    deleteKey.onClick = [this]
    {
        if (onDelete)
            onDelete();
    };
    samePitchKey.onClick = [this]
    {
        if (onSamePitchToggled)
            onSamePitchToggled (! samePitchKey.getToggleState());
    };
}

SnippetBar::~SnippetBar() = default;

bool SnippetBar::setState (const State& state)
{
    if (state == applied && draggedId < 0)
        return false;
    applied = state;
    committed = state.order;
    // A drag in progress keeps showing where the chip is; its release reports or reverts the order.
    if (draggedId < 0)
        shown = state.order;
    selectedId = state.selectedId;
    addModeCopy = state.addMode;
    // Set without notification, so that applying a state does not fire onClick and send the change
    // back to the owner.
    addKey.setToggleState (state.addMode, juce::dontSendNotification);
    // While add mode is on the key stays enabled even when no further snippet is allowed, since a
    // click on it is what cancels the mode.
    addKey.setEnabled (state.addAllowed || state.addMode);
    deleteKey.setEnabled (state.deleteAllowed);
    samePitchKey.setToggleState (state.samePitch, juce::dontSendNotification);
    samePitchKey.setEnabled (state.severalSnippets);
    resized();
    repaint();
    return true;
}

juce::Rectangle<int> SnippetBar::chipBounds (int index, int height)
{
    // Chip 2 in a bar 36 px high lies at x 72 + 2 * 29 = 130 and y 7. The step is 3 px wider than
    // a chip, so a point between two chips hits neither.
    return { firstChipX + chipStep * index, (height - chipHeight) / 2, chipWidth, chipHeight };
}

int SnippetBar::chipAt (juce::Point<int> p) const
{
    for (size_t i = 0; i < shown.size(); ++i)
        if (chipBounds ((int) i, getHeight()).contains (p))
            return shown[i];
    return -1;
}

int SnippetBar::dragLeft (int mouseX, int grab, int count)
{
    const int x = mouseX - grab;
    // Holds the chip between the first slot and the last: with three chips its left edge stays
    // within 72 to 130.
    return x > firstChipX - 1 ? std::min (x, firstChipX + chipStep * (count - 1)) : firstChipX;
}

int SnippetBar::targetSlot (int left, int count)
{
    int best = 0;
    // The slot whose left edge is nearest wins: at 87, slot 0 is 15 px away and slot 1 is 14, so
    // the chip lands in slot 1.
    for (int i = 1; i < count; ++i)
        if (std::abs (firstChipX + chipStep * i - left) < std::abs (firstChipX + chipStep * best - left))
            best = i;
    return best;
}

void SnippetBar::resized()
{
    const int y = (getHeight() - 22) / 2;
    addKey.setBounds (4, y, 26, 22);
    deleteKey.setBounds (33, y, 26, 22);
    samePitchKey.setBounds (getWidth() - 96, y, 92, 22);
}

void SnippetBar::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (chipAt (e.getPosition()) >= 0 ? juce::MouseCursor::PointingHandCursor
                                                  : juce::MouseCursor::NormalCursor);
}

void SnippetBar::mouseDown (const juce::MouseEvent& e)
{
    pressedId = chipAt (e.getPosition());
    if (pressedId < 0)
        return;
    const auto it = std::find (shown.begin(), shown.end(), pressedId);
    const int index = it == shown.end() ? 0 : (int) (it - shown.begin());
    // Where on the chip the pointer took hold; subtracted again in dragLeft, so the chip does not
    // jump to the pointer when the drag begins.
    grabOffset = e.x - (firstChipX + chipStep * index);
    if (onSelect)
        onSelect (pressedId);
}

void SnippetBar::mouseDrag (const juce::MouseEvent& e)
{
    if (pressedId < 0 || shown.size() < 2)
        return;
    // Tested only until the drag has begun, so bringing the chip back near its start does not
    // interrupt it.
    if (draggedId < 0 && e.getDistanceFromDragStart() < dragThreshold)
        return;
    draggedId = pressedId;
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    const int n = (int) shown.size();
    dragX = dragLeft (e.x, grabOffset, n);
    const int slot = targetSlot (dragX, n);
    // Taken out first, then inserted at its slot among the others: dragging 0 to slot 2 in 0, 1, 2
    // leaves 1, 2 and then gives 1, 2, 0.
    shown.erase (std::remove (shown.begin(), shown.end(), draggedId), shown.end());
    shown.insert (shown.begin() + std::min (slot, (int) shown.size()), draggedId);
    repaint();
}

void SnippetBar::mouseUp (const juce::MouseEvent&)
{
    // Decided before the ids are cleared, and they are cleared before onReorder runs, so a
    // setState made from that callback finds no drag in progress and takes over the order shown.
    const bool changed = draggedId >= 0 && shown != committed;
    pressedId = draggedId = -1;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    if (changed && onReorder)
        onReorder (shown);
    else
        shown = committed;
    repaint();
}

void SnippetBar::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (juce::Colour (0xcc0a0814));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 10.0f);
    g.setColour (juce::Colour (0xff2a2340));
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f), 10.0f, 1.0f);

    g.setColour (juce::Colour (0xff3a3150));
    g.fillRect (65.0f, 7.0f, 1.0f, h - 14.0f);
    g.fillRect ((float) samePitchKey.getX() - 7.0f, 7.0f, 1.0f, h - 14.0f);

    // The dragged chip's slot stays empty, and the chip itself is drawn last so that it lies over
    // its neighbours.
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i] != draggedId)
            drawChip (g, chipBounds ((int) i, getHeight()), shown[i], false);
    if (draggedId >= 0)
        drawChip (g, chipBounds (0, getHeight()).withX (dragX), draggedId, true);
}

void SnippetBar::drawChip (juce::Graphics& g, juce::Rectangle<int> r, int id, bool lifted) const
{
    // One pixel smaller and shifted by half a pixel, so that the 1 px outline runs along pixel
    // centres inside r and stays sharp.
    const auto body = r.toFloat().withTrimmedRight (std::min (1.0f, (float) r.getWidth()))
                          .withTrimmedBottom (std::min (1.0f, (float) r.getHeight()))
                          .translated (0.5f, 0.5f);
    const bool selected = id == selectedId;
    if (selected)
    {
        g.setGradientFill (look.gradientFill (body));
        g.fillRoundedRectangle (body, 7.0f);
    }
    else
    {
        g.setColour (juce::Colour (0xff140e24));
        g.fillRoundedRectangle (body, 7.0f);
        g.setColour (juce::Colour (0xff3a3150));
        g.drawRoundedRectangle (body, 7.0f, 1.0f);
    }
    if (lifted)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xb2));
        g.drawRoundedRectangle (body, 7.0f, 1.2f);
    }
    g.setColour (selected ? juce::Colours::white : juce::Colour (0xffe9e2ff));
    drawing::drawBoldText (g, look.mediumFont (12.5f), letterFor (id), r.toFloat(), juce::Justification::centred);
}
} // namespace vt
