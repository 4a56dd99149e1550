// The editor's content: every view, key, knob and field of the plug-in window on a fixed 1280 x 1080 canvas,
// which the window shows scaled as a whole. It owns the look and whichever panel is open over it.
#pragma once

#include "editor/GlowRendering.h"
#include "engine/VoiceDisplay.h"
#include "panels/StemModelInstall.h"
#include "platform/ShiftKey.h"
#include "stems/SeparationJob.h"
#include "ui/look/ZavikLook.h"
#include "ui/views/LatestRender.h"
#include "ui/views/MadeLanesView.h"
#include "ui/views/MadeRingView.h"
#include "ui/views/RepaintsWithoutVBlank.h"
#include "ui/views/SpectrumLandscapeView.h"
#include "ui/widgets/MakeProgressKey.h"
#include "ui/widgets/OutputMeter.h"
#include "ui/widgets/PixelAlignedLayer.h"
#include "ui/widgets/SnippetBar.h"
#include "ui/widgets/SnippetWaveView.h"
#include "ui/widgets/ZavikKnob.h"
#include "ui/widgets/ZavikLfoWaveKey.h"
#include "ui/widgets/ZavikThreeWaySwitch.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class VizidazoziProcessor;

namespace vt
{
struct ImportTicket;
struct SourceSet;
struct DecodedRecording;
struct LoopSet;
struct EngineParams;
struct ProjectView;
} // namespace vt

class VizidazoziEditor : public juce::Component, public juce::FileDragAndDropTarget, public juce::Timer
{
public:
    static constexpr int canvasWidth = 1280;
    static constexpr int canvasHeight = 1080;
    static constexpr int timerIntervalMs = 33;

    // The canvas areas every Part of the editor shares.
    inline static const juce::Rectangle<int> headerArea { 0, 0, 1280, 56 };
    inline static const juce::Rectangle<int> stageArea { 20, 66, 1240, 368 };
    inline static const juce::Rectangle<int> stagePlateArea { 0, 66, 1280, 36 };
    inline static const juce::Rectangle<int> stageGlassArea { 0, 57, 1280, 399 };
    inline static const juce::Rectangle<int> deckCurveArea { 0, 430, 1280, 76 };
    inline static const juce::Rectangle<int> presetRowArea { 420, 457, 440, 24 };
    inline static const juce::Rectangle<int> leftColumn { 34, 506, 360, 340 };
    inline static const juce::Rectangle<int> middleColumn { 420, 506, 440, 340 };
    inline static const juce::Rectangle<int> makeArea { 420, 692, 440, 122 };
    inline static const juce::Rectangle<int> knobWell { 420, 696, 440, 122 };
    inline static const juce::Rectangle<int> rightColumn { 890, 506, 360, 340 };
    inline static const juce::Rectangle<int> gearKeyBounds { 1224, 11, 34, 34 };

    explicit VizidazoziEditor (VizidazoziProcessor& processor);
    ~VizidazoziEditor() override;

    //==============================================================================
    // Nested classes

    class GearKey : public juce::Button
    {
    public:
        explicit GearKey (vt::ZavikLook& look);
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    private:
        vt::ZavikLook& look;
    };

    class StagePlate : public juce::Component
    {
    public:
        explicit StagePlate (VizidazoziEditor& editor);
        void paint (juce::Graphics& g) override;

    private:
        VizidazoziEditor& editor;
    };

    class StageGlass : public juce::Component
    {
    public:
        void paint (juce::Graphics& g) override;
        // The sheen over a glass of w x h at the origin.
        static void paintSheen (juce::Graphics& g, float w, float h);
        // Views that draw the sheen over themselves into their frames while opaque: left out then.
        std::vector<juce::Component*> selfGlazed;
    };

    class DeckCurve : public juce::Component
    {
    public:
        explicit DeckCurve (VizidazoziEditor& editor);
        void paint (juce::Graphics& g) override;

    private:
        VizidazoziEditor& editor;
    };

    struct SourceKey
    {
        juce::String name;
        juce::TextButton key;
    };

