// The six stage views, the view keys and the snippet bar.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace
{
// Keeps the stage in step with the processor: the wave views and landscapes of the recording, the
// two views of the made sound, and the snippet bar. Edits reported by the wave views or the bar
// are written to the processor under its stateLock, and the refresh methods then read the state
// back and hand it to the views. refreshSnippetBar deals with the regions and the bar's state,
// while refreshStageViews brings tempo, marks, playhead, voices and levels up to date. Add mode is
// held by the editor, not the processor, and refreshSnippetBar may end it.
constexpr int stageSource = 0, stageSnippet = 1, stageMade = 2;
constexpr double longestAddableSeconds = 19.95;
constexpr float madeLevelStep = 0.005f;
// A damaged stored part may carry a ratio of 0; the joined length divides by it.
constexpr double smallestPartRatio = 0.001;
constexpr double shortestLoopSpan = 0.001;

const char* const emptySourceText = "Drag a recording here (up to 60 seconds)";
const char* const emptyMadeText =
    "Choose a snippet and press MAKE: the sound it makes is drawn here as you play it.";

juce::String captionSeparator()
{
    // A juce::String built straight from a char pointer expects ASCII, so text with bytes above
    // 127 has to go through fromUTF8.
    return juce::String::fromUTF8 ("  \xc2\xb7  ");
}

double attackModelSeconds (const vt::LoopSet& sound)
{
    // Without a measured onset the attack is 0, so the loop is taken to begin at the start of the
    // sound.
    return sound.onset.available ? sound.onset.seconds : 0.0;
}

juce::String fileNameOf (const juce::String& path)
{
    // Both separators are looked for, so a path stored on another platform is cut correctly. With
    // neither present the index is -1, and substring from 0 returns the whole text.
    const int cut = std::max (path.lastIndexOfChar ('\\'), path.lastIndexOfChar ('/'));
    return path.substring (cut + 1);
}

// Compared only, so the exact bits serve better than any decimal form.
juce::String exactText (double value)
{
    return juce::String::toHexString (std::bit_cast<juce::int64> (value));
}
// The project state a host may save from another thread changes under the processor lock.
template <typename Edit>
void underStateLock (VizidazoziProcessor& p, Edit&& edit)
{
    const juce::ScopedLock sl (p.stateLock);
    edit();
}
} // namespace

//==================================================================================================
// Wiring

void VizidazoziEditor::wireStage()
{
    // A key's index is also its view number: 0 for the source, 1 for the snippet and 2 for the
    // made sound. The index is captured by value, as the loop is over when the click comes.
    for (int i = 0; i < (int) viewKeys.size(); ++i)
        viewKeys[(size_t) i].onClick = [this, i] { showStageView (i); };
    dimensionKeys[0].onClick = [this] { showStage3D (false); };
    dimensionKeys[1].onClick = [this] { showStage3D (true); };

    madeLanes.setEmptyText (emptyMadeText);
    madeRing.setEmptyText (emptyMadeText);
    for (auto* view : { &sourceWave, &snippetWave })
        view->setEmptyText (emptySourceText);
    for (auto* view : { &sourceLandscape, &snippetLandscape })
        view->setEmptyText (emptySourceText);

    for (auto* view : { &sourceWave, &snippetWave })
    {
        view->onRangeChanged = [this, view] (double start, double end) { setSnippetRange (start, end, view); };
        view->onAttackEndMoved = [this] (double t) {
            underStateLock (*processor, [&] { processor->handAttackEnd = t; });
            refreshStageViews();
        };
        view->onAttackEndReset = [this] {
            // A negative value means that no attack end is set by hand; refreshStageViews treats 0
            // and above as set.
            underStateLock (*processor, [&] { processor->handAttackEnd = -1.0; });
            refreshStageViews();
        };
        // A press in a wave view refreshes the bar only. Choosing a chip in the bar goes through
        // snippetsChanged instead, which also zooms the snippet view to the selection.
        view->onSnippetPressed = [this] (int i) {
            underStateLock (*processor, [&] { processor->selectSnippet (i); });
            refreshSnippetBar();
        };
        view->onDrawStarted = [this] { beginSnippetDraw(); };
        view->onDrawAbandoned = [this] { abandonSnippetDraw(); };
        view->onSnippetDoubleClicked = [this] (int i) {
            underStateLock (*processor, [&] { processor->removeSnippet (i); });
            snippetsChanged();
        };
    }

    snippetBar.onAddToggled = [this] (bool on) {
        addMode = on;
        refreshSnippetBar();
    };
    snippetBar.onDelete = [this] {
        addMode = false;
        underStateLock (*processor, [&] { processor->removeSnippet (processor->selectedSnippet); });
        snippetsChanged();
    };
    snippetBar.onSelect = [this] (int i) {
        underStateLock (*processor, [&] { processor->selectSnippet (i); });
        snippetsChanged();
    };
    snippetBar.onReorder = [this] (std::vector<int> order) {
        underStateLock (*processor, [&] { processor->setSnippetOrder (order); });
        snippetsChanged();
    };
    snippetBar.onSamePitchToggled = [this] (bool on) {
        underStateLock (*processor, [&] { processor->samePitch = on; });
        snippetsChanged();
    };
}

