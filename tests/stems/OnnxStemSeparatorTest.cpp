/*
 * Checks how a stem model file is opened, described and run, using small models written on the
 * spot and a real ONNX Runtime library. A typical case takes the fixture's valid design, bends one
 * property, writes it into a temporary folder, opens it, and compares the separator or the error
 * sentence with what is expected. Two cases call the parsing functions directly and count
 * allocated bytes, since a refusal alone would not show that long input was left uncopied. The
 * running cases pass noise through the separator and compare each stem with the scaled input, or
 * stop a run from a hook inside a model call.
 */
#include "stems/OnnxStemSeparator.h"
#include "stems/ModelGraphCheck.h"
#include "support/AllocationCounter.h"
#include "support/OnnxModelWriter.h"
#include "support/OrtTestLibrary.h"
#include "support/ScopedEnvironment.h"
#include "support/StemFixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt
{
namespace
{
// Small enough to run fast, yet consistent: 64 / 4 gives 16 whole hops in a chunk, and 16 / 2 + 1
// gives 9 frequency rows per channel. Several table rows below rely on these exact values.
constexpr int nFft = 16, hop = 4, chunk = 64;

// These sentences are compared in full, so a change of wording in the separator has to be made
// here too.
const juce::String notAModel = "This file is not a Vizidazozi stem model. The stem model VizidazoziStems.onnx comes with "
                               "Vizidazozi: running its installer (tools/install.sh) again puts it back in the Models folder.";
const juce::String inconsistent = "The stem model's description is incomplete or inconsistent.";
const juce::String notText = "The stem model's description is not readable text, so it is not a stem model Vizidazozi can use.";
const juce::String tooLong = "The stem model's description is too long, so it is not a stem model Vizidazozi can use.";
const juce::String wrongSize = "The stem model expects a different spectrum size from the one its description gives.";

// Gives each test its own folder of models, which also serves as the folder argument handed to the
// separator.
class OnnxStemSeparatorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so a machine without the runtime
        // gets one clear piece of advice instead of a string of misleading load errors.
        ASSERT_FALSE (test::realOrtLibrary().empty()) << test::missingOrtLibraryAdvice();
        folder.createDirectory();
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Builds a description and an input shape from the same numbers, so the unchanged design
    // opens. A test that changes only one of the two gets a mismatch: metadata for one channel,
    // for instance, needs the input dimensions made again for one channel.
    static test::MaskModelSpec design (std::vector<std::pair<float, float>> masks = { { 1.0f, 0.0f }, { 1.0f, 0.0f } },
                                     int channels = 2)
    {
        test::MaskModelSpec s;
        s.metadata = test::stemMetadata (nFft, hop, chunk, channels, 2, "vocals,drums");
        s.inputDims = test::stemInputDims (nFft, hop, chunk, channels);
        s.masks = std::move (masks);
        return s;
    }

    // Replaces the value in place or appends a new entry, so a key is not doubled. Only the
    // metadata changes; the model's input shape stays as it was.
    static void setKey (test::MaskModelSpec& s, const std::string& key, const std::string& value)
    {
        for (auto& entry : s.metadata)
            if (entry.first == key)
            {
                entry.second = value;
                return;
            }
        s.metadata.emplace_back (key, value);
    }

    static void dropKey (test::MaskModelSpec& s, const std::string& key)
    {
        std::erase_if (s.metadata, [&] (const auto& entry) { return entry.first == key; });
    }

    // Uses EXPECT rather than ASSERT because the fatal form can only return from a function
    // without a result.
    juce::String write (const test::MaskModelSpec& s, const juce::String& name = "model.onnx") const
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (test::writeMaskModel (file, s));
        return file.getFullPathName();
    }

    // Writes the model and opens it in one step. The default name is the same each time, so a
    // later call replaces the earlier file; a test that cares about the file name passes its own.
    std::unique_ptr<OnnxStemSeparator> open (const test::MaskModelSpec& s, juce::String& error,
                                             const juce::String& name = "model.onnx", bool cpuOnly = false) const
    {
        return OnnxStemSeparator::create (write (s, name), folder, cpuOnly, &error);
    }

    // Must stay above the folder member: members are initialised in the order they are declared,
    // and the folder takes its path from this one. It only reserves a name, which is why SetUp
    // makes the directory and TearDown removes it with its contents.
    juce::TemporaryFile temporary { "stemmodels" };
    juce::File folder = temporary.getFile();
};

