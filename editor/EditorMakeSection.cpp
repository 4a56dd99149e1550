// The MAKE section and the status line.
#include "editor/VizidazoziEditor.h"
#include "core/ParameterLayout.h"
#include "core/VizidazoziProcessor.h"
#include "engine/RootNote.h"
#include "panels/AdviceNote.h"

#include <cmath>

namespace
{
// Follows a MAKE from click to finished sound and turns the result into key states, a blink,
// advice and the status line. refreshMakeState is the centre: it is meant to run once per tick,
// because it counts down the blink and detects the end of a run by comparing with the previous
// call. It takes one snapshot and one shared sound at the start, hands them to the other sections,
// and repaints text or progress when they differ from what was last shown. The sentence itself is
// built by statusLineFor from its arguments alone.
constexpr int blinkStartTicks = 36;
// The blink's 36 ticks make six phases of 6, in which the caption alternates between shown and
// hidden.
constexpr int blinkPhaseTicks = 6;
constexpr float progressRepaintStep = 0.002f;
constexpr double attackAdviceTrebleLossDb = 10.0;
constexpr int fadeAdvice = 0, attackAdvice = 1, quietLoopAdvice = 2;

// Two empty pointers also count as the same sound, while an expired one still differs from any
// later sound.
bool sameSound (const std::weak_ptr<const vt::LoopSet>& a, const std::shared_ptr<const vt::LoopSet>& b)
{
    // By owner, so a freed sound is never taken for a new one that got its address.
    return ! a.owner_before (b) && ! b.owner_before (a);
}
} // namespace

void VizidazoziEditor::wireMakeSection()
{
    for (int i = 0; i < (int) methodKeys.size(); ++i)
        methodKeys[(size_t) i].onClick = [this, i] { clickMethodKey (i); };
    makeKey.onClick = [this] { clickMakeKey(); };
}

void VizidazoziEditor::clickMethodKey (int index)
{
    setParameter ("method", (float) index);
}

// Clicks are ignored during a run and also until the finishing blink has counted down to zero.
void VizidazoziEditor::clickMakeKey()
{
    if (processor->makeState.running.load() || makeBlinkTicks > 0)
        return;
    // A refusal has already become the processor's warning status.
    processor->startMake();
}

bool VizidazoziEditor::makeCaptionShown (int blinkTicks) noexcept
{
    // Odd phases show the caption: 35 / 6 = 5 shows it, 29 / 6 = 4 hides it, and the last phase, 5
    // to 1, hides it until 0 brings it back.
    return blinkTicks == 0 || (blinkTicks / blinkPhaseTicks) % 2 == 1;
}

// Relies on soundBeforeMake being left alone during a run; refreshMakeState updates it while idle.
bool VizidazoziEditor::makeInstalledNewSound (const std::shared_ptr<const vt::LoopSet>& sound) const
{
    // A MAKE cancelled by INIT or a drop leaves no sound, or the one from before.
    return sound != nullptr && ! sameSound (soundBeforeMake, sound);
}

// Offers a kind of advice when its measurement calls for it and the processor has not yet marked
// it as shown. Kinds that apply together share one note, and a sound that already had a note gets
// no second one.
void VizidazoziEditor::offerAdvice (const std::shared_ptr<const vt::LoopSet>& sound)
{
    if (sound == nullptr || adviceSound.lock() == sound)
        return;
    const bool fade = sound->measured.toneWarning == 1 && ! processor->wasAdviceShown (fadeAdvice);
    const bool attack = sound->measured.trebleLossDb >= attackAdviceTrebleLossDb
                        && ! processor->wasAdviceShown (attackAdvice);
    const bool quiet = sound->measured.loopDropDb >= vt::AdviceNote::quietLoopDb
                       && ! processor->wasAdviceShown (quietLoopAdvice);
    if (fade)
        processor->markAdviceShown (fadeAdvice);
    if (attack)
        processor->markAdviceShown (attackAdvice);
    if (quiet)
        processor->markAdviceShown (quietLoopAdvice);
    if (fade || attack || quiet)
    {
        adviceSound = sound;
        showAdviceNote (sound, fade, attack,
                        quiet ? vt::AdviceNote::quietLoopAdvice (sound->measured.onsetSeconds, sound->measured.loopDropDb)
                              : juce::String());
    }
}