void VizidazoziEditor::showStageView (int view)
{
    underStateLock (*processor, [&] { processor->stageView = view; });
    applyViewMode();
}

void VizidazoziEditor::showStage3D (bool on)
{
    underStateLock (*processor, [&] { processor->stage3D = on; });
    applyViewMode();
}

//==================================================================================================
// Snippet edits

void VizidazoziEditor::setSnippetRange (double start, double end, vt::SnippetWaveView* reporter)
{
    // The new span and the check of the hand-set attack end form one locked step, so another
    // thread that takes the lock cannot see one without the other.
    underStateLock (*processor, [&] {
        processor->liveSpan = { start, end };
        processor->validateHandAttackEnd();
    });
    // The reporter already shows the range it reported.
    for (auto* view : { &sourceWave, &snippetWave })
        if (view != reporter)
            view->setSelection (std::min (start, end), std::max (start, end));
    // The landscapes receive the ends in the order reported, while the wave views above receive
    // the smaller one first: a drag from 4 s back to 2 s reaches those as 2 to 4.
    sourceLandscape.setSelection (start, end);
    snippetLandscape.setSelection (start, end);

    refreshSnippetBar();
    updateSourceKeys();
    // Of the editor's own painting only the stage caption shows the span; the views and keys repaint what
    // changed in them. A whole-window repaint on every drag event would redraw every knob each time.
    refreshStageCaption();
}

void VizidazoziEditor::refreshStageCaption()
{
    // In the SOURCE view the caption holds no span, so dragging an edge there does not repaint the
    // plate at all.
    if (auto caption = stageCaption(); caption != shownStageCaption)
    {
        shownStageCaption = caption;
        stagePlate.repaint();
    }
}

// The full refresh after a change to the snippets or to the choice among them. The bar comes first
// because refreshSnippetBar gives the wave views their new selection, and zoomToSelection needs
// it.
void VizidazoziEditor::snippetsChanged()
{
    refreshSnippetBar();
    if (snippetWave.isVisible())
        snippetWave.zoomToSelection();
    refreshStageViews();
    updateSourceKeys();
    repaint();
}

void VizidazoziEditor::beginSnippetDraw()
{
    // At the limit nothing is added, and so nothing may be taken away when the draw is abandoned.
    underStateLock (*processor, [&] {
        // The choice is noted before addSnippet can change it, so that an abandoned draw can
        // return to it. abandonSnippetDraw removes whichever snippet is selected, and so relies on
        // the added one being the selected one.
        selectionBeforeDraw = processor->selectedSnippet;
        drawAddedSnippet = processor->addSnippet();
    });
    // One press of the add key serves for one draw.
    addMode = false;
    refreshSnippetBar();
}

void VizidazoziEditor::abandonSnippetDraw()
{
    // The flag is cleared as it is read, so a second call for the same draw cannot remove another
    // snippet.
    if (! std::exchange (drawAddedSnippet, false))
        return;
    underStateLock (*processor, [&] {
        processor->removeSnippet (processor->selectedSnippet);
        // The earlier choice is held within the list that is left: with three snippets remaining,
        // an index of 3 becomes 2.
        const int last = (int) processor->snippets.size() - 1;
        processor->selectSnippet (juce::jlimit (0, last, selectionBeforeDraw));
    });
    snippetsChanged();
}

//==================================================================================================
// The snippet bar

juce::String VizidazoziEditor::snippetListKey() const
{
    return snippetListKey (processor->copyProjectView());
}