std::vector<std::vector<float>> noise (int channels, int length)
{
    return test::noiseChannels (channels, length, 17);
}

using test::largestDifference;
} // namespace

// The two size errors tell which check refused a model. Bad values inside the description give the
// inconsistent sentence even though the input shape disagrees as well, so the description is
// judged before it is compared with the model's input.
TEST_F (OnnxStemSeparatorTest, MetadataIsCheckedSentenceBySentence)
{
    using Change = std::function<void (test::MaskModelSpec&)>;
    // Captures copies of the strings, because the change runs later, when the arguments of this
    // call are gone.
    auto set = [] (std::string key, std::string value) -> Change {
        return [key, value] (test::MaskModelSpec& s) { setKey (s, key, value); };
    };
    // Leaves the input shape made for 16, 4 and 64, so other sizes that are valid in themselves
    // end in the wrong-size sentence. The pair with chunk 485100 shows it: 485100 / 441 is exactly
    // 1100 hops and gets that far, while 485100 / 440 is 1102.5 and is refused as inconsistent.
    auto sizes = [] (int n, int h, int c, std::string overlap = "2") -> Change {
        return [=] (test::MaskModelSpec& s) {
            setKey (s, "vizidazozi.n_fft", std::to_string (n));
            setKey (s, "vizidazozi.hop", std::to_string (h));
            setKey (s, "vizidazozi.chunk_samples", std::to_string (c));
            setKey (s, "vizidazozi.overlap", overlap);
        };
    };
    // An empty expected sentence means that the model must open; otherwise no separator may come
    // back and the error must match exactly.
    struct Row { const char* what; Change change; juce::String expected; };
    // Limits are tried from both sides where possible. The stem list "vocals," is 7 bytes, so 1017
    // blanks reach 1024 and pass, and 1018 make 1025 and fail. The wrapping hops are 2^32 + 4 and
    // 2^64 + 4, which would look like a valid 4 after a narrowing conversion. A chunk of 2^24 + 4
    // is still a multiple of the hop, so only the upper bound can refuse it; a chunk of exactly
    // 2^24 is within that bound, but 262144 hops times 2049 rows is over 537 million values per
    // channel.
    const std::vector<Row> rows {
        { "format missing", [] (auto& s) { dropKey (s, "vizidazozi.format"); }, notAModel },
        { "format of a later version", set ("vizidazozi.format", "stem-mask-v2"), notAModel },
        { "format in capitals", set ("vizidazozi.format", "STEM-MASK-V1"), notAModel },
        { "format with a trailing blank", set ("vizidazozi.format", "stem-mask-v1 "), notAModel },
        { "stems of blanks and commas", set ("vizidazozi.stems", " , ,, "), inconsistent },
        { "stems missing", [] (auto& s) { dropKey (s, "vizidazozi.stems"); }, inconsistent },
        { "seventeen stems", set ("vizidazozi.stems", "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q"), inconsistent },
        { "sixteen stems", set ("vizidazozi.stems", "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p"), "" },
        { "stems alike but for case", set ("vizidazozi.stems", "Vocals,drums,vocals"), inconsistent },
        { "a stem named original", set ("vizidazozi.stems", "bass,Original"), inconsistent },
        { "hop of letters", set ("vizidazozi.hop", "abc"), inconsistent },
        { "hop of digits and a word", set ("vizidazozi.hop", " +4 samples"), "" },
        { "hop past every integer", set ("vizidazozi.hop", "99999999999999999999999"), inconsistent },
        { "hop wrapping to 4 in 32 bits", set ("vizidazozi.hop", "4294967300"), inconsistent },
        { "hop wrapping to 4 in 64 bits", set ("vizidazozi.hop", "18446744073709551620"), inconsistent },
        { "stems not UTF-8", set ("vizidazozi.stems", "voc\xc3\x28" "als,drums"), notText },
        { "stems cut inside a character", set ("vizidazozi.stems", "vocals,dr\xc3"), notText },
        { "name not UTF-8", set ("vizidazozi.name", "Four \xff stems"), notText },
        { "an unused key not UTF-8", set ("vizidazozi.zero_dc", "\xed\xa0\x80"), notText },
        { "stems past the length bound", set ("vizidazozi.stems", "vocals," + std::string (1018, ' ')), tooLong },
        { "stems at the length bound", set ("vizidazozi.stems", "vocals," + std::string (1017, ' ')), "" },
        { "a name past the length bound", set ("vizidazozi.name", std::string (1025, 'n')), tooLong },
        { "an unused key past the length bound", set (std::string (1025, 'k'), "1"), tooLong },
        { "an unused key at the length bound", set (std::string (1024, 'k'), "1"), "" },
        { "an unused value past the length bound", set ("producer.note", std::string (1025, 'v')), tooLong },
        { "chunk equal to the FFT size", sizes (2048, 441, 2048), inconsistent },
        { "default chunk with hop 440", sizes (2048, 440, 485100), inconsistent },
        { "default chunk with hop 441", sizes (2048, 441, 485100), wrongSize },
        { "FFT size not a power of two", sizes (24, 4, 96), inconsistent },
        { "FFT size 4", sizes (4, 4, 64), inconsistent },
        { "FFT size above 65536", sizes (131072, 4096, 262144), inconsistent },
        { "hop above the FFT size", sizes (16, 32, 64), inconsistent },
        { "chunk above 2^24", sizes (16, 4, (1 << 24) + 4), inconsistent },
        { "tensors past the cap", sizes (4096, 64, 1 << 24), inconsistent },
        { "overlap 0", sizes (16, 4, 64, "0"), inconsistent },
        { "overlap above the hops in a chunk", sizes (16, 4, 64, "17"), inconsistent },
        { "overlap of every hop", sizes (16, 4, 64, "16"), "" },
        { "three channels", set ("vizidazozi.channels", "3"), inconsistent },
        { "sample rate 7999", set ("vizidazozi.sample_rate", "7999"), inconsistent },
        { "sample rate 384001", set ("vizidazozi.sample_rate", "384001"), inconsistent },
        { "negative sample rate", set ("vizidazozi.sample_rate", "-44100"), inconsistent },
        { "sample rate 384000", set ("vizidazozi.sample_rate", "384000"), "" },
        { "an open frame dimension", [] (auto& s) { s.inputDims[2] = -1; }, wrongSize },
        { "an open batch dimension", [] (auto& s) { s.inputDims[0] = -1; }, wrongSize },
        { "a frame too many", [] (auto& s) { s.inputDims[2] += 1; }, wrongSize },
        { "rows of one channel in a stereo model", [] (auto& s) { s.inputDims[1] = nFft / 2 + 1; }, wrongSize },
        { "64-bit float input", [] (auto& s) { s.doubleInput = true; },
          "The stem model's input is not made of 32-bit floating-point numbers." },
    };
    for (const auto& row : rows)
    {
        // A fresh design for each row keeps one change from leaking into the next.
        auto s = design();
        row.change (s);
        juce::String error;
        const auto separator = open (s, error);
        EXPECT_EQ (error, row.expected) << row.what;
        EXPECT_EQ (separator == nullptr, row.expected.isNotEmpty()) << row.what;
    }
}

