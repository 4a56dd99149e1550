/*
 * Shows the saved presets in a box over a dimmed background, or in its place a form for saving the
 * current sound; saveMode picks between the two. A scan fills allPresets, and rebuildList derives
 * from it the shown rows, the selection, the chip counts and the layout, so changes to the filter
 * or the files end up there. selectedRow is an index into shownPresets or -1, and has to be found
 * again when that list is replaced. Loading, saving and closing are left to the owner's callbacks,
 * each tested before it is called. Delayed previews carry a copy of actionSerial and are dropped
 * once it has moved on.
 */
#include "panels/ZavikPresetBrowser.h"
#include "panels/LightPanelColours.h"
#include "platform/OkCancelOptions.h"

#include <cmath>

namespace vt
{
namespace
{
using lightPanel::ink;
using lightPanel::muted;
using lightPanel::titleColour;
using lightPanel::rule;
const juce::Colour errorColour { 0xffd47426 };
const juce::Colour starFill { 0xffffc23a };
const juce::Colour starEdge { 0xffb7811a };

constexpr int deleteColumn = 38; // from either edge of the list: the star on the left, the cross on the right
constexpr int chipsRight = 480;
constexpr int chipHeight = 28;

const juce::Rectangle<int> nameFieldArea { 510, 104, 620, 34 };
const juce::Rectangle<int> authorFieldArea { 510, 178, 620, 34 };
const juce::Rectangle<int> descriptionFieldArea { 510, 252, 620, 432 };

juce::Font headingFont (const DesignSystem& look)
{
    return look.mediumFont (12.0f).withExtraKerningFactor (0.14f);
}

juce::Font chipTagFont (const DesignSystem& look)
{
    return look.mediumFont (11.5f).withExtraKerningFactor (0.08f);
}

// The index of the first vocabulary group that holds the tag, ignoring case. A tag outside the
// vocabulary counts as group 0, so the caller always has a group to colour it by.
int firstGroupOf (const juce::String& tag)
{
    const auto& groups = tagVocabulary();
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].tags.contains (tag, true))
            return (int) i;
    return 0;
}

bool plainKey (const juce::KeyPress& key)
{
    return ! key.getModifiers().isAnyModifierKeyDown();
}

juce::String quoted (const juce::String& name)
{
    return "\"" + name + "\"";
}
} // namespace

float perceivedBrightness (juce::Colour c)
{
    const auto r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
    // A weighted root mean square in which green counts most. The weights add up to 1, so black
    // gives 0 and white gives 1.
    return std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
}

juce::Colour tagGroupColour (const DesignSystem& look, int group)
{
    auto c = group == 0 ? look.gradientColour1 : look.gradientColour2;
    constexpr float darker = 0.86956525f; // 1 / 1.15
    // Darkens until the colour reads on the light box. White goes 255, 221, 192, 166, 144 and
    // stops there, since 144 / 255 is 0.56 while 166 / 255 is still 0.65. The limit of 12 rounds
    // bounds the loop whatever colour the look supplies.
    for (int i = 0; i < 12 && perceivedBrightness (c) > 0.62f; ++i)
        c = juce::Colour ((juce::uint8) ((float) c.getRed() * darker), (juce::uint8) ((float) c.getGreen() * darker),
                          (juce::uint8) ((float) c.getBlue() * darker), c.getAlpha());
    return c;
}

//==================================================================================================
ZavikPresetBrowser::RowGeometry ZavikPresetBrowser::rowGeometry (int w)
{
    // Shares a row out from the outside in, with 12 pixels kept free at both ends and each part
    // clamped to what remains. A width of 604 gives a star column from 12 to 34, a name from 42 to
    // 560 and a cross column from 570 to 592. paintRows draws by these numbers, while rowActionAt
    // uses the fixed edge columns, so a change here must keep the star and the cross inside those
    // columns.
    RowGeometry r;
    r.rowWidth = std::max (w - 8, 0);
    const int inner = std::max (w - 24, 0);
    r.starColumn = std::min (inner, 22);
    const int gap = std::min (inner - r.starColumn, 8);
    r.nameX = r.starColumn + gap + 12;
    const int rest = inner - r.starColumn - gap;
    r.crossColumn = std::min (rest, 22);
    r.crossX = 12 + inner - r.crossColumn;
    r.nameWidth = rest - r.crossColumn - std::min (rest - r.crossColumn, 10);
    return r;
}

ZavikPresetBrowser::RowLook ZavikPresetBrowser::rowLook (bool current, bool selected, bool hovered, bool factory)
{
    RowLook l;
    // The loaded preset's plate wins over the hover plate, and it needs no outline when it is also
    // the selected row. The cross depends on the current or hovered state, not on selection, so a
    // row reached by the arrow keys shows an outline without a cross.
    if (current)
        l.plate = Plate::gradient;
    else if (hovered)
        l.plate = Plate::hoverFill;
    l.outlined = selected && ! current;
    l.crossShown = (current || hovered) && ! factory;
    l.whiteTexts = current;
    return l;
}

ZavikPresetBrowser::RowAction ZavikPresetBrowser::rowActionAt (int x, int w, bool factory)
{
    if (x < deleteColumn)
        return RowAction::toggleFavourite;
    // At a width of 604, x from 0 to 37 is the star, 38 to 566 selects and 567 onwards asks to
    // delete. A factory preset has no cross, so its right edge selects like the middle.
    if (x <= w - deleteColumn || factory)
        return RowAction::select;
    return RowAction::askDelete;
}

juce::String ZavikPresetBrowser::sortCaption (int sortMode)
{
    static const char* const captions[] = { "A TO Z", "Z TO A", "NEWEST", "OLDEST" };
    // The index is clamped, so an out of range mode gets the nearest caption. The captions stand
    // in the order of the sort mode numbers, and a mode added to PresetFilter needs its caption
    // added here too.
    return captions[juce::jlimit (0, PresetFilter::numSortModes - 1, sortMode)];
}

