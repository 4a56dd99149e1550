/*
 * Checks what VizidazoziProcessor does with its state when a recording is imported, refused,
 * cleared, processed or reloaded. Most tests write a fixture tone into a temporary folder, import
 * it, and then read the processor's fields directly. The loaded set and the current set are kept
 * apart: reversing and normalising build a new current set from the loaded one, so tests wait for
 * that work before they look. A generation number that goes up with each import or clear is what
 * lets late results for an old recording be turned away. Refusals are compared as whole sentences,
 * and a failed import must leave all of the recorded state untouched.
 */
#include "core/FileNameHints.h"
#include "core/VizidazoziProcessor.h"
#include "support/AudioFixtures.h"
#include "support/NamedPipe.h"
#include <gtest/gtest.h>
#include <bit>

namespace
{
// Gives each test an empty temporary folder, and a helper that writes the fixture tone there. The
// helper is told no format, only a name, so the extension in the name is what selects the kind of
// file.
class RecordingImport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-import", "", false);
        ASSERT_TRUE (folder.createDirectory());
    }

    // Also runs after a failed ASSERT, so a test that stops early leaves no folder behind.
    void TearDown() override { folder.deleteRecursively(); }

    juce::File fixture (const juce::String& name, double rate, int channels, juce::int64 samples)
    {
        auto file = folder.getChildFile (name);
        EXPECT_TRUE (vt::test::writeFixture (file, rate, channels, samples)) << name;
        return file;
    }

    juce::File folder;
};

// Everything an import or a clear may change; a failed import must leave all of it alone.
struct SourceState
{
    // Compared by address, so a set rebuilt with the same content would still count as a change.
    // Holding the pointers also keeps the sets alive, so a new set cannot turn up at an old
    // address and pass for it.
    std::shared_ptr<vt::SourceSet> current, loaded;
    int generation;
    juce::String sourceName;
    double bpm;
    int bpmFrom, pitchClass, octave;
    std::vector<vt::Snippet> snippets;
    std::vector<int> order;
    int selected;
    std::array<double, 2> live;
    double attackEnd;
    bool reversed;
    vt::NormaliseSettings normalise;
    juce::String notice;

    static SourceState of (VizidazoziProcessor& p)
    {
        // The values are matched to the members by position, so both lists must keep the same
        // order. A member added above but not here would be empty in both snapshots and would
        // never show a difference.
        return { p.currentSource, p.loadedSource, p.sourceGeneration, p.sourceName,   p.sourceBpm,
                 p.sourceBpmFrom, p.namePitchClass, p.nameOctave,     p.snippets,     p.snippetOrder,
                 p.selectedSnippet, p.liveSpan,   p.handAttackEnd,    p.recordingReversed, p.normaliseSettings,
                 p.reloadNotice };
    }

    // Doubles are compared exactly, which suits state that must not have been touched at all. A
    // NaN in one of them would make even two identical snapshots unequal.
    bool operator== (const SourceState&) const = default;
};

// Raw bytes of a 16-bit mono WAV whose header says what the test wants, holding `frames` real frames.
juce::MemoryBlock craftedWav (juce::uint32 rate, juce::uint64 claimedFrames, int frames, bool rf64)
{
    juce::MemoryOutputStream out;
    // Two bytes per frame. The arithmetic is 64-bit, so a claim of 2^40 frames gives 2^41 bytes
    // without overflow.
    const auto dataBytes = claimedFrames * 2;
    if (rf64)
    {
        out.write ("RF64", 4);
        // All bits set in the 32-bit size tells an RF64 reader to take the real sizes from the
        // ds64 chunk.
        out.writeInt (-1);
        out.write ("WAVE", 4);
        out.write ("ds64", 4);
        // Three 64-bit numbers and one 32-bit number follow: 8 + 8 + 8 + 4 = 28.
        out.writeInt (28);
        out.writeInt64 ((juce::int64) (dataBytes + 100)); // RIFF size
        out.writeInt64 ((juce::int64) dataBytes);
        out.writeInt64 ((juce::int64) claimedFrames);
        out.writeInt (0);
    }
    else
    {
        out.write ("RIFF", 4);
        // 36 is "WAVE" (4), the whole fmt chunk (24) and the data header (8). The sum is cut to 32
        // bits: a claim of 0x7fffffff frames gives 0xfffffffe + 36, which wraps round to 34.
        out.writeInt ((int) (juce::uint32) (dataBytes + 36));
        out.write ("WAVE", 4);
    }
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * 2));
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    // The claimed size, not the size of what is written next. The RF64 form again points to ds64
    // by setting all bits.
    out.writeInt (rf64 ? -1 : (int) (juce::uint32) dataBytes);
    // A ramp whose values show where a read began. i * 7 still fits a 16-bit sample up to i =
    // 4681, far above the 1000 frames the tests write.
    for (int i = 0; i < frames; ++i)
        out.writeShort ((short) (i * 7));
    return out.getMemoryBlock();
}

// One file to write and what to expect of it. The lossless flag selects between a comparison of
// samples and a comparison of level only.
struct FormatRow
{
    const char* name;
    double rate;
    int fileChannels;
    int samples;
    bool lossless;
};