// A stem list is bounded in length before it is split: splitting costs about 60 bytes per byte of value.
TEST_F (OnnxStemSeparatorTest, ALongStemListIsNotSplit)
{
    // Ends at 262144 bytes, or 131072 names. At the cost given above, splitting it would take
    // about 15 MB, far over the 4096 bytes allowed below.
    std::string value;
    while (value.size() < 256 * 1024)
        value += "a,";
    // Created after the list is built, so that the list's own growth is not counted.
    test::AllocationCounter counter;
    const auto names = OnnxStemSeparator::parseStemNames (value);
    EXPECT_TRUE (names.empty());
    EXPECT_LT (counter.allocatedBytes(), 4096);
}

// Every metadata entry is bounded before it is read: a long key the plug-in never uses, or a long value of one
// it does, is refused without being copied (the runtime would have read it whole when making the session).
TEST_F (OnnxStemSeparatorTest, ALongMetadataEntryIsRefusedUnread)
{
    // Each long string is 4194304 bytes, about a thousand times the allocation limit, so even one
    // copy of it would fail the test.
    const struct { const char* what; std::string key, value; } rows[] {
        { "a long key", std::string (4 << 20, 'k'), "1" },
        { "a long value", "vizidazozi.name", std::string (4 << 20, 'v') },
    };
    for (const auto& row : rows)
    {
        auto s = design();
        setKey (s, row.key, row.value);
        // The model bytes hold the long entry themselves and must exist before the counter starts.
        // What remains to be counted is the reading, the two wanted keys and the refusal sentence,
        // which is why the limit is small but not zero.
        const auto model = test::maskModelBytes (s);
        std::map<std::string, std::string> found;
        test::AllocationCounter counter;
        const auto problem = readModelMetadata (model, OnnxStemSeparator::maxMetadataValueBytes,
                                                { "vizidazozi.format", "vizidazozi.name" }, found);
        EXPECT_LT (counter.allocatedBytes(), 4096) << row.what;
        EXPECT_EQ (problem, tooLong) << row.what;
    }
}

