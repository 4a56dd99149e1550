/*
 * Imports real and hand-made audio files through VizidazoziProcessor and checks what comes out:
 * the samples, the length, or the exact refusal sentence. Well-formed files are written with
 * libsndfile from a fixture tone whose value at a given channel and frame can be computed again,
 * so decoded audio is compared with a formula, not with a stored reference. Broken files are built
 * byte by byte from RIFF chunks that may lie about their size, or made by cutting, joining and
 * scrambling good files. The bytes go into a temporary folder that lives for one test, and the
 * import is then given the path. One test leaves the processor out and drives the format's reader
 * directly, to check reads at arbitrary positions.
 */
#include "core/VizidazoziProcessor.h"
#include "platform/SndfileAudioFormat.h"
#include "support/AudioFixtures.h"
#include <gtest/gtest.h>
#include <sndfile.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace
{
// A libsndfile format is a container code combined with a codec code by a bitwise or. These two
// pairs are named because several tests use them.
constexpr int oggVorbis = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
constexpr int mp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;

// Writes the fixture tone with libsndfile, which can also make the Ogg chains and MP3s JUCE cannot.
bool writeWithSndfile (const juce::File& file, int format, int rate, int channels, int frames)
{
    // Zeroed first, because libsndfile reads this struct when it opens a file for writing, and the
    // fields not set below must not hold leftover values.
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (out == nullptr)
        return false;

    // libsndfile takes interleaved samples: channel ch of frame i is at i * channels + ch. With 3
    // channels, channel 1 of frame 2 lands at index 7.
    std::vector<float> interleaved ((size_t) (frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            interleaved[(size_t) (i * channels + ch)] = vt::test::fixtureSample (ch, i, rate);
    // The "writef" call counts frames, not single samples, so the result is compared with frames
    // whatever the channel count.
    const bool written = sf_writef_float (out, interleaved.data(), frames) == frames;
    // The close stands on the left of && so that it runs even when the write fell short. Its
    // result counts too, since closing is when the last data and the final header reach the file.
    return sf_close (out) == 0 && written;
}

// The size written into the header is a separate argument from the body, which is how the
// damaged-file test makes chunks that claim more than they hold. The cast to int keeps the bits,
// so 0xffffffff is written as four 0xff bytes. No pad byte is added, so a body needs an even
// length if another chunk is to follow it.
juce::MemoryBlock chunk (const char* tag, juce::uint32 declaredSize, const juce::MemoryBlock& body)
{
    juce::MemoryOutputStream out;
    out.write (tag, 4);
    out.writeInt ((int) declaredSize);
    out << body;
    return out.getMemoryBlock();
}

// The honest form: the declared size is the body's real size.
juce::MemoryBlock chunk (const char* tag, const juce::MemoryBlock& body)
{
    return chunk (tag, (juce::uint32) body.getSize(), body);
}

// Packs values as consecutive little-endian 32-bit fields, the layout RIFF chunk bodies use.
juce::MemoryBlock ints (std::initializer_list<juce::uint32> values)
{
    juce::MemoryOutputStream out;
    for (const auto v : values)
        out.writeInt ((int) v);
    return out.getMemoryBlock();
}

// A mono 8 kHz WAV (16-bit integers, or 32-bit floats) made of the given chunks after "fmt ".
juce::MemoryBlock wav (std::initializer_list<juce::MemoryBlock> chunks, bool floats = false)
{
    // Bytes per sample, from which the rest of the format fields follow: 2 gives 16000 bytes per
    // second, a 2-byte frame and 16 bits, while 4 gives 32000, 4 and 32.
    const short bytes = floats ? 4 : 2;
    juce::MemoryOutputStream format;
    format.writeShort (floats ? 3 : 1);
    format.writeShort (1);
    format.writeInt (8000);
    format.writeInt (8000 * bytes);
    format.writeShort (bytes);
    format.writeShort ((short) (8 * bytes));

    // Built apart from the outer header because the RIFF size comes before the data it counts.
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    body << chunk ("fmt ", format.getMemoryBlock());
    for (const auto& c : chunks)
        body << c;

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // Counts "WAVE" and the chunks as they really are, even if a chunk inside declares something
    // else. With wavData() alone that is 4 + 24 + 208 = 236, and the file is 8 bytes longer.
    out.writeInt ((int) body.getDataSize());
    out << body.getMemoryBlock();
    return out.getMemoryBlock();
}

constexpr int wavFrames = 100;

// A rising ramp, 0, 7, 14 up to 693, so that a read that starts at the wrong byte or skips a frame
// gives different values, which a constant signal would hide.
juce::MemoryBlock wavData()
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < wavFrames; ++i)
        out.writeShort ((short) (i * 7));
    return chunk ("data", out.getMemoryBlock());
}

// Ordinary values stand first and last, so a check that looked only at the ends of the audio would
// miss the NaN and the two infinities between them.
constexpr float notNumbers[] { 0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), -0.25f };