TEST_F (RecordingImport, EachWritableFormat)
{
    const FormatRow rows[] {
        { "mono.wav", 48000, 1, 96000, true },       { "stereo.wav", 44100, 2, 66150, true },
        { "six.wav", 48000, 6, 48000, true },        { "stereo.aiff", 44100, 2, 44100, true },
        { "six.aiff", 96000, 6, 48000, true },       { "stereo.flac", 48000, 2, 48000, true },
        { "six.flac", 96000, 6, 48000, true },       { "mono.flac", 8000, 1, 8000, true },
        { "stereo.ogg", 44100, 2, 44100, false },    { "mono.ogg", 48000, 1, 24000, false },
    };

    VizidazoziProcessor p;
    // Serials are expected to rise from one import to the next, and the first has to be above 0.
    juce::uint32 lastSerial = 0;
    for (const auto& row : rows)
    {
        const auto file = fixture (row.name, row.rate, row.fileChannels, row.samples);
        ASSERT_EQ (p.importRecording (file), "") << row.name;

        const auto set = p.getCurrentSource();
        ASSERT_NE (set, nullptr) << row.name;
        // With neither reversing nor normalising in force, the current set is the loaded one
        // itself and not a copy.
        EXPECT_EQ (set, p.loadedSource) << row.name;
        EXPECT_EQ (set->name, file.getFullPathName()) << row.name;
        EXPECT_EQ (set->sampleRate, row.rate) << row.name;
        EXPECT_EQ (set->length, row.samples) << row.name;
        EXPECT_FALSE (set->truncated) << row.name;
        EXPECT_GT (set->serial, lastSerial) << row.name;
        lastSerial = set->serial;
        ASSERT_EQ (set->entries.size(), 1u) << row.name;
        EXPECT_EQ (set->entries[0].name, "original") << row.name;

        const auto& audio = *set->entries[0].buffer;
        // Files with six channels are cut to their first two; mono stays mono.
        const int channels = std::min (row.fileChannels, 2);
        ASSERT_EQ (audio.getNumChannels(), channels) << row.name;
        ASSERT_EQ (audio.getNumSamples(), row.samples) << row.name;

        for (int ch = 0; ch < channels; ++ch)
        {
            if (row.lossless)
            {
                float worst = 0.0f;
                for (int i = 0; i < row.samples; ++i)
                    worst = std::max (worst, std::abs (audio.getSample (ch, i) - vt::test::fixtureSample (ch, i, row.rate)));
                // Two steps of a 16-bit sample, enough for rounding and no more.
                EXPECT_LT (worst, 1.0f / 16384.0f) << row.name << " channel " << ch;
            }
            else
            {
                // The peak is 0.1 on channel 0 and 0.2 on channel 1, and a sine's RMS is the peak
                // divided by the square root of 2, so about 0.071 and 0.141, each allowed to be
                // off by a tenth.
                const float expectedRms = 0.1f * (float) (ch + 1) / std::sqrt (2.0f);
                EXPECT_NEAR (audio.getRMSLevel (ch, 0, row.samples), expectedRms, 0.1f * expectedRms)
                    << row.name << " channel " << ch;
            }
        }

        // Nothing in these names: the tempo is a whole number of bars of the file's length.
        const double seconds = row.samples / row.rate;
        // The name "x" holds no hint, so the expected tempo comes from the length alone. For
        // stereo.wav that length is 66150 / 44100 = 1.5 s.
        EXPECT_EQ (p.sourceBpm, vt::tempoFromFileName ("x", seconds, 120.0).bpm) << row.name;
        // -1 stands for no key found in the name.
        EXPECT_EQ (p.namePitchClass, -1) << row.name;
    }
}

TEST_F (RecordingImport, LongFilesAreCutAtSixtySecondsAndGuessTheirTempoFromTheWholeLength)
{
    VizidazoziProcessor p;

    // Ten minutes: no whole number of bars fits, while the first 60 s alone would read as 128 BPM.
    const auto tenMinutes = fixture ("ten minutes.wav", 8000, 1, 8000 * 600);
    ASSERT_EQ (p.importRecording (tenMinutes), "");
    auto set = p.getCurrentSource();
    // 480000 frames are kept out of 4800000, and the flag on the next line records that something
    // was left out.
    EXPECT_EQ (set->length, 8000 * 60);
    EXPECT_TRUE (set->truncated);
    // A tempo of 0 together with tempoNone is how an unknown tempo is stored.
    EXPECT_EQ (p.sourceBpm, 0.0);
    EXPECT_EQ (p.sourceBpmFrom, vt::tempoNone);
    // Looks at the last frame kept, index 479999. It must still be the tone itself, so the cut
    // neither fades the end nor shifts the audio.
    EXPECT_NEAR (set->entries[0].buffer->getSample (0, 8000 * 60 - 1), vt::test::fixtureSample (0, 8000 * 60 - 1, 8000),
                 1.0f / 16384.0f);

    // 64 s is 32 bars of 120 BPM.
    const auto longer = fixture ("long.flac", 8000, 2, 8000 * 64);
    ASSERT_EQ (p.importRecording (longer), "");
    set = p.getCurrentSource();
    EXPECT_EQ (set->length, 8000 * 60);
    EXPECT_TRUE (set->truncated);
    // 64 s at 120 BPM is 128 beats, or 32 bars of four. The 60 s that were kept would give another
    // answer, so the length used has to be the file's own.
    EXPECT_DOUBLE_EQ (p.sourceBpm, 120.0);
    EXPECT_EQ (p.sourceBpmFrom, vt::tempoFromLength);

    // Exactly 60 s is whole.
    ASSERT_EQ (p.importRecording (fixture ("minute.wav", 8000, 1, 8000 * 60)), "");
    // The limit is inclusive: 480000 frames at 8000 Hz are not marked as cut.
    EXPECT_FALSE (p.getCurrentSource()->truncated);
}

TEST_F (RecordingImport, RealRecordings)
{
    VizidazoziProcessor p;

    // The desktop's own sounds are Ogg Vorbis named .oga; they read under that name and as .ogg.
    const juce::File bell ("/usr/share/sounds/freedesktop/stereo/bell.oga");
    // The files come from an installed package, so a computer without it skips the test and does
    // not fail.
    if (! bell.existsAsFile())
        GTEST_SKIP() << "sound-theme-freedesktop is not installed";

    struct Row
    {
        const char* path;
        double rate;
        int channels;
    };
    // A rate of 0 marks a file whose rate and channel count are not checked; it still has to load
    // and be audible.
    const Row rows[] {
        { "/usr/share/sounds/freedesktop/stereo/bell.oga", 44100, 2 },
        { "/usr/share/sounds/freedesktop/stereo/audio-channel-front-left.oga", 48000, 1 },
        { "/usr/share/sounds/freedesktop/stereo/complete.oga", 0, 0 },
    };
    for (const auto& row : rows)
    {
        // The same bytes under the other ending, so both names are tried for each sound.
        const auto copy = folder.getChildFile (juce::File (row.path).getFileNameWithoutExtension() + ".ogg");
        ASSERT_TRUE (juce::File (row.path).copyFileTo (copy)) << row.path;
        for (const auto& file : { juce::File (row.path), copy })
        {
            ASSERT_EQ (p.importRecording (file), "") << file.getFullPathName();

            const auto set = p.getCurrentSource();
            EXPECT_EQ (set->name, file.getFullPathName());
            if (row.rate > 0)
            {
                EXPECT_EQ (set->sampleRate, row.rate) << file.getFullPathName();
                EXPECT_EQ (set->entries[0].buffer->getNumChannels(), row.channels) << file.getFullPathName();
            }
            EXPECT_GT (set->length, (int) (0.1 * set->sampleRate)) << file.getFullPathName();
            EXPECT_FALSE (set->truncated) << file.getFullPathName();
            // A decoder that returned silence of the right length would pass the checks above, so
            // a real peak is asked for as well.
            EXPECT_GT (set->entries[0].buffer->getMagnitude (0, 0, set->length), 0.05f) << file.getFullPathName();
        }
    }
}

