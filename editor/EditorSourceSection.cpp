// The source section: source keys, separation, audition, reverse, normalise, SHAPE and the tempo.
#include "editor/VizidazoziEditor.h"
#include "core/FileNameHints.h"
#include "core/ParameterLayout.h"
#include "core/VizidazoziProcessor.h"
#include "platform/DoubleClickTime.h"
#include "ui/look/PopupMenus.h"

#include <cmath>

namespace
{
// Drives the controls that pick, separate, play, reverse, normalise and shape a recording, along
// with its tempo field and the texts beside them. wireSourceSection ties the controls to click
// methods, which ask the processor to act; updateSourceKeys then sets the keys from what the
// processor and the shown source hold. The live span is read, and the source name written, under
// the processor's stateLock. One message line serves errors and the separation status, and a
// message set by the editor goes before the status.
constexpr int auditionNone = 0, auditionAll = 1, auditionSnippet = 2;
constexpr double lowestTypedTempo = 15.0, highestTypedTempo = 240.0;
constexpr int tempoFieldChars = 6;
const juce::String tempoCharacters { "0123456789." };
constexpr double shortestShapeSpan = 0.02;
constexpr double longestShapeSpan = 20.0;

double lengthSeconds (const vt::SourceSet& set)
{
    // A rate of zero or less gives 0 seconds instead of a division by zero. A length of 441000 at
    // a rate of 44100 gives 10 seconds.
    return set.sampleRate > 0.0 ? set.length / set.sampleRate : 0.0;
}

juce::String recordingFileName (const juce::String& path)
{
    // juce::File expects an absolute path, so a bare name is returned as it stands.
    return juce::File::isAbsolutePath (path) ? juce::File (path).getFileName() : path;
}
} // namespace

void VizidazoziEditor::wireSourceSection()
{
    // The name is copied into the callback, because the loop's reference is gone by the time a
    // click comes.
    for (auto& source : sourceKeys)
        source.key.onClick = [this, name = source.name] { clickSourceKey (name); };
    separateKey.onClick = [this] { clickSeparate(); };
    playAllKey.onClick = [this] { clickPlayAll(); };
    playSnippetKey.onClick = [this] { clickPlaySnippet(); };
    reverseKey.onClick = [this] { clickReverse(); };
    normaliseKey.onClick = [this] { clickNormalise(); };
    shapeKey.onClick = [this] { clickShape(); };

    separationBar.setPercentageDisplay (true);
    separationBar.setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xffc9c8d3));
    separationBar.setColour (juce::ProgressBar::foregroundColourId, look.gradientColourAt (0.5f));

    bpmField.setFont (look.mediumFont (12.5f));
    bpmField.setBorderSize ({ 0, 2, 0, 2 });
    bpmField.setJustificationType (juce::Justification::centred);
    // A single click starts editing. Losing the focus keeps the typed text instead of discarding
    // it, so leaving the field applies a change just as Return does.
    bpmField.setEditable (true, false, false);
    bpmField.setMouseCursor (juce::MouseCursor::IBeamCursor);
    bpmField.setColour (juce::Label::backgroundColourId, juce::Colour (0xffffffff));
    bpmField.setColour (juce::Label::outlineColourId, juce::Colour (0xffc6c5d0));
    bpmField.setColour (juce::Label::textColourId, juce::Colour (0xff3f3954));
    bpmField.setColour (juce::Label::textWhenEditingColourId, juce::Colour (0xff000000));
    bpmField.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colour (0xffffffff));
    bpmField.setColour (juce::Label::outlineWhenEditingColourId, look.gradientColourAt (0.5f));
    bpmField.setTooltip ("The recording's tempo. Click and type it (15 to 240 BPM), then press Return. It sets the "
                         "beat lines, where the snippet's edges snap, and MOVEMENT's SYNC.");
    bpmField.onEditorShow = [this] { showBpmEditor(); };
    bpmField.onTextChange = [this] { bpmTextChanged(); };

    bpmSourceLabel.setFont (look.regularFont (12.5f));
    bpmSourceLabel.setBorderSize ({ 0, 0, 0, 0 });
    bpmSourceLabel.setJustificationType (juce::Justification::centredLeft);
    bpmSourceLabel.setColour (juce::Label::textColourId, juce::Colour (0xff6d6684));
    bpmSourceLabel.setInterceptsMouseClicks (false, false);
}

