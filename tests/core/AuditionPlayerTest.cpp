// How the audition sounds: the source read between its samples through a Catmull-Rom cubic, and a gain that
// glides 0.002 of the way to the volume's gain at every output sample.
#include "core/VizidazoziProcessor.h"
#include "support/MessagePump.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
constexpr double outputRate = 44100.0;
constexpr int blockSize = 441;

// Joined snippets are joined on the sources' thread and start on the message thread: the messages until they have.
void auditionSnippetsAndWait (VizidazoziProcessor& p)
{
    p.auditionSnippets();
    EXPECT_TRUE (vt::test::pumpMessagesUntil ([&p] { return ! p.auditionJoinPending.load(); }, 10000))
        << "the joined audition never started";
}

void setVolume (VizidazoziProcessor& p, float dB)
{
    p.parameters.getRawParameterValue ("volume")->store (dB);
}

float gainOfDb (float dB)
{
    return (float) std::pow (10.0, 0.05 * dB);
}

void startAudition (VizidazoziProcessor& p, const juce::AudioBuffer<float>& source, double sourceRate, double from, double to)
{
    p.audition.buffer = &source;
    p.audition.sourceRate = sourceRate;
    p.audition.position = p.audition.startPosition = from;
    p.audition.endPosition = to;
    p.audition.playing = true;
}

// Channel 0 of `blocks` rendered blocks, without the processor's latency at the start.
std::vector<float> render (VizidazoziProcessor& p, int blocks, bool& latencySkipped)
{
    std::vector<float> out;
    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        p.processBlock (audio, midi);
        out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + blockSize);
    }
    if (! latencySkipped)
    {
        out.erase (out.begin(), out.begin() + p.getLatencySamples());
        latencySkipped = true;
    }
    return out;
}

// The cubic through the four samples around x, ends held.
double catmullRom (const juce::AudioBuffer<float>& source, double x)
{
    const int last = source.getNumSamples() - 1;
    const int i = (int) std::floor (x);
    const double f = x - i;
    const double a = source.getSample (0, std::max (i - 1, 0)), b = source.getSample (0, i),
                 c = source.getSample (0, std::min (i + 1, last)), d = source.getSample (0, std::min (i + 2, last));
    return b + 0.5 * f * (c - a + f * (2.0 * a - 5.0 * b + 4.0 * c - d + f * (3.0 * (b - c) + d - a)));
}
} // namespace

// A 5 kHz sine at 48 kHz, under ten samples a cycle, played at 44.1 kHz from a position between two samples:
// where straight lines between the samples would miss by more than 1e-3, the output follows the cubic.
TEST (AuditionPlayer, ReadsBetweenSamplesAlongTheCatmullRomCubic)
{
    constexpr double sourceRate = 48000.0;
    juce::AudioBuffer<float> source (1, 6000);
    for (int i = 0; i < source.getNumSamples(); ++i)
        source.setSample (0, i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 5000.0 * i / sourceRate)));

    VizidazoziProcessor p;
    p.prepareToPlay (outputRate, blockSize);
    const float gain = gainOfDb (-3.0f);
    setVolume (p, -3.0f);
    p.auditionGain = gain;
    const double start = 1000.3, end = 4000.0, fade = 0.005 * sourceRate;
    startAudition (p, source, sourceRate, start, end);

    bool latencySkipped = false;
    const auto out = render (p, 10, latencySkipped);
    const double step = sourceRate / outputRate;
    double widestLinearMiss = 0.0;
    int compared = 0;
    for (size_t t = 0; t < out.size(); ++t)
    {
        const double x = start + (double) t * step;
        if (x >= end)
            break;
        const double envelope = std::min ({ 1.0, (x - start) / fade, (end - x) / fade });
        const double cubic = catmullRom (source, x);
        ASSERT_NEAR (out[t], cubic * envelope * gain, 1e-5) << "output sample " << t << " at source position " << x;

        const int i = (int) x;
        const double line = source.getSample (0, i) + (x - i) * (source.getSample (0, i + 1) - source.getSample (0, i));
        widestLinearMiss = std::max (widestLinearMiss, std::abs (line - cubic));
        ++compared;
    }
    EXPECT_GT (compared, 2500);
    EXPECT_GT (widestLinearMiss, 1e-3) << "the source is fast enough to tell the two readings apart";
}

