// The display timer and the sync that pulls everything the editor shows from the processor.
#include "editor/VizidazoziEditor.h"
#include "core/GlobalSettings.h"
#include "core/VizidazoziProcessor.h"
#include "panels/ColourPanel.h"
#include "platform/WindowPicture.h"

#include <cmath>

namespace
{
// Snap thresholds of the filter curve's glide, each about a pixel of the curve.
constexpr float cutoffSnap = 0.002f, resonanceSnap = 0.0005f, onAmountSnap = 0.01f;
constexpr double lowestCutoffHz = 16.0, highestCutoffHz = 30000.0;
constexpr float meterFall = 0.82f, meterFloor = 1.0e-4f, meterRepaintStep = 1.0e-5f;
// More than 0.1 dB of gain reduction lights the LIMIT lamp.
const float limitingGain = std::pow (10.0f, -0.005f);
constexpr int limitLampHoldTicks = 10;
constexpr int slowRefreshPeriodTicks = 30;
constexpr int tooltipDelayMs = 700;
// Well inside the three seconds after which the window would drop the picture it paints into.
constexpr int pictureWarmPeriodTicks = 30;

// Halves the way to the target and settles on it exactly once the rest is below the snap.
float glide (float previous, float target, float snap)
{
    const float next = previous + (target - previous) * 0.5f;
    return std::abs (target - next) < snap ? target : next;
}
} // namespace

void VizidazoziEditor::timerCallback()
{
    vt::EngineParams params;
    processor->snapshotEngineParams (params);

    // A sounding voice publishes its modulated filter; torn reads only bend the curve for one tick.
    const auto& display = processor->engine.getDisplay();
    const bool live = display.filterFreshLatched.load (std::memory_order_relaxed);
    const double cutoffHz = live ? (double) display.liveCutoffHz.load (std::memory_order_relaxed) : params.cutoff;
    const float resonance = live ? display.liveResonance.load (std::memory_order_relaxed) : params.resonance;

    const float targetCutoff = (float) std::log2 (juce::jlimit (lowestCutoffHz, highestCutoffHz, cutoffHz));
    const float targetResonance = juce::jlimit (0.0f, 1.0f, resonance);
    const float targetOn = params.filterOn ? 1.0f : 0.0f;

    const auto before = filterDisplay;
    auto& shown = filterDisplay;
    if (! shown.started)
    {
        shown.log2Cutoff = targetCutoff;
        shown.resonance = targetResonance;
        shown.onAmount = targetOn;
        shown.started = true;
    }
    shown.log2Cutoff = glide (shown.log2Cutoff, targetCutoff, cutoffSnap);
    shown.resonance = glide (shown.resonance, targetResonance, resonanceSnap);
    shown.onAmount = glide (shown.onAmount, targetOn, onAmountSnap);
    shown.type = juce::jlimit (0, 3, (int) params.filterType);
    shown.slope24 = params.filterSlope24;

    if (! before.started || shown.log2Cutoff != before.log2Cutoff || shown.resonance != before.resonance
        || shown.onAmount != before.onAmount || shown.type != before.type || shown.slope24 != before.slope24)
        repaint (filterCurveArea());

    if (! voicesField.isBeingEdited())
    {
        const auto text = voicesText();
        if (text != voicesField.getText())
            voicesField.setText (text, juce::dontSendNotification);
    }

    updateTooltips();
    if (! stageSyncDeferred)
        syncWithProcessor (false);

    // A drop after a pause would otherwise paint into a new picture, page by page, well over a frame at 1.5.
    if (++pictureWarmTicks >= pictureWarmPeriodTicks)
    {
        pictureWarmTicks = 0;
        vt::keepWindowPictureWarm (*this);
    }
}

