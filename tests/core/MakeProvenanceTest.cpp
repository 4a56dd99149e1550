// What a MAKE job hands on besides the loops: the hand-set attack end measured from the snippet's start, where
// the sound came from, and the source tempo the processor keeps with it.
#include "core/FileNameHints.h"
#include "core/VizidazoziProcessor.h"
#include "support/MakeFixtures.h"
#include "support/MessagePump.h"
#include <gtest/gtest.h>

namespace
{
constexpr int makeTimeoutMs = 120000;

struct Row
{
    const char* what;
    bool reversed;
    vt::NormaliseSettings normalisation;
    bool samePitch;
    double bpm;
    int bpmFrom;
};
} // namespace

// A snippet from 12.0 s to 12.8 s with its attack set by hand at 12.3 s: the attack is 0.3 s long, and the
// sound keeps 12.3 s, on the recording's time line, as its hand-set attack end.
TEST (MakeProvenance, HandSetAttackEndAndWhereTheSoundCameFrom)
{
    const std::vector<vt::SnippetPart> parts { { 12.0, 12.8, 0.0, 1.0, 0 }, { 14.25, 14.5, 0.8, 1.125, 1 } };
    const Row rows[] {
        { "reversed, a selection normalised, same pitch, a typed tempo", true, { false, 1.5, 9.25 }, true, 97.5, vt::tempoTyped },
        { "forwards, normalised whole, a tempo from the name", false, { true, 0.0, 0.0 }, false, 128.0, vt::tempoFromName },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        VizidazoziProcessor p;
        VizidazoziProcessor::MakeInput input;
        input.snippetAudio = vt::test::pluckedNote (220.0, 0.8);
        input.sampleRate = vt::test::makeRate;
        input.sourceName = "vocals";
        input.snippetStart = 12.0;
        input.snippetEnd = 12.8;
        input.recording = "/recordings/take 3.wav";
        input.handAttackEnd = 12.3;
        input.recordingBpm = row.bpm;
        input.recordingBpmFrom = row.bpmFrom;
        input.reversed = row.reversed;
        input.normalisation = row.normalisation;
        input.parts = parts;
        input.samePitch = row.samePitch;

        p.launchMake (std::move (input));
        ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! p.makeState.running.load(); }, makeTimeoutMs));
        const auto sound = p.getCurrentSound();
        ASSERT_NE (sound, nullptr) << p.getStatusText();

        EXPECT_TRUE (sound->onset.available);
        EXPECT_DOUBLE_EQ (sound->onset.seconds, 0.3);
        EXPECT_DOUBLE_EQ (sound->measured.onsetSeconds, 0.3);
        EXPECT_EQ (sound->attackEndByHand, 12.3);

        EXPECT_EQ (sound->sourceId, "vocals");
        EXPECT_EQ (sound->recording, "/recordings/take 3.wav");
        EXPECT_EQ (sound->snippetStart, 12.0);
        EXPECT_EQ (sound->snippetEnd, 12.8);
        EXPECT_EQ (sound->recordingReversed, row.reversed);
        EXPECT_EQ (sound->recordingNormalised, row.normalisation.whole);
        EXPECT_EQ (sound->normaliseFrom, row.normalisation.from);
        EXPECT_EQ (sound->normaliseTo, row.normalisation.to);
        ASSERT_EQ (sound->parts.size(), parts.size());
        for (size_t i = 0; i < parts.size(); ++i)
        {
            EXPECT_EQ (sound->parts[i].start, parts[i].start) << i;
            EXPECT_EQ (sound->parts[i].end, parts[i].end) << i;
            EXPECT_EQ (sound->parts[i].offset, parts[i].offset) << i;
            EXPECT_EQ (sound->parts[i].ratio, parts[i].ratio) << i;
            EXPECT_EQ (sound->parts[i].letter, parts[i].letter) << i;
        }
        EXPECT_EQ (sound->samePitch, row.samePitch);

        // The tempo the recording had when MAKE started stays with the sound, also in its saved form.
        EXPECT_EQ (p.soundSourceBpm.load(), row.bpm);
        EXPECT_EQ (p.soundSourceBpmFrom.load(), row.bpmFrom);
        const juce::ScopedLock sl (p.stateLock);
        ASSERT_NE (p.savedSound, nullptr);
        EXPECT_EQ (p.savedSound->getDoubleAttribute ("sourceBpm"), row.bpm);
        EXPECT_EQ (p.savedSound->getIntAttribute ("sourceBpmFrom"), row.bpmFrom);
    }
}