TEST_F (RecordingImport, Mp3FromAnInstalledPackage)
{
    // An MP3 from another encoder than the one the decoder tests use. It holds about 1.2 s of silence,
    // and the decoder's length estimate is a little longer: the import keeps what decodes.
    const juce::File mp3 ("/usr/lib/google-cloud-sdk/platform/gsutil/gslib/tests/test_data/test.mp3");
    if (! mp3.existsAsFile())
        GTEST_SKIP() << "no MP3 file from an installed package on this computer";

    VizidazoziProcessor p;
    ASSERT_EQ (p.importRecording (mp3), "");
    const auto set = p.getCurrentSource();
    EXPECT_EQ (set->sampleRate, 22050.0);
    EXPECT_EQ (set->entries[0].buffer->getNumChannels(), 1);
    // The bounds are 1 s and 1.3 s (28665 frames) around about 1.2 s of audio, since the exact
    // count depends on how the decoder treats the ends of the file.
    EXPECT_GT (set->length, 22050);
    EXPECT_LT (set->length, 22050 * 13 / 10);
    EXPECT_FALSE (set->truncated);
}

// First moves as much of the state as possible away from its defaults, so that a refused import
// that reset something would be noticed. Then each bad file is tried through both ways of
// importing, and the snapshot must stay equal.
TEST_F (RecordingImport, RefusalsLeaveEverythingAsItWas)
{
    VizidazoziProcessor p;
    // The name carries a tempo and a key, so the fields filled from the name hold values that a
    // reset would change.
    ASSERT_EQ (p.importRecording (fixture ("Groove_128bpm_Am.wav", 44100, 2, 44100 * 2)), "");
    p.liveSpan = { 0.5, 0.7 };
    ASSERT_TRUE (p.addSnippet());
    p.liveSpan = { 1.0, 1.5 };
    p.handAttackEnd = 0.6;
    p.sourceName = "vocals";
    p.setRecordingReversed (true);
    // Reversing is finished in the background. Without the wait the current set could change
    // between the snapshots and look like the import's doing.
    ASSERT_TRUE (p.waitForSourceProcessing (5000));
    p.reloadNotice = "note";
    const auto before = SourceState::of (p);
    // The two sets must differ here, or an import that put the loaded set back as the current one
    // would go unnoticed.
    ASSERT_NE (before.current, before.loaded);

    auto write = [this] (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    };

    // A proper header with no frames, in contrast to the next file, which has no bytes at all. The
    // two are told apart in the refusals.
    const auto emptyWav = fixture ("x.wav", 44100, 1, 0);
    // Written as empty, a file is deleted by the framework: this one is made.
    const auto zeroBytes = folder.getChildFile ("zero.wav");
    ASSERT_TRUE (zeroBytes.create());
    // Readable WAV bytes under an ending that is not offered: the name alone is enough to refuse
    // it.
    const auto unknown = write ("notes.xyz", craftedWav (44100, 100, 100, false));
    const auto garbage = write ("noise.wav", juce::MemoryBlock ("this is not a recording at all", 30));
    // The header is well formed and the audio is there, so only the range check on the sample rate
    // can refuse this file and the next one.
    const auto tooFast = write ("fast.wav", craftedWav (1000000000u, 100, 100, false));
    const auto tooSlow = write ("slow.wav", craftedWav (4000u, 100, 100, false));
    // Claims 2^40 frames and holds none. The import has to look at what is there, not reserve
    // memory for the claim.
    const auto hugeClaim = write ("huge.wav", craftedWav (48000u, 1ull << 40, 0, true));
    const auto misnamed = write ("song.flac", craftedWav (44100, 100, 100, false));

    struct Row
    {
        juce::File file;
        juce::String expected;
    };
    const Row rows[] {
        { emptyWav, "x.wav has no audio in it." },
        // A file whose name says a kind the import reads is told what is wrong with it.
        { zeroBytes, "zero.wav is empty (0 bytes), so it has no audio in it." },
        { unknown, "Vizidazozi cannot read notes.xyz. WAV, AIFF and FLAC files work on every computer." },
        { garbage, "Vizidazozi cannot read noise.wav: the file is damaged, or its audio is not of the kind its name (.wav) says." },
        { misnamed, "song.flac holds WAV audio, but its name ends in .flac. Renamed to end in .wav, it can be loaded." },
        { folder.getChildFile ("gone.wav"), "gone.wav was not found." },
        { tooFast, "fast.wav has a sample rate outside 8000 to 768000 Hz, so Vizidazozi cannot use it." },
        { tooSlow, "slow.wav has a sample rate outside 8000 to 768000 Hz, so Vizidazozi cannot use it." },
        { hugeClaim, "huge.wav has no audio in it." },
    };

    // importAndReset is called with true, which on success would also reset the sound. After a
    // refusal not even that may have happened.
    for (const auto& row : rows)
    {
        EXPECT_EQ (p.importRecording (row.file), row.expected) << row.file.getFileName();
        EXPECT_TRUE (SourceState::of (p) == before) << row.file.getFileName();
        EXPECT_EQ (p.importAndReset (row.file, true), row.expected) << row.file.getFileName();
        EXPECT_TRUE (SourceState::of (p) == before) << row.file.getFileName();
    }
}