    struct LfoControls
    {
        LfoControls();
        ~LfoControls();

        std::unique_ptr<vt::ZavikLfoWaveKey> waveKey;
        std::unique_ptr<vt::ZavikKnob> rateKnob, smoothKnob, fadeKnob;
        juce::TextButton divisionKey { "1/4" }, retrigKey { "RETRIG" }, syncKey { "SYNC" };
        // The SYNC the fade knob's text was last asked to show (seconds or beats); -1 before the first.
        int fadeTextSync = -1;
    };

    // The smoothed values the filter curve is drawn from.
    struct FilterDisplay
    {
        float log2Cutoff = 10.0f;
        float resonance = 0.0f;
        float onAmount = 0.0f;
        int type = 0;
        bool slope24 = false;
        bool started = false;
    };

    //==============================================================================
    // Component, drop target and timer
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void timerCallback() override;

    //==============================================================================
    // Frame
    std::unique_ptr<vt::ZavikKnob>& addKnob (std::unique_ptr<vt::ZavikKnob>& member, const juce::String& parameterId,
                                            const juce::String& caption, const juce::String& tooltip, int tone,
                                            bool bipolar, bool large);

    // Panel hosting: the panel gets the whole editor, lies above every child and takes the focus.
    void openPanel (std::unique_ptr<juce::Component>& member, std::unique_ptr<juce::Component> panel);
    enum class PanelKind
    {
        settings,
        adviceNote,
        presetBrowser,
        shapeCancel,
        shapeDone,
        shapeDoneAndMake
    };
    // Posts the close step of the given panel; it runs only while both the editor and that very panel exist.
    void postPanelClose (PanelKind kind, juce::Component* panel);
    void closeSettingsPanel();
    void closeAdviceNote();
    void closePresetBrowser();
    void closeShapePanel();
    void finishShapePanel (bool makeNow);
    void closeModulationOverlay();
    void showSettingsPanel();
    void showPresetBrowser (bool saveForm);
    void showShapePanel();
    void showAdviceNote (std::shared_ptr<const vt::LoopSet> sound, bool fadeAdvice, bool attackAdvice,
                         const juce::String& quietLoopAdvice = {});

    // Shared text routines
    struct TextBlock
    {
        juce::GlyphArrangement glyphs;
        int lines = 0;
    };
    static TextBlock layoutTextBlock (const juce::String& text, const juce::Font& font, float x, float y, float width,
                                      int maxLines);
    // The text wrapped at spaces into at most maxLines lines of the width, lines lineHeight apart from the top at y,
    // never parting a number from the unit after it ("4.03 s"); squeezed down to minimumScale before the last line
    // ends in an ellipsis.
    static TextBlock layoutKeepingUnits (const juce::String& text, const juce::Font& font, juce::Rectangle<float> box,
                                         float lineHeight, int maxLines, float minimumScale);
    // The words the wrap may not part: a number's unit joins the number.
    static juce::StringArray unbreakableWords (const juce::String& text);
    static juce::String formatSpanSeconds (double seconds);
    static void drawCentredLabel (juce::Graphics& g, const juce::String& text, int x1, int x2, int y);
    static void drawSideLabel (juce::Graphics& g, const juce::String& text, int rowY);
    static juce::Path deckOutline (float y);

    //==============================================================================
    // Filled by the sections
    void syncWithProcessor (bool force);
    void applyViewMode();
    void wireKnobModulation();
    void updateTooltips();
    void refreshMakeState();
    void updateSourceKeys();
    void selectSource (const juce::String& name);
    juce::String recordingCaption() const;
    juce::String bpmSourceText() const;
    void layoutSourceTexts();
    void buildLfoStrip();
    void showLfoPage (int tab);
    void updateLfoControls();
    void reloadRecording();
    void stepPreset (int direction);
    void loadPresetFile (const juce::File& file);
    void stepRootNote (int direction);
    juce::String shapeInfoText() const;
    void setProcessorShapeMode (bool on);