juce::String ZavikPresetBrowser::deleteQuestion (const juce::String& name)
{
    return "Delete the preset " + quoted (name) + "? Its file goes to the Bin.";
}

juce::String ZavikPresetBrowser::deleteForGoodQuestion (const juce::String& name)
{
    return "The preset " + quoted (name) + " could not be moved to the Bin. Delete its file for good? "
           "It cannot be brought back.";
}

juce::String ZavikPresetBrowser::replaceQuestion (const juce::String& name)
{
    return "There is already a preset called " + quoted (name) + ". Replace it with this sound?";
}

juce::String ZavikPresetBrowser::savedText (const juce::String& name)
{
    return "Saved as the preset " + quoted (name) + ".";
}

//==================================================================================================
ZavikPresetBrowser::ZavikPresetBrowser (ZavikLook& l) : look (l)
{
    setWantsKeyboardFocus (true);
    setInterceptsMouseClicks (true, true);

    styleField (searchField);
    searchField.setTextToShowWhenEmpty ("Search names, descriptions, tags", muted);
    // Starting a running timer again restarts its wait, so fast typing causes one rebuild after
    // the last keystroke instead of one per letter.
    searchField.onTextChange = [this] { startTimer (searchDelayMs); };
    addAndMakeVisible (searchField);

    struct Key
    {
        juce::TextButton& key;
        const char* tip;
        std::function<void()> click;
    };
    // Each lambda is copied into its button's onClick below, so this local table may go when the
    // constructor ends; the lambdas hold just the this pointer.
    const Key keys[] = {
        { sortKey, "The order of the list: A to Z, Z to A, newest or oldest. Click for the next.",
          [this] {
              PresetFilter::shared().stepSortMode();
              rebuildList (true);
          } },
        { saveKey, "Save the sound playing as a preset",
          [this] {
              if (! canSave || canSave())
              {
                  if (onOpenSave)
                      onOpenSave();
                  return;
              }
              showMessage (noSoundText, true);
          } },
        { closeKey, "", [this] { close(); } },
        { favouritesKey, "Show only your favourite presets (click a preset's star to make it one)",
          [this] {
              PresetFilter::shared().toggleFavouritesOnly();
              rebuildList (true);
          } },
        { clearKey, "Let go of every tag and FAVOURITES",
          [this] {
              // The key is shown in both modes but acts on a different list in each: clearing the
              // tags of a preset being saved leaves the browsing filter as it was.
              if (saveMode)
                  saveTags.clear();
              else
                  PresetFilter::shared().clear();
              rebuildList (true);
          } },
        { savePresetKey, "", [this] { trySave(); } },
        { cancelKey, "", [this] { close(); } },
    };
    for (const auto& k : keys)
    {
        ZavikLook::setPill (k.key, ZavikLook::pillLight);
        // A key that took the focus on a click would draw the arrow keys away from the list.
        k.key.setWantsKeyboardFocus (false);
        k.key.setTooltip (k.tip);
        k.key.onClick = k.click;
        addAndMakeVisible (k.key);
    }

    const auto& groups = tagVocabulary();
    for (size_t g = 0; g < groups.size(); ++g)
        for (const auto& tag : groups[g].tags)
        {
            // Chips are created in vocabulary order, group by group. layoutChips walks the
            // vocabulary the same way and pairs chips with tags by position alone, so both loops
            // must keep the same order.
            auto chip = std::make_unique<TagChip> (*this, tag, (int) g);
            // The raw pointer is sound because the chip owns the lambda that holds it.
            chip->onClick = [this, c = chip.get()] { chipClicked (*c); };
            addAndMakeVisible (*chip);
            tagChips.push_back (std::move (chip));
        }

    // The false tells the viewport that it does not own the list body, which is a member here and
    // would otherwise be deleted twice.
    viewport.setViewedComponent (&listBody, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (8);
    viewport.setWantsKeyboardFocus (false);
    viewport.getVerticalScrollBar().setWantsKeyboardFocus (false);
    addAndMakeVisible (viewport);

    for (auto* field : { &nameField, &authorField, &descriptionField })
    {
        styleField (*field);
        // Added hidden; updateSaveMode shows them when the form opens.
        addChildComponent (*field);
    }
    nameField.setTextToShowWhenEmpty ("Preset name", muted);
    authorField.setTextToShowWhenEmpty ("Author", muted);
    descriptionField.setTextToShowWhenEmpty ("Description: what it is and how to play it", muted);
    descriptionField.setMultiLine (true, true);
    descriptionField.setReturnKeyStartsNewLine (true);
    nameField.onReturnKey = [this] { trySave(); };

    // The scan must come first, because updateSaveMode rebuilds the rows from allPresets.
    rescan();
    updateSaveMode();
}

ZavikPresetBrowser::~ZavikPresetBrowser()
{
    // Stops a pending search rebuild before the members it would use are destroyed. Delayed
    // previews and dialogs need no such step, as they reach the browser through a SafePointer.
    stopTimer();
}

void ZavikPresetBrowser::styleField (juce::TextEditor& f)
{
    f.setFont (look.regularFont (14.0f));
    // setFont affects text entered from now on, so text already in the field needs this second
    // call.
    f.applyFontToAllText (look.regularFont (14.0f));
    const auto mid = look.gradientColourAt (0.5f);
    f.setColour (juce::TextEditor::backgroundColourId, juce::Colours::white);
    f.setColour (juce::TextEditor::textColourId, ink);
    f.setColour (juce::TextEditor::outlineColourId, rule);
    f.setColour (juce::TextEditor::focusedOutlineColourId, mid);
    f.setColour (juce::TextEditor::highlightColourId, mid.withAlpha ((juce::uint8) 0x4c));
    f.setColour (juce::TextEditor::highlightedTextColourId, ink);
    f.setColour (juce::CaretComponent::caretColourId, ink);
    f.setIndents (10, 8);
}

//==================================================================================================
void ZavikPresetBrowser::rescan()
{
    allPresets = scanPresets();
    // The message is kept, so a rescan after saving does not wipe the text that reports it.
    rebuildList (false);
}

int ZavikPresetBrowser::rowOfFile (const juce::File& file) const
{
    // An empty file means no preset, and must not match an entry by accident.
    if (file == juce::File())
        return -1;
    for (size_t i = 0; i < shownPresets.size(); ++i)
        if (shownPresets[i].file == file)
            return (int) i;
    return -1;
}

void ZavikPresetBrowser::rebuildList (bool clearMessage)
{
    if (clearMessage)
        messageText.clear();

    // Taken as a copy before shownPresets is replaced, because selectedRow still indexes the old
    // list. With nothing selected, the preset now loaded is looked for instead.
    const auto kept = selectedRow >= 0 ? shownPresets[(size_t) selectedRow].file
                                       : (currentPresetFile ? currentPresetFile() : juce::File());
    shownPresets = filterAndSortPresets (allPresets, searchField.getText());
    // Becomes -1 when the filter hides the preset, or when its file has gone.
    selectedRow = rowOfFile (kept);

    const auto& filter = PresetFilter::shared();
    for (auto& chip : tagChips)
    {
        // Counted over allPresets, not over the shown rows, so a chip's number does not change as
        // the search or the other chips narrow the list.
        chip->count = (int) std::count_if (allPresets.begin(), allPresets.end(),
                                           [&] (const PresetInfo& p) { return p.tags.contains (chip->tag, true); });
        // A chip shows the tags of the preset being saved in the form and the filter's tags in the
        // list. Sending no notification keeps this refresh from setting off the button's handlers.
        chip->setToggleState ((saveMode ? saveTags : filter.tags).contains (chip->tag, true), juce::dontSendNotification);
    }
    favouritesKey.setToggleState (filter.favouritesOnly, juce::dontSendNotification);

    const auto caption = sortCaption (filter.sortMode);
    if (sortKey.getButtonText() != caption)
    {
        sortKey.setButtonText (caption);
        sortKey.repaint();
    }
    if (saveKey.isVisible())
        saveKey.setEnabled (! canSave || canSave());

    // Needed although the browser's own size is unchanged: the list body's height follows the
    // number of rows and the chip widths follow the counts. Scrolling comes after it, since it
    // relies on the new height.
    resized();
    scrollToSelection();
    repaint();
}

void ZavikPresetBrowser::updateSaveMode()
{
    for (auto* c : std::initializer_list<juce::Component*> { &searchField, &sortKey, &saveKey, &favouritesKey, &viewport })
        c->setVisible (! saveMode);
    for (auto* c : std::initializer_list<juce::Component*> { &nameField, &authorField, &descriptionField, &savePresetKey, &cancelKey })
        c->setVisible (saveMode);
    // Runs after the visibility is set, because rebuildList updates the save key's enabled state
    // only while that key is visible, and picks the chips' states by saveMode.
    rebuildList (false);
}

void ZavikPresetBrowser::setSaveFields (const juce::String& name, const juce::String& author,
                                        const juce::String& description, const juce::StringArray& tags)
{
    // The placeholder name is replaced by an empty field, so the user has to type a real name
    // before trySave accepts it. The false keeps setText from reporting a change.
    nameField.setText (name == "Untitled" ? juce::String() : name, false);
    authorField.setText (author.isEmpty() ? juce::String (defaultAuthor) : author, false);
    descriptionField.setText (description, false);
    // Tags from outside the vocabulary have no chip to switch them off with, so they are dropped
    // on the way in.
    saveTags = filterKnownTags (tags);
    saveMode = true;
    messageText.clear();
    updateSaveMode();
    // JUCE gives the focus only to a component that is showing, so the request is put off for a
    // moment. The SafePointer turns null if the field is destroyed in the meantime.
    juce::Timer::callAfterDelay (focusDelayMs, [field = juce::Component::SafePointer<juce::TextEditor> (&nameField)] {
        if (field != nullptr)
            field->grabKeyboardFocus();
    });
}

void ZavikPresetBrowser::loadEntry (const juce::File& file)
{
    // Makes any preview still waiting out of date, so it cannot load over this preset later.
    ++actionSerial;
    if (onLoad)
        onLoad (file);
    // The gradient plate marks the preset that is loaded, so the rows are painted again after the
    // callback.
    listBody.repaint();
}

void ZavikPresetBrowser::close()
{
    // Cancels both kinds of delayed work, the search rebuild through the timer and the preview
    // through the serial. onClose comes last, and the callers in this class return straight after
    // close(), so the browser's members are left alone once the owner has reacted.
    stopTimer();
    ++actionSerial;
    if (onClose)
        onClose();
}

const PresetInfo* ZavikPresetBrowser::selectedEntry() const
{
    // The pointer refers into shownPresets and is good only until the next rebuildList.
    return selectedRow >= 0 ? &shownPresets[(size_t) selectedRow] : nullptr;
}

void ZavikPresetBrowser::scrollToSelection()
{
    if (selectedRow < 0)
        return;
    const int top = rowHeight * selectedRow;
    // Scrolls as little as possible: a row above the view is brought to its top edge, one below it
    // to its bottom edge, and one fully in view does not move the list.
    const auto view = viewport.getViewPosition();
    const int viewHeight = viewport.getViewHeight();
    if (top < view.y)
        viewport.setViewPosition (0, top);
    else if (view.y + viewHeight < top + rowHeight)
        viewport.setViewPosition (0, top + rowHeight - viewHeight);
}

void ZavikPresetBrowser::showMessage (const juce::String& text, bool isError)
{
    messageText = text;
    messageIsError = isError;
    repaint();
}

void ZavikPresetBrowser::timerCallback()
{
    // JUCE timers repeat until stopped; this one is meant to fire once per pause in typing.
    stopTimer();
    rebuildList (true);
}

void ZavikPresetBrowser::chipClicked (const TagChip& chip)
{
    // A reference, so the edits below land directly in the form's tags or in the shared filter.
    auto& list = saveMode ? saveTags : PresetFilter::shared().tags;
    if (! list.contains (chip.tag, true))
        list.add (chip.tag);
    else
        for (int i = list.size(); --i >= 0;)
            if (list[i].equalsIgnoreCase (chip.tag))
                list.remove (i);
    if (saveMode)
        saveTags = filterKnownTags (saveTags);
    rebuildList (false);
}

bool ZavikPresetBrowser::isCurrent (const PresetInfo& entry) const
{
    return currentPresetFile && entry.file == currentPresetFile();
}

juce::String ZavikPresetBrowser::countText() const
{
    return juce::String ((int) shownPresets.size()) + " of " + juce::String ((int) allPresets.size());
}

//==================================================================================================
// Mouse and keys

void ZavikPresetBrowser::mouseDown (const juce::MouseEvent& e)
{
    // The component covers more than the box, so the position is first moved into box coordinates.
    // A press on the dimmed area around the box closes the browser.
    if (juce::Rectangle<int> (boxWidth, boxHeight).contains (e.getPosition() - boxOrigin()))
        grabKeyboardFocus();
    else
        close();
}

bool ZavikPresetBrowser::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Tested before the save mode check, so Escape leaves the form as well as the list.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        close();
        return true;
    }
    // In the form the arrow and Return keys belong to the text fields. Returning false lets JUCE
    // offer the key to other components.
    if (saveMode || ! plainKey (key))
        return false;

    const bool up = key.getKeyCode() == juce::KeyPress::upKey;
    if (up || key.getKeyCode() == juce::KeyPress::downKey)
    {
        // The key counts as handled even with no rows, so it does not travel on to something
        // behind the browser.
        if (shownPresets.empty())
            return true;
        const int last = (int) shownPresets.size() - 1;
        // With nothing selected, either arrow picks the first row. Up on row 0 stays there and
        // down stops at the last row; the selection does not wrap.
        if (selectedRow < 0 || (up && selectedRow == 0))
            selectedRow = 0;
        else
            selectedRow = std::min (selectedRow + (up ? -1 : 1), last);
        scrollToSelection();
        schedulePreview();
        repaint();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        if (selectedRow >= 0)
        {
            // A copy, because the owner's onLoad runs before the last use and could cause the list
            // to be rebuilt. Loading at once also cancels a preview of the same row that is still
            // waiting.
            const auto file = shownPresets[(size_t) selectedRow].file;
            loadEntry (file);
            close();
        }
        return true;
    }
    return false;
}