// A dropped name is read on the imports thread, and a later drop and the window's closing wait for it: a named
// pipe or a device is refused before it is opened, with the sentence a reload gives, and a file is opened
// without blocking.
TEST_F (RecordingImport, ADroppedPipeOrDeviceIsRefusedBeforeItIsOpened)
{
    VizidazoziProcessor p;
    const auto pipe = folder.getChildFile ("pipe.wav");
    ASSERT_TRUE (vt::test::makeNamedPipe (pipe));
    // An ordinary name in an ordinary folder that leads to a device which never ends, so judging
    // by the path text alone would let it through.
    const auto device = folder.getChildFile ("device.wav");
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (device, true));
    // The sentence shows the path as it was given, so for the link it names the link and not
    // /dev/zero.
    const auto notLocal = [] (const juce::File& file)
    {
        return "Vizidazozi opens recordings only from files on this computer, so it will not open "
               + file.getFullPathName() + ".";
    };

    for (const auto& file : { pipe, device })
    {
        SCOPED_TRACE (file.getFileName());
        std::optional<vt::DecodedRecording> decoded;
        // Opening a named pipe for reading normally waits until somebody opens it for writing.
        // Nobody does here, so coming back at all shows that the import did not wait on the pipe.
        EXPECT_TRUE (vt::test::returnsWithoutAWriter (pipe, [&] {
            decoded = VizidazoziProcessor::decodeRecording (p.formatManager, file, [] { return false; });
        })) << "the drop waited on the pipe";
        // Still empty if the call above never finished, in which case the lines below would have
        // nothing to look at.
        ASSERT_TRUE (decoded.has_value());
        EXPECT_EQ (decoded->set, nullptr);
        EXPECT_EQ (decoded->failure, notLocal (file));
        // Installing a failed result passes its sentence on and installs nothing, so a caller can
        // hand over whatever decoding gave.
        EXPECT_EQ (p.installAndReset (*decoded, true), notLocal (file));
        EXPECT_EQ (p.getCurrentSource(), nullptr);
    }
}

TEST_F (RecordingImport, HeadersClaimingMoreThanTheFileHoldsReadWhatIsThere)
{
    VizidazoziProcessor p;
    for (const bool rf64 : { true, false })
    {
        // 0x7fffffff frames are 0xfffffffe bytes, the largest even size a 32-bit field can hold.
        // RF64 has 64-bit sizes, so it can claim 2^40 frames.
        const auto claimed = rf64 ? (1ull << 40) : 0x7fffffffull;
        const auto bytes = craftedWav (48000u, claimed, 1000, rf64);
        const auto file = folder.getChildFile (rf64 ? "rf64.wav" : "riff.wav");
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        ASSERT_EQ (p.importRecording (file), "") << file.getFileName();
        const auto set = p.getCurrentSource();
        EXPECT_EQ (set->length, 1000) << file.getFileName();
        EXPECT_EQ (set->entries[0].buffer->getNumSamples(), 1000) << file.getFileName();
        // Truncated means cut at the 60 s limit. A header that promised more than the file holds
        // does not set it.
        EXPECT_FALSE (set->truncated) << file.getFileName();
        for (int i = 0; i < 1000; ++i)
            ASSERT_FLOAT_EQ (set->entries[0].buffer->getSample (0, i), (float) (i * 7) / 32768.0f) << i;
    }
}

TEST_F (RecordingImport, FileNameGivesTempoAndKeyButFoldersDoNot)
{
    struct Row
    {
        const char* folder;
        const char* file;
        double bpm;
        // pitchClass counts semitones up from C, and -1 means that the name gave none. rootNote is
        // the MIDI note that follows: pitchClass + 12 * (octave + 2), so F#3 is 6 + 60 = 66 and G8
        // is 7 + 120 = 127, the highest there is. A key without an octave, such as Am, is placed
        // in octave 3: 9 + 60 = 69.
        int from, pitchClass, octave, rootNote;
    };
    const Row rows[] {
        { "plain", "Groove_128bpm_Am.wav", 128, vt::tempoFromName, 9, -1, 69 },
        { "plain", "Pad - 90 - F#3.wav", 90, vt::tempoFromName, 6, 3, 66 },
        { "Set_95bpm_D2", "kick.wav", 120, vt::tempoFromLength, -1, -1, -1 },
        { "Bass 100 Eb1", "loop_120bpm.wav", 120, vt::tempoFromName, -1, -1, -1 },
        // Dots do not part tempo words from the rest of the name.
        { "Bass 100 Eb1", "loop.97bpm.wav", 120, vt::tempoFromLength, -1, -1, -1 },
        { "plain", "Lead_C8.wav", 120, vt::tempoFromLength, 0, 8, 120 },
        { "plain", "Sub_G8.wav", 120, vt::tempoFromLength, 7, 8, 127 },
    };

    VizidazoziProcessor p;
    for (const auto& row : rows)
    {
        auto sub = folder.getChildFile (row.folder);
        // Several rows share a folder. createDirectory also succeeds when the folder is already
        // there.
        ASSERT_TRUE (sub.createDirectory());
        const auto file = sub.getChildFile (row.file);
        ASSERT_TRUE (vt::test::writeFixture (file, 48000, 1, 96000)); // 2 s: one bar of 120 BPM

        // With false the sound's settings are left alone; only what the file name gives is of
        // interest here.
        ASSERT_EQ (p.importAndReset (file, false), "") << row.file;
        EXPECT_EQ (p.sourceBpm, row.bpm) << row.file;
        EXPECT_EQ (p.sourceBpmFrom, row.from) << row.file;
        EXPECT_EQ (p.namePitchClass, row.pitchClass) << row.file;
        EXPECT_EQ (p.nameOctave, row.octave) << row.file;
        EXPECT_EQ (p.suggestedRootNote.load(), row.rootNote) << row.file;
    }
}

