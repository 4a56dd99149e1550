// The made sound's stored form: what MAKE stores reads back bit for bit and rebuilds the same loops, the
// written form's exact text, defaults and clamps on reading, and the refusal of damaged or crafted sounds
// before they cost memory.
#include "core/SoundXml.h"
#include "core/VizidazoziProcessor.h"
#include "making/BandLoops.h"
#include "support/AllocationCounter.h"
#include "support/LoopSetBuilder.h"
#include "support/MakeFixtures.h"
#include "support/MessagePump.h"
#include <gtest/gtest.h>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace vt::test
{
namespace
{
// Stores known sounds as an XML element plus a map of named binary blobs, reads them back, and
// checks what comes out. One sound comes from a real MAKE run and the others from a small
// hand-built fixture with two made methods and an attack. The accepting tests compare source and
// result bit by bit, or probe single fields. The refusing tests damage a freshly stored copy and
// expect a null result. Numbers in the damage tables depend on the fixture's sizes, so the two
// must change together.
constexpr int makeTimeoutMs = 120000;
// A power of two, as the reader demands of a recipe's length. A 256-sample loop has 256 / 2 + 1 =
// 129 spectrum bins, and the tables below write that 129 out as the last first bin, so another
// length here means editing those rows too.
constexpr int loopLength = 256;
// With the three frames below, method 0's envelope holds 4 * 3 = 12 values. Rows that shorten an
// array or give it another count rely on these sizes.
constexpr int methodBands = 4;
constexpr int methodFrames = 3;
// The attack's counts differ from the methods' counts, so checking one against the other's bands
// or frames would show up as a size mismatch.
constexpr int onsetBands = 2;
constexpr int onsetFrames = 6;

// Comparing bytes is stricter than operator== in one way and looser in another: 0.0 and -0.0 count
// as different, while two NaNs with the same pattern count as equal.
template <typename T>
bool sameBits (const std::vector<T>& a, const std::vector<T>& b)
{
    // An empty vector may hand out a null data pointer, which memcmp must not be given even for
    // zero bytes, so two empty vectors are settled before the call.
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (T)) == 0);
}