void VizidazoziEditor::syncWithProcessor (bool force)
{
    // A host may restore a state on another thread; these change under the processor lock.
    std::array<juce::uint32, 2> colours;
    int stageView = 0;
    bool stage3D = false;
    std::shared_ptr<vt::SourceSet> source;
    {
        const juce::ScopedLock sl (processor->stateLock);
        colours = processor->colours;
        stageView = processor->stageView;
        stage3D = processor->stage3D;
        source = processor->currentSource;
    }

    if (look.gradientColour1.getARGB() != colours[0] || look.gradientColour2.getARGB() != colours[1])
        applyColours();

    if (shownStageView != stageView || shownStage3D != stage3D)
        applyViewMode();

    bool repaintAll = force;
    if (source != shownSource || force)
    {
        const bool sameRecording = source != nullptr && shownSource != nullptr && source->name == shownSource->name
                                   && source->serial == shownSource->serial;
        const bool sameSet = source == shownSource;
        // The last separation's sentence speaks of the recording that was shown; one that ran on will end
        // with a sentence about the drop itself.
        if (shownSource != nullptr && ! sameRecording && ! processor->separationJob->getStatus().running)
            processor->separationJob->setStatus ({}, 0.0, false);
        resetWaveZoom = ! sameRecording;
        auto replaced = std::exchange (shownSource, source);

        std::array<double, 2> span;
        juce::String name;
        {
            const juce::ScopedLock sl (processor->stateLock);
            span = processor->liveSpan;
            if (source == nullptr || source->find (processor->sourceName) == nullptr)
                processor->sourceName = "original";
            name = processor->sourceName;
        }
        sourceWave.setSelection (span[0], span[1]);
        snippetWave.setSelection (span[0], span[1]);
        sourceLandscape.setSelection (span[0], span[1]);
        snippetLandscape.setSelection (span[0], span[1]);

        // Only a new set is pushed again: the views would rebuild their overviews and analyses for nothing.
        if (! sameSet)
            shownSourceName.clear();
        selectSource (name);

        if (snippetWave.isVisible())
            snippetWave.zoomToSelection();
        repaintAll = true;
        // The views have let go of its buffers; the set itself may be the last hold on a minute of stems.
        processor->releaseOnSourcesPool (std::move (replaced));
    }

    const auto status = processor->separationJob->getStatus();
    const bool wasRunning = separationStatus.running;
    if (status.running != wasRunning || status.text != separationStatus.text || status.failed != separationStatus.failed)
    {
        if (status.running && ! wasRunning)
        {
            messageLine.clear();
            messageIsError = false;
        }
        repaintAll = true;
    }
    separationStatus = status;
    separationProgress = status.progress;
    separationBar.setVisible (status.running);
    if (status.running != wasRunning)
    {
        const bool showBpm = shownSource != nullptr && ! status.running;
        bpmField.setVisible (showBpm);
        bpmSourceLabel.setVisible (showBpm);
        layoutSourceTexts();
        // The bar, the tempo row and the keys repaint themselves; of the window's own painting only the texts
        // under them move.
        repaint (sourceTextArea());
    }

    // The models folder is listed only on the slow refresh; while a separation runs, and on the tick it ends,
    // the line and INSTALL MODEL follow at once.
    const bool slowRefresh = force || ++slowRefreshTicks >= slowRefreshPeriodTicks;
    if (slowRefresh || status.running || status.running != wasRunning)
    {
        slowRefreshTicks = 0;
        stemModel.refresh (dynamic_cast<vt::ColourPanel*> (settingsPanel.get()), slowRefresh);
    }

    refreshMakeState();
    refreshStageViews();

    bool meterMoved = false;
    for (size_t side = 0; side < 2; ++side)
    {
        const float peak = processor->outputPeaks[side].exchange (0.0f, std::memory_order_relaxed);
        auto& level = outputMeter.levels[side];
        float next = std::max (level * meterFall, peak);
        if (next < meterFloor)
            next = 0.0f;
        meterMoved = meterMoved || std::abs (next - level) > meterRepaintStep;
        level = next;
    }
    if (meterMoved)
        outputMeter.repaint();

    refreshModulationBadges();

    if (processor->limiter.takeLowestGain() < limitingGain)
        limitLampTicks = limitLampHoldTicks;
    else if (limitLampTicks > 0)
        --limitLampTicks;
    if ((limitLampTicks > 0) != limitLampOn)
    {
        limitLampOn = limitLampTicks > 0;
        repaint (limitLampArea());
    }

    refreshStageCaption();

    if (snippetListKey() != snippetBarKey)
        refreshSnippetBar();

    const int shapeCounter = processor->shapeResultCounter.load();
    if (shapeCounter != shapeResultSeen || shownSource != shapeResultSource || shownSourceName != shapeResultSourceName)
    {
        shapeResultSeen = shapeCounter;
        processor->releaseOnSourcesPool (std::exchange (shapeResultSource, shownSource));
        shapeResultSourceName = shownSourceName;
        const auto result = processor->getShapeResult();
        const bool counts = result.audio != nullptr && shownSource != nullptr && result.source == shownSource.get()
                            && result.sourceName == shownSourceName;
        for (auto* view : { &sourceWave, &snippetWave })
            view->setShapedSnippet (counts ? result.audio : nullptr, result.parts);
    }

    updateSourceKeys();
    placeMessageTip();

    // The views, keys and bars repaint themselves; repainting the whole window as well costs a frame or more.
    if (force)
        repaint();
    else if (repaintAll)
        repaint (sourceTextArea());
}