// Three imports in a row show how much each way resets: importRecording only the recording's own
// state, importAndReset with false also the made sound and its status text, and with true the
// parameters and the preset name as well.
TEST_F (RecordingImport, ImportResetsTheRecordingsStateAndImportAndResetTheSound)
{
    VizidazoziProcessor p;
    const auto file = fixture ("take.wav", 48000, 2, 48000);

    p.liveSpan = { 0.1, 0.3 };
    ASSERT_TRUE (p.addSnippet());
    p.handAttackEnd = 0.2;
    p.sourceName = "drums";
    p.reloadNotice = "old note";
    p.savedSound = std::make_unique<juce::XmlElement> ("Sound");
    p.statusText = "Made.";

    const int generation = p.sourceGeneration;
    ASSERT_EQ (p.importRecording (file), "");
    EXPECT_EQ (p.sourceGeneration, generation + 1);
    EXPECT_EQ (p.sourceName, "original");
    // An import leaves one empty snippet, not an empty list, so there is always one to select.
    EXPECT_EQ (p.snippets, (std::vector<vt::Snippet> { { 0.0, 0.0, 0 } }));
    EXPECT_EQ (p.snippetOrder, std::vector<int> { 0 });
    EXPECT_EQ (p.handAttackEnd, -1.0);
    EXPECT_EQ (p.reloadNotice, "");
    // The import alone keeps the made sound.
    EXPECT_NE (p.savedSound, nullptr);
    EXPECT_EQ (p.statusText, "Made.");

    auto* volume = p.parameters.getParameter ("volume");
    // Any value away from the default will do: it has to survive the next import and be gone after
    // the one that follows.
    volume->setValueNotifyingHost (0.9f);

    ASSERT_EQ (p.importAndReset (file, false), "");
    EXPECT_EQ (p.savedSound, nullptr);
    EXPECT_EQ (p.statusText, "");
    EXPECT_FLOAT_EQ (volume->getValue(), 0.9f);

    p.presetName = "Mine";
    ASSERT_EQ (p.importAndReset (file, true), "");
    EXPECT_FLOAT_EQ (volume->getValue(), volume->getDefaultValue());
    EXPECT_EQ (p.presetName, "Untitled");
}

// Puts tempo, key, normalising, reversing and a notice in place first, so that each of the checks
// after the clear would fail if its field were left as it was.
TEST_F (RecordingImport, ClearForgetsTheRecording)
{
    VizidazoziProcessor p;
    ASSERT_EQ (p.importRecording (fixture ("Pad_F#3_90bpm.wav", 48000, 2, 48000)), "");
    p.setNormaliseMode (1);
    // Waits after each command, so that the reversal starts from a finished state and no
    // background result is pending when the recording is cleared.
    ASSERT_TRUE (p.waitForSourceProcessing (5000));
    p.setRecordingReversed (true);
    ASSERT_TRUE (p.waitForSourceProcessing (5000));
    p.reloadNotice = "note";
    const int generation = p.sourceGeneration;

    p.clearRecording();
    EXPECT_EQ (p.getCurrentSource(), nullptr);
    EXPECT_EQ (p.loadedSource, nullptr);
    // Clearing counts as a change of recording, so stems still being made for the old one no
    // longer match.
    EXPECT_EQ (p.sourceGeneration, generation + 1);
    EXPECT_FALSE (p.recordingReversed);
    EXPECT_EQ (p.normaliseSettings, vt::NormaliseSettings {});
    EXPECT_EQ (p.sourceBpm, 0.0);
    EXPECT_EQ (p.sourceBpmFrom, 0);
    EXPECT_EQ (p.namePitchClass, -1);
    EXPECT_EQ (p.nameOctave, -1);
    EXPECT_EQ (p.reloadNotice, "");
    EXPECT_EQ (p.snippets.size(), 1u);
}

// The recording lasts 2 s, so reversing maps a time t to 2 - t and a span's start and end change
// places: 0.5 to 0.7 becomes 1.3 to 1.5.
TEST_F (RecordingImport, ReverseMirrorsSnippetsAndTwiceGivesThemBack)
{
    VizidazoziProcessor p;
    ASSERT_EQ (p.importRecording (fixture ("take.wav", 8000, 1, 16000)), "");
    const auto loaded = p.getCurrentSource();

    p.liveSpan = { 0.5, 0.7 };
    ASSERT_TRUE (p.addSnippet());
    p.liveSpan = { 1.9, 1.0 }; // dragged right to left
    ASSERT_TRUE (p.addSnippet()); // stays empty
    // Goes back to the span that was dragged from right to left, so that the live span is mirrored
    // along with the stored ones.
    p.selectSnippet (1);
    p.handAttackEnd = 1.1;

    p.setRecordingReversed (true);
    ASSERT_TRUE (p.waitForSourceProcessing (5000));
    EXPECT_TRUE (p.recordingReversed);
    // An attack end set by hand is dropped, not mirrored: -1 means that none is set.
    EXPECT_EQ (p.handAttackEnd, -1.0);
    const auto reversed = p.getCurrentSource();
    ASSERT_NE (reversed, loaded);
    // The serial stays the same although the set is a new one, because it is still the same
    // recording.
    EXPECT_EQ (reversed->serial, loaded->serial);
    EXPECT_EQ (reversed->entries[0].buffer->getSample (0, 0), loaded->entries[0].buffer->getSample (0, 15999));

    // The live span belongs to the selected snippet, so the list is asked for with it included.
    auto list = p.getSnippetsWithLiveSpan();
    ASSERT_EQ (list.size(), 3u);
    EXPECT_NEAR (list[0].start, 1.3, 1e-12);
    EXPECT_NEAR (list[0].end, 1.5, 1e-12);
    // The backward span 1.9 to 1.0 comes out in order, 0.1 to 1.0.
    EXPECT_NEAR (list[1].start, 0.1, 1e-12);
    EXPECT_NEAR (list[1].end, 1.0, 1e-12);
    // An empty snippet stays at 0. Mirrored like the others, it would move to the end of the
    // recording at 2 s.
    EXPECT_EQ (list[2].start, 0.0);
    EXPECT_EQ (list[2].end, 0.0);
    EXPECT_NEAR (p.liveSpan[0], 0.1, 1e-12);
    EXPECT_NEAR (p.liveSpan[1], 1.0, 1e-12);

    p.setRecordingReversed (false);
    ASSERT_TRUE (p.waitForSourceProcessing (5000));
    // With nothing in force the loaded set itself is current again, so no samples were worked out
    // a second time.
    EXPECT_EQ (p.getCurrentSource(), loaded);
    list = p.getSnippetsWithLiveSpan();
    EXPECT_NEAR (list[0].start, 0.5, 1e-12);
    EXPECT_NEAR (list[0].end, 0.7, 1e-12);
    // In rising order now: reversing twice restores the span that was marked, but not the
    // direction it was dragged in.
    EXPECT_NEAR (list[1].start, 1.0, 1e-12);
    EXPECT_NEAR (list[1].end, 1.9, 1e-12);
}