//==================================================================================================
// Keys

bool VizidazoziEditor::auditionPlaying() const noexcept
{
    // The flag is read on its own and orders no other data, so a relaxed load is enough.
    return processor->audition.publishedPlaying.load (std::memory_order_relaxed);
}

std::array<double, 2> VizidazoziEditor::liveSpanNow() const
{
    const juce::ScopedLock sl (processor->stateLock);
    return processor->liveSpan;
}

bool VizidazoziEditor::normaliseLit() const
{
    // A range counts only if it has some length: 0 to 0 leaves the key dark unless the whole
    // recording is normalised.
    const auto settings = processor->askedProcessing().normalise;
    return shownSource != nullptr && (settings.whole || settings.to > settings.from);
}

void VizidazoziEditor::updateSourceKeys()
{
    const bool shown = shownSource != nullptr;
    // A source key can be pressed only when the loaded set holds a buffer under that key's name.
    for (auto& source : sourceKeys)
        source.key.setEnabled (shown && shownSource->find (source.name) != nullptr);

    // During a separation this is the CANCEL key, so it stays enabled even when no source is
    // shown.
    separateKey.setEnabled (shown || separationStatus.running);
    const juce::String separateText = separationStatus.running ? "CANCEL" : "SEPARATE";
    if (separateKey.getButtonText() != separateText)
        separateKey.setButtonText (separateText);

    playAllKey.setEnabled (shown);
    const auto span = liveSpanNow();
    playSnippetKey.setEnabled (shown && span[1] > span[0]);
    for (auto* key : { &reverseKey, &normaliseKey, &shapeKey })
        key->setEnabled (shown);
    // The keys show what was asked at once; the reversed copy follows a few ticks later.
    const bool reversed = processor->askedProcessing().reversed;
    reverseKey.setToggleState (shown && reversed, juce::dontSendNotification);
    normaliseKey.setToggleState (normaliseLit(), juce::dontSendNotification);
    shapeKey.setToggleState (shown && processor->anyShapeProcessOn(), juce::dontSendNotification);
}

// Stores the chosen name in the processor and, when it differs from the name shown, gives its
// buffer to the wave views and the landscapes. A name that the loaded set lacks is refused. With
// no set loaded the name is still accepted, and the views receive a null buffer.
void VizidazoziEditor::selectSource (const juce::String& name)
{
    if (shownSource != nullptr && shownSource->find (name) == nullptr)
        return;

    {
        const juce::ScopedLock sl (processor->stateLock);
        processor->sourceName = name;
    }
    if (name != shownSourceName)
    {
        shownSourceName = name;
        const double rate = shownSource != nullptr ? shownSource->sampleRate : 44100.0;
        // The views share the buffer, as their overview and analysis may still be built after the next set replaced
        // this one.
        const auto buffer = shownSource != nullptr ? shownSource->find (name) : nullptr;
        for (auto* view : { &sourceWave, &snippetWave })
            view->setSource (buffer, rate, resetWaveZoom);
        for (auto* view : { &sourceLandscape, &snippetLandscape })
            view->setSource (buffer, rate);
        // The request for a zoom reset is used up once both wave views have had it, so the next
        // change of source keeps the zoom.
        resetWaveZoom = false;
        refreshStageViews();
        repaint (sourceTextArea());
    }

    // This also runs when the name is unchanged, so a repeated click on the same key leaves the
    // toggle states matching the name.
    for (auto& source : sourceKeys)
        source.key.setToggleState (source.name == name, juce::dontSendNotification);
    updateSourceKeys();
}