// A steady source playing at a gain of 1 when the volume is turned down to -12 dB: the gain falls towards the
// volume's by 0.002 of the remaining way per sample; when the volume moves back to 0 dB it rises again the same
// way.
TEST (AuditionPlayer, GainGlidesTowardsTheVolume)
{
    constexpr double sourceRate = 44100.0;
    juce::AudioBuffer<float> source (1, 30000);
    for (int i = 0; i < source.getNumSamples(); ++i)
        source.setSample (0, i, 0.5f);

    VizidazoziProcessor p;
    p.prepareToPlay (outputRate, blockSize);
    setVolume (p, -12.0f);
    p.auditionGain = 1.0f;
    const double fade = 0.005 * sourceRate;
    startAudition (p, source, sourceRate, 0.0, 29000.0);

    bool latencySkipped = false;
    auto out = render (p, 20, latencySkipped);
    setVolume (p, 0.0f);
    const auto later = render (p, 20, latencySkipped);
    const size_t changeAt = 20 * blockSize; // the first source sample rendered after the change
    out.insert (out.end(), later.begin(), later.end());

    double expected = 1.0;
    for (size_t t = 0; t < out.size(); ++t)
    {
        const double target = t < changeAt ? gainOfDb (-12.0f) : 1.0;
        expected += (target - expected) * 0.002;
        const double envelope = std::min (1.0, (double) t / fade);
        ASSERT_NEAR (out[t], 0.5 * envelope * expected, 2e-5) << "output sample " << t;
    }
    EXPECT_NEAR (expected, 1.0, 0.02) << "the glide has nearly reached the new volume";
}

//==============================================================================
// Starting and stopping the audition from the message thread, and what the audio thread then plays.
#include "support/AllocationCounter.h"
#include <atomic>
#include <thread>

namespace
{
constexpr double setRate = 48000.0;

// A stereo recording whose channels differ, each sample distinct, so a wrong read position or channel shows.
std::shared_ptr<vt::SourceSet> recordingSet (const juce::String& path, double rate, int length)
{
    auto set = std::make_shared<vt::SourceSet>();
    set->name = path;
    set->sampleRate = rate;
    set->length = length;
    set->serial = vt::nextSourceSerial();
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (2, length);
    for (int i = 0; i < length; ++i)
    {
        buffer->setSample (0, i, (float) (0.4 * std::sin (0.013 * i) + 0.1 * std::sin (0.3 * i)));
        buffer->setSample (1, i, (float) (0.3 * std::cos (0.021 * i)));
    }
    set->entries.push_back ({ "original", std::move (buffer) });
    return set;
}

void install (VizidazoziProcessor& p, std::shared_ptr<vt::SourceSet> set)
{
    const juce::ScopedLock sl (p.stateLock);
    p.installLoadedSource (std::move (set));
}

// The audition alone, before the output stage, block after block; channel c of the result is output c.
juce::AudioBuffer<float> renderAudition (VizidazoziProcessor& p, int samples)
{
    constexpr int block = 256;
    juce::AudioBuffer<float> out (2, samples), audio (2, block);
    juce::MidiBuffer midi;
    for (int done = 0; done < samples; done += block)
    {
        p.renderSynth (audio, midi);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, done, audio, c, 0, std::min (block, samples - done));
    }
    return out;
}

// What the audition plays from source at whole sample positions from..to at the same rate and unit gain:
// each sample times the fades, nothing else.
juce::AudioBuffer<float> expectedPlay (const juce::AudioBuffer<float>& source, int from, int to, int samples)
{
    juce::AudioBuffer<float> expected (2, samples);
    expected.clear();
    const double fade = std::max (1.0, 0.005 * setRate);
    const double end = std::min ((double) source.getNumSamples() - 1.0, (double) to);
    for (int t = 0; t < samples && from + t < end; ++t)
    {
        const double position = from + t;
        const auto w = (float) std::min ({ 1.0, (position - from) / fade, (end - position) / fade });
        for (int c = 0; c < 2; ++c)
            expected.setSample (c, t, source.getSample (std::min (c, source.getNumChannels() - 1), from + t) * w);
    }
    return expected;
}