void ZavikPresetBrowser::handleRowClick (const juce::MouseEvent& e, bool isDouble)
{
    const int row = e.y / rowHeight;
    // The sign needs its own test: integer division cuts towards zero, so a y just above the list
    // would give row 0. The body can be taller than its rows, hence the upper limit.
    if (e.y < 0 || row >= (int) shownPresets.size())
        return;
    // Copied, since the favourite branch rescans and replaces the vector, and the callbacks may do
    // so too.
    const auto entry = shownPresets[(size_t) row];
    // The framework delivers a double click as a press, a second press counting two clicks, then the double
    // click: only the first press acts on the star and the cross.
    const bool firstPress = ! isDouble && e.getNumberOfClicks() <= 1;

    switch (rowActionAt (e.x, listBody.getWidth(), entry.factory))
    {
        case RowAction::select:
            selectedRow = row;
            grabKeyboardFocus();
            if (isDouble)
            {
                // The two presses before the double click each scheduled a preview; the new serial
                // drops them, so the preset is loaded once here and not again after closing.
                ++actionSerial;
                if (onLoad)
                    onLoad (entry.file);
                listBody.repaint();
                close();
                return;
            }
            schedulePreview();
            repaint();
            break;
        case RowAction::askDelete:
            if (firstPress)
                confirmDelete (entry);
            break;
        case RowAction::toggleFavourite:
            // Without the first press test a double click on the star would switch the favourite
            // on and straight off again. The rescan follows only if the change was stored, and
            // brings the new state into both lists.
            if (firstPress && setPresetFavourite (entry.file, ! entry.favourite))
                rescan();
            break;
    }
}