// The settings store the span in the loaded recording's time, whichever way round it is being
// played. Mode 1 normalises everything, mode 2 the live span, and other numbers turn normalising
// off.
TEST_F (RecordingImport, NormaliseCommandsKeepTheSpanOnTheLoadedTimeline)
{
    VizidazoziProcessor p;
    ASSERT_EQ (p.importRecording (fixture ("take.wav", 8000, 1, 16000)), "");
    const auto loaded = p.getCurrentSource();

    // An empty live span cannot be normalised.
    p.setNormaliseMode (2);
    ASSERT_TRUE (p.waitForSourceProcessing (5000));
    EXPECT_EQ (p.normaliseSettings, vt::NormaliseSettings {});
    EXPECT_EQ (p.getCurrentSource(), loaded);

    p.setRecordingReversed (true);
    ASSERT_TRUE (p.waitForSourceProcessing (5000));
    // Marked while the 2 s recording is reversed, 0.25 to 0.5 is 1.5 to 1.75 on the loaded
    // timeline, which is what the settings must hold.
    p.liveSpan = { 0.25, 0.5 };
    p.setNormaliseMode (2);
    ASSERT_TRUE (p.waitForSourceProcessing (5000));
    EXPECT_EQ (p.normaliseSettings, (vt::NormaliseSettings { false, 1.5, 1.75 }));
    const auto processed = p.getCurrentSource();
    EXPECT_EQ (processed->serial, loaded->serial);
    // The loudest sample of 1.5..1.75 s is lifted to full scale.
    EXPECT_NEAR (processed->entries[0].buffer->getMagnitude (0, 2000, 2000), 1.0f, 1e-6f);
    // In the reversed audio the span covers frames 2000 to 4000. From 4100 to the end at 16000 the
    // tone must still be near its own peak of 0.1, so the gain was not applied there.
    EXPECT_LT (processed->entries[0].buffer->getMagnitude (0, 4100, 11900), 0.11f);

    p.setNormaliseMode (1);
    ASSERT_TRUE (p.waitForSourceProcessing (5000));
    EXPECT_EQ (p.normaliseSettings, (vt::NormaliseSettings { true, 0, 0 }));
    EXPECT_NEAR (p.getCurrentSource()->entries[0].buffer->getMagnitude (0, 0, 16000), 1.0f, 1e-6f);

    // 7 is not a known mode. It switches normalising off and leaves the reversal in force, so the
    // current set is still not the loaded one.
    p.setNormaliseMode (7);
    ASSERT_TRUE (p.waitForSourceProcessing (5000));
    EXPECT_EQ (p.normaliseSettings, vt::NormaliseSettings {});
    EXPECT_TRUE (p.recordingReversed);
    EXPECT_NE (p.getCurrentSource(), loaded);

    // Asking for what is already in force builds nothing new.
    const auto same = p.getCurrentSource();
    // Reversed and not normalised is already the state, so no wait is needed: the same set has to
    // stay in place.
    p.setRecordingProcessing (true, {});
    EXPECT_EQ (p.getCurrentSource(), same);
}

// An audition plays from one set's buffer, and processing replaces that set. The test follows
// which audition is carried over to the new buffer and which is stopped, and checks both the
// player's own state and the flag it publishes.
TEST_F (RecordingImport, AuditionHandOver)
{
    VizidazoziProcessor p;
    ASSERT_EQ (p.importRecording (fixture ("take.wav", 48000, 2, 48000)), "");

    auto playOriginal = [&p]
    {
        const auto set = p.getCurrentSource();
        // The entry's name goes along with the raw buffer pointer. It is what allows the same
        // entry to be found again in the next set.
        p.audition.playRange (set->find ("original").get(), "original", set->sampleRate, 0, 1000, 0);
    };

    // A new processed set of the same recording keeps a range audition going on its own buffer.
    playOriginal();
    p.setNormaliseMode (1);
    ASSERT_TRUE (p.waitForSourceProcessing (5000));
    EXPECT_TRUE (p.audition.publishedPlaying.load());
    EXPECT_TRUE (p.audition.isPlaying());
    // Still playing is not enough: it must now point into the new set, because the old one may be
    // released.
    EXPECT_EQ (p.audition.getBuffer(), p.getCurrentSource()->find ("original").get());

    // Stems keep it going too.
    auto stems = vt::copySourceSet (*p.loadedSource);
    auto vocals = std::make_shared<juce::AudioBuffer<float>> (2, 48000);
    vocals->clear();
    stems->entries.push_back ({ "vocals", vocals });
    // Stems made for an earlier generation are turned away, and the running audition must not
    // notice.
    EXPECT_FALSE (p.installSeparatedStems (stems, p.sourceGeneration - 1));
    EXPECT_TRUE (p.audition.isPlaying());
    ASSERT_TRUE (p.installSeparatedStems (stems, p.sourceGeneration));
    EXPECT_TRUE (p.audition.isPlaying());
    EXPECT_EQ (p.audition.getBuffer(), p.getCurrentSource()->find ("original").get());
    ASSERT_EQ (p.getCurrentSource()->entries.size(), 2u);

    // A joined audition names no entry, so a new set stops it.
    p.audition.playRange (vocals.get(), "", 48000, 0, 1000, 0);
    p.setNormaliseMode (0);
    ASSERT_TRUE (p.waitForSourceProcessing (5000));
    EXPECT_FALSE (p.audition.isPlaying());
    EXPECT_FALSE (p.audition.publishedPlaying.load());
    EXPECT_EQ (p.audition.getBuffer(), nullptr);

    // Reversing stops any audition; so do an import and a clear, which also forget the entry.
    playOriginal();
    p.setRecordingReversed (true);
    ASSERT_TRUE (p.waitForSourceProcessing (5000));
    EXPECT_FALSE (p.audition.publishedPlaying.load());
    // False because nothing was playing any more.
    EXPECT_FALSE (p.stopAudition());

    playOriginal();
    p.clearRecording();
    EXPECT_FALSE (p.audition.isPlaying());
    // The forgotten name matters as much as the stop: kept, it could be matched with an entry of
    // the next recording.
    EXPECT_EQ (p.audition.getEntryName(), "");
}

