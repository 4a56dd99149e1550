// The MAKE section: the method keys, the MAKE key's progress, blink and lock-out, the advice trigger, PHASE and
// ONSET, and the status line. MAKE's end is driven step by step through the processor's own state, so every
// ordering a real job can produce is forced exactly.
#include "SectionTestKit.h"
#include "panels/AdviceNote.h"

#include <cmath>

namespace
{
using vt::test::EditorFixture;
using Play = VizidazoziEditor::StatusPlay;

// Builds a sound without audio: every method is available with the same root, and the snippet runs
// from 1.00 s to 2.50 s. A root of 0 Hz stands for no measured pitch, which the status line
// reports as C3. The result isn't const, so a test can change it before installing it.
std::shared_ptr<vt::LoopSet> soundAt (double rootHz)
{
    auto sound = std::make_shared<vt::LoopSet>();
    sound->snippetStart = 1.0;
    sound->snippetEnd = 2.5;
    for (auto& method : sound->methods)
    {
        method.available = true;
        method.rootHz = rootHz;
    }
    return sound;
}

// Negative cents go down. 30 cents above 440 Hz is 440 * 2^(30 / 1200), about 447.7 Hz.
double centsAbove (double hz, double cents)
{
    return hz * std::pow (2.0, cents / 1200.0);
}

// Takes the value in the parameter's own range, such as 3 for the fourth method, and converts it
// to the 0 to 1 range that hosts use. An unknown id fails the test but returns from this helper
// alone, so the caller carries on.
void setParameter (VizidazoziProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

struct MakeSection : EditorFixture
{
    // Opens the editor while the fixture is being built, after the base class has made the
    // processor. The reference holds as long as the window stays open.
    VizidazoziEditor& e = open().editor;

    // One MAKE seen by the refresh from start to end: the job may install a sound and ends with its status.
    void runMake (std::shared_ptr<const vt::LoopSet> installed, bool warning)
    {
        // No job runs here, the flag is simply switched by hand. The first refresh must see it on,
        // or the second would have no end to notice. The sound and status are set before the flag
        // goes off, so the refresh that sees the end also sees its outcome. A null sound leaves
        // the installed one in place.
        processor.makeState.running.store (true);
        e.refreshMakeState();
        if (installed != nullptr)
            processor.installSound (installed);
        processor.setStatus ("The report.", warning);
        processor.makeState.running.store (false);
        e.refreshMakeState();
    }

    // A recording with a snippet, so that a press of MAKE really starts a MAKE.
    void readyToMake()
    {
        vt::test::showRecording (processor, e, vt::test::recordingWithStems (1.0, {}));
        processor.resetSnippets (0.1, 0.6);
    }

    // Reads the running flag straight after the click, then clears the made sound to cancel the
    // MAKE that may have started. The clearing happens either way, so a caller has no installed
    // sound afterwards.
    bool pressStartsMake()
    {
        e.clickMakeKey();
        const bool started = processor.makeState.running.load();
        processor.clearMadeSound();
        return started;
    }
};

TEST (MakeStatusLine, TextFollowsTheSoundAndHowItIsPlayed)
{
    // Only the method at index 2 lacks a result, so the row has to play that method to get the
    // reason instead of the usual line.
    auto unmade = soundAt (440.0);
    unmade->methods[2].available = false;
    unmade->methods[2].whyNot = "The snippet has too few harmonics.";
    const auto unpitched = soundAt (0.0);
    const auto sharp = soundAt (centsAbove (440.0, 30.0));
    const auto flat = soundAt (centsAbove (440.0, -1.0));
    // 0.4 cents rounds to zero and reads as in tune, while the full cent of the sound above is
    // reported, in the singular.
    const auto close = soundAt (centsAbove (440.0, 0.4));
    const auto exact = soundAt (440.0);
    const juce::String head = "Playing Moving frozen tone. Snippet: 1.00 s to 2.50 s. ";

    struct Row
    {
        const char* name;
        const vt::LoopSet* sound;
        Play play;
        juce::String expected;
    };
    // An empty play means method 1 with its root taken from the sound. With 60 as C3, 440 Hz is
    // A3. A suggested 62 is D3, another pitch class, so the sound's own pitch is left out; a
    // suggested 57 is A2, the same class an octave down, so the pitch and its cents are given. A
    // root set by hand names the sound's pitch even though C and A differ.
    const Row rows[] = {
        { "no sound", nullptr, {},
          "Choose a snippet of the original or a stem, then press MAKE to turn it into a playable sound." },
        { "method not made", unmade.get(), { 2 },
          "Harmonics + remainder is not available: The snippet has too few harmonics." },
        { "no pitch", unpitched.get(), {}, head + "Root C3." },
        { "sharp", sharp.get(), {}, head + "Root A3, 30 cents sharp." },
        { "one cent flat", flat.get(), {}, head + "Root A3, 1 cent flat." },
        { "under half a cent", close.get(), {}, head + "Root A3, in tune." },
        { "snapped", sharp.get(), { 1, true }, head + "Root A3, snapped to exact pitch." },
        { "hand-set root", exact.get(), { 1, false, false, 60 }, head + "Root C3; the sound is A3, in tune." },
        { "suggested root of another pitch class", sharp.get(), { 1, false, true, 60, 62 }, head + "Root D3." },
        { "suggested root an octave down", sharp.get(), { 1, false, true, 60, 57 },
          head + "Root A2; the sound is A3, 30 cents sharp." },
        { "suggested root an octave down, snapped", sharp.get(), { 1, true, true, 60, 57 },
          head + "Root A2; the sound is A3, snapped to exact pitch." },
    };
    for (const auto& row : rows)
        EXPECT_EQ (VizidazoziEditor::statusLineFor (row.sound, row.play), row.expected) << row.name;
}

// A sound made from joined snippets names them, not the span of the one that led the list.
TEST (MakeStatusLine, JoinedSnippetsAreNamedWithTheirJoinedLength)
{
    struct Row
    {
        std::vector<vt::SnippetPart> parts;
        const char* madeFrom;
    };
    // The joined length is where the last part begins plus its own length. Row one: 2.0 + (8.4 -
    // 7.0) = 3.40 s, less than the 3.90 s of the parts added up, because they overlap. Row two:
    // its last part has 2.0 in the fourth field, which halves the length, so 1.2 + 1.5 / 2 = 1.95
    // s. The final field picks the letter, 0 for A and 2 for C, and the names follow list order.
    const Row rows[] = {
        { { { 1.0, 2.5, 0.0, 1.0, 0 }, { 4.0, 5.0, 1.25, 1.0, 1 }, { 7.0, 8.4, 2.0, 1.0, 2 } },
          "Snippets A, B and C joined: 3.40 s. " },
        { { { 7.0, 8.4, 0.0, 1.0, 2 }, { 1.0, 2.5, 1.2, 2.0, 0 } }, "Snippets C and A joined: 1.95 s. " },
        // One part is a single snippet: its own span.
        { { { 1.0, 2.5, 0.0, 1.0, 0 } }, "Snippet: 1.00 s to 2.50 s. " },
    };
    for (const auto& row : rows)
    {
        auto sound = soundAt (0.0);
        sound->parts = row.parts;
        EXPECT_EQ (VizidazoziEditor::statusLineFor (sound.get(), {}),
                   juce::String ("Playing Moving frozen tone. ") + row.madeFrom + "Root C3.");
    }
}

TEST_F (MakeSection, StatusLineAndStatusFollowTheProcessor)
{
    e.refreshMakeState();
    EXPECT_EQ (e.statusLine, VizidazoziEditor::statusLineFor (nullptr, {}));

    // The sound is 30 cents sharp of A3, but the suggested root 62 is D3, another pitch class, so
    // the line ends at the root and doesn't mention cents.
    processor.installSound (soundAt (centsAbove (440.0, 30.0)));
    processor.suggestedRootNote.store (62);
    setParameter (processor, "method", 3.0f);
    processor.setStatus ("MAKE is already running.", true);
    e.refreshMakeState();
    EXPECT_EQ (e.statusLine, "Playing Moving harmonics. Snippet: 1.00 s to 2.50 s. Root D3.");
    // With nothing changed since the refresh, asking again must give the same text.
    EXPECT_EQ (e.updateStatusLine(), e.statusLine);
    EXPECT_EQ (e.shownStatus, "MAKE is already running.");
    EXPECT_TRUE (e.shownStatusWarning);
}

TEST_F (MakeSection, MethodKeysShowWhatWasMadeAndSetTheMethod)
{
    // Without a sound, each method can still be chosen, and the tooltip is just its name.
    e.refreshMakeState();
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (e.methodKeys[(size_t) i].isEnabled()) << i;
        EXPECT_EQ (e.methodKeys[(size_t) i].getTooltip(), vt::methodDisplayName (i)) << i;
    }

    auto sound = soundAt (440.0);
    // A method that couldn't be made disables its key, and the reason replaces the name as
    // tooltip. The other keys stay enabled, and the parameter's value of 2 lights the third one.
    sound->methods[1].available = false;
    sound->methods[1].whyNot = "The snippet does not move.";
    processor.installSound (sound);
    setParameter (processor, "method", 2.0f);
    e.refreshMakeState();
    const struct
    {
        bool enabled, lit;
        juce::String tip;
    } expected[] = { { true, false, "Frozen tone" },
                     { false, false, "The snippet does not move." },
                     { true, true, "Harmonics + remainder" },
                     { true, false, "Moving harmonics" } };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (e.methodKeys[i].isEnabled(), expected[i].enabled) << i;
        EXPECT_EQ (e.methodKeys[i].getToggleState(), expected[i].lit) << i;
        EXPECT_EQ (e.methodKeys[i].getTooltip(), expected[i].tip) << i;
    }