void ZavikPresetBrowser::schedulePreview()
{
    if (selectedRow < 0)
        return;
    messageText.clear();
    // Each request takes a new number and later compares it with the newest. Three quick arrow
    // presses might take 5, 6 and 7; when the calls for 5 and 6 come due the serial is already 7,
    // so just the last row is loaded. The file is captured by value, which keeps the request
    // independent of later list changes.
    const int serial = ++actionSerial;
    juce::Timer::callAfterDelay (previewDelayMs, [self = juce::Component::SafePointer<ZavikPresetBrowser> (this), serial,
                                                  file = shownPresets[(size_t) selectedRow].file] {
        if (self != nullptr && self->actionSerial == serial)
            self->loadEntry (file);
    });
}

void ZavikPresetBrowser::confirmDelete (const PresetInfo& entry)
{
    // Returns at once and the answer arrives later, when entry may no longer exist. The lambda
    // therefore keeps its own copies of the file and name, and checks that the browser is still
    // there.
    juce::AlertWindow::showAsync (
        makeOkCancelOptions (juce::MessageBoxIconType::NoIcon, "DELETE PRESET", deleteQuestion (entry.name), "DELETE",
                             "CANCEL", this),
        [self = juce::Component::SafePointer<ZavikPresetBrowser> (this), file = entry.file, name = entry.name] (int result) {
            if (result == 1 && self != nullptr)
                self->deleteFile (file, name);
        });
}

