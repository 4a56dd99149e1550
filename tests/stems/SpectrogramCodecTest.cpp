/*
 * Checks a short-time Fourier transform and its inverse against results worked out independently:
 * a direct sum over windowed frames, the known spectrum of a constant, and the input samples
 * themselves. Nearly all the tests build a codec for one FFT size and hop, run seeded noise
 * forward into a spectrum stored bin by bin with the frames side by side, and compare that
 * spectrum or what the inverse makes of it. The later tests cover the masked inverse of two
 * channels that share a tensor, the samples no window reaches, and a stop flag that ends a
 * transform early.
 */
#include "stems/SpectrogramCodec.h"
#include "support/StemFixtures.h"

#include <gtest/gtest.h>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vt
{
namespace
{
std::vector<float> noise (int length, unsigned seed)
{
    return test::noiseChannels (1, length, seed).front();
}

// Only std::invalid_argument is turned into text; an exception of another type leaves the helper
// and fails the test. The fixed text for a normal return lets accepted and refused sizes stand in
// one table.
std::string thrownMessage (const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::invalid_argument& e)
    {
        return e.what();
    }
    return "nothing thrown";
}
} // namespace

TEST (SpectrogramCodec, RefusesSizesItCannotTransform)
{
    const std::string power = "SpectrogramCodec: the FFT size must be a power of two";
    const std::string hop = "SpectrogramCodec: the hop must be between 1 and the FFT size";
    struct Row { int n, hop; std::string expected; };
    // The accepted rows mark the limits: a hop may equal the FFT size (8, 8), and need not divide
    // it (2048, 441). Size 4 is refused with the power-of-two message, as 0 and negative sizes
    // are.
    const std::vector<Row> rows {
        { 4, 1, power }, { 1000, 10, power }, { 0, 1, power }, { -8, 1, power }, { 24, 4, power },
        { 8, 0, hop }, { 8, 9, hop }, { 2048, -1, hop },
        { 8, 8, "nothing thrown" }, { 8, 1, "nothing thrown" }, { 2048, 441, "nothing thrown" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (thrownMessage ([&] { SpectrogramCodec (row.n, row.hop); }), row.expected)
            << "n " << row.n << " hop " << row.hop;
}

TEST (SpectrogramCodec, FrameCountsAndTheShortestChunk)
{
    struct Row { int n, hop, length, frames; };
    // The count is length / hop + 1 in whole numbers: 485100 / 441 + 1 = 1101, 9 / 4 + 1 = 3, and
    // 5 / 8 + 1 = 1, so even a chunk shorter than the hop gets a frame.
    const std::vector<Row> rows { { 2048, 441, 485100, 1101 }, { 16, 4, 9, 3 }, { 16, 4, 64, 17 }, { 8, 8, 5, 1 } };
    for (const auto& row : rows)
    {
        SpectrogramCodec codec (row.n, row.hop);
        const auto x = noise (row.length, 1);
        std::vector<std::complex<float>> spectrum;
        codec.forward (x.data(), row.length, spectrum);
        EXPECT_EQ (codec.frameCount (row.length), row.frames);
        EXPECT_EQ (spectrum.size(), (size_t) (row.n / 2 + 1) * (size_t) row.frames) << "n " << row.n << " L " << row.length;
    }

    // Reflection leaves out the edge sample, so padding by n / 2 = 8 reads index 8 and needs at
    // least 9 samples. The row of length 9 above just fits, and 8 is refused.
    SpectrogramCodec codec (16, 4);
    const auto x = noise (8, 2);
    std::vector<std::complex<float>> spectrum;
    EXPECT_EQ (thrownMessage ([&] { codec.forward (x.data(), 8, spectrum); }),
               "SpectrogramCodec: too few samples for reflect padding");
}

TEST (SpectrogramCodec, ForwardIsTheWindowedTransformOfTheReflectedFrames)
{
    const int n = 16, hop = 4, length = 41;
    SpectrogramCodec codec (n, hop);
    const auto x = noise (length, 3);
    std::vector<std::complex<float>> spectrum;
    codec.forward (x.data(), length, spectrum);

    const int frames = length / hop + 1;
    const double twoPi = 2.0 * std::numbers::pi;
    for (int f = 0; f < frames; ++f)
        for (int b = 0; b <= n / 2; ++b)
        {
            std::complex<double> expected;
            for (int l = 0; l < n; ++l)
            {
                // Frame f is centred on sample f * hop, so frame 0 starts at -8 and the last one,
                // f = 10, ends at 47, past the 41 samples.
                int p = f * hop - n / 2 + l;
                // Mirrors around the first and last sample without repeating them: -8 reads 8, and
                // 47 reads 2 * 41 - 2 - 47 = 33.
                p = p < 0 ? -p : (p >= length ? 2 * length - 2 - p : p);
                // The Hann window divides by n, not n - 1, so it is zero at l = 0 but not at the
                // frame's last sample. The sum below is not scaled either, which fixes the forward
                // transform's gain.
                const double w = 0.5 - 0.5 * std::cos (twoPi * l / n);
                expected += w * x[(size_t) p] * std::polar (1.0, -twoPi * b * l / n);
            }
            const auto got = spectrum[(size_t) (b * frames + f)];
            EXPECT_NEAR (got.real(), expected.real(), 1e-5) << "frame " << f << " bin " << b;
            EXPECT_NEAR (got.imag(), expected.imag(), 1e-5) << "frame " << f << " bin " << b;
        }
}

// Reflecting a constant gives the same constant, so the edge frames must match the inner ones. The
// window's values sum to n / 2, which puts 0.75 * 64 / 2 = 24 in bin 0, and its cosine puts half
// of that, 12, in bin 1.
TEST (SpectrogramCodec, AConstantFillsBinZeroAndHalfOfBinOne)
{
    const int n = 64, hop = 16, length = 200;
    const float c = 0.75f;
    SpectrogramCodec codec (n, hop);
    const std::vector<float> x ((size_t) length, c);
    std::vector<std::complex<float>> spectrum;
    codec.forward (x.data(), length, spectrum);

    const int frames = codec.frameCount (length);
    for (int f = 0; f < frames; ++f)
    {
        EXPECT_NEAR (spectrum[(size_t) f].real(), c * n / 2, 1e-4);
        EXPECT_NEAR (spectrum[(size_t) f].imag(), 0.0, 1e-4);
        // Bin 1 comes out negative because the window subtracts its cosine, hence the comparison
        // by magnitude.
        EXPECT_NEAR (std::abs (spectrum[(size_t) (frames + f)]), c * n / 4, 1e-4);
        for (int b = 2; b <= n / 2; ++b)
            EXPECT_NEAR (std::abs (spectrum[(size_t) (b * frames + f)]), 0.0, 1e-4) << "bin " << b;
    }
}

TEST (SpectrogramCodec, InverseOfTheForwardGivesTheSamplesBack)
{
    struct Row { int n, hop, length; };
    // Length 5 at size 8 is the shortest that can be reflected. Hops of 5, 100 and 441 do not
    // divide their FFT sizes, so the overlapping windows do not add up to a constant and the
    // inverse has to even them out sample by sample.
    const std::vector<Row> rows {
        { 8, 1, 5 }, { 16, 4, 64 }, { 16, 5, 63 }, { 32, 16, 33 }, { 64, 16, 1000 }, { 256, 100, 3001 }, { 2048, 441, 20000 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "n " << row.n << " hop " << row.hop << " L " << row.length);
        SpectrogramCodec codec (row.n, row.hop);
        const auto x = noise (row.length, (unsigned) row.length);
        std::vector<std::complex<float>> spectrum;
        codec.forward (x.data(), row.length, spectrum);
        // Noise stays far from 99, so a sample the inverse fails to write shows up as a large
        // error.
        std::vector<float> y ((size_t) row.length, 99.0f);
        codec.inverse (spectrum.data(), codec.frameCount (row.length), row.length, y.data());

        float worst = 0.0f;
        for (int i = 0; i < row.length; ++i)
            worst = std::max (worst, std::abs (y[(size_t) i] - x[(size_t) i]));
        EXPECT_LT (worst, 2e-6f);
        EXPECT_NEAR (y.front(), x.front(), 2e-6f);
        EXPECT_NEAR (y.back(), x.back(), 2e-6f);
    }
}

TEST (SpectrogramCodec, TwoMaskedSpectraInvertedTogetherMatchEachInvertedAlone)
{
    // Two channels laid side by side in each bin, as in a model's tensors, each times masks whose bins 0 and n / 2
    // have imaginary parts too (a real output cannot carry them, and in a shared transform they would leak into
    // the other output).
    const int n = 64, hop = 16, length = 1000;
    SpectrogramCodec codec (n, hop);
    // A row of the tensor holds one bin for both channels: 1000 / 16 + 1 = 63 frames each, so the
    // stride is 126 and channel 1 starts 63 values into the row.
    const auto frames = (size_t) codec.frameCount (length), bins = (size_t) codec.binCount(), stride = 2 * frames;
    std::vector<std::complex<float>> tensor (bins * stride), masks (bins * stride);
    std::vector<std::vector<std::complex<float>>> spectra (2);
    for (size_t c = 0; c < 2; ++c)
    {
        const auto x = noise (length, 20 + (unsigned) c);
        codec.forward (x.data(), length, spectra[c]);
        ASSERT_TRUE (codec.forward (x.data(), length, tensor.data() + c * frames, stride));
    }
    const auto values = test::noiseChannels (2, (int) masks.size(), 5);
    for (size_t i = 0; i < masks.size(); ++i)
        masks[i] = { values[0][i], values[1][i] };

    struct Row { bool zeroFirstBin, pair; };
    for (const auto row : { Row { false, true }, Row { true, true }, Row { false, false }, Row { true, false } })
    {
        SCOPED_TRACE (testing::Message() << "zero first bin " << row.zeroFirstBin << " pair " << row.pair);
        std::vector<std::vector<float>> together (2, std::vector<float> ((size_t) length, 99.0f));
        // Left at its default, this stands for no second channel, and only the first output is
        // then compared.
        SpectrogramCodec::MaskedSpectrum second;
        if (row.pair)
            second = { tensor.data() + frames, masks.data() + frames, together[1].data() };
        ASSERT_TRUE (codec.inverseMaskedPair ({ tensor.data(), masks.data(), together[0].data() }, second, stride,
                                              row.zeroFirstBin, (int) frames, length));
        for (size_t c = 0; c < (row.pair ? 2u : 1u); ++c)
        {
            // The reference is multiplied out here and packed to one channel, so its rows are
            // frames long while the masks are still read with the stride.
            std::vector<std::complex<float>> masked (bins * frames);
            for (size_t b = 0; b < bins; ++b)
                for (size_t f = 0; f < frames; ++f)
                    masked[b * frames + f] = b == 0 && row.zeroFirstBin
                                                 ? std::complex<float>()
                                                 : spectra[c][b * frames + f] * masks[b * stride + c * frames + f];
            std::vector<float> alone ((size_t) length);
            codec.inverse (masked.data(), (int) frames, length, alone.data());
            EXPECT_LT (test::largestDifference (together[c], alone), 2e-6f) << "channel " << c;
        }
    }
    // The tensor holds the spectra exactly as a transform of one channel alone gives them.
    for (size_t c = 0; c < 2; ++c)
        for (size_t b = 0; b < bins; ++b)
            for (size_t f = 0; f < frames; ++f)
                ASSERT_EQ (tensor[b * stride + c * frames + f], spectra[c][b * frames + f]) << c << " " << b << " " << f;
}

// With the hop equal to the frame length each sample lies in a single frame, so where that frame's
// window is zero nothing of the sample survives and no division can restore it.
TEST (SpectrogramCodec, WithTheHopAsLongAsTheFrameTheBoundariesComeBackSilent)
{
    const int n = 16, length = 64;
    SpectrogramCodec codec (n, n);
    const auto x = noise (length, 7);
    std::vector<std::complex<float>> spectrum;
    codec.forward (x.data(), length, spectrum);
    std::vector<float> y ((size_t) length);
    codec.inverse (spectrum.data(), codec.frameCount (length), length, y.data());

    for (int i = 0; i < length; ++i)
    {
        // Frames start at f * 16 - 8 and the window is zero at their first sample, so samples 8,
        // 24, 40 and 56 must be exactly zero.
        if ((n / 2 + i) % n == 0)
            EXPECT_EQ (y[(size_t) i], 0.0f) << i;
        else
            EXPECT_NEAR (y[(size_t) i], x[(size_t) i], 2e-6f) << i;
    }
}
} // namespace vt

namespace vt
{
namespace
{
TEST (SpectrogramCodec, ARaisedStopEndsBothTransformsAndAClearOneDoesNot)
{
    const int n = 64, hop = 16, length = 4000;
    SpectrogramCodec codec (n, hop);
    const auto x = noise (length, 3);
    std::vector<std::complex<float>> spectrum;
    std::vector<float> y ((size_t) length);
    std::atomic<bool> stop { false };

    EXPECT_TRUE (codec.forward (x.data(), length, spectrum, &stop));
    EXPECT_TRUE (codec.inverse (spectrum.data(), codec.frameCount (length), length, y.data(), &stop));
    EXPECT_NEAR (y[100], x[100], 2e-6f);

    stop = true;
    // Kept because the stopped forward call writes into spectrum; the inverse below then still
    // gets a complete input, and only the flag can end it.
    const auto whole = spectrum;
    EXPECT_FALSE (codec.forward (x.data(), length, spectrum, &stop));
    EXPECT_NE (spectrum, whole); // left unfinished
    std::fill (y.begin(), y.end(), 7.0f);
    EXPECT_FALSE (codec.inverse (whole.data(), codec.frameCount (length), length, y.data(), &stop));
    // The flag was up before the call, so this sample must still hold the fill value.
    EXPECT_EQ (y[100], 7.0f);
}
} // namespace
} // namespace vt