TEST_F (OnnxStemSeparatorTest, TheDescriptionReadsFromTheMetadata)
{
    auto s = design();
    // Blanks around names are trimmed and empty items dropped, so five comma-separated pieces give
    // three stems.
    setKey (s, "vizidazozi.stems", " vocals, drums,, bass ,");
    setKey (s, "vizidazozi.hop", " 4 samples");
    setKey (s, "vizidazozi.sample_rate", "48000");
    // With no name in the metadata the file name stands in, less its last extension only:
    // "Band.split.onnx" gives "Band.split". With zero_dc missing, zeroFirstBin is true.
    dropKey (s, "vizidazozi.name");
    dropKey (s, "vizidazozi.zero_dc");
    juce::String error;
    const auto separator = open (s, error, "Band.split.onnx");
    ASSERT_NE (separator, nullptr) << error;
    EXPECT_EQ (separator->stemNames(), (std::vector<std::string> { "vocals", "drums", "bass" }));
    EXPECT_EQ (separator->modelName(), "Band.split");
    EXPECT_EQ (separator->sampleRate(), 48000);
    EXPECT_EQ (separator->channels(), 2);
    const auto& d = separator->getDescription();
    EXPECT_EQ (d.hop, 4);
    EXPECT_EQ (d.nFft, 16);
    EXPECT_EQ (d.chunkSamples, 64);
    EXPECT_EQ (d.overlap, 2);
    EXPECT_TRUE (d.zeroFirstBin);
    EXPECT_EQ (separator->getInputName(), "spectrum");
    EXPECT_EQ (separator->getOutputName(), "masks");

    setKey (s, "vizidazozi.name", "");
    setKey (s, "vizidazozi.zero_dc", "0");
    const auto named = open (s, error, "Other.onnx");
    ASSERT_NE (named, nullptr) << error;
    EXPECT_EQ (named->modelName(), "");
    EXPECT_FALSE (named->getDescription().zeroFirstBin);

    setKey (s, "vizidazozi.name", "Four stems");
    setKey (s, "vizidazozi.channels", "1");
    // The mono description needs a mono input shape; the stereo one would be refused as the wrong
    // size. The stems and the other keys changed above carry over.
    s.inputDims = test::stemInputDims (nFft, hop, chunk, 1);
    const auto mono = open (s, error, "Mono.onnx");
    ASSERT_NE (mono, nullptr) << error;
    EXPECT_EQ (mono->modelName(), "Four stems");
    EXPECT_EQ (mono->channels(), 1);
}

