/*
 * Tests separateInChunks, which cuts a recording into overlapping chunks, hands each chunk's
 * spectrogram to a model call and joins the masked results into stems. Small functors and lambdas
 * stand in for the model: they read the spectrum and write masks laid out by stem, bin, channel
 * and frame, so each test can work out the stems it expects. Most tests share one small
 * description and noise input. They cover joining, loudness limits, chunk counts, mask layout,
 * cancelling, failures and refused input. On a cancel or failure they require the caller's stems
 * to stay as they were.
 */
#include "stems/ChunkedSeparation.h"
#include "stems/SpectrogramCodec.h"
#include "support/StemFixtures.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <complex>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

namespace vt
{
namespace
{
using Complex = std::complex<float>;
using test::largestDifference;
using test::noiseChannels;

// Sizes small enough to work out by hand: with 64-sample chunks and an overlap of 2, chunks start
// 32 samples apart, and a chunk spans 16 hops of 4.
StemModelDescription smallDescription (int overlap = 2, int channels = 2, int stems = 2)
{
    StemModelDescription d;
    d.nFft = 16;
    d.hop = 4;
    d.chunkSamples = 64;
    d.overlap = overlap;
    d.channels = channels;
    // Bin 0 has to pass by default, or identity masks could not give back a recording that has an
    // offset.
    d.zeroFirstBin = false;
    for (int s = 0; s < stems; ++s)
        d.stems.push_back ("stem" + std::to_string (s));
    return d;
}

// Counts complex values, not floats: the model's float buffer holds two floats for each, real part
// first, which is what the casts to Complex* in the functors rely on.
size_t maskCount (const StemModelDescription& d)
{
    return d.stems.size() * (size_t) d.bins() * (size_t) d.channels * (size_t) d.frames();
}

// A model call that writes one mask value everywhere and counts its calls.
struct ConstantMasks
{
    Complex value;
    // Held by reference, so the description must outlive the functor, and a change to it between
    // runs is seen by the next call.
    const StemModelDescription& d;
    int calls = 0;

    bool operator() (float*, float* out, std::string&)
    {
        ++calls;
        auto* masks = reinterpret_cast<Complex*> (out);
        std::fill (masks, masks + maskCount (d), value);
        return true;
    }
};

// A model call whose masks follow the spectrum: a soft gate, loud cells pass and quiet ones are held back, so the
// masks change with time as the recording does, and frames near a chunk's edges (where the chunk is filled out)
// get masks of their own.
struct SoftGate
{
    // Must be the description of the run the gate serves, since the cell count it loops over
    // follows from that run's frames.
    const StemModelDescription& d;

    bool operator() (float* in, float* out, std::string&)
    {
        // Cells of one stem's mask. The output is two such blocks, one after the other, so this
        // functor fits only descriptions with exactly two stems.
        const auto cells = (size_t) d.bins() * (size_t) d.channels * (size_t) d.frames();
        const auto* spectrum = reinterpret_cast<const Complex*> (in);
        auto* masks = reinterpret_cast<Complex*> (out);
        for (size_t i = 0; i < cells; ++i)
        {
            const float power = std::norm (spectrum[i]);
            // The gate lies between 0 and 1 and is one half at a power of 0.5. A cell of power 4.5
            // gets 4.5 / 5 = 0.9 in the first stem and 0.1 in the second. The constant also keeps
            // a silent cell from dividing zero by zero.
            const float gate = power / (power + 0.5f);
            masks[i] = Complex (gate, 0.0f);
            // The two masks add up to 1 in every cell, so the two stems together hold the whole
            // spectrum.
            masks[cells + i] = Complex (1.0f - gate, 0.0f);
        }
        return true;
    }
};

// Noise in bursts that swell and fade over a few hundred samples.
std::vector<std::vector<float>> bursts (int channels, int length)
{
    auto x = noiseChannels (channels, length, 9);
    // The product of the sines lies between -1 and 1, so the gain runs from 0.1 to 1.0. It does
    // not reach zero, which leaves signal at each join to measure the error against. The faster
    // sine repeats about every 571 samples, the slower about every 2327.
    for (auto& channel : x)
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] *= (float) (0.55 + 0.45 * std::sin ((double) i * 0.011) * std::sin ((double) i * 0.0027));
    return x;
}
} // namespace