void VizidazoziEditor::refreshMakeState()
{
    const auto params = takeSnapshot();
    // This shared pointer keeps the sound alive for the whole refresh; the raw pointers taken from
    // it below depend on that.
    const auto sound = processor->getCurrentSound();

    for (int i = 0; i < (int) methodKeys.size(); ++i)
    {
        auto& key = methodKeys[(size_t) i];
        key.setToggleState (i == params.method, juce::dontSendNotification);
        const auto* method = sound != nullptr ? &sound->methods[(size_t) i] : nullptr;
        // With no sound yet there is nothing to rule a method out, so every method key stays
        // enabled.
        const bool usable = method == nullptr || method->available;
        key.setEnabled (usable);
        const auto tip = usable ? vt::methodDisplayName (i) : method->whyNot;
        if (key.getTooltip() != tip)
            key.setTooltip (tip);
    }

    const bool running = processor->makeState.running.load();
    // True on the one tick where a run has just ended, and then only if it left a different sound.
    if (makeWasRunning && ! running && makeInstalledNewSound (sound))
    {
        // What the line said about the sound before is about one that is gone.
        retireMessage (MessageAbout::madeSound);
        // After a warning the old messages are still retired, but there is no blink and no advice.
        if (! processor->statusIsWarning())
        {
            makeBlinkTicks = blinkStartTicks;
            offerAdvice (sound);
        }
    }
    // Must follow the test above, which needs the previous tick's value.
    makeWasRunning = running;
    // Starting a MAKE retires the sound, so the one it replaces is the last one seen while idle.
    if (! running)
        soundBeforeMake = sound;
    // Counting down in the same refresh that starts the blink means the first phase drawn is 35,
    // with the caption shown.
    if (makeBlinkTicks > 0)
        --makeBlinkTicks;

    const juce::String caption = running ? "MAKING" : "MAKE";
    if (makeKey.getButtonText() != caption)
        makeKey.setButtonText (caption);
    // The bar stays full during the blink, and -1 marks idle. Going between idle and either other
    // state is a jump far above the repaint step, so it gets drawn.
    const float progress = running ? processor->getMakeProgress() : (makeBlinkTicks >= 1 ? 1.0f : -1.0f);
    if (std::abs (progress - makeKey.progress) >= progressRepaintStep)
    {
        makeKey.progress = progress;
        makeKey.repaint();
    }
    const bool captionShown = makeCaptionShown (makeBlinkTicks);
    if (makeKey.textVisible != captionShown)
    {
        makeKey.textVisible = captionShown;
        makeKey.repaint();
    }
    const auto span = liveSpanNow();
    // The key stays enabled through a run and the blink even though clickMakeKey ignores it then.
    // Otherwise it needs a source and a span longer than zero.
    makeKey.setEnabled (running || makeBlinkTicks > 0 || (shownSource != nullptr && span[1] > span[0]));

    refreshEmptyTexts();
    refreshPresetRow();
    refreshMovementSection (params, sound.get());
    refreshFilterControls (params);

    // Clamped for use as an index; the test below still compares the unclamped method, so other
    // values leave the phase knob disabled.
    const int shownMethod = juce::jlimit (0, vt::numLoopMethods - 1, (int) params.method);
    phaseKnob->setEnabled ((params.method == 0 || params.method == 1)
                           && (sound == nullptr || ! sound->methods[(size_t) shownMethod].phaseBandLoops.empty()));
    onsetKnob->setEnabled (sound == nullptr || sound->onset.available);

    const auto text = processor->getStatusText();
    const bool warning = processor->statusIsWarning();
    if (text != shownStatus || warning != shownStatusWarning)
    {
        shownStatus = text;
        shownStatusWarning = warning;
        repaint (statusTextArea());
    }
    const auto line = statusLineFor (sound.get(), { params.method, params.snap, params.rootAuto, params.rootNote,
                                                    params.suggestedRoot });
    if (line != statusLine)
    {
        statusLine = line;
        repaint (statusTextArea());
    }
}