    //==============================================================================
    // Members, in the order they are built
    std::function<void (float)> onScaleChange;
    // Filled by the window: the scale it shows and whether a scale fits the screen it is on.
    std::function<float()> shownScale;
    std::function<bool (float)> scaleFits;
    juce::Image deckImage;
    float deckImageScale = 0.0f;
    VizidazoziProcessor* processor;
    vt::ZavikLook look;
    juce::Image logo;
    juce::Font titleFont;
    vt::SnippetWaveView sourceWave { look }, snippetWave { look };
    vt::SpectrumLandscapeView sourceLandscape { look }, snippetLandscape { look };
    vt::MadeLanesView madeLanes { look };
    vt::MadeRingView madeRing { look };
    std::array<juce::TextButton, 3> viewKeys { juce::TextButton { "SOURCE" }, juce::TextButton { "SNIPPET" },
                                               juce::TextButton { "MADE" } };
    std::array<juce::TextButton, 2> dimensionKeys { juce::TextButton { "2D" }, juce::TextButton { "3D" } };
    GearKey gearKey { look };
    StageGlass stageGlass;
    StagePlate stagePlate { *this };
    DeckCurve deckCurve { *this };
    std::unique_ptr<juce::Component> settingsPanel;
    std::unique_ptr<juce::Component> adviceNote;
    std::weak_ptr<const vt::LoopSet> adviceSound;
    std::array<vt::VoiceDisplayValues, 32> voiceRows {};
    bool dropHover = false;
    bool resetWaveZoom = true;
    int shownStageView = -1;
    bool shownStage3D = false;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    juce::String shownStageCaption;
    std::shared_ptr<vt::SourceSet> shownSource;
    juce::String shownSourceName;
    std::array<SourceKey, 5> sourceKeys { SourceKey { "original", juce::TextButton { "ORIGINAL" } },
                                          SourceKey { "bass", juce::TextButton { "BASS" } },
                                          SourceKey { "drums", juce::TextButton { "DRUMS" } },
                                          SourceKey { "vocals", juce::TextButton { "VOCALS" } },
                                          SourceKey { "other", juce::TextButton { "OTHER" } } };
    juce::TextButton separateKey { "SEPARATE" }, playAllKey { "P. ALL" }, playSnippetKey { "P. SNIP" },
        reverseKey { "REV" }, normaliseKey { "NORM" }, shapeKey { "SHAPE" };
    std::unique_ptr<juce::Component> shapePanel;
    vt::SnippetBar snippetBar { look };
    bool addMode = false;
    int selectionBeforeDraw = 0;
    juce::String snippetBarKey;
    int shapeResultSeen = -1;
    std::shared_ptr<vt::SourceSet> shapeResultSource;
    juce::String shapeResultSourceName;
    double separationProgress = 0.0;
    juce::ProgressBar separationBar { separationProgress };
    juce::String messageLine;
    bool messageIsError = false;
    // A dropped or reloaded recording is read here, off the message thread, each read on a thread of the processor's
    // that nobody waits for; each supersedes the ones before it, and closing the window drops a read still running
    // without waiting for it. Tests replace its `run` to finish reads when they choose.
    vt::LatestRender imports;
    juce::String loadingLine; // the message shown while the latest drop or reload is read
    // Reads the file on imports and hands what it read to install, unless the recording changed or the host restored
    // the project meanwhile.
    void importInBackground (const juce::File& file, std::function<void (const vt::DecodedRecording&)> install);
    // True, with the loading line taken away, when another recording or a host's restore came after the ticket.
    bool importSuperseded (const vt::ImportTicket& ticket);
    // Installs a dropped recording that finished reading.
    void finishImport (const vt::DecodedRecording& decoded, bool resetParameters);
    // Set from a drop's install until the stage takes the new recording, two frames later: the knobs the reset moved
    // and the window's texts are painted first, so the stage's repaint is not in the same paint (the two together
    // are longer than a frame at scale 1.5). The editor's tick leaves the sync to it meanwhile.
    bool stageSyncDeferred = false;
    static constexpr int stageSyncDelayMs = 40;
    void showReloadResult (const juce::String& failure);
    std::array<juce::TextButton, 4> methodKeys { juce::TextButton { "FROZEN TONE" }, juce::TextButton { "MOVING FROZEN" },
                                                 juce::TextButton { "HARMONICS" },
                                                 juce::TextButton { "MOVING HARMONICS" } };
    vt::MakeProgressKey makeKey { "MAKE" };
    juce::TextButton snapKey { "SNAP" }, autoKey { "AUTO" }, rootDownKey { "-" }, rootUpKey { "+" }, rootKey { "C4" };
    std::unique_ptr<vt::ZavikKnob> movementKnob, phaseKnob, onsetKnob, steadyKnob, coarseKnob, fineKnob;
    std::array<std::unique_ptr<vt::ZavikKnob>, 8> amplitudeKnobs;
    std::unique_ptr<vt::ZavikKnob> fluctuationsKnob, analogKnob, unisonKnob;
    std::array<std::unique_ptr<vt::ZavikKnob>, 8> filterKnobs;
    juce::TextButton filterOnKey { "ON" };
    std::array<juce::TextButton, 4> filterTypeKeys { juce::TextButton { "LP" }, juce::TextButton { "BP" },
                                                     juce::TextButton { "HP" }, juce::TextButton { "NOTCH" } };
    std::array<juce::TextButton, 2> filterSlopeKeys { juce::TextButton { "12 dB" }, juce::TextButton { "24 dB" } };
    FilterDisplay filterDisplay;
    std::unique_ptr<vt::ZavikThreeWaySwitch> keyTrackSwitch;
    juce::TextButton syncKey { "SYNC" }, evenKey { "EVEN" };
    std::array<LfoControls, 3> lfoControls;
    std::array<juce::TextButton, 3> lfoTabKeys { juce::TextButton { "1" }, juce::TextButton { "2" },
                                                 juce::TextButton { "3" } };
    std::array<std::unique_ptr<vt::ZavikKnob>, 3> eqKnobs;
    std::unique_ptr<vt::ZavikKnob> syncLengthKnob, syncEvenLengthKnob;
    juce::Label bpmSourceLabel, bpmField;
    juce::Label voicesField;
    int captionGap = 0;
    int makeBlinkTicks = 0;
    bool makeWasRunning = false;
    juce::String shownStatus, statusLine, shownCaption;
    juce::TextButton previousPresetKey { "<" }, presetNameKey { "Untitled" }, nextPresetKey { ">" },
        savePresetKey { "SAVE" }, initKey { "INIT" };
    std::unique_ptr<juce::Component> presetBrowser;
    std::array<vt::ZavikKnob*, 30> modulationKnobs {};
    std::unique_ptr<juce::Component> modulationOverlay, modulationSummary;
    juce::String emptyTextPath { "-" };
    vt::OutputMeter outputMeter { look };