    auto& method = *processor.parameters.getParameter ("method");
    // One press must reach the host as a single gesture whose begin and end match.
    vt::test::GestureCounter gestures (method);
    e.methodKeys[3].onClick();
    EXPECT_EQ (gestures.begins(), 1);
    EXPECT_TRUE (gestures.wellPaired());
    EXPECT_EQ (juce::roundToInt (method.convertFrom0to1 (method.getValue())), 3);
    // The click writes the parameter and leaves the lights alone. They are set from the parameter
    // at a refresh, so a change made by the host lights the keys in the same way.
    EXPECT_FALSE (e.methodKeys[3].getToggleState()) << "lit only by the next refresh";
    e.refreshMakeState();
    EXPECT_TRUE (e.methodKeys[3].getToggleState());
    EXPECT_FALSE (e.methodKeys[2].getToggleState());
}

TEST_F (MakeSection, KeyIsDisabledWithoutASnippetAndShowsProgressWhileRunning)
{
    e.refreshMakeState();
    EXPECT_FALSE (e.makeKey.isEnabled());
    EXPECT_EQ (e.makeKey.getButtonText(), "MAKE");
    EXPECT_FLOAT_EQ (e.makeKey.progress, -1.0f);

    readyToMake();
    e.refreshMakeState();
    EXPECT_TRUE (e.makeKey.isEnabled());
    // The recording and its snippet are still there, but a span from 0.5 to 0.5 holds nothing to
    // make a sound from.
    processor.liveSpan = { 0.5, 0.5 };
    e.refreshMakeState();
    EXPECT_FALSE (e.makeKey.isEnabled()) << "a live span without length";

    // Stands in for a job: the refresh reads its progress through latest. The live span is still
    // empty, yet the key is enabled, so the snippet doesn't count while a MAKE runs.
    auto run = std::make_shared<vt::MakeRun>();
    processor.makeState.latest = run;
    processor.makeState.running.store (true);
    run->progress.store (0.4f);
    e.refreshMakeState();
    EXPECT_TRUE (e.makeKey.isEnabled());
    EXPECT_EQ (e.makeKey.getButtonText(), "MAKING");
    EXPECT_FLOAT_EQ (e.makeKey.progress, 0.4f);

    run->progress.store (0.4015f);
    e.refreshMakeState();
    EXPECT_FLOAT_EQ (e.makeKey.progress, 0.4f) << "a step under 0.002 is not shown";
    // The step is measured from the value on show, not from the last one stored: 0.403 - 0.4 =
    // 0.003 passes the limit, whereas 0.403 - 0.4015 would not.
    run->progress.store (0.403f);
    e.refreshMakeState();
    EXPECT_FLOAT_EQ (e.makeKey.progress, 0.403f);
    // No job will end this run, so the flag is put back by hand.
    processor.makeState.running.store (false);
}