// Both requests end on the main processor, so the note is what tells them apart: one says it was
// chosen, the other why there is no graphics processor in use.
TEST_F (OnnxStemSeparatorTest, EverySessionRunsOnTheMainProcessorHere)
{
    juce::String error;
    const auto chosen = open (design(), error, "model.onnx", true);
    ASSERT_NE (chosen, nullptr) << error;
    EXPECT_EQ (chosen->deviceName(), "the main processor");
    EXPECT_FALSE (chosen->isOnGpu());
    EXPECT_EQ (chosen->getGpuNote(), "the main processor was chosen");

    const auto preferred = open (design(), error, "model.onnx", false);
    ASSERT_NE (preferred, nullptr) << error;
    EXPECT_EQ (preferred->deviceName(), "the main processor");
    EXPECT_FALSE (preferred->isOnGpu());
    EXPECT_EQ (preferred->getGpuNote(), OnnxStemSeparator::noDirectMLNote);
#if ! JUCE_WINDOWS
    // DirectML is Windows' own: elsewhere the note says what there is instead.
    EXPECT_FALSE (preferred->getGpuNote().contains ("DirectML")) << preferred->getGpuNote();
    EXPECT_TRUE (preferred->getGpuNote().contains ("main processor")) << preferred->getGpuNote();
#endif
}

TEST_F (OnnxStemSeparatorTest, FilesThatAreNoModelsAndBrokenRuntimesAreRefused)
{
    juce::String error;
    const auto missing = folder.getChildFile ("absent.onnx").getFullPathName();
    EXPECT_EQ (OnnxStemSeparator::create (missing, folder, false, &error), nullptr);
    EXPECT_EQ (error, "The stem model file was not found: " + missing);
    // A path that exists but is a folder counts as not found, like a missing file. The empty path
    // below gets a shorter sentence, as there is no path to show.
    EXPECT_EQ (OnnxStemSeparator::create (folder.getFullPathName(), folder, false, &error), nullptr);
    EXPECT_EQ (error, "The stem model file was not found: " + folder.getFullPathName());
    EXPECT_EQ (OnnxStemSeparator::create ({}, folder, false, &error), nullptr);
    EXPECT_EQ (error, "The stem model file was not found.");

    const auto garbage = folder.getChildFile ("garbage.onnx");
    garbage.replaceWithText ("not a model at all");
    EXPECT_EQ (OnnxStemSeparator::create (garbage.getFullPathName(), folder, false, &error), nullptr);
    // The rest of the sentence is the runtime's own wording, which can change between releases, so
    // only the beginning is fixed and the length shows that some reason follows.
    EXPECT_TRUE (error.startsWith ("The stem model could not be loaded: ")) << error;
    EXPECT_GT (error.length(), juce::String ("The stem model could not be loaded: ").length());

    // No separator is alive, so the next one loads the runtime anew, from the variable's damaged library.
    test::ScopedEnvironmentVariable broken (OrtRuntime::libraryVariable, VT_FAKE_ORT_OLD_RELEASE);
    // The model itself is valid, so the refusal can only come from the library's version. A
    // separator kept alive from earlier in this test would keep the first library loaded and
    // defeat the check.
    EXPECT_EQ (open (design(), error), nullptr);
    EXPECT_EQ (error, "The ONNX Runtime library is version 1.23.0 but Vizidazozi needs 1.24 or newer.");
}