    //==============================================================================
    // Each section adds its own members and functions in its own block below.

    // -- Sync and drop (display timer, processor sync, drop and reload, settings panel and advice note glue)
    void applyColours();
    static juce::String formatNumber (double value);
    vt::SeparationStatus separationStatus;
    int slowRefreshTicks = 0;
    int pictureWarmTicks = 0;
    // INSTALL MODEL's chooser and last message, and the stem-model line; they outlive the settings panel.
    vt::StemModelInstall stemModel { *processor };
    int limitLampTicks = 0;
    bool limitLampOn = false;
    // Whether Shift is down at a drop; tests stand in for the keyboard here.
    std::function<bool()> isShiftDown { vt::isShiftKeyDown };

    // -- Stage views and snippet bar
    void refreshStageViews();
    void refreshSnippetBar();
    // The bar grows to the right from a fixed left edge, so its "+" key stays where the pointer left it as
    // chips are added: the edge centres a bar of four chips, and a bar of eight still ends before the plate
    // of the view keys.
    static juce::Rectangle<int> snippetBarBounds (int chips);
    juce::String snippetListKey() const;
    juce::String snippetListKey (const vt::ProjectView& project) const;
    juce::String stageCaption() const;
    // Repaints the StagePlate when the caption it draws changed.
    void refreshStageCaption();
    // Gives the view keys, the stage views and the snippet bar their callbacks.
    void wireStage();
    void showStageView (int view);
    void showStage3D (bool on);
    void setSnippetRange (double start, double end, vt::SnippetWaveView* reporter);
    void snippetsChanged();
    void beginSnippetDraw();
    void abandonSnippetDraw();
    // The source views' empty texts follow the recording path that a click would reload.
    void refreshEmptyTexts();
    // Where the voices of the playing method are in the source; the sound must match the snippets.
    std::vector<vt::VoiceMark> stageVoiceMarks (const vt::LoopSet& sound, int method) const;
    vt::SnippetBar::State snippetBarState;
    // The last draw added a snippet, so abandoning it has one to take away.
    bool drawAddedSnippet = false;

