// The preset browser over the whole editor: search, tag chips, favourites and sort over the user's and the
// factory presets, a preview a moment after a row is chosen, loading, deleting, and the save form. It reads
// preset files only through the preset list's services and reaches the processor only through its callbacks.
// The tag and favourite filter and the sort order are the process-wide vt::PresetFilter, so they outlive it.
#pragma once

#include "core/PresetList.h"
#include "ui/look/ZavikLook.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <vector>

namespace vt
{
// The tint of a tag group's texts: the group's gradient colour, darkened until it reads on the light box.
juce::Colour tagGroupColour (const DesignSystem& look, int group);
// The perceived brightness in 0..1.
float perceivedBrightness (juce::Colour colour);

class ZavikPresetBrowser : public juce::Component, public juce::Timer
{
public:
    static constexpr int boxWidth = 1160;
    static constexpr int boxHeight = 900;
    static constexpr int rowHeight = 34;
    static constexpr int searchDelayMs = 200;
    static constexpr int previewDelayMs = 250;
    static constexpr int focusDelayMs = 60;
    static constexpr const char* defaultAuthor = "Ravedavev";
    static constexpr const char* noSoundText = "Press MAKE first: there is no sound to save yet.";
    static constexpr const char* emptyNameText = "Type a name for the preset.";

    class SearchField : public juce::TextEditor
    {
    public:
        explicit SearchField (ZavikPresetBrowser& browser);
        bool keyPressed (const juce::KeyPress& key) override;

    private:
        ZavikPresetBrowser& browser;
    };

    class ListBody : public juce::Component
    {
    public:
        explicit ListBody (ZavikPresetBrowser& browser);
        void paint (juce::Graphics& g) override;
        void mouseMove (const juce::MouseEvent& e) override;
        void mouseExit (const juce::MouseEvent& e) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDoubleClick (const juce::MouseEvent& e) override;

        int hoverRow = -1;

    private:
        ZavikPresetBrowser& browser;
    };

    class TagChip : public juce::TextButton
    {
    public:
        TagChip (ZavikPresetBrowser& browser, const juce::String& tag, int group);
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

        const juce::String tag;
        const int group;
        int count = 0;

    private:
        ZavikPresetBrowser& browser;
    };

    // The columns of a row, from the list's width.
    struct RowGeometry
    {
        int rowWidth = 0, starColumn = 0, nameX = 0, nameWidth = 0, crossColumn = 0, crossX = 0;
    };
    static RowGeometry rowGeometry (int listWidth);

    // How a row is drawn from what it is.
    enum class Plate
    {
        none,
        gradient,
        hoverFill
    };
    struct RowLook
    {
        Plate plate = Plate::none;
        bool outlined = false;
        bool crossShown = false;
        bool whiteTexts = false;
    };
    static RowLook rowLook (bool current, bool selected, bool hovered, bool factory);

    // What a press at x on a row of a list of the given width does.
    enum class RowAction
    {
        select,
        toggleFavourite,
        askDelete
    };
    static RowAction rowActionAt (int x, int listWidth, bool factory);

    static juce::String sortCaption (int sortMode);
    static juce::String deleteQuestion (const juce::String& name);
    static juce::String deleteForGoodQuestion (const juce::String& name);
    static juce::String replaceQuestion (const juce::String& name);
    static juce::String savedText (const juce::String& name);

    // Moves a preset file to the desktop's trash; false when it could not. Tests stand in a system without one.
    static inline std::function<bool (const juce::File&)> moveToTrash = [] (const juce::File& f) { return f.moveToTrash(); };

    explicit ZavikPresetBrowser (ZavikLook& look);
    ~ZavikPresetBrowser() override;

    // Filled by the editor; all empty after construction.
    std::function<void (const juce::File&)> onLoad;
    std::function<void()> onClose;
    std::function<juce::String (const juce::String&, const juce::String&, const juce::String&, const juce::StringArray&)> onSave;
    std::function<juce::File()> currentPresetFile;
    std::function<bool()> canSave;
    std::function<void()> onOpenSave;

    void rescan();
    void rebuildList (bool clearMessage);
    void updateSaveMode();
    void setSaveFields (const juce::String& name, const juce::String& author, const juce::String& description,
                        const juce::StringArray& tags);
    void loadEntry (const juce::File& file);
    void close();
    const PresetInfo* selectedEntry() const;
    void scrollToSelection();
    void handleRowClick (const juce::MouseEvent& e, bool isDouble);
    void schedulePreview();
    void confirmDelete (const PresetInfo& entry);
    void chipClicked (const TagChip& chip);
    void trySave();
    void saveNow (const juce::String& name);
    bool isCurrent (const PresetInfo& entry) const;
    // "3 of 7": the rows shown of the presets found.
    juce::String countText() const;
    juce::Point<int> boxOrigin() const { return { (getWidth() - boxWidth) / 2, (getHeight() - boxHeight) / 2 }; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void timerCallback() override;

    ZavikLook& look;
    std::vector<PresetInfo> allPresets, shownPresets;
    // What the list area says when it shows no preset; empty while it shows some.
    juce::String emptyListText() const;
    int selectedRow = -1;
    int actionSerial = 0;
    bool saveMode = false;
    juce::StringArray saveTags;
    juce::String messageText;
    bool messageIsError = false;

    SearchField searchField { *this };
    juce::TextButton sortKey { "A TO Z" }, saveKey { "SAVE" }, closeKey { "CLOSE" },
        favouritesKey { juce::CharPointer_UTF8 ("\xe2\x98\x85  FAVOURITES") }, clearKey { "CLEAR" },
        savePresetKey { "SAVE PRESET" }, cancelKey { "CANCEL" };
    std::vector<std::unique_ptr<TagChip>> tagChips;
    std::vector<std::pair<juce::Rectangle<int>, juce::String>> groupHeadings;
    juce::Rectangle<int> tagHintArea;
    juce::Viewport viewport;
    ListBody listBody { *this };
    juce::TextEditor nameField, authorField, descriptionField;

private:
    void styleField (juce::TextEditor& field);
    void placeChild (juce::Component& c, int x, int y, int w, int h);
    void layoutChips();
    void paintRows (juce::Graphics& g, int width, int hoverRow);
    void paintFoot (juce::Graphics& g);
    void showMessage (const juce::String& text, bool isError);
    void deleteFile (const juce::File& file, const juce::String& name);
    int rowOfFile (const juce::File& file) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZavikPresetBrowser)
};
} // namespace vt