::testing::AssertionResult sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
                return ::testing::AssertionFailure() << "channel " << c << " sample " << i << ": " << a.getSample (c, i)
                                                     << " against " << b.getSample (c, i);
    return ::testing::AssertionSuccess();
}

bool sameParts (const std::vector<vt::SnippetPart>& a, const std::vector<vt::SnippetPart>& b)
{
    return a.size() == b.size()
           && std::equal (a.begin(), a.end(), b.begin(), [] (const vt::SnippetPart& x, const vt::SnippetPart& y) {
                  return x.start == y.start && x.end == y.end && x.offset == y.offset && x.ratio == y.ratio
                         && x.letter == y.letter;
              });
}

// Two snippets of at least 0.02 s, the second selected.
void twoSnippets (VizidazoziProcessor& p)
{
    p.resetSnippets (0.01, 0.04);
    ASSERT_TRUE (p.addSnippet());
    p.liveSpan = { 0.06, 0.1 };
}
} // namespace

// Where a range audition starts and ends, what it publishes and which gain it starts at; a span under two
// samples, or of an entry that is not there, leaves the running audition exactly as it was.
TEST (Audition, RangeStartsAtClampedPositionsWithTheVolumesGain)
{
    const struct
    {
        const char* entry;
        double from, to;
        bool starts;
        double start, end;
    } rows[] {
        { "original", 0.015625, 0.0625, true, 750.0, 3000.0 },
        { "original", -0.5, 0.02, true, 0.0, 960.0 },
        { "original", 0.09, 5.0, true, 4320.0, 4800.0 },
        { "original", 0.01, 0.01, false, 0, 0 },
        { "original", 0.01, 0.01 + 1.5 / setRate, false, 0, 0 },
        { "original", 0.2, 0.3, false, 0, 0 },
        { "original", 0.05, 0.01, false, 0, 0 },
        { "original", std::nan (""), 0.05, false, 0, 0 },
        { "vocals", 0.0, 0.05, false, 0, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.entry) + " " + juce::String (row.from) + ".." + juce::String (row.to));
        VizidazoziProcessor p;
        setVolume (p, -12.0f);
        p.auditionRange ("original", 0.0, 0.05); // nothing yet to play from
        EXPECT_FALSE (p.audition.publishedPlaying.load());

        install (p, recordingSet ("/recordings/take.wav", setRate, 4800));
        const auto* original = p.getCurrentSource()->find ("original").get();
        twoSnippets (p);
        auditionSnippetsAndWait (p);
        ASSERT_TRUE (p.audition.joinedActive);
        const auto* joined = p.audition.buffer;
        p.auditionGain = 0.5f;

        p.auditionRange (row.entry, row.from, row.to);
        if (row.starts)
        {
            EXPECT_EQ (p.audition.buffer, original);
            EXPECT_EQ (p.audition.entryName, row.entry);
            EXPECT_EQ (p.audition.startPosition, row.start);
            EXPECT_EQ (p.audition.position, row.start);
            EXPECT_EQ (p.audition.endPosition, row.end);
            EXPECT_EQ (p.audition.sourceRate, setRate);
            EXPECT_TRUE (p.audition.playing);
            EXPECT_TRUE (p.audition.publishedPlaying.load());
            EXPECT_EQ (p.audition.publishedSeconds.load(), row.from) << "the time asked for, until the first block";
            EXPECT_EQ (p.auditionGain, gainOfDb (-12.0f));
            EXPECT_FALSE (p.audition.joinedActive);
            EXPECT_NE (p.audition.keepAlive, nullptr) << "the last joined audio stays until the next joined audition";
        }
        else
        {
            EXPECT_EQ (p.audition.buffer, joined);
            EXPECT_EQ (p.audition.entryName, "");
            EXPECT_EQ (p.audition.position, 0.0);
            EXPECT_TRUE (p.audition.playing);
            EXPECT_EQ (p.auditionGain, 0.5f);
            EXPECT_TRUE (p.audition.joinedActive);
        }
    }
}