    // -- MAKE section and status line
    void wireMakeSection();
    void clickMethodKey (int index);
    void clickMakeKey();
    juce::String updateStatusLine() const;
    // What of the parameters the status line depends on.
    struct StatusPlay
    {
        int method = 1;
        bool snap = false, rootAuto = true;
        int rootNote = 60, suggestedRoot = -1;
    };
    // The status line for a sound (null: none) played as given.
    static juce::String statusLineFor (const vt::LoopSet* sound, const StatusPlay& play);
    // What the sound was made from: its snippet's span, or the letters of the joined snippets in play order
    // and their joined length.
    static juce::String madeFromText (const vt::LoopSet& sound);
    // The length of the sound's joined snippet audio, or of its single snippet.
    static double joinedSeconds (const vt::LoopSet& sound);
    // Whether the MAKE key shows its caption with this many blink ticks left.
    static bool makeCaptionShown (int blinkTicks) noexcept;
    // True when MAKE ended having installed a sound other than the one playing before it started.
    bool makeInstalledNewSound (const std::shared_ptr<const vt::LoopSet>& sound) const;
    void offerAdvice (const std::shared_ptr<const vt::LoopSet>& sound);
    std::weak_ptr<const vt::LoopSet> soundBeforeMake;

    // -- Source section
    void wireSourceSection();
    void clickSourceKey (const juce::String& name);
    void clickSeparate();
    void clickPlayAll();
    void clickPlaySnippet();
    void clickReverse();
    void clickNormalise();
    juce::PopupMenu normaliseMenu() const;
    void normaliseMenuChosen (int result);
    void clickShape();
    void showBpmEditor();
    void bpmTextChanged();
    bool auditionPlaying() const noexcept;
    bool normaliseLit() const;
    // The processor's live span, read under its lock: a host may restore state on another thread.
    std::array<double, 2> liveSpanNow() const;
    // The typed tempo in 15..240 BPM, or 0 when the text does not count as one.
    static double parseTypedTempo (const juce::String& text);
    // Why a typed tempo was refused and which tempo stays (0: none known), as the message line says it; empty
    // when the text counts as a tempo.
    static juce::String tempoRefusal (const juce::String& typed, double keptBpm);
    int auditionMode = 0;
    // Presses on SEPARATE that follow the one that started it within the system's double-click time belong to
    // that start (a double or triple click), so they do not cancel it. Tests replace the clock.
    std::function<juce::uint32()> millisecondClock { [] { return juce::Time::getMillisecondCounter(); } };
    juce::uint32 lastSeparatePress = 0;
    bool separatePressesStarted = false;

    // What the message line speaks of, so that it goes when that changes: a notice about the made sound goes
    // when MAKE installs another sound; a refused tempo goes when a tempo is accepted.
    enum class MessageAbout
    {
        other,
        madeSound,
        tempo
    };
    void showMessage (const juce::String& text, bool isError, MessageAbout about);
    // Takes the message away when it is still the one given about this.
    void retireMessage (MessageAbout about);
    MessageAbout messageAbout = MessageAbout::other;
    juce::String messageAboutText;