// For single floats and doubles. A vector argument also fits this template, but the overload above
// is more specialised and wins; here its bytes would be compared as a handle rather than as
// contents.
template <typename T>
bool sameBits (T a, T b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

// Every stored field that differs, by name; the band loops are not stored and not compared.
juce::StringArray storedDifferences (const LoopSet& a, const LoopSet& b)
{
    juce::StringArray diff;
    // Collects names instead of stopping at the first mismatch, so one failed run lists each
    // differing field group. An empty list means the two sounds are equal in their stored form.
    const auto check = [&diff] (bool same, const juce::String& what)
    {
        if (! same)
            diff.add (what);
    };
    // Shared by the methods and the attack; owner goes in front of the message to tell, for
    // example, "method 1 recipe phase" from "onset recipe phase".
    const auto checkRecipe = [&check] (const Recipe& x, const Recipe& y, const juce::String& owner)
    {
        check (x.length == y.length, owner + " recipe length");
        check (sameBits (x.mid, y.mid) && sameBits (x.side, y.side), owner + " recipe spectra");
        check (sameBits (x.phaseMid, y.phaseMid) && sameBits (x.phaseSide, y.phaseSide), owner + " recipe phase");
        check (x.firstBin == y.firstBin && x.versions == y.versions, owner + " recipe bands");
        check (x.powerOne == y.powerOne, owner + " recipe powerOne");
    };

    check (a.sourceId == b.sourceId && a.recording == b.recording, "source and recording");
    check (sameBits (a.attackEndByHand, b.attackEndByHand), "attackEndByHand");
    check (a.recordingReversed == b.recordingReversed && a.recordingNormalised == b.recordingNormalised, "processing");
    check (sameBits (a.normaliseFrom, b.normaliseFrom) && sameBits (a.normaliseTo, b.normaliseTo), "normalised span");
    check (sameBits (a.snippetStart, b.snippetStart) && sameBits (a.snippetEnd, b.snippetEnd), "snippet span");
    check (a.samePitch == b.samePitch && a.parts.size() == b.parts.size(), "parts");
    // Stops at the shorter list so that unequal counts, already reported under "parts", cannot
    // index past the end of either one. Order matters: part 0 is compared with part 0 whatever its
    // start time.
    for (size_t i = 0; i < std::min (a.parts.size(), b.parts.size()); ++i)
    {
        const auto &x = a.parts[i], &y = b.parts[i];
        check (sameBits (x.start, y.start) && sameBits (x.end, y.end) && sameBits (x.offset, y.offset)
                   && sameBits (x.ratio, y.ratio) && x.letter == y.letter,
               "part " + juce::String ((int) i));
    }

    const auto &m = a.measured, &n = b.measured;
    check (m.pitched == n.pitched && m.onsetSettled == n.onsetSettled, "measured flags");
    check (m.toneWarning == n.toneWarning && m.suggestion == n.suggestion
               && m.suggestionReason == n.suggestionReason,
           "measured advice");
    // Mismatches are reported by position in this table, counted from 0, so "measure 3" is
    // movementRateHz. Inserting a row shifts the numbers of those after it.
    const std::pair<double, double> measures[] {
        { m.pitchHz, n.pitchHz }, { m.aperiodicity, n.aperiodicity }, { m.pitchSpreadCents, n.pitchSpreadCents },
        { m.movementRateHz, n.movementRateHz }, { m.harmonicPercent, n.harmonicPercent },
        { m.onsetSeconds, n.onsetSeconds }, { m.steadyStart, n.steadyStart }, { m.steadyEnd, n.steadyEnd },
        { m.toneChangeDb, n.toneChangeDb }, { m.fundamentalDropDb, n.fundamentalDropDb },
        { m.trebleLossDb, n.trebleLossDb }
    };
    for (size_t i = 0; i < std::size (measures); ++i)
        check (sameBits (measures[i].first, measures[i].second), "measure " + juce::String ((int) i));

    for (size_t k = 0; k < (size_t) numLoopMethods; ++k)
    {
        const auto &x = a.methods[k], &y = b.methods[k];
        const auto name = "method " + juce::String ((int) k);
        check (x.available == y.available && x.whyNot == y.whyNot, name + " availability");
        // A method that was not made is stored with its reason but without sizes or arrays, so its
        // other fields have nothing to match. If just one side is available, the check above has
        // already recorded it.
        if (! x.available || ! y.available)
            continue;
        check (x.length == y.length && x.numFrames == y.numFrames && x.banded == y.banded, name + " sizes");
        check (sameBits (x.sampleRate, y.sampleRate) && sameBits (x.rootHz, y.rootHz) && sameBits (x.gain, y.gain)
                   && sameBits (x.frameSeconds, y.frameSeconds) && sameBits (x.wobbleCents, y.wobbleCents),
               name + " scalars");
        check (sameBits (x.bandLowHz, y.bandLowHz) && sameBits (x.envelope, y.envelope)
                   && sameBits (x.pitchCents, y.pitchCents),
               name + " tables");
        check (sameBits (x.envelopeLeft, y.envelopeLeft) && sameBits (x.envelopeRight, y.envelopeRight),
               name + " stereo envelope");
        check (sameBits (x.bandLevelDb, y.bandLevelDb) && sameBits (x.spectrumDb, y.spectrumDb)
                   && sameBits (x.harmonicDb, y.harmonicDb),
               name + " display arrays");
        checkRecipe (x.recipe, y.recipe, name);
    }

    const auto &o = a.onset, &p = b.onset;
    check (o.available == p.available, "onset availability");
    // Same rule as for the methods: the sizes and tables count when both sides have an attack, and
    // a one-sided attack is reported by the availability check.
    if (o.available && p.available)
    {
        check (o.numFrames == p.numFrames && o.taperFrames == p.taperFrames && o.length == p.length, "onset sizes");
        check (sameBits (o.seconds, p.seconds) && sameBits (o.frameSeconds, p.frameSeconds)
                   && sameBits (o.maxCents, p.maxCents),
               "onset scalars");
        check (sameBits (o.shape, p.shape) && sameBits (o.gains, p.gains) && sameBits (o.cents, p.cents)
                   && sameBits (o.bandLowHz, p.bandLowHz),
               "onset tables");
        checkRecipe (o.recipe, p.recipe, "onset");
    }
    return diff;
}

// A small sound that uses every optional part of the form: a stereo envelope and pitch on method 0, a phase
// layer on method 1, two methods not made, and an attack with its own pitch.
std::shared_ptr<LoopSet> buildFullSound()
{
    // Three frames over four bands give a mono envelope from 0.25 to 0.75. The left side peaks at
    // 0.2 + 0.1 * 2 * 3 = 0.8 and the right side falls no lower than 0.3 - 0.01 * 5 = 0.25. The
    // three tables differ, so swapping two of them would show.
    MethodSpec moving;
    moving.bands = methodBands;
    moving.frames = methodFrames;
    moving.levels = 2;
    moving.frameSeconds = 0.0125;
    moving.gain = 0.75f;
    moving.envelope = [] (int f, int b) { return 0.25f + 0.1f * (float) (f + b); };
    moving.envelopeLeft = [] (int f, int b) { return 0.2f + 0.1f * (float) (f * b); };
    moving.envelopeRight = [] (int f, int b) { return 0.3f - 0.01f * (float) (f + b); };
    moving.pitchCents = [] (int f) { return -3.5f + (float) f; };

    // Carries the phase layer but no envelope functions, which leaves method 0 as the one given
    // stereo envelopes and pitch. Rows about phase therefore damage m1, and rows about stereo or
    // pitch damage m0.
    MethodSpec phased;
    phased.bands = methodBands;
    phased.phaseAmplitude = 0.125f;
    phased.sideAmplitude = 0.0625f;

    // The taper of 3 lies within the 6 frames, as the reader requires. Cents run from 12 down to 7
    // and gains from 1 down to 1 / 7, so a value read from the wrong position differs from its
    // neighbour.
    OnsetSpec attack;
    attack.bands = onsetBands;
    attack.frames = onsetFrames;
    attack.taperFrames = 3;
    attack.cents = [] (int f) { return 12.0f - (float) f; };
    attack.gains = [] (int f, int b) { return 1.0f / (float) (1 + f + b); };

    auto sound = LoopSetBuilder()
                     .loopLength (loopLength)
                     .pitch (220.0)
                     .method (0, moving)
                     .method (1, phased)
                     .unavailable (2, "No pitch could be measured in this snippet, and the harmonic methods need one.")
                     .unavailable (3, "No pitch could be measured in this snippet, and the harmonic methods need one.")
                     .onset (attack)
                     .build();
    for (auto& m : sound->methods)
        if (m.available)
        {
            // The display arrays hold 3 values and 1 value beside 4 bands, and the sound still
            // reads back, so their lengths are not tied to the band count.
            m.spectrumDb = { -12.5f, -30.0f, -60.25f };
            m.harmonicDb = { -6.0f };
        }
    sound->onset.recipe.powerOne = true;
    // The quotes, ampersand and angle brackets have to be escaped in XML attribute text and
    // restored by the parser; the recording path below does the same for a file name.
    sound->measured.suggestionReason = "It holds still & sounds \"plain\" <here>.";
    // One third has no finite binary or short decimal form, so a writer that rounded its text
    // would change the last bits and fail the bitwise comparison.
    sound->measured.pitchSpreadCents = 1.0 / 3.0;
    sound->measured.toneWarning = 1;
    sound->measured.suggestion = 2;
    sound->sourceId = "vocals";
    sound->recording = "/takes/first take, \"loud\" & <clear>.wav";
    sound->snippetStart = 0.1;
    sound->snippetEnd = 0.7;
    return sound;
}

// Holds one stored sound together with handles for damaging it. The Sound element sits under a
// holder because the reader is given the parent, not the Sound itself. The element accessors
// expect store() to have run and the element to be still there, as they dereference the lookup
// directly.
struct Stored
{
    juce::XmlElement parent { "Holder" };
    BlobMap blobs;

    juce::XmlElement& sound() { return *parent.getChildByName ("Sound"); }

    // Finds a method by its index attribute, not by its position. Once a row has changed or
    // removed that attribute, the same element can no longer be reached through the old index.
    juce::XmlElement& method (int index)
    {
        for (auto* m : sound().getChildWithTagNameIterator ("Method"))
            if (m->getIntAttribute ("index", -1) == index)
                return *m;
        // Throwing makes a wrong index in a table row fail the test loudly, where a null reference
        // would be undefined behaviour.
        throw std::logic_error ("no such method");
    }

    juce::XmlElement& onset() { return *sound().getChildByName ("Onset"); }

    // Uses at(), which throws for an unknown name. operator[] would quietly add an empty blob and
    // so alter the sound under test.
    juce::MemoryBlock& blob (const juce::String& name) { return blobs.blobs.at (name); }

    std::shared_ptr<LoopSet> read() const { return readSoundXml (parent, blobs); }
};

void store (const LoopSet& sound, Stored& stored)
{
    writeSoundXml (sound, stored.parent, stored.blobs);
}

// Gives the double's 64-bit pattern as hex digits, the form the scalar attributes use. 7999.0, for
// example, becomes 40bf3f0000000000. Leading zeros are dropped, which is why plain "0" stands for
// 0.0.
juce::String hexText (double value)
{
    return juce::String::toHexString (std::bit_cast<juce::uint64> (value));
}

// Leaves the attributes that declare sizes as they were, so a vector of another length makes the
// blob disagree with them.
void setFloats (Stored& s, const juce::String& name, const std::vector<float>& values)
{
    s.blobs.putFloats (name, values);
}

// Rewrites method index's bands and recipe to the given counts with all-ones levels and the given number of
// spectrum bins, leaving the rest of the method as it was.
void craftMethod (Stored& s, int index, int length, int bands, int frames, int bins)
{
    // Blob names join the owner's prefix and the array's name, as in "m0.envelope", so the prefix
    // must match the index of the Method element changed below.
    const auto prefix = "m" + juce::String (index);
    auto& m = s.method (index);
    m.setAttribute ("length", length);
    m.setAttribute ("numFrames", frames);
    // Both lengths are set because a method whose length differs from its recipe's is refused for
    // that alone, which would hide the fault a caller wants to test.
    m.getChildByName ("Recipe")->setAttribute ("length", length);

    std::vector<float> lowHz, envelope ((size_t) frames * (size_t) bands, 1.0f);
    std::vector<int32_t> firstBin, versions ((size_t) bands, 1);
    // Runs one step past the last band: there is one low frequency for each band, but first bins
    // need a closing entry, so 4 bands give 4 frequencies and 5 first bins.
    for (int b = 0; b <= bands; ++b)
    {
        if (b < bands)
            lowHz.push_back ((float) (100 * b));
        // Capping at bins keeps the list from decreasing or pointing past the spectrum. With 500
        // bands and 4 bins it reads 0, 1, 2, 3, 4 and then stays at 4.
        firstBin.push_back (std::min (b, bins));
    }
    s.blobs.putFloats (prefix + ".bandLowHz", lowHz);
    s.blobs.putFloats (prefix + ".envelope", envelope);
    s.blobs.putInts (prefix + ".firstBin", firstBin);
    s.blobs.putInts (prefix + ".versions", versions);
    s.blobs.putComplex (prefix + ".mid", std::vector<std::complex<float>> ((size_t) bins));
    s.blobs.putComplex (prefix + ".side", std::vector<std::complex<float>> ((size_t) bins));
    // These optional arrays were sized for the old frames, bands and bins. Left in place, they
    // could cause the refusal themselves instead of the crafted counts.
    for (const char* gone : { ".pitchCents", ".envelopeLeft", ".envelopeRight", ".phaseMid", ".phaseSide" })
        s.blobs.blobs.erase (prefix + gone);
}
} // namespace