// At the source's own rate and 0 dB a range plays the source's samples themselves, scaled only by the 5 ms
// fades, each channel from its own channel; then it stops and publishes where it is.
TEST (Audition, RangePlaysTheSourceBitForBit)
{
    VizidazoziProcessor p;
    p.prepareToPlay (setRate, 256);
    setVolume (p, 0.0f);
    install (p, recordingSet ("/recordings/take.wav", setRate, 4800));
    const auto source = p.getCurrentSource()->find ("original");

    p.auditionRange ("original", 0.015625, 0.0625);
    const auto played = renderAudition (p, 2560);
    EXPECT_TRUE (sameSamples (played, expectedPlay (*source, 750, 3000, 2560)));
    EXPECT_FALSE (p.audition.publishedPlaying.load()) << "the end was reached";
    EXPECT_NEAR (p.audition.publishedSeconds.load(), 3000.0 / setRate, 1.0 / setRate);
    EXPECT_FALSE (p.stopAudition()) << "nothing was sounding any more";

    // Stopped halfway, it publishes the stop and says it was sounding once.
    p.auditionRange ("original", 0.0, 0.09);
    renderAudition (p, 512);
    EXPECT_EQ (p.audition.publishedSeconds.load(), 512.0 / setRate);
    EXPECT_TRUE (p.stopAudition());
    EXPECT_FALSE (p.stopAudition());
    const auto after = renderAudition (p, 512);
    EXPECT_EQ (after.getMagnitude (0, 512), 0.0f);
}

// The joined snippets play as MAKE would join them, normalised selection included, sample for sample; their
// parts describe the audition for the editor's play-head, and the joined audio lives until the next one.
TEST (Audition, JoinedSnippetsPlayAsMakeJoinsThem)
{
    VizidazoziProcessor p;
    p.prepareToPlay (setRate, 256);
    setVolume (p, 0.0f);
    install (p, recordingSet ("/recordings/take.wav", setRate, 4800));
    p.setRecordingProcessing (false, { false, 0.01, 0.03 });
    ASSERT_NO_FATAL_FAILURE (twoSnippets (p));
    const auto expected = p.joinSelectedSnippets (*p.getCurrentSource());
    ASSERT_EQ (expected.parts.size(), 2u);
    ASSERT_EQ (expected.audio.getMagnitude (0, expected.audio.getNumSamples()), 1.0f) << "the join is normalised";

    p.auditionGain = 0.25f;
    auditionSnippetsAndWait (p);
    ASSERT_NE (p.audition.keepAlive, nullptr);
    EXPECT_EQ (p.audition.buffer, p.audition.keepAlive.get());
    EXPECT_TRUE (p.audition.joinedActive);
    EXPECT_TRUE (sameParts (p.audition.joinedParts, expected.parts));
    EXPECT_EQ (p.audition.entryName, "");
    EXPECT_EQ (p.audition.endPosition, (double) expected.audio.getNumSamples());
    EXPECT_EQ (p.audition.publishedSeconds.load(), 0.0);
    EXPECT_EQ (p.auditionGain, 1.0f);

    const int length = expected.audio.getNumSamples();
    const auto played = renderAudition (p, length + 256);
    EXPECT_TRUE (sameSamples (played, expectedPlay (expected.audio, 0, length, length + 256)));
    EXPECT_FALSE (p.audition.publishedPlaying.load());

    // The next joined audition lets the previous audio go once the audio thread reads the new one.
    std::weak_ptr<const juce::AudioBuffer<float>> first = p.audition.keepAlive;
    auditionSnippetsAndWait (p);
    EXPECT_TRUE (first.expired());
    EXPECT_EQ (p.audition.buffer, p.audition.keepAlive.get());

    // Snippets too short to count leave a running audition alone.
    p.resetSnippets (0.01, 0.015);
    const auto* playing = p.audition.buffer;
    auditionSnippetsAndWait (p);
    EXPECT_EQ (p.audition.buffer, playing);
    EXPECT_TRUE (p.audition.joinedActive);
}