TEST (ChunkedSeparation, ChunksJoinAsTheWholeRecordingSeparatedAtOnce)
{
    // Chunks of 1024 samples, half overlapping, against one chunk holding the whole recording.
    auto chunked = smallDescription();
    chunked.nFft = 64;
    chunked.hop = 16;
    chunked.chunkSamples = 1024;
    auto whole = chunked;
    // 8192 samples hold all 8000 of the recording, and an overlap of 1 means no second chunk
    // shares them, so this run has no joins at all.
    whole.chunkSamples = 8192;
    whole.overlap = 1;
    const int length = 8000;
    const auto x = bursts (2, length);

    StemAudio inChunks, atOnce;
    std::string error;
    // Each run gets a gate bound to its own description, because the two differ in frames per
    // chunk and so in the size of the mask buffer.
    ASSERT_TRUE (separateInChunks (chunked, x, inChunks, SoftGate { chunked }, {}, nullptr, error)) << error;
    ASSERT_TRUE (separateInChunks (whole, x, atOnce, SoftGate { whole }, {}, nullptr, error)) << error;

    // Around every join (a chunk's start, in the recording's time) the two must agree closely: the edges of a
    // chunk, whose frames were filled out, carry little weight there.
    const int step = 512, pad = 512;
    double worstDb = -1000.0;
    // Chunk k starts at k * 512 - 512 in the recording's time, so the first join looked at is
    // chunk 2's start, at 512. Chunk 1 starts at 0, where the 64 samples before the join would lie
    // outside the recording. The upper bound keeps the 64 samples after a join inside it too,
    // which makes 7680 the last join.
    for (int join = step - pad + step; join + 64 < length; join += step)
        for (size_t s = 0; s < 2; ++s)
            for (size_t c = 0; c < 2; ++c)
            {
                double error2 = 0.0, signal2 = 0.0;
                for (int i = join - 64; i < join + 64; ++i)
                {
                    const double d = inChunks[s][c][(size_t) i] - atOnce[s][c][(size_t) i];
                    error2 += d * d;
                    signal2 += (double) atOnce[s][c][(size_t) i] * atOnce[s][c][(size_t) i];
                }
                // A ratio of energies, hence 10 and not 20 times the logarithm. The limit of -25
                // dB allows an error energy of about 0.3 % of the signal's. Keeping the worst
                // value stops one bad join from hiding behind good ones.
                worstDb = std::max (worstDb, 10.0 * std::log10 (error2 / signal2));
            }
    // Measured: -29.5 dB; chunks joined without their fades: -14.8 dB.
    EXPECT_LT (worstDb, -25.0);
}