void VizidazoziEditor::clickSourceKey (const juce::String& name)
{
    // A join that is still pending counts as playing here, so snippets being joined for the
    // earlier choice are stopped as well.
    if (auditionPlaying() || processor->auditionJoinPending)
        processor->stopAudition();
    selectSource (name);
}

// One key both starts and cancels, so the quick presses that follow a start must not cancel it.
// With a double-click time of 500 ms and a start at 0, presses at 300 and 700 ms are ignored, as
// each comes within 500 ms of the one before. A press at 1300 ms comes 600 ms after the last and
// cancels.
void VizidazoziEditor::clickSeparate()
{
    auto& job = *processor->separationJob;
    const auto now = millisecondClock();
    // Each press of a quick series is measured from the one before it, so a triple click is one start too.
    const bool samePresses = separatePressesStarted && now - lastSeparatePress <= (juce::uint32) vt::doubleClickMilliseconds();
    lastSeparatePress = now;
    if (job.getStatus().running)
    {
        if (samePresses)
            return;
        // After a cancel no press belongs to the starting series any more, so a quick further
        // press that still finds the job running cancels again instead of being ignored.
        separatePressesStarted = false;
        job.cancel();
        return;
    }

    messageLine.clear();
    // The series counts as a start only if the processor took the job. After a refusal the next
    // press is judged afresh.
    separatePressesStarted = processor->startSeparation();
    if (! separatePressesStarted)
    {
        // The refusal itself gives no reason, so a loaded source tells the two cases apart.
        const bool loaded = processor->getCurrentSource() != nullptr;
        messageLine = loaded ? "The last separation is still stopping. Please press SEPARATE again in a moment."
                             : "Drag a recording onto Vizidazozi first.";
        messageIsError = true;
    }
    // Running the tick by hand shows the outcome without waiting for the timer.
    timerCallback();
}

void VizidazoziEditor::clickPlayAll()
{
    // The mode alone does not prove that anything is playing, so both must agree before a press
    // means stop. While the snippet is playing, this key goes over to the whole source instead.
    if (auditionPlaying() && auditionMode == auditionAll)
    {
        processor->stopAudition();
        auditionMode = auditionNone;
        return;
    }
    const auto set = processor->getCurrentSource();
    if (set == nullptr)
        return;
    // The range is given in seconds and uses the length of the set, whichever of its sources is
    // shown.
    processor->auditionRange (shownSourceName, 0.0, lengthSeconds (*set));
    auditionMode = auditionAll;
}

void VizidazoziEditor::clickPlaySnippet()
{
    // A second press while the snippets are still being joined stops them too.
    if ((auditionPlaying() || processor->auditionJoinPending) && auditionMode == auditionSnippet)
    {
        processor->stopAudition();
        auditionMode = auditionNone;
        return;
    }
    // Two or more snippets are auditioned by the processor as a list. With fewer, the live span is
    // played straight from the shown source.
    if (processor->getOrderedSnippets().size() >= 2)
    {
        processor->auditionSnippets();
    }
    else
    {
        const auto [start, end] = liveSpanNow();
        // The negated test also turns away a NaN at either end, which a plain start >= end would
        // let through.
        if (! (start < end))
            return;
        processor->auditionRange (shownSourceName, start, end);
    }
    auditionMode = auditionSnippet;
}

void VizidazoziEditor::clickReverse()
{
    // Playback is not stopped here. Only the mode is forgotten, so the next press of a play key
    // starts playing instead of stopping.
    if (auditionPlaying())
        auditionMode = auditionNone;
    // The new state is the opposite of what was last asked for, not of what is heard, so two quick
    // presses cancel out even before the reversed copy is ready.
    processor->setRecordingReversed (! processor->askedProcessing().reversed);
    timerCallback();
}