    // The message under the source keys as the window shows it: the editor's own line, else the separation's
    // sentence in words that fit (its whole text is the message's tooltip).
    struct SourceMessage
    {
        juce::String text, tooltip;
        bool isError = false;
    };
    SourceMessage sourceMessage() const;
    // A finished separation's sentence, shortened to what was separated, how long it took and on which
    // processor; other sentences come back unchanged.
    static juce::String shortSeparationText (const juce::String& statusText);
    // Holds the message's tooltip over the lines it is drawn on.
    struct MessageTipArea : juce::Component, juce::SettableTooltipClient
    {
    };
    MessageTipArea messageTipArea;
    void placeMessageTip();

    // -- Movement and pitch section
    struct LengthInfo
    {
        bool valid = false; // a sound whose chosen method is banded with at least 2 frames
        bool synced = false;
        double cycleSeconds = 0.0;
        double seconds = 0.0;
        juce::String secondsText, musicalText;
    };
    LengthInfo lengthText() const;
    static LengthInfo lengthInfoFor (const vt::LoopSet* sound, const vt::EngineParams& params);
    static int nearestSyncLength (double lengthInBeats, double barQuarters);
    static int nearestEvenLength (int syncRow, double barQuarters);
    static int effectiveRootNote (const vt::LoopSet* sound, const vt::EngineParams& params);
    int syncLengthNearMovement() const;
    void setSyncLength (int row);
    void setSyncEvenLength (int index);
    // One host-visible edit of a parameter, range-snapped; a missing parameter does nothing.
    void setParameter (const juce::String& parameterId, float plainValue);
    void toggleParameter (const juce::String& parameterId, bool isOn);
    vt::EngineParams takeSnapshot() const;
    void wireMovementSection();
    void clickSyncKey();
    void clickEvenKey();
    void refreshMovementSection (const vt::EngineParams& params, const vt::LoopSet* sound);
    juce::String movementTextKey;
    juce::String sourceLayoutKey; // what placed the SOURCE texts last

    // -- Filter, amplitude and output controls
    void wireFilterAmpControls();
    void refreshFilterControls (const vt::EngineParams& params);
    juce::String voicesText() const;
    // The voices count a committed entry asks for: digits only, 1 to 32.
    static std::optional<int> parseVoicesEntry (const juce::String& typed);
    void showVoicesEditor();
    void commitVoicesEntry();

    // -- LFO strip
    void wireLfoStrip();
    void showDivisionMenu (int lfo);
    void divisionMenuResult (const juce::String& prefix, int itemId);
    static juce::PopupMenu divisionMenu (int currentRow);
    static juce::String fadeText (float fadePercent, bool synced);
    static juce::String fadeEditText (float fadePercent, bool synced);
    static std::optional<float> fadeFromEntry (double typed, bool synced);

    // -- Knob modulation hooks
    void refreshModulationBadges();
    void showModulationSummary (int target, bool hover);
    void showModulationOverlay (int target);
    // The sync-length knob standing in MOVEMENT's place while SYNC is on, else null.
    vt::ZavikKnob* visibleSyncKnob() const;
    // The knob the target's overlay and summary are placed at; null for a target without one.
    vt::ZavikKnob* modulationAnchor (int target) const;

    // -- Preset row
    void wirePresetRow();
    // INIT: a fresh instance, at once and without asking.
    void startNewProject();
    void savePresetOrExplain();
    // The name key's caption and the row's enablement; refreshMakeState runs it on every sync.
    void refreshPresetRow();