TEST_F (MakeSection, NewSoundBlinksTheKeyAndLocksOutPressesMeanwhile)
{
    readyToMake();
    e.refreshMakeState();
    runMake (soundAt (440.0), false);
    ASSERT_EQ (e.makeBlinkTicks, 35);

    // Shown for 6 ticks, hidden for 6, shown 6, hidden 6, shown 6, hidden 5, then shown for good.
    juce::String seen;
    // The first mark is the state left by the refresh that saw the end, with the count at 35. The
    // 36 refreshes of the loop add the rest, 37 marks in all.
    seen << (e.makeKey.textVisible ? "o" : "-");
    EXPECT_FLOAT_EQ (e.makeKey.progress, 1.0f);
    // The helper also clears the sound, and the full pattern below shows that this doesn't cut the
    // blink short.
    EXPECT_FALSE (pressStartsMake()) << "pressed during the blink";
    for (int tick = 0; tick < 36; ++tick)
    {
        e.refreshMakeState();
        seen << (e.makeKey.textVisible ? "o" : "-");
        if (e.makeBlinkTicks > 0)
        {
            EXPECT_FLOAT_EQ (e.makeKey.progress, 1.0f) << tick;
        }
    }
    // The count falls by one a refresh. 35 to 30 is shown, 29 to 24 hidden, and so on in sixes;
    // the last hidden stretch is 5 to 1, one shorter, because at 0 the text is back for good.
    EXPECT_EQ (seen, "oooooo------oooooo------oooooo-----oo");
    EXPECT_FLOAT_EQ (e.makeKey.progress, -1.0f);
    EXPECT_TRUE (pressStartsMake()) << "pressed after the blink";
}