// The item ids are read again by normaliseMenuChosen and must stay in step with it. They start at
// 1 because JUCE reports a dismissed menu as 0. The snippet item is greyed out without a chosen
// span, and the way back appears only while a normalisation is in force.
juce::PopupMenu VizidazoziEditor::normaliseMenu() const
{
    const auto settings = processor->askedProcessing().normalise;
    const bool snippetActive = settings.selectionInForce();

    juce::PopupMenu menu;
    menu.addItem (1, "Normalise the whole recording", true, settings.whole);
    const auto span = liveSpanNow();
    menu.addItem (2, "Normalise the snippet", span[1] > span[0], snippetActive);
    if (settings.whole || snippetActive)
    {
        menu.addSeparator();
        menu.addItem (3, "As it was");
    }
    return menu;
}

void VizidazoziEditor::clickNormalise()
{
    // The answer comes later, when the editor may already be gone. The SafePointer turns null once
    // the component is deleted, so a late answer is dropped.
    vt::showMenuAt (normaliseMenu(), normaliseKey,
                        [self = juce::Component::SafePointer<VizidazoziEditor> (this)] (int result) {
                            if (self != nullptr)
                                self->normaliseMenuChosen (result);
                        });
    // Opening the menu has changed nothing yet, so the key goes back to showing the setting in
    // force.
    normaliseKey.setToggleState (normaliseLit(), juce::dontSendNotification);
}

// Turns a menu id into the processor's mode: 1 and 2 pass through unchanged, and 3, the way back,
// becomes 0.
void VizidazoziEditor::normaliseMenuChosen (int result)
{
    // Dismissed without a choice.
    if (result < 1)
        return;
    // The processor keeps a snippet's range on the recording as loaded, mirrored when it is reversed.
    processor->setNormaliseMode (result == 1 ? 1 : result == 2 ? 2 : 0);
    timerCallback();
}

void VizidazoziEditor::clickShape()
{
    // The key's light stands for a shape process being on, not for the click, so it is set again
    // before the panel opens.
    shapeKey.setToggleState (processor->anyShapeProcessOn(), juce::dontSendNotification);
    showShapePanel();
}

//==================================================================================================
// Tempo field

double VizidazoziEditor::parseTypedTempo (const juce::String& text)
{
    // A result of 0 means refused, which cannot be mistaken for a tempo because accepted values
    // run from 15 to 240, both ends included. "120.5" gives 120.5 and " 15 " gives 15, while
    // "14.9", "-120", "120 bpm" and a lone point give 0.
    const auto typed = text.trim();
    if (typed.isEmpty() || ! typed.containsOnly (tempoCharacters) || ! typed.containsAnyOf ("0123456789"))
        return 0.0;
    // "1.2.3" reads as 1.2.
    const double value = typed.getDoubleValue();
    return value >= lowestTypedTempo && value <= highestTypedTempo ? value : 0.0;
}

void VizidazoziEditor::showBpmEditor()
{
    auto* editor = bpmField.getCurrentTextEditor();
    if (editor == nullptr)
        return;
    // The filter still lets through entries such as "999" or "..", which parseTypedTempo turns
    // down afterwards.
    editor->setInputRestrictions (tempoFieldChars, tempoCharacters);
    editor->setJustification (juce::Justification::centred);
    // The editor starts from the stored tempo, not the label's text, so an unknown tempo opens an
    // empty box instead of "--". The false keeps this change from being reported as typing.
    editor->setText (processor->sourceBpm > 0.0 ? formatNumber (processor->sourceBpm) : juce::String(), false);
    editor->selectAll();
}