// Joined snippets are joined off the message thread and start once joined; a stop, a range audition, another
// recording or another joined audition that comes while the join is made wins: the older join never starts.
TEST (Audition, AJoinOvertakenWhileItIsMadeNeverStarts)
{
    const struct
    {
        const char* what;
        std::function<void (VizidazoziProcessor&)> act;
        bool joinedPlays;
    } rows[] = {
        { "a stop", [] (VizidazoziProcessor& p) { p.stopAudition(); }, false },
        { "a range audition", [] (VizidazoziProcessor& p) { p.auditionRange ("original", 0.0, 0.05); }, false },
        { "another recording", [] (VizidazoziProcessor& p) { install (p, recordingSet ("/recordings/other.wav", setRate, 4800)); },
          false },
        { "another joined audition",
          [] (VizidazoziProcessor& p) {
              p.resetSnippets (0.0, 0.02);
              ASSERT_TRUE (p.addSnippet());
              p.liveSpan = { 0.05, 0.06 };
              p.auditionSnippets();
          },
          true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        VizidazoziProcessor p;
        p.prepareToPlay (setRate, 256);
        install (p, recordingSet ("/recordings/take.wav", setRate, 4800));
        ASSERT_NO_FATAL_FAILURE (twoSnippets (p));
        const auto first = p.joinSelectedSnippets (*p.getCurrentSource());

        juce::WaitableEvent joined, letGo;
        std::atomic<bool> joinedOnMessageThread { true };
        p.auditionJoinedHook = [&] {
            joinedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            joined.signal();
            letGo.wait (10000);
        };
        p.auditionSnippets();
        p.auditionJoinedHook = nullptr;
        ASSERT_TRUE (joined.wait (10000));
        EXPECT_FALSE (joinedOnMessageThread.load());
        EXPECT_TRUE (p.auditionJoinPending.load());
        EXPECT_FALSE (p.audition.joinedActive);

        row.act (p);
        const auto latest = p.joinSelectedSnippets (*p.getCurrentSource());
        letGo.signal();
        EXPECT_TRUE (p.sourcesPool.waitForIdle (10000));
        vt::test::pumpMessagesFor (100);
        EXPECT_FALSE (p.auditionJoinPending.load());
        EXPECT_EQ (p.audition.joinedActive, row.joinedPlays);
        if (row.joinedPlays)
        {
            ASSERT_NE (p.audition.keepAlive, nullptr);
            ASSERT_NE (first.audio.getNumSamples(), latest.audio.getNumSamples());
            EXPECT_EQ (p.audition.keepAlive->getNumSamples(), latest.audio.getNumSamples()) << "the older join plays";
        }
        else if (p.audition.keepAlive != nullptr)
            EXPECT_NE (p.audition.buffer, p.audition.keepAlive.get()) << "the overtaken join plays";
    }
}

// The editor's play-head: the last part whose offset is not after the position, through its ratio, clamped.
TEST (Audition, JoinedPositionMapsBackOntoTheRecording)
{
    const std::vector<vt::SnippetPart> parts { { 1.0, 2.0, 0.0, 1.0, 0 }, { 5.0, 5.5, 0.8, 0.5, 1 }, { 3.0, 3.2, 1.0, 2.0, 2 } };
    const struct
    {
        double joined, recording;
    } rows[] { { 0.0, 1.0 }, { 0.5, 1.5 }, { 0.79, 1.79 }, { 0.8, 5.0 }, { 0.9, 5.05 }, { 1.0, 3.0 },
               { 1.05, 3.1 }, { 1.5, 3.2 }, { -0.3, 1.0 } };
    for (const auto& row : rows)
        EXPECT_NEAR (vt::joinedToRecordingSeconds (parts, row.joined), row.recording, 1e-12) << "at " << row.joined;
    EXPECT_EQ (vt::joinedToRecordingSeconds ({}, 0.7), 0.7);
}

// A clear, a new project or an import stops the audition and forgets its entry; reversing stops it.
TEST (Audition, ClearingOrANewRecordingStopsAndForgets)
{
    for (int way = 0; way < 3; ++way)
    {
        SCOPED_TRACE (way);
        VizidazoziProcessor p;
        install (p, recordingSet ("/recordings/take.wav", setRate, 4800));
        p.auditionRange ("original", 0.0, 0.05);
        ASSERT_TRUE (p.audition.publishedPlaying.load());
        if (way == 0)
            p.clearRecording();
        else if (way == 1)
            p.newProject();
        else
        {
            p.setRecordingReversed (true);
            ASSERT_TRUE (p.waitForSourceProcessing (5000));
        }
        EXPECT_FALSE (p.audition.playing);
        EXPECT_FALSE (p.audition.publishedPlaying.load());
        if (way < 2)
        {
            EXPECT_EQ (p.audition.buffer, nullptr);
            EXPECT_EQ (p.audition.entryName, "");
        }
    }
}

// Every way the current set is replaced frees the buffers only it held. A range audition must follow to the
// new set's buffer or stop before the old one goes; rendered after each step, a stale pointer reads freed
// audio, which AddressSanitizer reports. The same again with the audio thread rendering throughout.
TEST (Audition, SourceReplacedWhileAuditioningNeverReadsFreedAudio)
{
    VizidazoziProcessor p;
    p.prepareToPlay (setRate, 256);
    install (p, recordingSet ("/recordings/take.wav", setRate, 48000));
    const auto playsCurrentOriginal = [&p] {
        const auto set = p.getCurrentSource();
        return set != nullptr && p.audition.buffer == set->find ("original").get();
    };

    p.auditionRange ("original", 0.0, 0.9);
    renderAudition (p, 512);
    p.setNormaliseMode (1); // a normalised copy
    ASSERT_TRUE (p.waitForSourceProcessing (5000));
    EXPECT_TRUE (playsCurrentOriginal());
    renderAudition (p, 512);
    p.setRecordingProcessing (true, { true, 0.0, 0.0 }); // the normalised copy goes
    EXPECT_TRUE (playsCurrentOriginal());
    renderAudition (p, 512);
    install (p, recordingSet ("/recordings/take.wav", setRate, 48000)); // the first recording goes
    EXPECT_TRUE (playsCurrentOriginal());
    EXPECT_TRUE (p.audition.publishedPlaying.load());
    renderAudition (p, 512);
    install (p, recordingSet ("/recordings/other.wav", 44100.0, 48000)); // another rate: it stops
    EXPECT_FALSE (p.audition.playing);
    EXPECT_EQ (p.audition.buffer, nullptr);
    renderAudition (p, 512);

    std::atomic<bool> done { false };
    std::thread audioThread ([&] {
        juce::AudioBuffer<float> audio (2, 64);
        juce::MidiBuffer midi;
        while (! done.load())
            p.renderSynth (audio, midi);
    });
    for (int i = 0; i < 300; ++i)
    {
        if (i % 3 == 0)
            p.auditionRange ("original", 0.0, 0.9);
        if (i % 7 == 0)
            auditionSnippetsAndWait (p);
        p.setRecordingProcessing (i % 2 == 0, { i % 4 < 2, 0.0, 0.0 });
        if (i % 50 == 0)
            install (p, recordingSet ("/recordings/other.wav", 44100.0, 20000));
    }
    done.store (true);
    audioThread.join();
}

// While a range or joined audition plays, a whole audio block allocates and frees nothing.
TEST (Audition, AudioBlockAllocatesNothingWhileAuditioning)
{
    VizidazoziProcessor p;
    p.prepareToPlay (setRate, 512);
    install (p, recordingSet ("/recordings/take.wav", setRate, 48000));
    ASSERT_NO_FATAL_FAILURE (twoSnippets (p));
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    juce::int64 allocations = 0, deallocations = 0;
    float loudest = 0.0f;
    for (int round = 0; round < 2; ++round)
    {
        if (round == 0)
            p.auditionRange ("original", 0.0, 0.5);
        else
            auditionSnippetsAndWait (p);
        ASSERT_TRUE (p.audition.publishedPlaying.load());
        for (int block = 0; block < 20; ++block)
        {
            const vt::test::AllocationCounter counter;
            p.processBlock (audio, midi);
            allocations += counter.allocations();
            deallocations += counter.deallocations();
            loudest = std::max (loudest, audio.getMagnitude (0, 512));
        }
    }
    EXPECT_GT (loudest, 0.0f) << "the audition sounds";
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);
}