// Packs what the bar depends on into one text, so a change can be found by a single comparison.
// The separators keep different lists apart: an order of 1, 12 gives "1,12," and an order of 11, 2
// gives "11,2,", which would otherwise read the same.
juce::String VizidazoziEditor::snippetListKey (const vt::ProjectView& project) const
{
    juce::String key;
    for (const auto& s : project.snippets)
        key << exactText (s.start) << "-" << exactText (s.end) << ";";
    for (const int i : project.order)
        key << i << ",";
    key << "|" << project.selected << "|" << (project.samePitch ? 1 : 0) << "|" << (addMode ? 1 : 0) << "|"
        << (shownSource != nullptr ? 1 : 0) << "|" << project.stageView << (project.stage3D ? 1 : 0);
    return key;
}

void VizidazoziEditor::refreshSnippetBar()
{
    // One copy: a host's restore may rewrite the list on its own thread between two reads.
    const auto project = processor->copyProjectView();
    const auto& snippets = project.snippets;
    const int count = (int) snippets.size();
    // Add mode ends in 3D and at the limit, where a draw could add nothing.
    if (project.stage3D || count >= vt::maxSnippets)
        addMode = false;
    // The key contains addMode, so it is taken only after the lines above have settled it.
    snippetBarKey = snippetListKey (project);

    std::vector<vt::SnippetWaveView::Region> ordered;
    // Entries that point outside the list are skipped. Each region carries the snippet's own
    // index, not its place in the order: an order of 2, 0 gives regions with the ids 2 and 0.
    for (const int i : project.order)
        if (i >= 0 && i < count)
            ordered.push_back ({ snippets[(size_t) i].start, snippets[(size_t) i].end, i });

    const double spanStart = project.liveSpan[0], spanEnd = project.liveSpan[1];
    const auto& lead = project.lead;
    for (auto* view : { &sourceWave, &snippetWave })
    {
        view->setRegions (ordered, project.selected);
        view->setSelection (std::min (spanStart, spanEnd), std::max (spanStart, spanEnd));
        view->setAddMode (addMode);
        // A change of mode under a resting pointer brings no mouse event, so the view is handed a
        // made-up one at the pointer's present place to bring its cursor up to date.
        if (view->isMouseOver())
        {
            const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
            const auto at = view->getLocalPoint (nullptr, mouse.getScreenPosition());
            const auto now = juce::Time::getCurrentTime();
            view->updateCursor ({ mouse, at, juce::ModifierKeys::getCurrentModifiers(),
                                  juce::MouseInputSource::defaultPressure,
                                  juce::MouseInputSource::defaultOrientation,
                                  juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                  juce::MouseInputSource::defaultTiltY, view, view, now, at, now, 1, false });
        }
        view->setSnippetBounds (lead.start, lead.end);
    }
    sourceLandscape.setSelection (spanStart, spanEnd);
    snippetLandscape.setSelection (spanStart, spanEnd);

    const bool sourceShown = shownSource != nullptr;
    const bool spanChosen = spanEnd > spanStart;
    vt::SnippetBar::State state;
    state.order = project.order;
    state.selectedId = project.selected;
    state.addMode = addMode;
    // Adding needs a loaded source, the flat view, a chosen span and room under two limits, the
    // number of snippets and the joined length. A list that already joins to 19.95 s takes no
    // more, however few snippets it has.
    state.addAllowed = sourceShown && ! project.stage3D && count < vt::maxSnippets
                       && project.joinedSeconds < longestAddableSeconds && spanChosen;
    // A single snippet can be deleted only while a span is chosen; with several, the selected one
    // can go even if it is empty.
    state.deleteAllowed = sourceShown && (count > 1 || spanChosen);
    state.samePitch = project.samePitch;
    state.severalSnippets = count > 1;
    // An unchanged state is not sent again, except while a chip is being dragged, when the bar
    // receives the state on each refresh.
    if (! (state == snippetBarState) || snippetBar.draggedChip() >= 0)
    {
        snippetBarState = state;
        snippetBar.setState (state);
    }

    // The bar keeps its place just above the stage decorations, so an open panel stays above it.
    snippetBar.setBounds (snippetBarBounds ((int) state.order.size()));
    snippetBar.setVisible (sourceShown && project.stageView < stageMade);
}