juce::String VizidazoziEditor::tempoRefusal (const juce::String& typed, double keptBpm)
{
    // An acceptable tempo yields an empty text. A number out of range, such as "300", is named in
    // the answer; anything else, an empty box included, gets the request for a number. Both
    // answers end with the tempo that stays in force.
    if (parseTypedTempo (typed) > 0.0)
        return {};
    const auto text = typed.trim();
    const juce::String range = juce::String ((int) lowestTypedTempo) + " to " + juce::String ((int) highestTypedTempo);
    const juce::String kept = keptBpm > 0.0 ? "The tempo stays at " + formatNumber (keptBpm) + " BPM."
                                            : juce::String ("The tempo stays unknown.");
    if (text.containsOnly (tempoCharacters) && text.containsAnyOf ("0123456789"))
        return text + " BPM is outside the tempos Vizidazozi takes, " + range + " BPM. " + kept;
    return "Type the tempo as a number from " + range + ", then press Return. " + kept;
}

void VizidazoziEditor::bpmTextChanged()
{
    const auto entered = bpmField.getText();
    if (const double typed = parseTypedTempo (entered); typed > 0.0)
    {
        processor->setSourceTempo (typed);
        retireMessage (MessageAbout::tempo);
    }
    else
    {
        showMessage (tempoRefusal (entered, shownSource != nullptr ? processor->sourceBpm : 0.0), true, MessageAbout::tempo);
    }

    // The field is rewritten after a refusal too, so the rejected text gives way to the tempo in
    // force or to "--". Without dontSendNotification the rewrite would call this method again.
    const bool known = shownSource != nullptr && processor->sourceBpm > 0.0;
    bpmField.setText (known ? formatNumber (processor->sourceBpm) : juce::String ("--"), juce::dontSendNotification);
    bpmSourceLabel.setText (bpmSourceText(), juce::dontSendNotification);
    refreshStageViews();
}

//==================================================================================================
// Texts

juce::String VizidazoziEditor::recordingCaption() const
{
    // refreshStageViews uses this text in its layout key, so whatever is added here causes a new
    // layout each time it changes.
    if (shownSource == nullptr)
        return "No recording yet. Drag one onto the stage.";

    auto text = recordingFileName (shownSource->name) + ", " + formatSpanSeconds (lengthSeconds (*shownSource));
    if (shownSource->truncated)
        text << " (the first 60 s of a longer file)";
    text << ".";
    const auto [start, end] = liveSpanNow();
    if (end > start)
        text << " Snippet " << formatSpanSeconds (start) << " to " << formatSpanSeconds (end) << ", "
             << formatSpanSeconds (end - start) << " long.";
    return text;
}

juce::String VizidazoziEditor::bpmSourceText() const
{
    if (shownSource == nullptr)
        return {};
    // The tempo is tested before its origin, so a stored origin is not shown for a tempo that is
    // unknown.
    if (processor->sourceBpm <= 0.0)
        return "BPM: not known. Click the box and type it.";
    switch (processor->sourceBpmFrom)
    {
        case vt::tempoFromName: return "BPM, from the file name.";
        case vt::tempoFromLength: return "BPM, guessed from the file's length.";
        case vt::tempoTyped: return "BPM, typed in.";
        default: return "BPM.";
    }
}

juce::String VizidazoziEditor::shapeInfoText() const
{
    const auto [start, end] = liveSpanNow();
    const double span = end - start;
    // An empty span and one whose end lies before its start fall under this limit too, as their
    // length is zero or negative.
    if (span < shortestShapeSpan)
        return "Choose a snippet on the stage first: while this panel is open, the keys play it shaped.";

    juce::String text;
    if (span > longestShapeSpan)
        text << "The keys play the first " << juce::String ((int) longestShapeSpan) << " s of the snippet. ";
    const double pitch = processor->shapeInputPitch.load();
    // Counts semitones from 440 Hz, which is note 69, with 12 to each doubling. 220 Hz gives 12 *
    // -1 + 69 = 57, and 450 Hz gives about 69.39, which rounds to 69. The logarithm needs a
    // positive pitch, so 0 takes the other branch.
    if (pitch > 0.0)
        text << "The pitch is found before shaping: "
             << vt::noteName ((int) std::lround (12.0 * std::log2 (pitch / 440.0) + 69.0)) << " ("
             << juce::String (pitch, 1) << " Hz). ";
    else
        text << "No pitch was found in the snippet, so ROOT sets which key plays it at its own pitch. ";
    // Only the flag is copied under the lock; the text is put together after its release.
    bool normalisedSelection = false;
    {
        const juce::ScopedLock sl (processor->stateLock);
        normalisedSelection = processor->normaliseSettings.selectionInForce();
    }
    text << (normalisedSelection ? "NORM brings the shaped snippet's loudest peak to full level."
                                 : "The shaped sound keeps the snippet's loudness.");
    return text;
}