// Said "to the Bin", so it never deletes for good without asking again.
void ZavikPresetBrowser::deleteFile (const juce::File& file, const juce::String& name)
{
    // A file that is already gone counts as deleted, and the rescan simply removes its row. If
    // moving it to the Bin fails, the code goes on to the second question.
    if (! file.exists() || moveToTrash (file))
    {
        rescan();
        return;
    }
    juce::AlertWindow::showAsync (
        makeOkCancelOptions (juce::MessageBoxIconType::NoIcon, "DELETE FOR GOOD", deleteForGoodQuestion (name),
                             "DELETE FOR GOOD", "CANCEL", this),
        [self = juce::Component::SafePointer<ZavikPresetBrowser> (this), file] (int result) {
            if (result != 1 || self == nullptr)
                return;
            file.deleteFile();
            // The list is read from disk again, so it shows what is really there after the
            // attempt.
            self->rescan();
        });
}

//==================================================================================================
// The save form

void ZavikPresetBrowser::trySave()
{
    // The trimmed name is used for the empty test, the file lookup and the save, so a name of
    // blanks alone is refused and the form stays open.
    const auto name = trimPresetName (nameField.getText());
    if (name.isEmpty())
    {
        showMessage (emptyNameText, true);
        nameField.grabKeyboardFocus();
        return;
    }

    // Only another existing file is worth a question: re-saving the current preset replaces its own file.
    const auto file = presetFileForName (name);
    if (! file.existsAsFile() || (currentPresetFile && file == currentPresetFile()))
    {
        saveNow (name);
        return;
    }
    juce::AlertWindow::showAsync (
        makeOkCancelOptions (juce::MessageBoxIconType::NoIcon, "REPLACE PRESET", replaceQuestion (name), "REPLACE",
                             "CANCEL", this),
        [self = juce::Component::SafePointer<ZavikPresetBrowser> (this), name] (int result) {
            if (result == 1 && self != nullptr)
                self->saveNow (name);
        });
}

void ZavikPresetBrowser::saveNow (const juce::String& name)
{
    // The callback answers with an error text, and an empty string means success. Without a
    // callback the fixed text takes the error path, so the form never claims a save that did not
    // happen.
    const auto result = onSave ? onSave (name, authorField.getText(), descriptionField.getText(), saveTags)
                               : juce::String ("Not saved.");
    if (result.isNotEmpty())
    {
        // saveMode is untouched here, so what the user typed stays in the form for another try.
        showMessage (result, true);
        return;
    }
    if (onClose)
    {
        close();
        return;
    }

    // With no owner to close it, the browser goes back to its list. The mode changes before the
    // rescan so that the chips show the filter again, and the message survives because neither
    // rebuild that follows clears it.
    saveMode = false;
    messageText = savedText (name);
    messageIsError = false;
    rescan();
    // Looked up after the rescan, since the new file has no row before that. It stays -1 if the
    // active filter or search hides the saved preset.
    selectedRow = rowOfFile (presetFileForName (name));
    scrollToSelection();
    updateSaveMode();
}

//==================================================================================================
// Layout

void ZavikPresetBrowser::placeChild (juce::Component& c, int x, int y, int w, int h)
{
    // Positions are given relative to the box's top left corner; adding the origin here keeps the
    // layout tables independent of where the box stands.
    c.setBounds (juce::Rectangle<int> (x, y, w, h) + boxOrigin());
}

void ZavikPresetBrowser::resized()
{
    placeChild (searchField, 510, 26, 280, 32);
    placeChild (sortKey, 800, 26, 110, 32);
    placeChild (saveKey, 920, 26, 100, 32);
    placeChild (closeKey, 1030, 26, 100, 32);
    placeChild (favouritesKey, 30, 82, 150, 30);
    placeChild (clearKey, 380, 82, 100, 30);
    // Lies inside the white plate that paint draws at 510, 82 with a size of 620 by 650, leaving a
    // margin for its border and round corners.
    placeChild (viewport, 514, 88, 612, 638);
    placeChild (nameField, nameFieldArea.getX(), nameFieldArea.getY(), nameFieldArea.getWidth(), nameFieldArea.getHeight());
    placeChild (authorField, authorFieldArea.getX(), authorFieldArea.getY(), authorFieldArea.getWidth(), authorFieldArea.getHeight());
    placeChild (descriptionField, descriptionFieldArea.getX(), descriptionFieldArea.getY(), descriptionFieldArea.getWidth(),
                descriptionFieldArea.getHeight());
    placeChild (savePresetKey, 510, 696, 180, 36);
    placeChild (cancelKey, 702, 696, 140, 36);
    // The same spot as the favourites key, which is hidden in the form, and it ends 10 pixels
    // before the clear key, which is not.
    tagHintArea = { 30, 82, 340, 30 };

    // Twice: the scroll bar that the first size shows or hides changes the width the list can have.
    for (int pass = 0; pass < 2; ++pass)
        listBody.setSize (std::max (viewport.getMaximumVisibleWidth(), 10),
                          std::max (rowHeight * (int) shownPresets.size(), viewport.getMaximumVisibleHeight()));
    listBody.repaint();
    layoutChips();
}