// MAKE stores the whole sound as the saved form: read back, it equals the sound MAKE installed in every stored
// bit, its recipes rebuild the very loops MAKE played, and the attributes added after writing stay beside it.
TEST (SoundXml, MadeSoundReadsBackBitForBitAndRebuildsItsLoops)
{
    VizidazoziProcessor p;
    VizidazoziProcessor::MakeInput input;
    input.snippetAudio = pluckedNote (220.0, 0.6);
    input.sampleRate = makeRate;
    input.sourceName = "vocals";
    input.snippetStart = 12.0;
    input.snippetEnd = 12.6;
    input.recording = "/recordings/take 3 & \"best\".wav";
    // Sevenths, thirds and 1 / 1.125 do not end in binary, so these inputs show whether the stored
    // form keeps a double's last bits.
    input.handAttackEnd = 12.0 + 1.0 / 7.0;
    input.recordingBpm = 97.5;
    input.recordingBpmFrom = 3;
    input.namePitchClass = 9;
    input.nameOctave = 2;
    input.reversed = true;
    input.normalisation = { false, 1.0 / 3.0, 9.25 };
    input.parts = { { 12.0, 12.3, 0.0, 1.0, 1 }, { 14.25, 14.5, 0.3, 1.0 / 1.125, 0 } };
    input.samePitch = true;

    p.launchMake (std::move (input));
    // Waits by pumping messages, so work that MAKE hands to this thread can run, and gives up
    // after two minutes. The sound must not be fetched before running turns false.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! p.makeState.running.load(); }, makeTimeoutMs));
    const auto made = p.getCurrentSound();
    ASSERT_NE (made, nullptr) << p.getStatusText();
    // storedDifferences skips a method that is not available, so without this check a failed
    // method would shrink the comparison and still let it pass.
    for (const auto& m : made->methods)
        ASSERT_TRUE (m.available) << "a pitched note makes all four methods";
    ASSERT_TRUE (made->onset.available) << "the hand-set attack end makes an attack model";

    Stored stored;
    {
        // The element and its blobs are copied under one lock, so they belong to the same make.
        // The element is deep-copied because the holder takes ownership of its child and deletes
        // it.
        const juce::ScopedLock sl (p.stateLock);
        ASSERT_NE (p.savedSound, nullptr);
        // These two values are checked on the element itself, as storedDifferences does not
        // compare them.
        EXPECT_EQ (p.savedSound->getIntAttribute ("namePitchClass"), 9);
        EXPECT_EQ (p.savedSound->getDoubleAttribute ("sourceBpm"), 97.5);
        // As the container carries it: one line of text, parsed again.
        stored.parent.addChildElement (new juce::XmlElement (*p.savedSound));
        stored.blobs = p.savedSoundBlobs;
    }
    const auto text = stored.parent.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    const auto parsed = juce::parseXML (text);
    ASSERT_NE (parsed, nullptr);

    const auto read = readSoundXml (*parsed, stored.blobs);
    ASSERT_NE (read, nullptr);
    // Compared before the rebuild, so the result speaks for what the reader produced and not for
    // anything the rebuild fills in.
    const auto diff = storedDifferences (*made, *read);
    EXPECT_TRUE (diff.isEmpty()) << diff.joinIntoString (", ");

    // An empty string means success; otherwise the text says what went wrong. The rebuild works in
    // place on the sound just read and must come before the hash, since the reader does not supply
    // the band loops.
    ASSERT_EQ (rebuildLoopSet (*read, 2), "");
    EXPECT_EQ (hashSound (*read).tables, hashSound (*made).tables) << "the rebuilt loops differ from those MAKE made";
}