//==================================================================================================
// The message under the source keys

void VizidazoziEditor::showMessage (const juce::String& text, bool isError, MessageAbout about)
{
    messageLine = text;
    messageIsError = isError;
    messageAbout = about;
    // The text is kept beside its subject because other code, such as clickSeparate, writes
    // messageLine directly. retireMessage compares the two to see whether the line still holds
    // this message.
    messageAboutText = text;
    repaint (sourceTextArea());
}

// Takes back a message once its cause is gone, as when a valid tempo follows a refused one.
void VizidazoziEditor::retireMessage (MessageAbout about)
{
    // Another message may have taken the line since; that one stays.
    if (messageAbout != about || messageLine.isEmpty() || messageLine != messageAboutText)
        return;
    messageLine.clear();
    messageIsError = false;
    messageAbout = MessageAbout::other;
    repaint (sourceTextArea());
}

juce::String VizidazoziEditor::shortSeparationText (const juce::String& statusText)
{
    // The sentence that names the audio, the time and the processor comes first; what follows says why the
    // graphics processor was not used, in words of the model's runtime.
    if (! statusText.startsWith ("Separated "))
        return statusText;
    // A point counts as the end of the sentence only with a space after it, so a decimal such as
    // "12.5 s" does not cut the text short.
    const int end = statusText.indexOf (". ");
    if (end < 0)
        return statusText;
    auto text = statusText.substring (0, end) + ".";
    if (statusText.contains ("The graphics processor could not run this model"))
        text << " The graphics processor could not run the model.";
    else if (statusText.contains ("The graphics processor was not used"))
        text << " The graphics processor is not used here.";
    return text;
}

VizidazoziEditor::SourceMessage VizidazoziEditor::sourceMessage() const
{
    // A message from the editor hides the separation status and carries no tooltip, as it is shown
    // in full.
    if (messageLine.isNotEmpty())
        return { messageLine, {}, messageIsError };
    const auto shortText = separationStatus.running ? separationStatus.text : shortSeparationText (separationStatus.text);
    // The full status goes into the tooltip only when the shown text was shortened. While a
    // separation runs its text is shown whole, so there is no tooltip.
    return { shortText, shortText != separationStatus.text ? separationStatus.text : juce::String(), separationStatus.failed };
}

void VizidazoziEditor::placeMessageTip()
{
    const auto message = sourceMessage();
    // With no tooltip wanted and no area left from an earlier one, there is nothing to place or
    // clear.
    if (message.tooltip.isEmpty() && messageTipArea.getBounds().isEmpty())
        return;
    if (messageTipArea.getTooltip() != message.tooltip)
        messageTipArea.setTooltip (message.tooltip);
    // Over the message's lines only, so the tempo row above keeps its own pointer.
    const int top = (int) std::ceil (sourceMessageTop());
    // Each line takes 18 pixels, so a message of two lines gets a tip area 36 high. Without a
    // tooltip the area shrinks to nothing and no longer catches the pointer.
    const auto area = message.tooltip.isEmpty()
                          ? juce::Rectangle<int>()
                          : sourceTextArea().withTop (top).withHeight (18 * sourceMessageLinesFrom ((float) top));
    if (messageTipArea.getBounds() != area)
        messageTipArea.setBounds (area);
}
