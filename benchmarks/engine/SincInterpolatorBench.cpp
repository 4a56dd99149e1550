// Cost of one output sample pair of each loop reader, as a voice reads it (per_sample, in ns).
#include "engine/SincInterpolator.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <vector>

namespace
{
// Noise loops are read through one interpolation ring by the reader that the first argument picks,
// at a fixed playback rate. The rate selects the kernel level before timing starts, and the feeds
// only point into the loop storage. Each iteration writes 256 left/right pairs, and the ring keeps
// its position and contents from one iteration to the next.
constexpr int loopLength = 1 << 16;
constexpr int outputsPerRun = 256; // one engine chunk

// Maps three octaves of rate onto levels 0 to 127, rounding up: 1.5 gives 24.76 and so level 25,
// 1.99 gives level 43. The small subtraction stops rounding error from lifting an exact result to
// the next level, as at rate 8, which is 127. Rates up to 1 use level 0 and rates above 8 stay at
// 127.
int kernelLevelForRate (double rate)
{
    if (rate <= 1.0)
        return 0;
    return std::clamp ((int) std::ceil (std::log2 (rate) * 127.0 / 3.0 - 1e-9), 0, 127);
}

// Owns the sample buffers, with band b's left channel at index 2b and its right at 2b + 1. The
// pointer lists refer into data, so the object must outlive the feeds, and a copy would still
// point at the original's buffers. A band takes 512 KiB, so 48 bands read from 24 MiB.
struct Loops
{
    explicit Loops (int bands)
    {
        // The fixed seed gives every run the same noise.
        std::mt19937 gen (42);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        for (int b = 0; b < bands; ++b)
        {
            data.emplace_back ((size_t) loopLength);
            data.emplace_back ((size_t) loopLength);
            for (auto& x : data[data.size() - 2])
                x = dist (gen);
            for (auto& x : data.back())
                x = dist (gen);
        }
        for (int b = 0; b < bands; ++b)
        {
            left.push_back (data[(size_t) (2 * b)].data());
            right.push_back (data[(size_t) (2 * b + 1)].data());
            gainLeft.push_back (0.5f + 0.01f * (float) b);
            gainRight.push_back (0.4f + 0.01f * (float) b);
        }
    }

    std::vector<std::vector<float>> data;
    std::vector<const float*> left, right;
    std::vector<float> gainLeft, gainRight;
};

// The order must match the names array in readers, which is indexed by these values; they also
// serve as the first benchmark argument.
enum Reader
{
    loop,
    bandLR,
    band,
    onsetLR,
    onset
};

void readers (benchmark::State& state)
{
    const auto reader = (Reader) state.range (0);
    // The plain loop reader has a single stereo feed, so its band count is forced to 1 whatever
    // the argument says.
    const int bands = reader == loop ? 1 : (int) state.range (1);
    // Benchmark arguments are integers, so the rate is passed in percent: 199 means 1.99.
    const double rate = (double) state.range (2) / 100.0;

    const Loops loops (bands);
    const auto& level = vt::sincKernels().level (kernelLevelForRate (rate));

    vt::LoopFeed loopFeed;
    loopFeed.length = loopLength;
    loopFeed.left = loops.left[0];
    loopFeed.right = loops.right[0];

    vt::BandFeed bandFeed;
    bandFeed.length = loopLength;
    bandFeed.numBands = bands;
    bandFeed.left = loops.left.data();
    bandFeed.right = loops.right.data();
    bandFeed.gainLeft = loops.gainLeft.data();
    bandFeed.gainRight = loops.gainRight.data();
    // The readers without LR in their name get the same feed, which also carries this single gain
    // list.
    bandFeed.gain = loops.gainLeft.data();

    vt::SincRing ring;
    ring.reset (0.37);
    float out[2 * outputsPerRun];
    for (auto _ : state)
    {
        for (int i = 0; i < outputsPerRun; ++i)
        {
            float& l = out[2 * i];
            float& r = out[2 * i + 1];
            switch (reader)
            {
                case loop: vt::readLoopRing (ring, level, loopFeed, l, r); break;
                case bandLR: vt::readBandRingLR (ring, level, bandFeed, l, r); break;
                case band: vt::readBandRing (ring, level, bandFeed, l, r); break;
                case onsetLR: vt::readOnsetRingLR (ring, level, bandFeed, l, r); break;
                case onset: vt::readOnsetRing (ring, level, bandFeed, l, r); break;
            }
            // The position grows without being wrapped here; at rate 1.99 one run moves it on by
            // about 509 input samples.
            ring.readPosition += rate;
        }
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    }
    static const char* names[] { "loop", "bandLR", "band", "onsetLR", "onset" };
    // The label shows the tap count of the chosen level, as it changes with the rate and affects
    // the cost.
    state.SetLabel (std::string (names[reader]) + " bands=" + std::to_string (bands) + " taps="
                    + std::to_string (level.taps) + " rate=" + std::to_string (rate).substr (0, 4));
    // Counts one left/right pair as one sample.
    state.counters["per_sample"] = benchmark::Counter ((double) state.iterations() * outputsPerRun,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (readers)
    ->ArgNames ({ "reader", "bands", "rate%" })
    ->Args ({ loop, 1, 100 })
    ->Args ({ loop, 1, 150 })
    ->Args ({ loop, 1, 199 })
    ->Args ({ bandLR, 8, 100 })
    ->Args ({ bandLR, 24, 100 })
    ->Args ({ bandLR, 48, 100 })
    ->Args ({ bandLR, 48, 199 })
    ->Args ({ band, 8, 100 })
    ->Args ({ band, 24, 100 })
    ->Args ({ band, 48, 100 })
    ->Args ({ onsetLR, 8, 100 })
    ->Args ({ onsetLR, 24, 100 })
    ->Args ({ onsetLR, 48, 100 })
    ->Args ({ onset, 8, 100 })
    ->Args ({ onset, 24, 100 })
    ->Args ({ onset, 48, 100 });