TEST_F (OnnxStemSeparatorTest, RuntimeMessagesThatAreNotTextAreNotShown)
{
    // The runtime names the node it cannot load; that name is not UTF-8.
    using namespace test::onnx;
    // Built by hand from the field numbers of the ONNX format. In the graph, 1 is a node, 2 the
    // name, 11 an input and 12 an output; in the model, 1 is the format version, 7 the graph, 8
    // the operator set and 14 a metadata entry.
    test::ProtoMessage graph;
    graph.message (1, node ("NoSuchOp", { "spectrum" }, "bad\xc3\x28"))
        .bytes (2, "broken")
        .message (11, valueInfo ("spectrum", floatType, test::stemInputDims (nFft, hop, chunk, 2)))
        .message (12, valueInfo ("bad\xc3\x28", floatType, {}));
    test::ProtoMessage model;
    model.integer (1, 8).message (7, graph).message (8, test::ProtoMessage().bytes (1, "").integer (2, 13));
    // The description is a valid one, so the file passes the metadata checks and fails only when
    // the runtime meets the unknown operator.
    for (const auto& [key, value] : test::stemMetadata (nFft, hop, chunk, 2, 2, "vocals,drums"))
        model.message (14, test::ProtoMessage().bytes (1, key).bytes (2, value));
    const auto file = folder.getChildFile ("named.onnx");
    ASSERT_TRUE (file.replaceWithData (model.data().data(), model.data().size()));

    juce::String error;
    EXPECT_EQ (OnnxStemSeparator::create (file.getFullPathName(), folder, true, &error), nullptr);
    // The whole runtime message is replaced, not just its unreadable bytes, while the separator's
    // own opening words stay.
    EXPECT_EQ (error, "The stem model could not be loaded: ONNX Runtime gave a message that is not readable text");
}

TEST_F (OnnxStemSeparatorTest, OnlyOrdinaryFilesOfBoundedSizeAreRead)
{
    juce::String error;
    // A named pipe with no writer: opening it must not wait for one.
    const auto pipe = folder.getChildFile ("pipe.onnx");
    // Opening a pipe for reading normally blocks until someone opens it for writing. If the file
    // type were not checked, this test would hang rather than fail.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (OnnxStemSeparator::create (pipe.getFullPathName(), folder, true, &error), nullptr);
    EXPECT_EQ (error, "The stem model is not an ordinary file: " + pipe.getFullPathName());

    // A file one byte past the bound (sparse, so nothing is written): refused before it is read.
    const auto huge = folder.getChildFile ("huge.onnx");
    {
        // The inner block closes the stream, leaving an empty file on disk for truncate to extend;
        // truncate does not create one.
        juce::FileOutputStream out (huge);
        ASSERT_TRUE (out.openedOk());
    }
    ASSERT_EQ (truncate (huge.getFullPathName().toRawUTF8(), OnnxStemSeparator::maxModelBytes + 1), 0);
    EXPECT_EQ (OnnxStemSeparator::create (huge.getFullPathName(), folder, true, &error), nullptr);
    EXPECT_EQ (error, "The stem model file is larger than 1024 MB, so it is not a stem model Vizidazozi can use.");

    std::string bytes;
    EXPECT_TRUE (OnnxStemSeparator::readModelFile (write (design()), bytes, error));
    EXPECT_EQ (bytes, test::maskModelBytes (design()));
}