double VizidazoziEditor::joinedSeconds (const vt::LoopSet& sound)
{
    // A sound without parts is as long as its snippet. Otherwise the length is where the last part
    // ends, which relies on the parts standing in playing order. A last part from 2 to 5 s with a
    // ratio of 1.5 and an offset of 4 s ends at 3 / 1.5 + 4 = 6 s.
    if (sound.parts.empty())
        return sound.snippetEnd - sound.snippetStart;
    const auto& last = sound.parts.back();
    return (last.end - last.start) / std::max (last.ratio, smallestPartRatio) + last.offset;
}

juce::Rectangle<int> VizidazoziEditor::snippetBarBounds (int chips)
{
    // The left edge is worked out as if the bar held four chips, so it stays put while the bar
    // grows to the right. Two chips give a width of 178 + 58 = 236, and an empty list is given
    // room for one chip, 207.
    constexpr int fixedWidth = 178, chipStep = 29;
    constexpr int left = canvasWidth / 2 - (fixedWidth + chipStep * 4) / 2;
    return { left, stageArea.getY() + 4, fixedWidth + chipStep * std::max (1, chips), 28 };
}

//==================================================================================================
// The views on every tick

std::vector<vt::VoiceMark> VizidazoziEditor::stageVoiceMarks (const vt::LoopSet& sound, int method) const
{
    // Finds where on the recording each sounding voice of the given method is. A voice with an
    // onset time of 0 or more is placed by that time; the others are placed in the loop that
    // follows the attack.
    std::vector<vt::VoiceMark> marks;
    const double attack = attackModelSeconds (sound);
    // The lower limit keeps the divisor of fmod above zero when the attack is as long as the
    // sound.
    const double loopSpan = std::max (shortestLoopSpan, joinedSeconds (sound) - attack);
    // A method outside the table, like one with fewer than two frames, leaves the voice's own
    // loopTime to place the mark.
    const vt::Method* loops = method >= 0 && method < vt::numLoopMethods ? &sound.methods[(size_t) method] : nullptr;
    for (const auto& row : voiceRows)
    {
        if (row.state == 0 || row.method != method)
            continue;
        double joined = row.onsetTime;
        if (joined < 0.0)
        {
            // The finished cycles and the position in the present one are turned into seconds.
            // With 100 frames of 0.02 s, 3 cycles and a position of 0.25, this is 2 * 3.25 = 6.5
            // s. A loop span of 4 s wraps that to 2.5 s, and an attack of 0.3 s puts the mark at
            // 2.8 s.
            const double inLoop = loops != nullptr && loops->numFrames >= 2
                                      ? loops->numFrames * loops->frameSeconds * (row.cyclesDone + row.movementPos)
                                      : (double) row.loopTime;
            // fmod keeps the sign of its first argument, so -0.5 in a span of 4 stays -0.5 until
            // the span is added, giving 3.5.
            double wrapped = std::fmod (inLoop, loopSpan);
            if (wrapped < 0.0)
                wrapped += loopSpan;
            joined = wrapped + attack;
        }
        // Joined time has to be mapped back through the parts, as neighbours in the join may lie
        // far apart in the recording. Without parts the snippet's start is enough.
        const double source = sound.parts.empty() ? sound.snippetStart + joined
                                                  : vt::joinedToRecordingSeconds (sound.parts, joined);
        marks.push_back ({ (float) source, row.state == 1 });
    }
    return marks;
}