    // -- Painting and stage backdrop
    // Draws the cached deck so that canvas point (0, 430) lands at (-offset.x, 430 - offset.y); renders it first
    // when there is none yet or the physical pixel scale changed.
    void paintDeck (juce::Graphics& g, juce::Point<int> offset);
    // The deck's picture is rendered on a background thread and handed over on the message thread; meanwhile
    // the last picture is drawn stretched, or the plain deck when there is none.
    struct DeckRequest
    {
        float scale = 1.0f;
        int layout = 0;
    };
    void requestDeckRender (float scale);
    // Adopts a finished render; a render that a newer request overtook never gets here.
    void deckRendered (const juce::Image& image, const DeckRequest& request);
    inline static const juce::Rectangle<int> deckArea { 0, 430, 1280, 422 };
    // The newest render asked for, until it is handed over.
    std::optional<DeckRequest> deckRequest;
    int deckLayout = 0, deckImageLayout = 0;
    // Each request supersedes the older ones: their scale or layout is no longer the one shown. Tests replace its
    // `run` to finish the jobs in the order they choose.
    vt::LatestRender deckRenders;
    // Everything of the editor's own painting that only a layout, the colours or the deck change: drawn once per
    // device size into staticLayers, which paint then copies; a stage frame copies only its own part of it.
    void paintStaticLayers (juce::Graphics& g);
    void paintCachedLayers (juce::Graphics& g);
    void invalidateStaticLayers() { staticLayers = {}; }
    // The static layers at a device scale, made again when stale; the MADE views paint over their part of it.
    const juce::Image& staticLayersAt (float physicalScale);
    juce::Image staticLayers;
    int staticLayersDeck = -1;
    int staticLayersRenderCount = 0;
    vt::GlowScene renderDeckImage() const;
    // The strip the filter curve spans; the timer repaints exactly this when the smoothed values move.
    juce::Rectangle<int> filterCurveArea() const;
    juce::Rectangle<int> limitLampArea() const;
    void paintFilterCurve (juce::Graphics& g) const;
    void paintLimitLamp (juce::Graphics& g) const;
    void paintKnobWell (juce::Graphics& g) const;
    // The well's plate under its texts (part of the static layers) and its glass over them.
    static void paintKnobWellPlate (juce::Graphics& g);
    static void paintKnobWellGlass (juce::Graphics& g, juce::Rectangle<float> well);
    // The glass in device pixels, made once per scale and phase: a status change repaints the well.
    mutable vt::PixelAlignedLayer knobWellGlass;
    // The status texts as last laid out: a paint lays a text out again only when it or its box changed.
    struct LaidOutText
    {
        juce::String text;
        juce::Rectangle<float> box;
        TextBlock block;
    };
    mutable std::array<LaidOutText, 2> statusLayouts;
    const TextBlock& statusLayout (size_t which, const juce::String& text, juce::Rectangle<float> box) const;
    // The boxes of the well's status text and of the status line under it.
    std::array<juce::Rectangle<float>, 2> statusBoxes() const;
    // What a change of the status texts repaints: their column, clear of the well's knobs.
    juce::Rectangle<int> statusTextArea() const;
    // A status text of the knob well laid out in its box, as paintKnobWell draws it.
    TextBlock statusTextBlock (const juce::String& text, juce::Rectangle<float> box) const;
    void paintSourceTexts (juce::Graphics& g) const;
    // Where the source section's message starts, below the caption or the separation bar, and how many of
    // its lines fit above the LFO title from there.
    float sourceMessageTop() const;
    // The caption and message under the source keys: all of the editor's own painting that a new source changes.
    juce::Rectangle<int> sourceTextArea() const;
    static int sourceMessageLinesFrom (float top);
    static constexpr int bpmRowGap = 6;
    // How many lines the recording's caption may take.
    int sourceCaptionLines() const;
    // The status text's warning flag as the MAKE refresh last copied it beside shownStatus.
    bool shownStatusWarning = false;
    int deckRenderCount = 0;

    // -- Preset browser glue

    // -- SHAPE panel glue

private:
    void buildKnobs();
    void buildHeader();
    void buildSourceKeys();
    void buildResynthesisKeys();
    void buildLowerControls();
    void layoutFilterKeys();
    void dismissAlerts();

    // Under Wine the window would otherwise show only its first picture.
    vt::RepaintsWithoutVBlank repaintsWithoutVBlank { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VizidazoziEditor)
};