// Stems are installed into the loaded set, and the processing in force is then applied to all
// entries with one common gain, so that their balance is kept.
TEST_F (RecordingImport, StemsShareTheOriginalAndFollowTheProcessing)
{
    VizidazoziProcessor p;
    ASSERT_EQ (p.importRecording (fixture ("take.wav", 8000, 1, 8000)), "");
    // Kept in order to check later that the loaded audio was shared and not copied or replaced.
    const auto original = p.loadedSource->entries[0].buffer;
    p.setNormaliseMode (1);
    ASSERT_TRUE (p.waitForSourceProcessing (5000));

    // Copies the list of entries but shares their buffers, so setting the first pointer to null on
    // the next line does not touch the loaded set.
    auto stems = std::make_shared<vt::SourceSet> (*p.loadedSource);
    stems->entries[0].buffer = nullptr; // the job hands its own copy; the installed set uses the loaded one
    auto bass = std::make_shared<juce::AudioBuffer<float>> (1, 8000);
    bass->clear();
    // A single peak of 0.5, above the original's 0.1, so it alone decides the gain: 1 / 0.5 = 2.
    bass->setSample (0, 10, 0.5f);
    stems->entries.push_back ({ "bass", bass });

    ASSERT_TRUE (p.installSeparatedStems (stems, p.sourceGeneration));
    EXPECT_EQ (p.loadedSource->entries[0].buffer, original);
    const auto current = p.getCurrentSource();
    ASSERT_EQ (current->entries.size(), 2u);
    // The bass stem is the loudest entry: it reaches full scale and the original rises by the same gain.
    EXPECT_NEAR (current->find ("bass")->getSample (0, 10), 1.0f, 1e-6f);
    // Normalised by itself the original would reach 1.0. It goes only from about 0.1 to 0.2, which
    // shows the common gain.
    EXPECT_NEAR (current->find ("original")->getMagnitude (0, 0, 8000), 2.0f * original->getMagnitude (0, 0, 8000), 1e-6f);

    // After a new import the old separation's stems are refused.
    const int oldGeneration = p.sourceGeneration;
    ASSERT_EQ (p.importRecording (fixture ("next.wav", 8000, 1, 8000)), "");
    // The stems are the same as before, so only the outdated generation can be the reason for the
    // refusal.
    EXPECT_FALSE (p.installSeparatedStems (stems, oldGeneration));
    EXPECT_EQ (p.getCurrentSource()->entries.size(), 1u);
}

// Writes a double's 64 bits as hexadecimal, the form in which the sound stores times. Unlike
// decimal text it gives back exactly the same value: 1.25 becomes 3ff4000000000000.
juce::String hexOf (double value)
{
    return juce::String::toHexString ((juce::int64) std::bit_cast<juce::uint64> (value));
}

// The path in a saved sound is plain text that may come from anywhere, so network shares, URLs,
// devices, relative paths and paths of another system are refused before anything is loaded.
TEST_F (RecordingImport, ReloadRefusals)
{
    VizidazoziProcessor p;
    EXPECT_EQ (p.reloadRecording(), "There is no sound, so no recording to reload.");

    const auto folderPath = folder.getFullPathName();
    const auto deviceLink = folder.getChildFile ("device.wav");
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (deviceLink, true));

    struct Row
    {
        juce::String path, expected;
    };
    const juce::String notFound = "The recording this sound was made from can't be found";
    auto notLocal = [] (const juce::String& path)
    { return "Vizidazozi opens recordings only from files on this computer, so it will not open " + path + "."; };
    // An empty path gives the sentence without a path. A folder counts as not found, since a
    // recording has to be a file. The link is refused for what it leads to, although its own path
    // is an ordinary one.
    const Row rows[] {
        { "", notFound + "." },
        { folderPath + "/missing.wav", notFound + ": " + folderPath + "/missing.wav" },
        { folderPath, notFound + ": " + folderPath },
        { "//server/share/take.wav", notLocal ("//server/share/take.wav") },
        { "\\\\server\\share\\take.wav", notLocal ("\\\\server\\share\\take.wav") },
        { "smb://server/take.wav", notLocal ("smb://server/take.wav") },
        { "/dev/zero", notLocal ("/dev/zero") },
        { "take.wav", notLocal ("take.wav") },
        { "C:\\Music\\take.wav", notLocal ("C:\\Music\\take.wav") },
        { deviceLink.getFullPathName(), notLocal (deviceLink.getFullPathName()) },
    };

    for (const auto& row : rows)
    {
        p.savedSound = std::make_unique<juce::XmlElement> ("Sound");
        p.savedSound->setAttribute ("recording", row.path);
        EXPECT_EQ (p.reloadRecording(), row.expected) << row.path;
        EXPECT_EQ (p.getCurrentSource(), nullptr) << row.path;
    }

    const auto unreadable = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (unreadable.replaceWithText ("hello"));
    // The path is local and the file exists, so the reload gets as far as the import and passes on
    // the import's own sentence.
    p.savedSound->setAttribute ("recording", unreadable.getFullPathName());
    EXPECT_EQ (p.reloadRecording(), "Vizidazozi cannot read notes.txt. WAV, AIFF and FLAC files work on every computer.");
}