// Runs on each tick and also right after edits, so the labels, the caption layout and the made
// views are compared first and touched only where something differs.
void VizidazoziEditor::refreshStageViews()
{
    const bool sourceShown = shownSource != nullptr;
    const double tempo = sourceShown ? processor->sourceBpm : 0.0;
    for (auto* view : { &sourceWave, &snippetWave })
        view->setTempo (tempo, processor->hostTiming.numerator.load(), processor->hostTiming.denominator.load());

    // While the tempo is being typed the field and its label are left alone, or a tick would
    // overwrite the entry.
    if (bpmField.getCurrentTextEditor() == nullptr)
    {
        const auto sourceText = bpmSourceText();
        if (bpmSourceLabel.getText() != sourceText)
            bpmSourceLabel.setText (sourceText, juce::dontSendNotification);
        const auto bpmText = sourceShown && tempo > 0.0 ? formatNumber (tempo) : juce::String ("--");
        if (bpmField.getText() != bpmText)
            bpmField.setText (bpmText, juce::dontSendNotification);
        const bool shown = sourceShown && ! separationStatus.running;
        for (juce::Component* c : std::initializer_list<juce::Component*> { &bpmField, &bpmSourceLabel })
            if (c->isVisible() != shown)
                c->setVisible (shown);
    }
    // Laying the caption out takes longer than the rest of a tick: only when something that places it changed.
    const auto layoutKey = recordingCaption() + "|" + juce::String (sourceCaptionLines()) + "|"
                           + juce::String (playAllKey.getBottom()) + (bpmSourceLabel.isVisible() ? "|tempo" : "|");
    if (layoutKey != sourceLayoutKey)
    {
        sourceLayoutKey = layoutKey;
        layoutSourceTexts();
    }

    const auto sound = processor->getCurrentSound();
    const auto project = processor->copyProjectView();
    const auto& lead = project.lead;
    // The sound's times can be drawn on the recording only if it was made from the source now
    // shown and from the snippets as they stand.
    const bool matches = sound != nullptr && sound->sourceId == shownSourceName && processor->soundMatchesSnippets();
    const double attack = matches ? attackModelSeconds (*sound) : 0.0;

    const double spanStart = project.liveSpan[0], spanEnd = project.liveSpan[1];
    // The analysis marks belong to the lead snippet, so they are hidden when the live span differs
    // from it by more than a microsecond at either end.
    const bool marksValid = matches && spanEnd > spanStart && std::abs (spanStart - lead.start) <= 1e-6
                            && std::abs (spanEnd - lead.end) <= 1e-6;
    // The views compare and repaint only on a change.
    snippetWave.setAnalysisMarks (marksValid, marksValid ? attack : 0.0,
                                  marksValid ? sound->measured.steadyStart : 0.0,
                                  marksValid ? sound->measured.steadyEnd : 0.0);
    snippetLandscape.setOnsetMark (marksValid, marksValid ? attack : 0.0);

    // The value stays at -1 when there is no source or no lead snippet. An end set by hand is
    // already a time on the recording and is used as it is; otherwise the measured attack is added
    // to the lead's start, so 3 s and 0.25 s give 3.25 s. Without a matching sound the attack is
    // 0, and the end falls on the start.
    double attackEnd = -1.0;
    bool byHand = false;
    if (lead.end > lead.start && sourceShown)
    {
        byHand = project.handAttackEnd >= 0.0;
        attackEnd = byHand ? project.handAttackEnd : lead.start + attack;
    }
    for (auto* view : { &sourceWave, &snippetWave })
    {
        view->setAttackEnd (attackEnd, byHand);
        view->setSnippetBounds (lead.start, lead.end);
    }

    auto& audition = processor->audition;
    const bool playing = audition.publishedPlaying.load() && sourceShown
                         && shownSource->find (shownSourceName) != nullptr;
    double playhead = audition.publishedSeconds.load();
    // A joined audition reports its position along the join, which has to be turned into a time on
    // the recording before the views can show it.
    if (audition.joinedActive)
        playhead = vt::joinedToRecordingSeconds (audition.joinedParts, playhead);
    for (auto* view : { &sourceWave, &snippetWave })
        if (view->isVisible())
            view->setPreviewPlayhead (playing, playhead);
    for (auto* view : { &sourceLandscape, &snippetLandscape })
        if (view->isVisible())
            view->setPreviewPlayhead (playing, playhead);

    vt::EngineParams params;
    processor->snapshotEngineParams (params);
    for (vt::MadeViewBase* view : { (vt::MadeViewBase*) &madeLanes, (vt::MadeViewBase*) &madeRing })
    {
        bool changed = false;
        // Two shared pointers are compared, not the sounds behind them, so a new object counts as
        // new even if its content is the same.
        const bool newSound = view->sound != sound;
        if (newSound)
            view->sound = sound;
        if (view->method != params.method)
        {
            view->method = params.method;
            changed = true;
        }
        // Each level is compared with the last value taken over, so small steps add up instead of
        // being lost. Starting from 0.500, a move to 0.503 is passed over, but going on to 0.506
        // is taken.
        for (auto [level, wanted] : { std::pair { &view->onsetLevel, params.onset },
                                      std::pair { &view->steadyLevel, params.steady } })
            if (std::abs (*level - wanted) >= madeLevelStep)
            {
                *level = wanted;
                changed = true;
            }
        // A new sound's frame is spread over the ticks after the install; a level follows a knob at once.
        if (newSound)
            view->sceneChanged();
        else if (changed)
        {
            view->imageStale = true;
            view->repaint();
        }
    }

    // The voices are read once here, so the made views and the marks on the recording show the
    // same moment.
    for (int i = 0; i < (int) voiceRows.size(); ++i)
        voiceRows[(size_t) i] = processor->engine.getVoiceDisplay (i).load();

    if (madeLanes.isVisible())
    {
        const auto& display = processor->engine.getDisplay();
        // The count is held within the size of the level arrays, and it is 0 unless the engine has
        // marked its bands as fresh.
        const int bands = display.bandsFreshLatched.load (std::memory_order_relaxed)
                              ? juce::jlimit (0, vt::madeViewMaxBands, (int) display.bandCount.load())
                              : 0;
        madeLanes.liveBandCount = bands;
        // The loop covers the full arrays, so bands beyond the count are set to 0 and keep no
        // level from an earlier tick.
        for (int b = 0; b < vt::madeViewMaxBands; ++b)
        {
            madeLanes.liveBandLevelsL[(size_t) b] = b < bands ? display.bandLevelsLeft[(size_t) b].load() : 0.0f;
            madeLanes.liveBandLevelsR[(size_t) b] = b < bands ? display.bandLevelsRight[(size_t) b].load() : 0.0f;
        }
        madeLanes.setVoices (voiceRows);
    }
    if (madeRing.isVisible())
        madeRing.setVoices (voiceRows);

    // An empty list is still passed on when nothing matches, so that marks from an earlier sound
    // disappear.
    const auto marks = matches ? stageVoiceMarks (*sound, params.method) : std::vector<vt::VoiceMark> {};
    sourceWave.setVoiceMarks (marks);
    snippetWave.setVoiceMarks (marks);
    sourceLandscape.setVoiceMarks (marks);
    snippetLandscape.setVoiceMarks (marks);

    // Also run with the MAKE state; it acts only when the path changed.
    refreshEmptyTexts();
}