// Returns the text without storing it; the copy that is drawn changes in refreshMakeState.
juce::String VizidazoziEditor::updateStatusLine() const
{
    const auto params = takeSnapshot();
    const auto sound = processor->getCurrentSound();
    return statusLineFor (sound.get(),
                          { params.method, params.snap, params.rootAuto, params.rootNote, params.suggestedRoot });
}

juce::String VizidazoziEditor::madeFromText (const vt::LoopSet& sound)
{
    if (sound.parts.size() < 2)
        return "Snippet: " + formatSpanSeconds (sound.snippetStart) + " to " + formatSpanSeconds (sound.snippetEnd) + ".";
    juce::StringArray letters;
    for (const auto& part : sound.parts)
        letters.add (vt::SnippetBar::letterFor (part.letter));
    // The last letter is taken off so that "and" can stand before it: letters A, B and C read "A,
    // B and C". At least two parts are certain here, so the list cannot run empty.
    const auto last = letters.strings.removeAndReturn (letters.size() - 1);
    return "Snippets " + letters.joinIntoString (", ") + " and " + last + " joined: " + formatSpanSeconds (joinedSeconds (sound))
           + ".";
}

juce::String VizidazoziEditor::statusLineFor (const vt::LoopSet* sound, const StatusPlay& play)
{
    if (sound == nullptr)
        return "Choose a snippet of the original or a stem, then press MAKE to turn it into a playable sound.";

    const int m = juce::jlimit (0, vt::numLoopMethods - 1, play.method);
    const auto& method = sound->methods[(size_t) m];
    const auto name = vt::methodDisplayName (m);
    if (! method.available)
        return name + " is not available: " + method.whyNot;

    // Just the fields that describe the root and snap choice are filled in; the rest keep their
    // defaults.
    vt::EngineParams params;
    params.method = m;
    params.snap = play.snap;
    params.rootAuto = play.rootAuto;
    params.rootNote = play.rootNote;
    params.suggestedRoot = play.suggestedRoot;

    const int root = vt::rootNoteFor (method, params);
    auto text = "Playing " + name + ". " + madeFromText (*sound) + " Root " + vt::noteName (root);
    const double hz = method.rootHz;
    // Written as a negation so that a NaN pitch ends here too, before the logarithm.
    if (! (hz > 0.0))
        return text + ".";

    if (params.rootAuto && params.suggestedRoot >= 0)
    {
        // Snap is forced on in a copy to ask whether snapping could apply at all, whatever the
        // user's SNAP setting is.
        auto snapping = params;
        snapping.snap = true;
        // The suggested root names another pitch class, so the sound's own note says nothing useful.
        if (! vt::isSnapActive (method, snapping))
            return text + ".";
    }

    const int nearest = vt::nearestNoteFor (hz);
    // For 445 Hz with 69 as the nearest note this gives about 19.6, shown as "20 cents sharp".
    const double cents = (12.0 * std::log2 (hz / 440.0) + 69.0 - nearest) * 100.0;
    if (root != nearest)
        text << "; the sound is " << vt::noteName (nearest);
    if (vt::isSnapActive (method, params))
        return text + ", snapped to exact pitch.";
    // Less than half a cent rounds to 0 and reads as "in tune".
    const auto off = (int) std::lround (std::abs (cents));
    if (off >= 1)
        return text + ", " + juce::String (off) + (off == 1 ? " cent" : " cents")
               + (cents < 0.0 ? " flat." : " sharp.");
    return text + ", in tune.";
}