void ZavikPresetBrowser::layoutChips()
{
    groupHeadings.clear();
    const auto tagFont = chipTagFont (look);
    const auto countFont = look.regularFont (11.0f);
    // The budget is the height left below y. It shrinks the headings and the gaps once it runs
    // out, but not the chips, which keep their full height.
    int y = 112, budget = 620;
    size_t chipIndex = 0;
    for (const auto& group : tagVocabulary())
    {
        const int a = std::min (budget, 22);
        budget -= a;
        const int b = std::min (budget, 18);
        budget -= b;
        // The first heading lands at y 134 with height 18, and its chips start at 160. paint
        // colours the headings by their index, so one is added per group, in order.
        groupHeadings.emplace_back (juce::Rectangle<int> (30, y + a, 450, b), group.title);
        const int gap = std::min (budget, 8);
        budget -= gap;
        const int firstRow = y + a + b + gap;

        int x = 30, r = firstRow;
        for (int i = 0; i < group.tags.size() && chipIndex < tagChips.size(); ++i, ++chipIndex)
        {
            auto& chip = *tagChips[chipIndex];
            // Counts below 100 take the room of 99, so the chips stay put while counts change.
            const float w1 = tagFont.getStringWidthFloat (chip.tag);
            const float w2 = countFont.getStringWidthFloat (juce::String (std::max (chip.count, 99)));
            // The 30 is made of the 11 pixels paintButton leaves at each end and 8 between the tag
            // and its count. Changing one of the two places means changing the other.
            const int width = (int) std::ceil (w1 + w2 + 30.0f);
            if (x + width > chipsRight)
            {
                x = 30;
                // A chip's 28 pixels plus a gap of 8.
                r += 36;
            }
            placeChild (chip, x, r, width, chipHeight);
            x += width + 8;
        }
        y = r + chipHeight;
        // If the first group fills two rows, r is 196 and y becomes 224, so 64 is taken from the
        // remaining 572 and leaves 508.
        budget = std::max (budget - (y - firstRow), 0);
    }
}

//==================================================================================================
// Painting

void ZavikPresetBrowser::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.55f));
    const auto origin = boxOrigin().toFloat();
    g.saveState();
    // From here on drawing uses box coordinates, the same ones placeChild takes. The matching
    // restoreState is at the end, so no early return may come between.
    g.addTransform (juce::AffineTransform::translation (origin));

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
    g.fillRoundedRectangle (-4.0f, 2.0f, 1168.0f, 908.0f, 18.0f);
    g.setGradientFill ({ juce::Colour (0xfff0f0f4), 0.0f, 0.0f, juce::Colour (0xffd8d8df), 0.0f, (float) boxHeight, false });
    g.fillRoundedRectangle (0.0f, 0.0f, (float) boxWidth, (float) boxHeight, 16.0f);

    const juce::String title = saveMode ? "SAVE PRESET" : "PRESETS";
    const auto titleFont = look.mediumFont (18.0f).withExtraKerningFactor (0.14f);
    g.setColour (titleColour);
    g.setFont (titleFont);
    g.drawText (title, 30, 26, 1100, 32, juce::Justification::centredLeft, true);

    if (! saveMode)
    {
        // The count starts 16 pixels after the measured title. Its width shrinks by the same
        // amount, so its right edge stays at 1130 whatever the title's length.
        const int t = (int) titleFont.getStringWidthFloat (title);
        g.setColour (muted);
        g.setFont (look.regularFont (13.0f));
        g.drawText (countText(), 30 + t + 16, 26, std::max (1084 - t, 0), 32, juce::Justification::centredLeft, true);
    }

    g.setFont (headingFont (look));
    for (size_t i = 0; i < groupHeadings.size(); ++i)
    {
        g.setColour (tagGroupColour (look, (int) i));
        g.drawText (groupHeadings[i].second, groupHeadings[i].first, juce::Justification::centredLeft, true);
    }

    if (saveMode)
    {
        g.setColour (muted);
        g.setFont (look.regularFont (12.5f));
        g.drawFittedText ("Click the tags that describe this preset.", tagHintArea, juce::Justification::centredLeft, 1);
        g.setColour (titleColour);
        g.setFont (headingFont (look));
        const std::pair<juce::Rectangle<int>, const char*> labels[] = {
            { nameFieldArea, "NAME" }, { authorFieldArea, "AUTHOR" }, { descriptionFieldArea, "DESCRIPTION" }
        };
        for (const auto& [area, text] : labels)
            g.drawText (text, area.getX(), area.getY() - 22, area.getWidth(), 18, juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x8c));
        g.fillRoundedRectangle (510.0f, 82.0f, 620.0f, 650.0f, 10.0f);
        g.setColour (rule);
        g.drawRoundedRectangle (510.5f, 82.5f, 619.0f, 649.0f, 10.0f, 1.0f);
        if (shownPresets.empty())
        {
            g.setColour (muted);
            g.setFont (look.regularFont (14.0f));
            g.drawFittedText (emptyListText(), 540, 112, 560, 590, juce::Justification::centred, 3);
        }
    }

    g.setColour (rule);
    g.fillRect (30, 748, 1100, 1);
    paintFoot (g);
    g.restoreState();
}

juce::String ZavikPresetBrowser::emptyListText() const
{
    if (! shownPresets.empty())
        return {};
    // Tells an empty collection from one hidden by the filter, because the user has to do
    // something different in each case.
    return allPresets.empty() ? "No presets saved yet. MAKE a sound, then press SAVE."
                              : "No preset has all of these. Click CLEAR to see them all.";
}

