// Which window each band of the 5 ms band frames is measured with: the bands starting below 2000 Hz through
// the long window (fine in frequency), the bands starting at 2000 Hz or above through the short one (fine in
// time). A click shows it: each band sees the click in as many frames as its window spans.
#include "making/BandAnalysis.h"
#include <gtest/gtest.h>
#include <cmath>

namespace vt
{
TEST (BandFrameWindows, BandsFromTwoKilohertzUpSeeAClickThroughTheShortWindow)
{
    struct Row
    {
        double rate;
        int longWindow, shortWindow;
    };
    const Row rows[] { { 48000.0, 4096, 1024 }, { 44100.0, 2048, 512 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        const int length = (int) (0.5 * row.rate);
        std::vector<float> mid ((size_t) length, 0.0f), side ((size_t) length, 0.0f);
        mid[(size_t) length / 2] = 1.0f;
        const auto edges = makeBandEdges (row.rate);
        AnalysisWorkers workers (2);
        const auto frames = analyseBandFrames (mid.data(), side.data(), length, row.rate, edges, workers);

        for (int b = 0; b < frames.numBands; ++b)
        {
            double loudest = 0.0;
            for (int f = 0; f < frames.numFrames; ++f)
                loudest = std::max (loudest, frames.energy (f, b));
            ASSERT_GT (loudest, 0.0) << "band " << b;
            int seen = 0;
            for (int f = 0; f < frames.numFrames; ++f)
                seen += frames.energy (f, b) > 1e-3 * loudest ? 1 : 0;

            // A Hann window's square stays above 1e-3 of its peak over 0.886 of its length.
            const int window = edges[(size_t) b] < 2000.0 ? row.longWindow : row.shortWindow;
            EXPECT_NEAR (seen, 0.886 * window / frames.hop, 1.5) << "band from " << edges[(size_t) b] << " Hz";
        }
    }
}
} // namespace vt