juce::MemoryBlock floatData()
{
    juce::MemoryOutputStream out;
    for (const float f : notNumbers)
        out.writeFloat (f);
    return chunk ("data", out.getMemoryBlock());
}

// Gives each test a folder of its own and three helpers: one stores given bytes, one has
// libsndfile make a file, and one reads a file back so that its bytes can be damaged or renamed.
// The helpers use EXPECT, not ASSERT, because a GoogleTest ASSERT can only be used in a function
// that returns void.
class RecordingDecoder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Picks a name that is not taken yet, so leftovers of an earlier run are not mixed in.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-decoder", "", false);
        ASSERT_TRUE (folder.createDirectory());
    }

    // GoogleTest calls it after a failed ASSERT as well, so the folder goes even when a test stops
    // half-way.
    void TearDown() override { folder.deleteRecursively(); }

    juce::File write (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())) << name;
        return file;
    }

    juce::File fixture (const juce::String& name, int format, int rate, int channels, int frames)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (writeWithSndfile (file, format, rate, channels, frames)) << name;
        return file;
    }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFileName();
        return bytes;
    }

    juce::File folder;
};

// Each row is written, imported and compared with the tone it was made from. Lossless rows are
// compared sample by sample, while lossy ones are judged by level and average error over the
// middle of the file.
TEST_F (RecordingDecoder, EachFormatReadsBackWhatWasWritten)
{
    struct Row
    {
        const char* name;
        int format, rate, channels, frames;
        bool lossless;
    };
    const Row rows[] {
        { "pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 44100, true },
        { "pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 1, 30000, true },
        { "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 3, 20000, true },
        { "extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 44100, 2, 10000, true },
        { "pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 2, 22050, true },
        { "pcm24.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 8000, 1, 8000, true },
        { "pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, 48000, true },
        { "pcm24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 6, 9600, true },
        { "vorbis.ogg", oggVorbis, 44100, 2, 44100, false },
        { "vorbis.oga", oggVorbis, 48000, 1, 24000, false },
        { "opus.ogg", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, 48000, false },
        { "mu-law.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000, 1, 8000, false },
        { "layer3.mp3", mp3, 44100, 2, 44100, false },
        { "layer3-mono.mp3", mp3, 22050, 1, 22050, false },
    };

    // One processor takes all the rows in turn, so each import also has to replace the recording
    // before it.
    VizidazoziProcessor p;
    for (const auto& row : rows)
    {
        const auto file = fixture (row.name, row.format, row.rate, row.channels, row.frames);
        ASSERT_EQ (p.importRecording (file), "") << row.name;

        const auto set = p.getCurrentSource();
        EXPECT_EQ (set->sampleRate, row.rate) << row.name;
        // The length must match exactly for the lossy rows too, so padding that a codec adds at
        // either end must not be counted as audio.
        EXPECT_EQ (set->length, row.frames) << row.name;
        EXPECT_FALSE (set->truncated) << row.name;
        const auto& audio = *set->entries[0].buffer;
        // The import keeps at most two channels: the six-channel FLAC and the three-channel WAV
        // both come out as stereo, holding the file's first two.
        const int channels = std::min (row.channels, 2);
        ASSERT_EQ (audio.getNumChannels(), channels) << row.name;
        ASSERT_EQ (audio.getNumSamples(), row.frames) << row.name;

        for (int ch = 0; ch < channels; ++ch)
        {
            if (row.lossless)
            {
                float worst = 0.0f;
                for (int i = 0; i < row.frames; ++i)
                    worst = std::max (worst, std::abs (audio.getSample (ch, i) - vt::test::fixtureSample (ch, i, row.rate)));
                // Two steps of a 16-bit sample (1/32768 each), which leaves room for rounding on
                // the way in and out but not for a wrong sample.
                EXPECT_LT (worst, 1.0f / 16384.0f) << row.name << " channel " << ch;
            }
            else
            {
                // Past the encoder's start-up, the channel's own tone at its own level.
                const int from = row.frames / 4, n = row.frames / 2;
                // A sine's RMS is its peak divided by the square root of 2. Channel 0 peaks at 0.1
                // and channel 1 at 0.2, so about 0.071 and 0.141 are expected, and swapped
                // channels would fail.
                const float expectedRms = 0.1f * (float) (ch + 1) / std::sqrt (2.0f);
                EXPECT_NEAR (audio.getRMSLevel (ch, from, n), expectedRms, 0.1f * expectedRms) << row.name << " channel " << ch;
                // The level alone would also pass for a tone shifted in time. The RMS of the
                // difference from the expected samples catches that: it has to stay below a tenth
                // of the tone's own level.
                double error = 0.0;
                for (int i = from; i < from + n; ++i)
                    error += juce::square (audio.getSample (ch, i) - vt::test::fixtureSample (ch, i, row.rate));
                EXPECT_LT (std::sqrt (error / n), 0.1f * expectedRms) << row.name << " channel " << ch;
            }
        }
    }
}

// Only names are judged here, and none of these files is created. The rows show that letter case
// is ignored, that the last extension alone counts ("l.wav.txt" is not claimed), and that "wav"
// without a dot is no extension.
TEST_F (RecordingDecoder, FormatsClaimTheImportsNames)
{
    VizidazoziProcessor p;
    struct Row
    {
        const char* name;
        bool claimed;
    };
    const Row rows[] {
        { "a.wav", true },  { "b.WAV", true }, { "c.aif", true },  { "d.aiff", true },  { "e.flac", true },
        { "f.ogg", true },  { "g.oga", true }, { "h.mp3", true },  { "i.au", false },   { "j.m4a", false },
        { "k.opus", false }, { "wav", false },  { "l.wav.txt", false },
    };
    for (const auto& row : rows)
    {
        bool claimed = false;
        // A name counts as claimed when at least one registered format takes it, so the answers
        // are combined over all formats.
        for (int i = 0; i < p.formatManager.getNumKnownFormats(); ++i)
            claimed = claimed || p.formatManager.getKnownFormat (i)->canHandleFile (folder.getChildFile (row.name));
        EXPECT_EQ (claimed, row.claimed) << row.name;
    }
}

TEST_F (RecordingDecoder, OnlyTheContainerTheNameSaysIsRead)
{
    // Every container under every name: libsndfile would read each of them under any name.
    // kind and ending: what the refusal names when the file's first bytes tell what it holds.
    struct Content
    {
        const char* container;
        int format;
        // Empty for MP3: the expected refusal is then the general sentence, without a suggestion
        // to rename.
        const char* kind;
        const char* ending;
    };
    // RF64 and W64 are expected to be called WAV and AIFC to be called AIFF, so the refusal names
    // the family whose ending would make the file load.
    const Content contents[] {
        { "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "WAV", ".wav" },    { "rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "WAV", ".wav" },
        { "w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, "WAV", ".wav" },    { "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "AIFF", ".aiff" },
        { "aifc", SF_FORMAT_AIFF | SF_FORMAT_ULAW, "AIFF", ".aiff" },  { "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "FLAC", ".flac" },
        { "ogg", oggVorbis, "Ogg", ".ogg" },                          { "mp3", mp3, "", "" },
    };
    // The containers each name is read as.
    const struct { const char* extension; std::vector<juce::String> reads; } names[] {
        { ".wav", { "wav", "rf64", "w64" } }, { ".aif", { "aiff", "aifc" } }, { ".aiff", { "aiff", "aifc" } },
        { ".flac", { "flac" } }, { ".ogg", { "ogg" } }, { ".oga", { "ogg" } }, { ".mp3", { "mp3" } },
    };

    VizidazoziProcessor p;
    for (const auto& content : contents)
    {
        // No extension is needed, because libsndfile chooses the container by the format code it
        // is given and not by the name.
        const auto made = fixture (juce::String ("made-") + content.container, content.format, 44100, 1, 4410);
        const auto bytes = bytesOf (made);
        for (const auto& name : names)
        {
            // Eight containers under seven endings make 56 imports, of which 11 fit and must load.
            // A WAV stored as "wav-named.flac" does not fit, and the refusal must advise an ending
            // of .wav.
            const auto fileName = juce::String (content.container) + "-named" + name.extension;
            const bool fits = std::find (name.reads.begin(), name.reads.end(), juce::String (content.container)) != name.reads.end();
            const juce::String kind (content.kind);
            const auto refusal = kind.isNotEmpty()
                                     ? fileName + " holds " + kind + " audio, but its name ends in " + name.extension
                                           + ". Renamed to end in " + content.ending + ", it can be loaded."
                                     : "Vizidazozi cannot read " + fileName + ": the file is damaged, or its audio is not of "
                                           "the kind its name (" + name.extension + ") says.";
            EXPECT_EQ (p.importRecording (write (fileName, bytes)), fits ? juce::String() : refusal)
                << content.container << " named " << name.extension;
        }
    }

    // Tags before the audio, as MP3 and FLAC files carry them; a tag before a WAV is not a WAV.
    const auto id3 = [] (int bodyBytes)
    {
        // An ID3v2 header followed by an all-zero body. The length 6 is passed explicitly because
        // the literal contains zero bytes, which would end a C string early.
        juce::MemoryOutputStream out;
        out.write ("ID3\x04\x00\x00", 6);
        // The tag stores its size as four bytes of 7 bits each, highest first. 300 is 2 * 128 +
        // 44, so the bytes are 0, 0, 2 and 44. The size leaves out the 10-byte header, so the
        // audio starts at byte 310.
        for (const int shift : { 21, 14, 7, 0 })
            out.writeByte ((char) ((bodyBytes >> shift) & 0x7f));
        for (int i = 0; i < bodyBytes; ++i)
            out.writeByte (0);
        return out.getMemoryBlock();
    };
    const auto tagged = [&] (const char* container, int format)
    {
        auto bytes = id3 (300);
        const auto audio = bytesOf (fixture (juce::String ("tagged-") + container, format, 44100, 1, 4410));
        bytes.append (audio.getData(), audio.getSize());
        return bytes;
    };
    EXPECT_EQ (p.importRecording (write ("tagged.mp3", tagged ("mp3", mp3))), "");
    EXPECT_EQ (p.importRecording (write ("tagged.flac", tagged ("flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16))), "");
    // The first bytes now belong to the tag, so the refusal is the general one and does not say
    // that the file holds WAV audio.
    EXPECT_EQ (p.importRecording (write ("tagged.wav", tagged ("wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16))),
               "Vizidazozi cannot read tagged.wav: the file is damaged, or its audio is not of the kind its name (.wav) says.");
}

TEST_F (RecordingDecoder, OtherKindsOfAudioAreNotRead)
{
    // libsndfile knows these, but they are not what the import offers to read.
    VizidazoziProcessor p;
    // Each ending is one the import accepts, but the container behind it is AU, CAF or VOC. The
    // refusal therefore has to come from looking at the content.
    for (const auto& [name, format] : { std::pair { "sun.wav", SF_FORMAT_AU | SF_FORMAT_PCM_16 },
                                        std::pair { "apple.aiff", SF_FORMAT_CAF | SF_FORMAT_PCM_16 },
                                        std::pair { "voc.flac", SF_FORMAT_VOC | SF_FORMAT_PCM_16 } })
    {
        const auto file = fixture (name, format, 44100, 1, 4410);
        EXPECT_EQ (p.importRecording (file), "Vizidazozi cannot read " + juce::String (name) + ": the file is damaged, or its "
                                             "audio is not of the kind its name (" + file.getFileExtension() + ") says.");
    }
    // Nothing was loaded before and every import was refused, so there must still be no recording.
    EXPECT_EQ (p.getCurrentSource(), nullptr);
}

TEST_F (RecordingDecoder, ReadsAnywhereInTheFileInAnyOrder)
{
    const auto file = fixture ("take.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 3, 40000);
    vt::SndfileAudioFormat format ("FLAC file", { ".flac" }, true, vt::SndfileAudioFormat::Container::flac);
    // release() gives the stream up to createReaderFor, and the true makes that call delete it if
    // opening fails. On success the reader owns it.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    // The reader reports all three channels; the cut to two belongs to the import, not to the
    // reader.
    EXPECT_EQ (reader->numChannels, 3u);
    EXPECT_EQ (reader->lengthInSamples, 40000);
    EXPECT_EQ (reader->sampleRate, 48000.0);

    struct Row
    {
        juce::int64 start;
        int count;
        // The expected return value of read(). It is true even for the rows that cross or lie
        // beyond the end, because missing frames are delivered as silence and not reported as a
        // failure.
        bool complete;
    };
    // Forward, back, across the end, and past it; a block longer than the reader's own blocks.
    const Row rows[] { { 30000, 7000, true }, { 0, 100, true }, { 100, 20000, true },
                       { 39990, 30, true }, { 50000, 10, true }, { 12345, 1, true } };
    for (const auto& row : rows)
    {
        juce::AudioBuffer<float> audio (2, row.count);
        audio.clear();
        // Channels 2 and 0 of the file, into buffer channels 0 and 1.
        int* destinations[] { nullptr, nullptr, nullptr };
        // JUCE readers take int pointers even when they deliver floats, hence the casts. Slot 1
        // stays null, which asks the reader to skip that channel.
        destinations[0] = reinterpret_cast<int*> (audio.getWritePointer (1));
        destinations[2] = reinterpret_cast<int*> (audio.getWritePointer (0));
        // A value that the tone never takes. For the row at 50000, where silence is expected, it
        // shows whether the reader really wrote zeros or merely left the cleared buffer alone.
        audio.setSample (0, 0, 9.0f);
        EXPECT_EQ (reader->read (destinations, 3, row.start, row.count, false), row.complete) << row.start;

        for (int i = 0; i < row.count; ++i)
        {
            const auto at = row.start + i;
            // Frames from 40000 on are past the end and must be zero. For the row starting at
            // 39990, i = 10 is the first of them.
            const float expected2 = at < 40000 ? vt::test::fixtureSample (2, at, 48000) : 0.0f;
            const float expected0 = at < 40000 ? vt::test::fixtureSample (0, at, 48000) : 0.0f;
            ASSERT_NEAR (audio.getSample (0, i), expected2, 1e-6f) << row.start << " + " << i;
            ASSERT_NEAR (audio.getSample (1, i), expected0, 1e-6f) << row.start << " + " << i;
        }
    }
}

// Three groups of damage. The first has a fixed outcome, either a set length or an exact sentence.
// Then a refused file must leave the loaded recording in place. In the last group either outcome
// is allowed, as long as the refusal names the file or the audio is finite and not too long.
TEST_F (RecordingDecoder, DamagedAndHostileFilesAreRefusedOrReadForWhatTheyHold)
{
    const auto stereo = fixture ("stereo.ogg", oggVorbis, 44100, 2, 44100);
    const auto mono = fixture ("mono.ogg", oggVorbis, 44100, 1, 22050);
    const auto stereoBytes = bytesOf (stereo), monoBytes = bytesOf (mono);
    const auto layer3Bytes = bytesOf (fixture ("tone.mp3", mp3, 44100, 2, 44100));

    auto joined = [] (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
    {
        auto both = a;
        both.append (b.getData(), b.getSize());
        return both;
    };
    // Keeps the first size bytes; size must not exceed the block's length, since the bytes are
    // copied straight from its memory.
    auto cut = [] (const juce::MemoryBlock& bytes, size_t size) { return juce::MemoryBlock (bytes.getData(), size); };
    auto scrambled = [] (juce::MemoryBlock bytes, size_t from, int count)
    {
        // A fixed seed makes the same damage on each run. The new byte is drawn before its
        // position, as C++17 evaluates the right side of an assignment first. The first `from`
        // bytes stay intact, so the container is still recognisable, and the block must be longer
        // than that.
        std::mt19937 random (7);
        for (int i = 0; i < count; ++i)
            bytes[from + random() % (bytes.getSize() - from)] = (char) (random() & 0xff);
        return bytes;
    };

    // A list of labels that runs past the end of the file.
    auto labels = chunk ("LIST", 1000, joined (juce::MemoryBlock ("adtl", 4), chunk ("labl", 500, ints ({ 1 }))));
    // Cue points and sampler loops whose declared counts and lengths far outrun a file of a few bytes.
    auto cues = chunk ("cue ", 0x7ffffff0, ints ({ 0x0fffffff, 0, 0, 0 }));
    // The eighth field is the loop count. 36 real bytes stand behind a claim of almost 2 GiB, so a
    // reader that reserved memory from either number would ask for far too much.
    auto loops = chunk ("smpl", 0x7ffffff0, ints ({ 0, 0, 0, 0, 0, 0, 0, 0x0fffffff, 0 }));
    // The largest size the field can declare, over 12 real bytes.
    auto endless = [] (const char* tag) { return chunk (tag, 0xffffffff, ints ({ 0, 0, 0 })); };

    // A damaged file whose name says a kind the import reads is told so.
    const auto refused = [] (const char* ending)
    { return ": the file is damaged, or its audio is not of the kind its name (" + juce::String (ending) + ") says."; };
    struct Row
    {
        juce::String name;
        juce::MemoryBlock bytes;
        juce::String expected; // empty: read, with `frames` frames of `channels` channels
        // Left at 0 for refused rows, where the loop moves on before it looks at them.
        int frames = 0, channels = 0;
    };
    // Position decides the outcome. A chunk that outruns the file after the data leaves the 100
    // frames readable, while the same chunk in front swallows the data chunk and the file is
    // refused.
    const Row rows[] {
        { "labels-after.wav", wav ({ wavData(), labels }), "", wavFrames, 1 },
        { "labels-before.wav", wav ({ labels, wavData() }), "Vizidazozi cannot read labels-before.wav" + refused (".wav") },
        { "cues-after.wav", wav ({ wavData(), cues }), "", wavFrames, 1 },
        { "cues-only.wav", wav ({ cues }), "Vizidazozi cannot read cues-only.wav" + refused (".wav") },
        { "loops-after.wav", wav ({ wavData(), loops }), "", wavFrames, 1 },
        { "loops-only.wav", wav ({ loops }), "Vizidazozi cannot read loops-only.wav" + refused (".wav") },
        { "endless-list.wav", wav ({ endless ("LIST") }), "Vizidazozi cannot read endless-list.wav" + refused (".wav") },
        { "endless-list-after.wav", wav ({ wavData(), endless ("LIST") }), "", wavFrames, 1 },
        { "endless-bext.wav", wav ({ endless ("bext"), wavData() }), "Vizidazozi cannot read endless-bext.wav" + refused (".wav") },
        { "endless-ixml-after.wav", wav ({ wavData(), endless ("iXML") }), "", wavFrames, 1 },
        { "endless-cue-after.wav", wav ({ wavData(), endless ("cue ") }), "", wavFrames, 1 },
        { "endless-smpl-after.wav", wav ({ wavData(), endless ("smpl") }), "", wavFrames, 1 },
        // A data chunk claiming 4 GiB holds only its 12 bytes.
        { "endless-data.wav", wav ({ endless ("data") }), "", 6, 1 },
        { "not-numbers.wav", wav ({ floatData() }, true), "not-numbers.wav is damaged: some of its samples are not numbers." },
        // Chained streams: the first one is the recording.
        { "fewer-channels-next.ogg", joined (stereoBytes, monoBytes), "", 44100, 2 },
        { "more-channels-next.ogg", joined (monoBytes, stereoBytes), "", 22050, 1 },
        { "header-only.ogg", cut (stereoBytes, 3000), "Vizidazozi cannot read header-only.ogg" + refused (".ogg") },
    };

    VizidazoziProcessor p;
    for (const auto& row : rows)
    {
        const auto file = write (row.name, row.bytes);
        ASSERT_EQ (p.importRecording (file), row.expected) << row.name;
        if (row.expected.isNotEmpty())
            continue;
        const auto set = p.getCurrentSource();
        // The set must carry this file's path, which rules out that a recording left by an earlier
        // row is being measured.
        EXPECT_EQ (set->name, file.getFullPathName()) << row.name;
        EXPECT_EQ (set->length, row.frames) << row.name;
        EXPECT_EQ (set->entries[0].buffer->getNumChannels(), row.channels) << row.name;
    }
    // The rows above checked only lengths. These files are read again to show that a lying chunk
    // behind the data does not disturb the samples: frame 99 must be 693 / 32768.
    for (const auto* name : { "labels-after.wav", "cues-after.wav", "endless-smpl-after.wav" })
    {
        ASSERT_EQ (p.importRecording (folder.getChildFile (name)), "");
        for (int i = 0; i < wavFrames; ++i)
            ASSERT_EQ (p.getCurrentSource()->entries[0].buffer->getSample (0, i), (float) (i * 7) / 32768.0f) << name;
    }

    // Samples that are not numbers come only from damage: the file is refused and the recording stays.
    const auto before = p.getCurrentSource();
    EXPECT_TRUE (p.importRecording (folder.getChildFile ("not-numbers.wav")).isNotEmpty());
    // Compares pointers, so the very same set must still be installed, not an equal one built
    // again.
    EXPECT_EQ (p.getCurrentSource(), before);

    // Damage whose outcome depends on where the decoder gives up: a refusal naming the file, or audio
    // no longer than the file held, every sample a number.
    struct DamagedRow
    {
        juce::String name;
        juce::MemoryBlock bytes;
    };
    // The scrambled rows keep their first 100 or 200 bytes, and the cut ones lose their end.
    const DamagedRow damaged[] {
        { "cut-in-audio.ogg", cut (stereoBytes, stereoBytes.getSize() - 1000) },
        { "scrambled.ogg", scrambled (stereoBytes, 200, 40) },
        { "scrambled-chain.ogg", scrambled (joined (stereoBytes, monoBytes), 200, 80) },
        { "scrambled.mp3", scrambled (layer3Bytes, 100, 60) },
        { "cut.mp3", cut (layer3Bytes, layer3Bytes.getSize() / 2) },
    };
    for (const auto& row : damaged)
    {
        const auto file = write (row.name, row.bytes);
        const auto result = p.importRecording (file);
        if (result.isNotEmpty())
        {
            EXPECT_TRUE (result.contains (row.name)) << result;
            continue;
        }
        const auto set = p.getCurrentSource();
        ASSERT_EQ (set->name, file.getFullPathName()) << row.name;
        // For the scrambled chain the limit also means that the 22050 frames of the second stream
        // must not be added to the first one's 44100.
        EXPECT_LE (set->length, 44100) << row.name;
        const auto& audio = *set->entries[0].buffer;
        // A damaged stream may decode to wrong sound, but a NaN or an infinity must not get into
        // the recording.
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (audio.getSample (ch, i))) << row.name << " channel " << ch << " at " << i;
    }
}
} // namespace