TEST_F (OnnxStemSeparatorTest, MasksApplyEndToEndThroughTheRuntime)
{
    // The gains are the factors each stem should show against the input. With masks of 0.25 and
    // 0.75, an input sample of 0.8 should come out as 0.2 in the first stem and 0.6 in the second.
    struct Row { const char* what; std::vector<std::pair<float, float>> masks; int channels; std::vector<float> gains; };
    const std::vector<Row> rows {
        { "identity, stereo", { { 1.0f, 0.0f }, { 1.0f, 0.0f } }, 2, { 1.0f, 1.0f } },
        { "silence, stereo", { { 0.0f, 0.0f }, { 0.0f, 0.0f } }, 2, { 0.0f, 0.0f } },
        { "first stem takes all, stereo", { { 1.0f, 0.0f }, { 0.0f, 0.0f } }, 2, { 1.0f, 0.0f } },
        { "quarter and three quarters, mono", { { 0.25f, 0.0f }, { 0.75f, 0.0f } }, 1, { 0.25f, 0.75f } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto s = design (row.masks, row.channels);
        juce::String openError;
        const auto separator = open (s, openError);
        ASSERT_NE (separator, nullptr) << openError;

        const auto x = noise (row.channels, 500);
        StemAudio stems;
        std::string error;
        int progressCalls = 0;
        ASSERT_TRUE (separator->separate (x, stems, [&] (double) { ++progressCalls; }, nullptr, error)) << error;
        // The same for stereo and mono rows: the number of chunks follows from the 500 samples,
        // not from the channels.
        EXPECT_EQ (progressCalls, 18);
        ASSERT_EQ (stems.size(), 2u);
        for (size_t stem = 0; stem < 2; ++stem)
        {
            ASSERT_EQ (stems[stem].size(), (size_t) row.channels);
            for (size_t c = 0; c < (size_t) row.channels; ++c)
            {
                auto expected = x[c];
                for (auto& v : expected)
                    v *= row.gains[stem];
                // The signal goes to a spectrum and back in overlapping chunks, so it returns with
                // small rounding errors and cannot be compared exactly.
                EXPECT_LT (largestDifference (stems[stem][c], expected), 2e-5f) << "stem " << stem << " channel " << c;
            }
        }
    }
}

TEST_F (OnnxStemSeparatorTest, AStopEndsItsOwnModelCallAndNoOther)
{
    juce::String openError;
    const auto separator = open (design(), openError);
    ASSERT_NE (separator, nullptr) << openError;
    const auto x = noise (2, 500);
    // A recognisable value in a shape no run here would produce. If a failed run wrote even part
    // of its result, the comparison with this would show it.
    const StemAudio untouched { { { 7.0f } } };

    // The stop comes while the second model call is starting: that call ends, and no chunk after it is done.
    RunStopper stopper;
    int calls = 0, progressCalls = 0;
    // The hook runs as each model call starts, which lets the test stop at an exact point without
    // a second thread or any timing.
    separator->modelCallHook = [&] { if (++calls == 2) stopper.stop(); };
    StemAudio stems = untouched;
    std::string error;
    EXPECT_FALSE (separator->separate (x, stems, [&] (double) { ++progressCalls; }, &stopper, error));
    EXPECT_EQ (calls, 2);
    EXPECT_EQ (progressCalls, 1) << "the chunk whose call was stopped is not finished";
    // A stop during a model call surfaces as a failed run, unlike a stop before the start, which
    // gives "cancelled" below. Callers that tell the two apart by the text need to know both.
    EXPECT_TRUE (error.starts_with ("The stem model failed while running: ")) << error;
    EXPECT_EQ (stems, untouched);

    // Another owner's stop, on the same separator, during this run's model call: this run goes on.
    RunStopper mine, theirs;
    calls = 0;
    separator->modelCallHook = [&] { if (++calls == 2) theirs.stop(); };
    error.clear();
    ASSERT_TRUE (separator->separate (x, stems, {}, &mine, error)) << error;
    EXPECT_LT (largestDifference (stems[0][1], x[1]), 2e-5f);
    // Cleared so that the runs below are no longer touched by it; it refers to local variables of
    // this test.
    separator->modelCallHook = nullptr;

    // A stopper stopped before the start stops before the first chunk; reset, it runs again.
    stems = untouched;
    progressCalls = 0;
    EXPECT_FALSE (separator->separate (x, stems, [&] (double) { ++progressCalls; }, &stopper, error));
    EXPECT_EQ (error, "cancelled");
    EXPECT_EQ (stems, untouched);
    EXPECT_EQ (progressCalls, 0);
    stopper.reset();
    ASSERT_TRUE (separator->separate (x, stems, {}, &stopper, error)) << error;
}
} // namespace vt