void ZavikPresetBrowser::paintFoot (juce::Graphics& g)
{
    // The foot has a single place for text, filled by priority: a message first, then the form's
    // tags, then the selected preset. A message thus hides the preset's details until something
    // clears it, as picking a row does.
    if (messageText.isNotEmpty())
    {
        g.setColour (messageIsError ? errorColour : ink);
        g.setFont (look.regularFont (14.0f));
        g.drawFittedText (messageText, 30, 762, 1100, 40, juce::Justification::topLeft, 2);
        return;
    }
    if (saveMode)
    {
        g.setColour (titleColour);
        g.setFont (headingFont (look));
        g.drawText ("TAGS", 30, 762, 1100, 20, juce::Justification::centredLeft, true);
        g.setColour (saveTags.isEmpty() ? muted : ink);
        g.setFont (look.regularFont (14.0f));
        g.drawFittedText (saveTags.isEmpty() ? juce::String ("None yet.") : saveTags.joinIntoString (", "), 30, 782, 1100,
                          40, juce::Justification::topLeft, 2);
        return;
    }
    if (const auto* entry = selectedEntry())
    {
        g.setColour (ink);
        g.setFont (look.mediumFont (16.0f).withExtraKerningFactor (0.04f));
        g.drawText (entry->name, 30, 762, 1100, 24, juce::Justification::centredLeft, true);
        g.setColour (muted);
        g.setFont (look.regularFont (13.0f));
        // The separator is given as UTF-8 bytes, so it goes through CharPointer_UTF8;
        // juce::String's plain char constructor expects ASCII.
        const auto byLine = "By " + (entry->author.isEmpty() ? juce::String (defaultAuthor) : entry->author)
                            + juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  "))
                            + (entry->tags.isEmpty() ? juce::String ("No tags") : entry->tags.joinIntoString (", "));
        g.drawFittedText (byLine, 30, 790, 1100, 20, juce::Justification::centredLeft, 1);
        g.setColour (ink);
        g.setFont (look.regularFont (13.5f));
        g.drawFittedText (entry->notes.isEmpty() ? juce::String ("No description.") : entry->notes, 30, 816, 1100, 58,
                          juce::Justification::topLeft, 3);
    }
}

void ZavikPresetBrowser::paintRows (juce::Graphics& g, int width, int hoverRow)
{
    const auto geo = rowGeometry (width);
    const auto nameFont = look.mediumFont (13.0f).withExtraKerningFactor (0.04f);
    const auto tagFont = look.mediumFont (11.0f).withExtraKerningFactor (0.06f);
    const auto clip = g.getClipBounds();

    for (int i = 0; i < (int) shownPresets.size(); ++i)
    {
        const int y = rowHeight * i;
        // Rows outside the clip are skipped before any text is measured, so a long list costs
        // little when a single row is repainted or the view scrolls.
        if (y > clip.getBottom() || y + rowHeight < clip.getY())
            continue;
        const auto& entry = shownPresets[(size_t) i];
        const bool current = isCurrent (entry);
        // hoverRow can be -1 or lie past the last row, and then matches no row here.
        const auto rl = rowLook (current, i == selectedRow, i == hoverRow, entry.factory);
        const auto fy = (float) y;
        const auto rw = (float) geo.rowWidth;

        if (rl.plate == Plate::gradient)
        {
            g.setGradientFill ({ look.gradientColour1, 4.0f, fy + 32.0f, look.gradientColour2, rw + 4.0f, fy + 2.0f, false });
            g.fillRoundedRectangle (4.0f, fy + 2.0f, rw, 30.0f, 7.0f);
        }
        else if (rl.plate == Plate::hoverFill)
        {
            g.setColour (look.gradientColourAt (0.3f).withAlpha (0.1f));
            g.fillRoundedRectangle (4.0f, fy + 2.0f, rw, 30.0f, 7.0f);
        }
        if (rl.outlined)
        {
            g.setColour (look.gradientColourAt (0.4f).withAlpha (0.8f));
            g.drawRoundedRectangle (4.5f, fy + 2.5f, std::max (rw - 1.0f, 0.0f), 29.0f, 7.0f, 1.2f);
        }

        juce::Path star;
        // Centred in the star column: with 22 pixels of column the centre is at x 23, halfway
        // between 12 and 34.
        star.addStar ({ (float) (geo.starColumn - 14) * 0.5f + 19.0f, fy + 17.0f }, 5, 3.08f, 7.0f);
        if (entry.favourite)
        {
            g.setColour (starFill);
            g.fillPath (star);
            g.setColour (starEdge);
            g.strokePath (star, juce::PathStrokeType (0.8f));
        }
        else
        {
            g.setColour ((current ? juce::Colours::white : muted).withAlpha ((juce::uint8) 0xb2));
            g.strokePath (star, juce::PathStrokeType (1.1f));
        }

        if (rl.crossShown)
        {
            // Centres a cross of 9 pixels in its column; a column from 570 to 592 puts it from
            // 576.5 to 585.5.
            const float c = (float) geo.crossX + (float) (geo.crossColumn - 9) * 0.5f;
            g.setColour ((current ? juce::Colours::white : muted).withAlpha ((juce::uint8) 0xd9));
            g.drawLine (c, fy + 12.5f, c + 9.0f, fy + 21.5f, 1.4f);
            g.drawLine (c + 9.0f, fy + 12.5f, c, fy + 21.5f, 1.4f);
        }

        const int tw = (int) std::ceil (nameFont.getStringWidthFloat (entry.name));
        // The 2 spare pixels keep a name that fits from being cut with an ellipsis.
        const int shownNameWidth = std::min (tw + 2, geo.nameWidth);
        g.setColour (current ? juce::Colours::white : ink);
        g.setFont (nameFont);
        g.drawText (entry.name, geo.nameX, y + 2, shownNameWidth, 30, juce::Justification::centredLeft, true);

        // Going on only with more than 40 pixels left means that free starts above 24 below, and
        // that the name was not shortened.
        if (entry.tags.isEmpty() || geo.nameWidth - shownNameWidth <= 40)
            continue;
        // From the last tag back, as many as fit right of the name.
        g.setFont (tagFont);
        // With a name width of 518 and a text of 120, free is 518 - 122 - 16 = 380 and right is
        // 560. A tag 50 wide is drawn from 510 to 560; after it and the gap of 10, free is 320 and
        // right is 500.
        int free = geo.nameWidth - (tw + 2) - 16, right = geo.nameX + geo.nameWidth;
        for (int t = entry.tags.size(); --t >= 0;)
        {
            const auto& tag = entry.tags[t];
            const int gw = (int) std::ceil (tagFont.getStringWidthFloat (tag));
            // Stops at the first tag that does not fit instead of trying shorter ones, so the tags
            // shown are an unbroken run from the end of the list.
            if (gw > free)
                break;
            g.setColour (current ? juce::Colours::white.withAlpha ((juce::uint8) 0xe6) : tagGroupColour (look, firstGroupOf (tag)));
            g.drawText (tag, right - gw, y + 2, gw, 30, juce::Justification::centredRight, false);
            free -= gw;
            const int gap = std::min (free, 10);
            free -= gap;
            right -= gw + gap;
        }
    }
}