void VizidazoziEditor::refreshEmptyTexts()
{
    // A loaded source gives an empty path, the same as having no recording to reload; both lead to
    // the plain text and the normal pointer.
    const auto path = shownSource != nullptr ? juce::String() : processor->getRecordingPath();
    if (path == emptyTextPath)
        return;
    emptyTextPath = path;

    const auto text = path.isNotEmpty() ? emptySourceText + juce::String (", or click to reload ") + fileNameOf (path)
                                        : juce::String (emptySourceText);
    // A click on an empty view reloads the recording.
    const auto pointer = path.isNotEmpty() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor;
    for (auto* view : { &sourceWave, &snippetWave })
    {
        view->setEmptyText (text);
        view->setMouseCursor (pointer);
        view->repaint();
    }
    for (auto* view : { &sourceLandscape, &snippetLandscape })
    {
        view->setEmptyText (text);
        view->setMouseCursor (pointer);
        view->repaint();
    }
}

juce::String VizidazoziEditor::stageCaption() const
{
    const auto separator = captionSeparator();
    const auto project = processor->copyProjectView();
    const int view = project.stageView;
    // The views are tested in rising order: 0 and below read as the source, 1 as the snippet, and
    // whatever remains as the made sound.
    if (view <= stageSource)
        return "SOURCE" + separator
               + (shownSource == nullptr || shownSourceName.isEmpty() ? juce::String ("NOTHING LOADED")
                                                                       : shownSourceName.toUpperCase());
    if (view == stageSnippet)
    {
        const double start = project.liveSpan[0], end = project.liveSpan[1];
        return "SNIPPET" + separator
               + (end > start ? formatSpanSeconds (start) + " to " + formatSpanSeconds (end)
                              : juce::String ("NONE CHOSEN YET"));
    }
    auto caption = project.stage3D ? "MADE" + separator + "THE ENDLESS LOOP" : juce::String ("MADE");
    // The method's name is added only once a sound exists; until then the caption ends with what
    // the view shows.
    if (processor->getCurrentSound() != nullptr)
    {
        vt::EngineParams params;
        caption << separator << vt::methodDisplayName (processor->snapshotEngineParams (params).method).toUpperCase();
    }
    return caption;
}