TEST_F (MakeSection, NoBlinkNorLockOutWithoutANewSound)
{
    struct Row
    {
        const char* name;
        std::function<void (MakeSection&)> endMake;
    };
    const Row rows[] = {
        { "ended with a warning",
          [] (MakeSection& f) {
              // This tone warning would bring advice after a clean end, so the missing advice is
              // due to the warning status.
              auto sound = soundAt (440.0);
              sound->measured.toneWarning = 1;
              f.runMake (sound, true);
          } },
        { "cancelled by clearing the sound (INIT, a drop)",
          [] (MakeSection& f) {
              // Clearing ends the run with no sound installed, so the refresh sees the flag go off
              // but finds nothing new to announce.
              f.processor.makeState.running.store (true);
              f.e.refreshMakeState();
              f.processor.clearMadeSound();
              f.e.refreshMakeState();
          } },
        { "ended with the sound from before",
          [] (MakeSection& f) {
              // The refresh before the run lets the editor take note of this sound. Finding the
              // same one at the end then doesn't count as new.
              f.processor.installSound (soundAt (440.0));
              f.e.refreshMakeState();
              f.runMake (nullptr, false);
          } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Undoes what the previous row left: its sound, the marks of advice given and the sound
        // last advised on. The refresh that follows lets the editor catch up before the next
        // ending is played.
        processor.clearMadeSound();
        processor.adviceShownSerials = { 0, 0 };
        e.adviceSound.reset();
        readyToMake();
        e.refreshMakeState();

        row.endMake (*this);
        EXPECT_EQ (e.makeBlinkTicks, 0);
        EXPECT_FLOAT_EQ (e.makeKey.progress, -1.0f);
        EXPECT_TRUE (e.makeKey.textVisible);
        EXPECT_TRUE (e.adviceSound.expired()) << "advice offered";
        EXPECT_FALSE (processor.wasAdviceShown (0));
        EXPECT_TRUE (pressStartsMake());
    }
}

TEST_F (MakeSection, AdviceIsOfferedOncePerSoundAndSourceSet)
{
    readyToMake();
    e.refreshMakeState();
    auto faded = soundAt (440.0);
    // A tone warning of 1 calls for advice 0, and a treble loss of at least 10 dB for advice 1, so
    // this sound earns both.
    faded->measured.toneWarning = 1;
    faded->measured.trebleLossDb = 12.0;

    runMake (faded, false);
    EXPECT_EQ (e.adviceSound.lock(), faded);
    EXPECT_TRUE (processor.wasAdviceShown (0));
    EXPECT_TRUE (processor.wasAdviceShown (1));

    // Another sound of the same recording: both advices were given for this source set.
    auto again = soundAt (440.0);
    // With the same measurements both advices would be due again, and the marks for this recording
    // hold them back. The key still blinks, since that depends on the new sound and not on advice.
    again->measured = faded->measured;
    runMake (again, false);
    EXPECT_EQ (e.makeBlinkTicks, 35);
    EXPECT_EQ (e.adviceSound.lock(), faded);

    // The first sound coming back is not advised twice, even where the source set would allow it.
    processor.adviceShownSerials = { 0, 0 };
    // The marks are wiped, so the remaining bar is that adviceSound already points to this very
    // sound. Both marks staying off shows that no advice was given.
    runMake (faded, false);
    EXPECT_FALSE (processor.wasAdviceShown (0));
    EXPECT_FALSE (processor.wasAdviceShown (1));

    // Only the advice that applies is marked.
    auto dull = soundAt (440.0);
    // No tone warning and a loss of exactly 10 dB leave one advice to give, and adviceSound moves
    // on to this sound.
    dull->measured.trebleLossDb = 10.0;
    runMake (dull, false);
    EXPECT_EQ (e.adviceSound.lock(), dull);
    EXPECT_FALSE (processor.wasAdviceShown (0));
    EXPECT_TRUE (processor.wasAdviceShown (1));
}

// Which made sounds open the note, and with which paragraphs: a tone warning brings the fade advice, a
// treble loss of 10 dB or more the attack advice, a loop 15 dB or more under the snippet's loudest moment the
// quiet loop's advice with its figures; a MAKE that ends with a warning brings none.
TEST_F (MakeSection, AdviceNoteTableOfMadeSounds)
{
    struct Row
    {
        const char* what;
        int toneWarning;
        double trebleLossDb, loopDropDb;
        bool warningStatus;
        bool fade, attack, quiet; // the advice the note must carry; none: no note
    };
    // The pairs around each limit show that the limit itself counts: 9.99 dB brings nothing and 10
    // dB the attack advice, 14.9 dB nothing and 15 dB the quiet loop's. A tone warning must be
    // exactly 1.
    const Row rows[] = {
        { "a steady tone", 0, 0.0, 3.0, false, false, false, false },
        { "treble loss just under 10 dB", 0, 9.99, 0.0, false, false, false, false },
        { "treble loss of 10 dB", 0, 10.0, 0.0, false, false, true, false },
        { "treble loss of 24 dB", 0, 24.0, 0.0, false, false, true, false },
        { "a fading fundamental", 1, 3.0, 0.0, false, true, false, false },
        { "both", 1, 15.0, 0.0, false, true, true, false },
        { "both, but MAKE ended with a warning", 1, 15.0, 0.0, true, false, false, false },
        { "a tone-warning value other than 1", 2, 0.0, 0.0, false, false, false, false },
        { "a loop just under 15 dB down", 0, 0.0, 14.9, false, false, false, false },
        { "a loop 15 dB down", 0, 0.0, 15.0, false, false, false, true },
        { "a loop 40 dB down, duller too", 0, 12.0, 40.0, false, false, true, true },
        { "a loop 40 dB down, but MAKE ended with a warning", 0, 0.0, 40.0, true, false, false, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // All three marks are wiped and any note is closed, or advice given in one row would
        // silence the next and an old note would pass for a new one.
        processor.adviceShownSerials = { 0, 0, 0 };
        e.adviceSound.reset();
        e.adviceNote.reset();
        readyToMake();
        e.refreshMakeState();

        auto sound = soundAt (440.0);
        sound->measured.toneWarning = row.toneWarning;
        sound->measured.trebleLossDb = row.trebleLossDb;
        sound->measured.loopDropDb = row.loopDropDb;
        // Set in every row, though it appears in the text only when the loop is quiet.
        sound->measured.onsetSeconds = 3.22;
        runMake (sound, row.warningStatus);

        auto* note = dynamic_cast<vt::AdviceNote*> (e.adviceNote.get());
        ASSERT_EQ (note != nullptr, row.fade || row.attack || row.quiet);
        // The expected text comes from the note's own builders, so the comparison proves which
        // paragraphs were chosen. The figures are checked separately below, such as 3.22 s and
        // about 40 dB.
        const auto quiet = row.quiet ? vt::AdviceNote::quietLoopAdvice (3.22, row.loopDropDb) : juce::String();
        if (note != nullptr)
            EXPECT_EQ (note->text, vt::AdviceNote::adviceText (row.fade, row.attack, quiet));
        if (row.quiet)
        {
            EXPECT_TRUE (quiet.contains ("after ATTACK END (3.22 s)")) << quiet;
            EXPECT_TRUE (quiet.contains ("about " + juce::String (juce::roundToInt (row.loopDropDb)) + " dB quieter"))
                << quiet;
        }
        EXPECT_EQ (processor.wasAdviceShown (0), row.fade);
        EXPECT_EQ (processor.wasAdviceShown (1), row.attack);
        EXPECT_EQ (processor.wasAdviceShown (2), row.quiet);
    }
}

TEST_F (MakeSection, RefreshCarriesTheOtherSectionsAlong)
{
    setParameter (processor, "snap", 1.0f);
    setParameter (processor, "filterOn", 1.0f);
    processor.makeState.running.store (true);
    // One refresh updates keys outside the MAKE section too: the two toggles follow their
    // parameters, and the preset key follows the running flag.
    e.refreshMakeState();
    EXPECT_TRUE (e.snapKey.getToggleState());
    EXPECT_TRUE (e.filterOnKey.getToggleState());
    EXPECT_FALSE (e.nextPresetKey.isEnabled()) << "no stepping while MAKE runs";

    processor.makeState.running.store (false);
    setParameter (processor, "snap", 0.0f);
    e.refreshMakeState();
    EXPECT_FALSE (e.snapKey.getToggleState());
    EXPECT_TRUE (e.nextPresetKey.isEnabled());
}

TEST_F (MakeSection, PhaseAndOnsetFollowTheMethodAndTheSound)
{
    auto withPhase = soundAt (440.0);
    // One empty entry is enough for a method to count as having a phase layer. Every method gets
    // one, so a disabled PHASE in the table must come from the method chosen.
    for (auto& method : withPhase->methods)
        method.phaseBandLoops.resize (1);
    withPhase->onset.available = true;
    const auto plain = soundAt (440.0);

    struct Row
    {
        const char* name;
        std::shared_ptr<const vt::LoopSet> sound;
        int method;
        bool phase, onset;
    };
    // PHASE needs method 0 or 1 and, once there is a sound, its phase layer: method 3 stays off
    // even with the layer, and method 0 is off without it. ONSET ignores the method and goes off
    // when the sound has no attack. With no sound installed, neither knob is held back by missing
    // data.
    const Row rows[] = {
        { "no sound, frozen", nullptr, 0, true, true },
        { "no sound, moving frozen", nullptr, 1, true, true },
        { "no sound, harmonics", nullptr, 2, false, true },
        { "phase layer, moving frozen", withPhase, 1, true, true },
        { "phase layer, moving harmonics", withPhase, 3, false, true },
        { "no phase layer, no attack", plain, 0, false, false },
    };
    for (const auto& row : rows)
    {
        processor.installSound (row.sound);
        setParameter (processor, "method", (float) row.method);
        e.refreshMakeState();
        EXPECT_EQ (e.phaseKnob->isEnabled(), row.phase) << row.name;
        EXPECT_EQ (e.onsetKnob->isEnabled(), row.onset) << row.name;
        // STEADY must stay enabled in each row, whatever the sound and method.
        EXPECT_TRUE (e.steadyKnob->isEnabled()) << row.name;
    }
}
} // namespace