void VizidazoziEditor::applyColours()
{
    std::array<juce::uint32, 2> colours;
    {
        const juce::ScopedLock sl (processor->stateLock);
        colours = processor->colours;
    }
    const juce::Colour colour1 (colours[0]), colour2 (colours[1]);
    look.gradientColour1 = colour1;
    look.gradientColour2 = colour2;
    separationBar.setColour (juce::ProgressBar::foregroundColourId, colour1.interpolatedWith (colour2, 0.5f));

    for (auto* view : { &sourceLandscape, &snippetLandscape })
    {
        view->needsRender = true;
        view->repaint();
    }
    for (auto* view : std::initializer_list<vt::MadeViewBase*> { &madeLanes, &madeRing })
    {
        view->imageStale = true;
        view->repaint();
    }

    if (auto* panel = dynamic_cast<vt::ColourPanel*> (settingsPanel.get()))
        panel->refreshTexts();
    invalidateStaticLayers(); // the title is drawn in the colours
    repaint();
}

void VizidazoziEditor::applyViewMode()
{
    {
        const juce::ScopedLock sl (processor->stateLock);
        shownStageView = juce::jlimit (0, 2, processor->stageView);
        shownStage3D = processor->stage3D;
    }

    juce::Component* views[] = { &sourceWave, &sourceLandscape, &snippetWave, &snippetLandscape, &madeLanes, &madeRing };
    const int shown = shownStageView * 2 + (shownStage3D ? 1 : 0);
    for (int i = 0; i < 6; ++i)
        views[i]->setVisible (i == shown);
    if (shownStageView == 1 && ! shownStage3D)
        snippetWave.zoomToSelection();

    for (size_t i = 0; i < viewKeys.size(); ++i)
        viewKeys[i].setToggleState ((int) i == shownStageView, juce::dontSendNotification);
    stagePlate.repaint();
    dimensionKeys[0].setToggleState (! shownStage3D, juce::dontSendNotification);
    dimensionKeys[1].setToggleState (shownStage3D, juce::dontSendNotification);

    // The views shown and hidden, the keys and the plate's caption repaint themselves; the editor paints nothing
    // that follows the view, and a whole-window repaint costs more than a frame at scale 1.5.
    refreshStageViews();
}

void VizidazoziEditor::updateTooltips()
{
    const bool wanted = vt::GlobalSettings::instance().tooltips();
    if (wanted && tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this, tooltipDelayMs);
    else if (! wanted && tooltipWindow != nullptr)
        tooltipWindow.reset();
}

juce::String VizidazoziEditor::formatNumber (double value)
{
    const double whole = std::round (value); // std::round rounds halves away from zero
    if (std::abs (value - whole) < 0.005)
        return juce::String ((juce::int64) whole);
    return juce::String (value, 2);
}