// Constant masks scale the whole recording, so a mask's size is the stem's gain: 20 is about 26 dB
// and 10 is 20 dB, on either side of the 24 dB limit, which is a factor of about 15.8.
TEST (ChunkedSeparation, StemsThatAreNotAudioAreRefused)
{
    const auto d = smallDescription();
    const auto x = noiseChannels (2, 1000, 3); // peaks near 1
    const auto silent = std::vector<std::vector<float>> (2, std::vector<float> (1000, 0.0f));
    const std::string notNumbers = "The stem model gave stems that are not numbers, so they were not used.";
    const std::string tooLoud = "The stem model gave stems more than 24 dB louder than the recording, so they were not used.";
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // An empty expected text stands for success, so one field gives both the return value and the
    // error to compare.
    struct Row { const char* what; Complex mask; const std::vector<std::vector<float>>& x; std::string expected; };
    // 1e30 is still a finite float, so it must be reported as too loud and not as no number. Masks
    // on a silent recording multiply zeros, so even a gain of 1000 leaves silence and is accepted.
    const std::vector<Row> rows {
        { "not a number", Complex (nan, 0.0f), x, notNumbers },
        { "infinite", Complex (inf, 0.0f), x, notNumbers },
        { "infinite imaginary part", Complex (1.0f, -inf), x, notNumbers },
        { "1e30", Complex (1.0e30f, 0.0f), x, tooLoud },
        { "26 dB up", Complex (20.0f, 0.0f), x, tooLoud },
        { "20 dB up is a loud stem, not a broken one", Complex (10.0f, 0.0f), x, "" },
        { "a silent recording stays silent", Complex (1.0f, 0.0f), silent, "" },
        { "a silent recording made loud", Complex (0.0f, 1.0e3f), silent, "" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // One stem with one channel of one sample: a shape that a run with two stems and two
        // channels cannot produce, so any write to the output shows.
        const StemAudio untouched { { { 42.0f } } };
        StemAudio stems = untouched;
        std::string error;
        const bool ok = separateInChunks (d, row.x, stems, ConstantMasks { row.mask, d }, {}, nullptr, error);
        EXPECT_EQ (ok, row.expected.empty());
        EXPECT_EQ (error, row.expected);
        if (! ok)
            EXPECT_EQ (stems, untouched) << "nothing is handed on";
    }

    // A quiet recording: the bound follows its own peak, above the floor.
    auto quiet = x;
    // Peaks near 0.01 become about 0.2 under a mask of 20. That is modest in itself, yet above the
    // roughly 0.16 that 24 dB over this recording's peak allows, so a limit fixed at full scale
    // would miss it.
    for (auto& channel : quiet)
        for (auto& v : channel)
            v *= 0.01f;
    StemAudio stems;
    std::string error;
    EXPECT_FALSE (separateInChunks (d, quiet, stems, ConstantMasks { Complex (20.0f, 0.0f), d }, {}, nullptr, error));
    EXPECT_EQ (error, tooLoud);
}

TEST (ChunkedSeparation, ChunkCountsProgressAndEverySampleWeighted)
{
    // Identity masks give the recording back only where every sample carries weight.
    struct Row { int overlap, length, chunks; };
    // The step is 64 / overlap, rounded down. The longer rows with overlap above 1 are extended by
    // 64 - step at both ends before they are cut: length 65 at overlap 2 gives (65 + 2 * 32) / 32,
    // rounded up to 5, while length 64 is not extended and gives 2. Overlap 3 has a step of 21, so
    // 500 samples give (500 + 2 * 43) / 21, rounded up to 28. An overlap of 1 adds nothing: 65 /
    // 64 rounds up to 2.
    const std::vector<Row> rows {
        { 2, 0, 0 },  { 2, 1, 1 }, { 2, 20, 1 }, { 2, 32, 1 }, { 2, 33, 2 }, { 2, 64, 2 }, { 2, 65, 5 }, { 2, 1000, 34 },
        { 1, 1000, 16 }, { 1, 64, 1 }, { 1, 65, 2 }, { 4, 1000, 69 }, { 3, 500, 28 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "overlap " << row.overlap << " length " << row.length);
        const auto d = smallDescription (row.overlap);
        const auto x = noiseChannels (2, row.length, (unsigned) row.length + 1);
        ConstantMasks identity { Complex (1.0f, 0.0f), d };
        std::vector<double> progress;
        StemAudio stems;
        std::string error;
        // std::ref makes the walk count its calls in this very object, where a copy would leave
        // identity.calls at 0. An empty recording has to succeed as well, with no model call and
        // no progress.
        ASSERT_TRUE (separateInChunks (d, x, stems, std::ref (identity), [&] (double p) { progress.push_back (p); },
                                       nullptr, error)) << error;
        EXPECT_EQ (identity.calls, row.chunks);
        EXPECT_EQ (chunkedSeparationCalls (d, row.length), row.chunks) << "the separator knows its last call by it";
        // Stops here on a wrong count, since the loop below indexes progress by chunk. The values
        // rise in equal parts to exactly 1: five chunks report 0.2, 0.4, 0.6, 0.8 and 1.
        ASSERT_EQ (progress.size(), (size_t) row.chunks);
        for (int k = 0; k < row.chunks; ++k)
            EXPECT_DOUBLE_EQ (progress[(size_t) k], (k + 1) / (double) row.chunks);
        ASSERT_EQ (stems.size(), 2u);
        for (const auto& stem : stems)
        {
            ASSERT_EQ (stem.size(), 2u);
            for (int c = 0; c < 2; ++c)
                EXPECT_LT (largestDifference (stem[(size_t) c], x[(size_t) c]), 2e-5f) << "channel " << c;
        }
    }
}

// The comparison is with exactly 0 and no tolerance, because zero masks leave nothing to round.
TEST (ChunkedSeparation, ZeroMasksGiveSilence)
{
    const auto d = smallDescription();
    const auto x = noiseChannels (2, 500, 5);
    ConstantMasks zero { Complex(), d };
    StemAudio stems;
    std::string error;
    ASSERT_TRUE (separateInChunks (d, x, stems, std::ref (zero), {}, nullptr, error)) << error;
    for (const auto& stem : stems)
        for (const auto& channel : stem)
            EXPECT_EQ (largestDifference (channel, std::vector<float> (500, 0.0f)), 0.0f);
}

TEST (ChunkedSeparation, EachMaskValueMeetsItsOwnBinChannelAndFrame)
{
    // One chunk (the recording is shorter than a step, so it is not reflected and every weight is 1): each stem
    // must be the codec's inverse of the chunk's spectrogram times that stem's masks, element by element.
    const auto d = smallDescription (2, 2, 3);
    const int length = 30;
    const auto x = noiseChannels (2, length, 11);
    const auto bins = (size_t) d.bins(), frames = (size_t) d.frames(), channels = (size_t) d.channels;

    std::mt19937 random (3);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    // Random complex values make each mask entry differ from its neighbours, so a value applied to
    // the wrong cell shows up in the stems. The fixed seed gives the same masks on each run.
    std::vector<Complex> masks (maskCount (d));
    for (auto& m : masks)
        m = { value (random), value (random) };

    SpectrogramCodec codec (d.nFft, d.hop);
    std::vector<std::vector<Complex>> spectra (channels);
    for (size_t c = 0; c < channels; ++c)
    {
        // Zeros fill the 34 samples after the recording's 30, as the walk must do for the exact
        // comparison of spectra below to hold.
        std::vector<float> chunk ((size_t) d.chunkSamples, 0.0f);
        std::copy (x[c].begin(), x[c].end(), chunk.begin());
        codec.forward (chunk.data(), d.chunkSamples, spectra[c]);
    }

    // Gathers the check over all cells inside the model call: once one differs it stays false, and
    // it is read after the walk has ended.
    bool inputLaidOut = true;
    auto model = [&] (float* in, float* out, std::string&) {
        const auto* input = reinterpret_cast<const Complex*> (in);
        for (size_t b = 0; b < bins; ++b)
            for (size_t c = 0; c < channels; ++c)
                for (size_t f = 0; f < frames; ++f)
                    inputLaidOut = inputLaidOut && input[(b * channels + c) * frames + f] == spectra[c][b * frames + f];
        // The model's output order is stem, bin, channel, frame, with frames closest together, so
        // the flat mask array can be copied as it stands.
        std::copy (masks.begin(), masks.end(), reinterpret_cast<Complex*> (out));
        return true;
    };
    StemAudio stems;
    std::string error;
    ASSERT_TRUE (separateInChunks (d, x, stems, model, {}, nullptr, error)) << error;
    EXPECT_TRUE (inputLaidOut);

    for (size_t s = 0; s < d.stems.size(); ++s)
        for (size_t c = 0; c < channels; ++c)
        {
            std::vector<Complex> masked (bins * frames);
            // The codec keeps one channel as bin by frame, while the masks also interleave
            // channels within each bin. Raising c by one therefore moves frames values on in the
            // masks, and raising b by one moves channels * frames.
            for (size_t b = 0; b < bins; ++b)
                for (size_t f = 0; f < frames; ++f)
                    masked[b * frames + f] = spectra[c][b * frames + f] * masks[((s * bins + b) * channels + c) * frames + f];
            std::vector<float> expected ((size_t) d.chunkSamples);
            codec.inverse (masked.data(), (int) frames, d.chunkSamples, expected.data());
            // Stems are as long as the recording, so the filled part of the chunk is cut off
            // before comparing.
            expected.resize ((size_t) length);
            EXPECT_LT (largestDifference (stems[s][c], expected), 1e-5f) << "stem " << s << " channel " << c;
        }
}

TEST (ChunkedSeparation, ZeroFirstBinSilencesBinZeroWhateverTheMask)
{
    auto d = smallDescription();
    auto x = noiseChannels (2, 400, 9);
    // The offset puts strong energy into bin 0, without which silencing that bin would hardly
    // change the result.
    for (auto& channel : x)
        for (auto& v : channel)
            v += 0.5f;

    // With the flag, identity masks must act exactly like masks that are zero at bin 0 and identity elsewhere.
    const auto frames = (size_t) d.frames(), bins = (size_t) d.bins();
    auto withoutBinZero = [&] (float*, float* out, std::string&) {
        auto* masks = reinterpret_cast<Complex*> (out);
        // A row is the run of frames for one stem, bin and channel, and the 2 is the channel
        // count. row / 2 drops the channel and the remainder by bins drops the stem, leaving the
        // bin. Rows 0 and 1 are bin 0 of the first stem, and rows 2 * bins and 2 * bins + 1 are
        // bin 0 of the second.
        for (size_t row = 0; row < d.stems.size() * bins * 2; ++row)
            std::fill_n (masks + row * frames, frames, (row / 2) % bins == 0 ? Complex() : Complex (1.0f, 0.0f));
        return true;
    };
    StemAudio expected, flagged, plain;
    std::string error;
    ASSERT_TRUE (separateInChunks (d, x, expected, withoutBinZero, {}, nullptr, error)) << error;
    ConstantMasks identity { Complex (1.0f, 0.0f), d };
    ASSERT_TRUE (separateInChunks (d, x, plain, std::ref (identity), {}, nullptr, error)) << error;
    // Set after the other two runs, as all three share d, and both of those need the flag off.
    d.zeroFirstBin = true;
    ASSERT_TRUE (separateInChunks (d, x, flagged, std::ref (identity), {}, nullptr, error)) << error;

    for (size_t s = 0; s < 2; ++s)
        for (size_t c = 0; c < 2; ++c)
        {
            EXPECT_LT (largestDifference (flagged[s][c], expected[s][c]), 1e-6f);
            // Without the flag the offset passes: the two results differ by far more than rounding.
            EXPECT_GT (largestDifference (flagged[s][c], plain[s][c]), 0.1f);
            EXPECT_LT (largestDifference (plain[s][c], x[c]), 2e-5f);
        }
}

// 1000 samples make 34 chunks here, so a count of two calls shows that the walk stopped early and
// did not simply finish.
TEST (ChunkedSeparation, CancelBetweenChunksAndFailuresLeaveTheOutputAlone)
{
    const auto d = smallDescription();
    const auto x = noiseChannels (2, 1000, 1);
    const StemAudio untouched { { { 42.0f } } };

    std::atomic<bool> cancel { false };
    int calls = 0;
    auto cancelDuringSecond = [&] (float* in, float* out, std::string& e) {
        // The call that raises the cancel still succeeds with good masks, so it is the flag and
        // not a model failure that ends the walk.
        if (++calls == 2)
            cancel = true;
        return ConstantMasks { Complex (1.0f, 0.0f), d } (in, out, e);
    };
    StemAudio stems = untouched;
    std::string error;
    EXPECT_FALSE (separateInChunks (d, x, stems, cancelDuringSecond, {}, &cancel, error));
    EXPECT_EQ (error, "cancelled");
    EXPECT_EQ (calls, 2);
    EXPECT_EQ (stems, untouched);

    calls = 0;
    // The flag is still set from the run before, so the walk must notice it before its first model
    // call.
    EXPECT_FALSE (separateInChunks (d, x, stems, cancelDuringSecond, {}, &cancel, error));
    EXPECT_EQ (calls, 0);

    auto failing = [&] (float*, float*, std::string& e) { e = "The stem model failed while running: broken"; return false; };
    // Removes the earlier text, so that the message checked next can only come from the failing
    // model, whose words must arrive unchanged.
    error.clear();
    EXPECT_FALSE (separateInChunks (d, x, stems, failing, {}, nullptr, error));
    EXPECT_EQ (error, "The stem model failed while running: broken");
    EXPECT_EQ (stems, untouched);
}

TEST (ChunkedSeparation, ACancelOrAFailureWhileAnotherThreadIsMidChunkEndsTheWalkWithThatWork)
{
    if (juce::SystemStats::getNumCpus() < 2)
        GTEST_SKIP() << "one processor: the chunks around a model call wait for it";

    // The second model call (chunk 1) runs while other threads turn chunk 0 into stems and transform chunk 2.
    // Each row holds one of those at its start until the model call has raised the cancel or failed.
    const auto d = smallDescription();
    const auto x = noiseChannels (2, 1000, 1);
    const StemAudio untouched { { { 42.0f } } };
    const std::string failure = "The stem model failed while running: broken";
    // forward picks which work on the chunk is held: its transform into a spectrum, or its
    // inversion into stems. fail picks whether the model call fails or raises the cancel.
    struct Row { long long chunk; bool forward, fail; };
    for (const auto row : { Row { 2, true, false }, Row { 0, false, false }, Row { 2, true, true }, Row { 0, false, true } })
    {
        SCOPED_TRACE (testing::Message() << "chunk " << row.chunk << (row.forward ? " transform" : " inversion")
                                         << (row.fail ? ", model fails" : ", cancel"));
        std::mutex lock;
        // One condition variable serves three flags guarded by lock: held, released and returned.
        // Each wait checks its own flag, so a notification sent before the wait began is not lost.
        std::condition_variable changed;
        bool held = false, released = false, returned = false, workAfterReturn = false;
        std::atomic<bool> cancel { false };
        std::atomic<long long> furthest { -1 }; // the latest chunk whose transform began
        const auto caller = std::this_thread::get_id();
        std::atomic<bool> heldElsewhere { false };
        const ChunkWorkHook hook = [&] (long long chunk, bool forward)
        {
            if (forward && chunk > furthest)
                furthest = chunk;
            if (chunk != row.chunk || forward != row.forward)
                return;
            std::unique_lock<std::mutex> l (lock);
            held = true;
            // Compared with the thread that called separateInChunks, to prove that the held work
            // really ran beside the model call.
            heldElsewhere = std::this_thread::get_id() != caller;
            changed.notify_all();
            // Waiting gives up the lock, which lets the model call take it, see held and set
            // released.
            changed.wait (l, [&] { return released; });
            // The walk may not end while its work goes on: had it returned, it would be seen here.
            workAfterReturn = changed.wait_for (l, std::chrono::milliseconds (100), [&] { return returned; });
        };
        int calls = 0;
        bool reached = false;
        auto model = [&] (float* in, float* out, std::string& e)
        {
            ConstantMasks { Complex (1.0f, 0.0f), d } (in, out, e);
            if (++calls != 2)
                return true;
            std::unique_lock<std::mutex> l (lock);
            // The time limit turns a walk without parallel work into a failed check on reached
            // instead of an endless wait.
            reached = changed.wait_for (l, std::chrono::seconds (10), [&] { return held; });
            // The cancel is raised before the held work is released, so that work resumes with the
            // flag already set. In the failing rows the flag stays false, and the error must be
            // the model's own.
            if (! row.fail)
                cancel = true;
            released = true;
            changed.notify_all();
            if (row.fail)
                e = failure;
            return ! row.fail;
        };
        StemAudio stems = untouched;
        std::string error;
        EXPECT_FALSE (separateInChunks (d, x, stems, model, {}, &cancel, error, hook));
        {
            const std::lock_guard<std::mutex> l (lock);
            returned = true;
        }
        changed.notify_all();
        EXPECT_TRUE (reached) << "the work around the model call waited for it";
        EXPECT_TRUE (heldElsewhere);
        EXPECT_FALSE (workAfterReturn);
        EXPECT_EQ (error, row.fail ? failure : "cancelled");
        EXPECT_EQ (calls, 2);
        // Chunk 2 may be transformed ahead during chunk 1's model call, but a higher number would
        // mean that new work began beyond it.
        EXPECT_LE (furthest.load(), 2);
        EXPECT_EQ (stems, untouched);
    }
}

// Each row breaks one condition and must be refused with the same text before the model is called.
TEST (ChunkedSeparation, RefusesAudioAndDescriptionsThatDoNotFit)
{
    const std::string refusal = "The audio or the model description does not fit together.";
    struct Row { const char* what; StemModelDescription d; std::vector<std::vector<float>> x; };
    auto noStems = smallDescription();
    noStems.stems.clear();
    auto oddChunk = smallDescription();
    // 66 samples are 16.5 hops of 4, so the chunk does not end on a hop.
    oddChunk.chunkSamples = 66;
    auto noOverlap = smallDescription();
    // The distance between chunks is the chunk length divided by the overlap, so 0 leaves it
    // undefined.
    noOverlap.overlap = 0;
    auto unequal = noiseChannels (2, 100, 2);
    // Leaves 100 samples in the first channel and 99 in the second, the smallest mismatch there
    // is.
    unequal[1].pop_back();
    const std::vector<Row> rows {
        { "mono audio for a stereo model", smallDescription(), noiseChannels (1, 100, 1) },
        { "three channels", smallDescription(), noiseChannels (3, 100, 1) },
        { "no stems", noStems, noiseChannels (2, 100, 1) },
        { "chunk not a multiple of the hop", oddChunk, noiseChannels (2, 100, 1) },
        { "overlap 0", noOverlap, noiseChannels (2, 100, 1) },
        { "channels of different lengths", smallDescription(), unequal },
    };
    for (const auto& row : rows)
    {
        ConstantMasks identity { Complex (1.0f, 0.0f), row.d };
        StemAudio stems;
        std::string error;
        EXPECT_FALSE (separateInChunks (row.d, row.x, stems, std::ref (identity), {}, nullptr, error)) << row.what;
        EXPECT_EQ (error, refusal) << row.what;
        EXPECT_EQ (identity.calls, 0) << row.what;
    }
}
} // namespace vt