// The optional parts a real sound may lack (phase layer, stereo envelope, pitch tables, display arrays, texts
// that need escaping) survive the trip through the container's one-line text.
TEST (SoundXml, EveryOptionalPartSurvivesTheTrip)
{
    const auto sound = buildFullSound();
    // The starts are out of order (1.0, 3.0, 0.2) and the letters and ratios differ, so a reader
    // or writer that sorted the parts or mixed up their fields would be caught.
    sound->parts = { { 1.0, 1.5, 0.0, 1.0, 2 }, { 3.0, 3.25, 0.5, 0.5, 0 }, { 0.2, 0.4, 0.75, 2.0, 1 } };
    sound->samePitch = true;
    sound->recordingNormalised = true;
    sound->attackEndByHand = 0.3;
    // Two empty arrays compare as equal, so these checks stop the test from passing without having
    // carried a stereo envelope, a phase layer or an attack pitch.
    ASSERT_FALSE (sound->methods[0].envelopeLeft.empty());
    ASSERT_FALSE (sound->methods[1].recipe.phaseMid.empty());
    ASSERT_FALSE (sound->onset.cents.empty());

    Stored stored;
    store (*sound, stored);
    const auto parsed = juce::parseXML (stored.parent.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    ASSERT_NE (parsed, nullptr);
    const auto read = readSoundXml (*parsed, stored.blobs);
    ASSERT_NE (read, nullptr);
    const auto diff = storedDifferences (*sound, *read);
    EXPECT_TRUE (diff.isEmpty()) << diff.joinIntoString (", ");
}

// Pins the literal text, which a round trip cannot do: a writer and reader that changed together
// would still agree with each other while sounds saved earlier became unreadable.
TEST (SoundXml, WrittenFormHoldsExactPatternsAndNothingOfUnmadeMethods)
{
    auto sound = buildFullSound();
    sound->measured.pitchHz = 0.0;
    sound->methods[0].gain = 1.0f;
    sound->normaliseFrom = 0.5;
    sound->normaliseTo = 0.25;  // not a span, so not written

    Stored stored;
    store (*sound, stored);
    auto& e = stored.sound();
    const auto* measured = e.getChildByName ("Measured");
    ASSERT_NE (measured, nullptr);

    // The "absent" fallback tells a missing attribute from one written empty. The attack end's
    // bff0000000000000 is -1.0, the value for no hand-set end. The gain of 1 is widened to double
    // first, giving 3ff0000000000000 and not the float pattern 3f800000.
    const struct
    {
        const char* what;
        juce::String written, expected;
    } rows[] {
        { "pitchHz 0", measured->getStringAttribute ("pitchHz"), "0" },
        { "automatic attack end", e.getStringAttribute ("attackEndByHand"), "bff0000000000000" },
        { "float gain 1", stored.method (0).getStringAttribute ("gain"), "3ff0000000000000" },
        { "method 2 not made", stored.method (2).getStringAttribute ("available"), "0" },
        { "its reason", stored.method (2).getStringAttribute ("whyNot"), sound->methods[2].whyNot },
        { "not reversed", e.getStringAttribute ("recordingReversed", "absent"), "absent" },
        { "no normalised span", e.getStringAttribute ("normaliseFrom", "absent"), "absent" },
        { "no parts", e.getChildByName ("Snippets") == nullptr ? "absent" : "present", "absent" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (row.written, row.expected) << row.what;

    // A method that was not made keeps its element, with its index, flag and reason, but has
    // neither a length nor a Recipe.
    for (int index : { 2, 3 })
    {
        EXPECT_FALSE (stored.method (index).hasAttribute ("length"));
        EXPECT_EQ (stored.method (index).getChildByName ("Recipe"), nullptr);
    }
    for (const auto& [name, block] : stored.blobs.blobs)
        EXPECT_FALSE (name.startsWith ("m2") || name.startsWith ("m3")) << name;
    // The loop above would also pass on an empty map, so this confirms that blobs were written,
    // including optional ones of both made methods.
    EXPECT_TRUE (stored.blobs.blobs.count ("m0.envelopeLeft") == 1 && stored.blobs.blobs.count ("m1.phaseSide") == 1);
}

// Attributes never fail a read: missing or non-finite ones take their defaults, and the few with limits are
// clamped.
TEST (SoundXml, AttributesReadWithTheirDefaultsAndClamps)
{
    const auto nothing = [] (Stored&) {};
    // Scalars are mostly hex bit patterns. In "ff-4059,0000 0000 0000" the separators are skipped
    // and the leading ff is shifted out of the 64 bits, leaving 4059000000000000, which is 100.0.
    // 7ff0000000000000 is infinity and 7ff8000000000000 is NaN, so both give way to defaults. A
    // gain of 1e300 is a finite double but overflows a float, and so reads as 0. Suggestions are
    // held to 0 to 3: 9 becomes 3 and -2 becomes 0.
    const struct
    {
        const char* what;
        std::function<void (Stored&)> change;
        std::function<bool (const LoopSet&)> holds;
    } rows[] {
        { "written as is", nothing, [] (const LoopSet& s) { return s.measured.pitchHz == 220.0 && s.onset.available; } },
        { "pitchHz infinite",
          [] (Stored& s) { s.sound().getChildByName ("Measured")->setAttribute ("pitchHz", "7ff0000000000000"); },
          [] (const LoopSet& s) { return s.measured.pitchHz == 0.0; } },
        { "hex text with separators and more than 16 digits",
          [] (Stored& s) { s.sound().getChildByName ("Measured")->setAttribute ("pitchHz", "ff-4059,0000 0000 0000"); },
          [] (const LoopSet& s) { return s.measured.pitchHz == 100.0; } },
        { "part ratio 0 and letter 9",
          [] (Stored& s)
          {
              // The fixture has no parts, so there is no Snippets element to reuse. This part has
              // no start, end or offset and is still accepted; its ratio of 0 is raised to 0.001
              // and its letter 9 lowered to 7.
              auto* part = s.sound().createNewChildElement ("Snippets")->createNewChildElement ("Part");
              part->setAttribute ("ratio", "0");
              part->setAttribute ("letter", 9);
          },
          [] (const LoopSet& s) { return s.parts.size() == 1 && s.parts[0].ratio == 0.001 && s.parts[0].letter == 7; } },
        { "part letter -1 and no ratio",
          [] (Stored& s) { s.sound().createNewChildElement ("Snippets")->createNewChildElement ("Part")->setAttribute ("letter", -1); },
          [] (const LoopSet& s) { return s.parts.size() == 1 && s.parts[0].ratio == 1.0 && s.parts[0].letter == 0; } },
        { "attack not made and no attack arrays",
          [] (Stored& s)
          {
              // Clearing the attributes leaves the Recipe child in place, so the row also shows
              // that an attack marked as not made is skipped without its recipe being read.
              s.onset().removeAllAttributes();
              s.onset().setAttribute ("available", "0");
              for (auto it = s.blobs.blobs.begin(); it != s.blobs.blobs.end();)
                  it = it->first.startsWith ("onset.") ? s.blobs.blobs.erase (it) : std::next (it);
          },
          [] (const LoopSet& s) { return ! s.onset.available && s.onset.shape.empty() && s.onset.recipe.mid.empty(); } },
        { "no Onset at all", [] (Stored& s) { s.sound().removeChildElement (&s.onset(), true); },
          [] (const LoopSet& s) { return ! s.onset.available; } },
        { "normalised span nan and inf",
          [] (Stored& s)
          {
              // Unlike the other scalars here, the span is decimal text, in which "nan" and "inf"
              // can parse as real non-finite values. Both ends fall back to 0.
              s.sound().setAttribute ("normaliseFrom", "nan");
              s.sound().setAttribute ("normaliseTo", "inf");
          },
          [] (const LoopSet& s) { return s.normaliseFrom == 0.0 && s.normaliseTo == 0.0; } },
        { "normalised span in decimals",
          [] (Stored& s)
          {
              // Taken as a hex pattern, "0.1" would be a number next to zero; expecting exactly
              // 0.1 fixes this pair as decimal text.
              s.sound().setAttribute ("normaliseFrom", "0.1");
              s.sound().setAttribute ("normaliseTo", "2.5");
          },
          [] (const LoopSet& s) { return s.normaliseFrom == 0.1 && s.normaliseTo == 2.5; } },
        { "gain beyond the float range", [] (Stored& s) { s.method (0).setAttribute ("gain", hexText (1e300)); },
          [] (const LoopSet& s) { return s.methods[0].gain == 0.0f; } },
        { "gain missing", [] (Stored& s) { s.method (0).removeAttribute ("gain"); },
          [] (const LoopSet& s) { return s.methods[0].gain == 0.0f; } },
        { "frame time not a number", [] (Stored& s) { s.method (0).setAttribute ("frameSeconds", "7ff8000000000000"); },
          [] (const LoopSet& s) { return s.methods[0].frameSeconds == 0.01; } },
        { "sample rate missing", [] (Stored& s) { s.method (0).removeAttribute ("sampleRate"); },
          [] (const LoopSet& s) { return s.methods[0].sampleRate == 48000.0 && s.methods[1].sampleRate == 48000.0; } },
        { "taper of 0 frames", [] (Stored& s) { s.onset().setAttribute ("taperFrames", 0); },
          [] (const LoopSet& s) { return s.onset.taperFrames == 1; } },
        { "suggestion 9", [] (Stored& s) { s.sound().getChildByName ("Measured")->setAttribute ("suggestion", 9); },
          [] (const LoopSet& s) { return s.measured.suggestion == 3; } },
        { "suggestion -2", [] (Stored& s) { s.sound().getChildByName ("Measured")->setAttribute ("suggestion", -2); },
          [] (const LoopSet& s) { return s.measured.suggestion == 0; } },
        { "no Measured",
          [] (Stored& s) { s.sound().removeChildElement (s.sound().getChildByName ("Measured"), true); },
          [] (const LoopSet& s)
          {
              // Without the element the defaults are not all zero: aperiodicity is 1, the onset
              // counts as settled and the suggestion is 1, while the pitch is 0 and unpitched.
              return s.measured.aperiodicity == 1.0 && s.measured.onsetSettled && s.measured.suggestion == 1
                     && s.measured.pitchHz == 0.0 && ! s.measured.pitched;
          } },
        { "no source named", [] (Stored& s) { s.sound().removeAttribute ("sourceId"); },
          [] (const LoopSet& s) { return s.sourceId == "original" && s.attackEndByHand == -1.0; } },
        { "a later element of method 0 that was not made",
          [] (Stored& s) { s.sound().createNewChildElement ("Method")->setAttribute ("index", 0); },
          [] (const LoopSet& s) { return ! s.methods[0].available && s.methods[0].envelope.empty() && s.methods[1].available; } },
    };
    for (const auto& row : rows)
    {
        // A new store for each row keeps one change from leaking into the next.
        Stored stored;
        store (*buildFullSound(), stored);
        row.change (stored);
        const auto read = stored.read();
        // Stops the whole test on a refusal because the next line dereferences the result, whereas
        // a wrong value there is noted and the remaining rows still run.
        ASSERT_NE (read, nullptr) << row.what;
        EXPECT_TRUE (row.holds (*read)) << row.what;
    }
}

// Everything the rebuild and the voices rely on is checked by the reader: any damaged or inconsistent part
// refuses the whole sound.
TEST (SoundXml, DamagedOrInconsistentSoundsAreRefused)
{
    const auto notANumber = std::numeric_limits<float>::quiet_NaN();
    // Each row breaks one rule of a sound that otherwise reads. Cutting 4 bytes removes one float,
    // leaving 11 envelope values where 4 * 3 = 12 are needed. In the wrapping row, (2^30 + 1)
    // frames times 4 bands is 2^32 + 4, which in 32 bits becomes 4, exactly the envelope's size,
    // so the reader has to multiply in a wider type or bound the count first.
    const struct
    {
        const char* what;
        std::function<void (Stored&)> change;
    } rows[] {
        { "method index 4", [] (Stored& s) { s.method (1).setAttribute ("index", 4); } },
        { "method without index", [] (Stored& s) { s.method (1).removeAttribute ("index"); } },
        { "no method made",
          [] (Stored& s)
          {
              // Methods 2 and 3 are already unmade in the fixture, so switching off these two
              // leaves none, and a sound needs at least one.
              s.method (0).setAttribute ("available", "0");
              s.method (1).setAttribute ("available", "0");
          } },
        { "envelope one value short", [] (Stored& s) { s.blob ("m0.envelope").setSize (s.blob ("m0.envelope").getSize() - 4); } },
        { "left envelope without the right", [] (Stored& s) { s.blobs.blobs.erase ("m0.envelopeRight"); } },
        { "left envelope of another count", [] (Stored& s) { setFloats (s, "m0.envelopeLeft", { 1.0f, 1.0f }); } },
        { "float chunk of 6 bytes", [] (Stored& s) { s.blob ("m0.bandLevelDb").setSize (6); } },
        { "NaN in a display array", [notANumber] (Stored& s) { setFloats (s, "m0.spectrumDb", { -3.0f, notANumber }); } },
        { "infinity in a spectrum",
          [] (Stored& s)
          {
              const float infinity = std::numeric_limits<float>::infinity();
              // A bin is two 4-byte floats, so byte 8 is the real part of bin 1. The blob keeps
              // its size, and the bad value is what remains to be found.
              s.blob ("m1.mid").copyFrom (&infinity, 8, sizeof (infinity));
          } },
        { "bandLowHz missing", [] (Stored& s) { s.blobs.blobs.erase ("m1.bandLowHz"); } },
        { "recipe missing", [] (Stored& s) { s.method (0).removeChildElement (s.method (0).getChildByName ("Recipe"), true); } },
        { "first bins missing", [] (Stored& s) { s.blobs.blobs.erase ("m0.firstBin"); } },
        { "side spectrum missing", [] (Stored& s) { s.blobs.blobs.erase ("m1.side"); } },
        { "sample rate below 8000", [] (Stored& s) { s.method (0).setAttribute ("sampleRate", hexText (7999.0)); } },
        { "sample rate above 768000", [] (Stored& s) { s.method (1).setAttribute ("sampleRate", hexText (768001.0)); } },
        { "no frames", [] (Stored& s) { s.method (1).setAttribute ("numFrames", 0); } },
        { "frame time 0", [] (Stored& s) { s.method (0).setAttribute ("frameSeconds", "0"); } },
        { "frame time negative", [] (Stored& s) { s.method (0).setAttribute ("frameSeconds", hexText (-0.01)); } },
        { "pitch of another frame count", [] (Stored& s) { setFloats (s, "m0.pitchCents", { 1.0f }); } },
        { "method length differs from its recipe's", [] (Stored& s) { s.method (0).setAttribute ("length", 2 * loopLength); } },
        { "recipe length not a power of two",
          [] (Stored& s)
          {
              // Both lengths become 255, so the refusal cannot come from the method and its recipe
              // disagreeing.
              s.method (0).setAttribute ("length", 255);
              s.method (0).getChildByName ("Recipe")->setAttribute ("length", 255);
          } },
        { "fewer versions than bands",
          [] (Stored& s)
          {
              // Three versions and four first bins agree with each other and still end at 129.
              // What they contradict is the method's own four bands.
              s.blobs.putInts ("m0.versions", { 1, 1, 1 });
              s.blobs.putInts ("m0.firstBin", { 0, 32, 64, 129 });
          } },
        { "first bins not one more than bands", [] (Stored& s) { s.blobs.putInts ("m0.firstBin", { 0, 32, 64, 96, 100, 129 }); } },
        { "first bins decreasing", [] (Stored& s) { s.blobs.putInts ("m0.firstBin", { 0, 64, 32, 96, 129 }); } },
        { "a band of 7 versions", [] (Stored& s) { s.blobs.putInts ("m0.versions", { 1, 7, 1, 1 }); } },
        { "mid of one bin too many",
          [] (Stored& s) { s.blobs.putComplex ("m0.mid", std::vector<std::complex<float>> (loopLength / 2 + 2)); } },
        { "phase without its side pair", [] (Stored& s) { s.blobs.blobs.erase ("m1.phaseSide"); } },
        { "49 bands", [] (Stored& s) { craftMethod (s, 0, loopLength, Recipe::maxBands + 1, methodFrames, loopLength / 2 + 1); } },
        { "frame count that wraps 32 bits onto the envelope's count",
          [] (Stored& s) { craftMethod (s, 0, loopLength, methodBands, 1, loopLength / 2 + 1); s.method (0).setAttribute ("numFrames", (1 << 30) + 1); } },
        { "attack taper longer than the attack", [] (Stored& s) { s.onset().setAttribute ("taperFrames", onsetFrames + 1); } },
        { "attack without frames", [] (Stored& s) { s.onset().setAttribute ("numFrames", 0); } },
        { "attack frame time 0", [] (Stored& s) { s.onset().setAttribute ("frameSeconds", "0"); } },
        { "attack shape one value short", [] (Stored& s) { s.blob ("onset.shape").setSize (s.blob ("onset.shape").getSize() - 4); } },
        { "attack gains missing", [] (Stored& s) { s.blobs.blobs.erase ("onset.gains"); } },
        { "attack pitch of another frame count", [] (Stored& s) { setFloats (s, "onset.cents", { 0.0f, 1.0f }); } },
        { "attack bands missing", [] (Stored& s) { s.blobs.blobs.erase ("onset.bandLowHz"); } },
        { "attack length differs from its recipe's", [] (Stored& s) { s.onset().setAttribute ("length", 2 * loopLength); } },
        { "attack recipe with a phase pair",
          [] (Stored& s)
          {
              // Copies of the attack's own spectra make a complete pair of the right size, so its
              // mere presence is the fault: a method may carry a phase layer, an attack may not.
              s.blobs.blobs["onset.phaseMid"] = s.blob ("onset.mid");
              s.blobs.blobs["onset.phaseSide"] = s.blob ("onset.side");
          } },
        { "attack recipe of other bands", [] (Stored& s) { s.blobs.putInts ("onset.versions", { 1 }); s.blobs.putInts ("onset.firstBin", { 0, 129 }); } },
    };
    for (const auto& row : rows)
    {
        Stored stored;
        store (*buildFullSound(), stored);
        // Proves the untouched sound is accepted, so the null result further down is due to the
        // row's change and not to a broken fixture.
        ASSERT_NE (stored.read(), nullptr) << "the sound before the change reads: " << row.what;
        row.change (stored);
        EXPECT_TRUE (stored.read() == nullptr) << row.what;
    }
}

// A crafted file declares a recipe of 2^24 samples and 500 bands but carries a few bytes: refusing it must not
// cost memory in proportion to what it declares.
TEST (SoundXml, CraftedHugeRecipeIsRefusedWithoutAllocatingForIt)
{
    Stored stored;
    store (*buildFullSound(), stored);
    // The blobs come to about 8 KB, while one full spectrum at the declared length would need 2^23
    // + 1 bins of 8 bytes, some 67 MB. Sizes therefore have to be checked before buffers are made
    // from them.
    craftMethod (stored, 0, Recipe::maxLength, 500, 1, 4);

    // Starts after the sound has been built and crafted, so that work is not counted, and is read
    // before the expectations, which may allocate memory themselves.
    const AllocationCounter counter;
    const auto read = stored.read();
    const auto bytes = counter.allocatedBytes();
    EXPECT_EQ (read, nullptr);
    // 256 KB leaves room for copies of the small blobs and for strings, yet is far below what one
    // spectrum of the declared length would take.
    EXPECT_LT (bytes, 256 * 1024) << "bytes allocated while refusing";
}
} // namespace vt::test