// A sound is described by hand as XML, then reloaded, and each stored setting must come back in
// the processor. A second reload with other attributes covers what happens when the tempo and the
// attack end are missing or unusable.
TEST_F (RecordingImport, ReloadRestoresWhatTheSoundWasMadeFrom)
{
    VizidazoziProcessor p;
    const auto file = fixture ("Take_100bpm.wav", 8000, 1, 16000);

    p.savedSound = std::make_unique<juce::XmlElement> ("Sound");
    auto& sound = *p.savedSound;
    sound.setAttribute ("sourceId", "vocals");
    sound.setAttribute ("recording", file.getFullPathName());
    sound.setAttribute ("attackEndByHand", hexOf (1.25));
    sound.setAttribute ("snippetStart", hexOf (1.2));
    sound.setAttribute ("snippetEnd", hexOf (1.8));
    sound.setAttribute ("recordingReversed", "1");
    sound.setAttribute ("normaliseFrom", 0.25);
    sound.setAttribute ("normaliseTo", 0.5);
    auto* parts = sound.createNewChildElement ("Snippets");
    parts->setAttribute ("samePitch", "1");
    // The parts are written in playing order, with letter 1 before letter 0. The reload has to put
    // the snippets in the order of their letters and keep the playing order apart, as { 1, 0 }.
    for (auto [start, end, letter] : { std::tuple { 1.2, 1.8, 1 }, std::tuple { 0.1, 0.4, 0 } })
    {
        auto* part = parts->createNewChildElement ("Part");
        part->setAttribute ("start", hexOf (start));
        part->setAttribute ("end", hexOf (end));
        part->setAttribute ("letter", letter);
    }
    // Writes into the saved sound's attributes, as the next two checks show. The typed 93 must
    // later win over the 100 in the file name.
    p.storeSourceTempo (93.0, vt::tempoTyped);
    EXPECT_EQ (sound.getDoubleAttribute ("sourceBpm"), 93.0);
    EXPECT_EQ (sound.getIntAttribute ("sourceBpmFrom"), vt::tempoTyped);

    ASSERT_EQ (p.reloadRecording(), "");
    EXPECT_EQ (p.getCurrentSource()->name, file.getFullPathName());
    EXPECT_TRUE (p.recordingReversed);
    EXPECT_EQ (p.normaliseSettings, (vt::NormaliseSettings { false, 0.25, 0.5 }));
    // The sound was made from the vocals, but a reload brings back the file only and no stems, so
    // the original is selected and the notice says how to get them back.
    EXPECT_EQ (p.sourceName, "original");
    EXPECT_EQ (p.snippets, (std::vector<vt::Snippet> { { 0.1, 0.4, 0 }, { 1.2, 1.8, 1 } }));
    EXPECT_EQ (p.snippetOrder, (std::vector<int> { 1, 0 }));
    EXPECT_TRUE (p.samePitch);
    // Compared exactly, which works because the bits were stored and not a rounded decimal.
    EXPECT_EQ (p.handAttackEnd, 1.25);
    EXPECT_EQ (p.sourceBpm, 93.0);
    EXPECT_EQ (p.sourceBpmFrom, vt::tempoTyped);
    EXPECT_EQ (p.reloadNotice, "This sound was made from the vocals stem. Press SEPARATE to make the stems again.");
    EXPECT_NE (p.savedSound, nullptr);

    // A sound without a stored tempo keeps the file name's, and one made from the original leaves no note.
    p.storeSourceTempo (0.0, vt::tempoTyped);
    p.savedSound->setAttribute ("sourceId", "original");
    p.savedSound->setAttribute ("attackEndByHand", "7ff8000000000000");
    ASSERT_EQ (p.reloadRecording(), "");
    // With a tempo of 0 stored there is nothing to restore, so the value found in the name
    // Take_100bpm stays.
    EXPECT_EQ (p.sourceBpm, 100.0);
    EXPECT_EQ (p.sourceBpmFrom, vt::tempoFromName);
    EXPECT_EQ (p.reloadNotice, "");
    EXPECT_EQ (p.handAttackEnd, -1.0);
    EXPECT_EQ (p.getRecordingPath(), file.getFullPathName());
}

// A typed tempo applies to the loaded recording, and reaches the made sound only when that sound
// came from the same file.
TEST_F (RecordingImport, TypedTempo)
{
    VizidazoziProcessor p;
    EXPECT_FALSE (p.setSourceTempo (120.0)); // no recording

    const auto file = fixture ("take.wav", 8000, 1, 8000);
    ASSERT_EQ (p.importRecording (file), "");
    // Values just outside the limits of 15 and 240, and a NaN, which fails every comparison and so
    // needs a check that does not let it slip through.
    for (const double bad : { 14.9, 240.1, std::numeric_limits<double>::quiet_NaN() })
    {
        EXPECT_FALSE (p.setSourceTempo (bad)) << bad;
        EXPECT_NE (p.sourceBpmFrom, vt::tempoTyped);
    }

    // Not the recording of the made sound: the sound's tempo stays.
    p.savedSound = std::make_unique<juce::XmlElement> ("Sound");
    p.savedSound->setAttribute ("recording", "/elsewhere/take.wav");
    // The lower limit itself is accepted.
    ASSERT_TRUE (p.setSourceTempo (15.0));
    EXPECT_EQ (p.sourceBpm, 15.0);
    EXPECT_EQ (p.sourceBpmFrom, vt::tempoTyped);
    EXPECT_EQ (p.soundSourceBpm.load(), 0.0);
    EXPECT_FALSE (p.savedSound->hasAttribute ("sourceBpm"));

    // The same path in capitals must still count as the same recording, so the comparison ignores
    // case.
    p.savedSound->setAttribute ("recording", file.getFullPathName().toUpperCase());
    ASSERT_TRUE (p.setSourceTempo (240.0));
    // Now the tempo reaches both the atomics and the saved XML, so a later reload of the sound
    // would find it. 240 is the upper limit and is accepted as well.
    EXPECT_EQ (p.soundSourceBpm.load(), 240.0);
    EXPECT_EQ (p.soundSourceBpmFrom.load(), vt::tempoTyped);
    EXPECT_EQ (p.savedSound->getDoubleAttribute ("sourceBpm"), 240.0);
    EXPECT_EQ (p.savedSound->getIntAttribute ("sourceBpmFrom"), vt::tempoTyped);
}
} // namespace