//==================================================================================================
ZavikPresetBrowser::SearchField::SearchField (ZavikPresetBrowser& b) : browser (b)
{
}

bool ZavikPresetBrowser::SearchField::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    const bool toBrowser = code == juce::KeyPress::upKey || code == juce::KeyPress::downKey
                           || code == juce::KeyPress::returnKey || code == juce::KeyPress::escapeKey;
    // These keys steer the list while the text caret stays in the field, so a user can type and
    // then walk the results. With a modifier held they keep their editing meaning, such as
    // extending a selection.
    if (toBrowser && plainKey (key))
        return browser.keyPressed (key);
    return juce::TextEditor::keyPressed (key);
}

ZavikPresetBrowser::ListBody::ListBody (ZavikPresetBrowser& b) : browser (b)
{
}

void ZavikPresetBrowser::ListBody::paint (juce::Graphics& g)
{
    browser.paintRows (g, getWidth(), hoverRow);
}

void ZavikPresetBrowser::ListBody::mouseMove (const juce::MouseEvent& e)
{
    // Repaints just when the pointer crosses into another row, not on each movement. The row may
    // lie below the last preset, where nothing is highlighted.
    if (const int row = e.y / rowHeight; row != hoverRow)
    {
        hoverRow = row;
        repaint();
    }
}

void ZavikPresetBrowser::ListBody::mouseExit (const juce::MouseEvent&)
{
    if (hoverRow != -1)
    {
        hoverRow = -1;
        repaint();
    }
}

void ZavikPresetBrowser::ListBody::mouseDown (const juce::MouseEvent& e)
{
    // Arrives for both presses of a double click; handleRowClick tells them apart by the click
    // count.
    browser.handleRowClick (e, false);
}

void ZavikPresetBrowser::ListBody::mouseDoubleClick (const juce::MouseEvent& e)
{
    browser.handleRowClick (e, true);
}

ZavikPresetBrowser::TagChip::TagChip (ZavikPresetBrowser& b, const juce::String& t, int g)
    : juce::TextButton (t), tag (t), group (g), browser (b)
{
    ZavikLook::setPill (*this, ZavikLook::pillLight);
    setWantsKeyboardFocus (false);
}

void ZavikPresetBrowser::TagChip::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    auto& look = browser.look;
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto base = group == 0 ? look.gradientColour1 : look.gradientColour2;
    const bool lit = getToggleState();
    // About 1 / 1.12, used both ways: towards white for the top of a lit chip and towards black
    // for its bottom. A channel of 100 becomes 116 at the top and 89 at the bottom.
    constexpr float shade = 0.89285713f;

    if (lit)
    {
        const auto lift = [] (juce::uint8 c) { return (juce::uint8) (255.0f - (float) (255 - c) * shade); };
        const auto drop = [] (juce::uint8 c) { return (juce::uint8) ((float) c * shade); };
        const juce::Colour top (lift (base.getRed()), lift (base.getGreen()), lift (base.getBlue()), base.getAlpha());
        const juce::Colour bottom (drop (base.getRed()), drop (base.getGreen()), drop (base.getBlue()), base.getAlpha());
        // At the layout's chip height of 28 this is 26 * 0.32 = 8.32; the cap of 9 takes effect on
        // taller chips.
        const float corner = std::min ((h - 2.0f) * 0.32f, 9.0f);
        g.setGradientFill ({ top, 0.0f, 1.0f, bottom, 0.0f, h - 1.0f, false });
        g.fillRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, corner);
        g.setColour (juce::Colours::white.withAlpha (down ? 0.1f : highlighted ? 0.24f : 0.16f));
        g.drawRoundedRectangle (1.5f, 1.5f, w - 3.0f, h - 3.0f, corner, 1.0f);
    }
    else
    {
        look.drawButtonBackground (g, *this, juce::Colours::transparentBlack, highlighted, down);
    }

    // Judged by the plain base colour, midway between the two shades of the lit plate, so bright
    // gradients get dark text and others get white.
    const auto litText = perceivedBrightness (base) > 0.7f ? ink : juce::Colours::white;
    const auto countFont = look.regularFont (11.0f);
    const juce::String countLabel (count);
    // The count is limited to the room between the margins, which keeps the width left for the tag
    // below from going negative on a narrow chip.
    const int cw = std::min ((int) std::ceil (countFont.getStringWidthFloat (countLabel)), std::max (getWidth() - 22, 0));
    g.setFont (countFont);
    g.setColour ((lit ? litText : muted).withAlpha ((juce::uint8) 0xbf));
    g.drawText (countLabel, getWidth() - 11 - cw, 0, cw, getHeight(), juce::Justification::centredRight, false);

    g.setFont (chipTagFont (look));
    g.setColour (lit ? litText : tagGroupColour (look, group));
    g.drawText (tag, 11, 0, std::max (getWidth() - 22, 0) - cw, getHeight(), juce::Justification::centredLeft, true);
}
} // namespace vt
