// The filter model the editor's curve shows: worked values against closed forms evaluated here in polar form (not the
// complex arithmetic of the model), and the curve's clamps and its extra point at the cutoff.
#include "editor/FilterResponse.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{
constexpr double pi = 3.14159265358979323846;

double db (double magnitude)
{
    return 20.0 * std::log10 (magnitude);
}

// |1 + a e^{i phi}| for the four-pole forms, where p^4 = (1 + x^2)^-2 e^{-4i atan x}.
double onePlus (double a, double phi)
{
    // The length of the complex sum, from its real part 1 + a cos phi and its imaginary part a sin
    // phi.
    return std::hypot (1.0 + a * std::cos (phi), a * std::sin (phi));
}

// Magnitude of (1 + v / 2) p^4 / (1 + v p^4). Feedback costs level in the bass: at r = 0.5, v is
// 2.04, so far below the cutoff the gain is 2.02 / 3.04, about -3.55 dB.
double ladderLowPassDb (double r, double x)
{
    // No ceiling here, while the last test takes 3.85 at full resonance. 4r / 0.98 passes 3.85
    // near r = 0.94, so this form holds only for resonances below that.
    const double v = 4.0 * r / 0.98;
    const double m = 1.0 / ((1.0 + x * x) * (1.0 + x * x)), phi = -4.0 * std::atan (x);
    return db ((1.0 + v / 2.0) * m / onePlus (v * m, phi));
}

// Also serves the high-pass, whose response at x equals the low-pass at 1 / x: the row at x = 100
// expects the value at 0.01.
double twoPoleLowPassDb (double r, double x)
{
    // Damping falls as resonance rises: r = 0.5 gives 0.98. At r = 1 the first term is -0.02, so
    // the floor takes over and d is 0.06, a finite peak of 24.4 dB.
    const double d = 2.0 * std::max (1.0 - 1.02 * r, 0.03);
    // The squared denominator needs a factor of 10, not 20. For r = 0.5 and x = 2 it is 9 + 3.84 =
    // 12.84, or -11.09 dB.
    return -10.0 * std::log10 ((1.0 - x * x) * (1.0 - x * x) + d * d * x * x);
}

// Depth at the cutoff alone, the same for both slopes: -10 dB without resonance, -25 at one half,
// -40 at full.
double notchDepthDb (double r)
{
    return -10.0 - 30.0 * r;
}

struct WorkedValue
{
    const char* what;
    // 0 is low-pass, 1 band-pass, 2 high-pass, 3 notch.
    int type;
    bool slope24;
    float resonance;
    // Frequency as a ratio to the cutoff, so 1 is the cutoff itself.
    double x;
    double expectedDb;
};

TEST (FilterResponse, WorkedValuesWithinOneHundredthOfADecibel)
{
    const WorkedValue rows[] = {
        { "12 dB low-pass far below", 0, false, 0.5f, 0.01, twoPoleLowPassDb (0.5, 0.01) },
        { "12 dB low-pass an octave above", 0, false, 0.5f, 2.0, twoPoleLowPassDb (0.5, 2.0) },
        { "12 dB low-pass at full resonance", 0, false, 1.0f, 1.0, db (1.0 / 0.06) },
        { "12 dB band-pass at the cutoff", 1, false, 0.5f, 1.0, db (1.0 / 0.98) },
        { "12 dB high-pass far above", 2, false, 0.5f, 100.0, twoPoleLowPassDb (0.5, 0.01) },
        { "12 dB notch at the cutoff", 3, false, 0.5f, 1.0, notchDepthDb (0.5) },
        { "24 dB low-pass far below", 0, true, 0.5f, 0.01, ladderLowPassDb (0.5, 0.01) },
        { "24 dB low-pass just below the cutoff", 0, true, 0.5f, 0.9, ladderLowPassDb (0.5, 0.9) },
        { "24 dB notch at the cutoff, no resonance", 3, true, 0.0f, 1.0, notchDepthDb (0.0) },
        { "24 dB notch at the cutoff", 3, true, 0.5f, 1.0, notchDepthDb (0.5) },
        { "24 dB notch at the cutoff, full resonance", 3, true, 1.0f, 1.0, notchDepthDb (1.0) },
        { "resonance above 1 acts as 1", 3, false, 7.0f, 1.0, notchDepthDb (1.0) },
        { "a zero frequency is read as 1e-4", 1, false, 0.5f, 0.0, db (1e-4) + twoPoleLowPassDb (0.5, 1e-4) },
    };
    for (const auto& row : rows)
        EXPECT_NEAR (vt::filterResponseDb (row.type, row.slope24, row.resonance, row.x), row.expectedDb, 0.01)
            << row.what;

    // The figures as the design quotes them, so the closed forms above cannot drift with the model.
    EXPECT_NEAR (twoPoleLowPassDb (0.5, 2.0), -11.09, 0.005);
    EXPECT_NEAR (ladderLowPassDb (0.5, 0.01), -3.55, 0.005);
    EXPECT_NEAR (ladderLowPassDb (0.5, 0.9), 3.51, 0.005);
}

TEST (FilterResponse, NeverBelowMinus120Decibels)
{
    // The 24 dB high-pass at 1e-4 of its cutoff falls far below -120 dB.
    EXPECT_FLOAT_EQ (vt::filterResponseDb (2, true, 0.0f, 1e-6), -120.0f);
    // Two poles at a hundredth of the cutoff give about -80 dB, so the floor must not touch this
    // value.
    EXPECT_GT (vt::filterResponseDb (2, false, 0.0f, 1e-2), -120.0f);
}

vt::FilterCurveInput stripWith (double cutoffHz, int type, bool slope24, float resonance)
{
    vt::FilterCurveInput in;
    // A width of 412 gives 413 points, both ends included. The tests expect y between 855 and 943.
    in.strip = { 834.0f, 854.0f, 412.0f, 85.0f };
    in.zeroDbY = 890.0f;
    // With 0 dB at y = 890, the upper limit of 855 is met at about +32.8 dB and the lower one of
    // 943 at about -49.7 dB.
    in.pixelsPerDb = 16.0f / 15.0f;
    in.filterType = type;
    in.slope24 = slope24;
    in.resonance = resonance;
    in.cutoffHz = cutoffHz;
    return in;
}

TEST (FilterCurve, OnePointPerPixelFromTwentyHertzToTwentyKilohertz)
{
    const auto in = stripWith (20.0, 0, false, 0.0f); // the cutoff on the first point: nothing extra
    const auto points = vt::filterCurvePoints (in);
    ASSERT_EQ (points.size(), 413u);
    for (size_t i = 0; i < points.size(); ++i)
    {
        // Equal steps in x are equal frequency ratios: t = 0 is 20 Hz, t = 1 is 20 kHz.
        const double t = (double) i / 412.0, hz = 20.0 * std::pow (1000.0, t);
        ASSERT_NEAR (points[i].x, 834.0 + t * 412.0, 1e-3) << i;
        // y grows downwards, so a gain is subtracted. The clamp matters at the right end, where
        // -120 dB would land at y = 1018.
        const double y = std::clamp (890.0 - twoPoleLowPassDb (0.0, hz / 20.0) * 16.0 / 15.0, 855.0, 943.0);
        ASSERT_NEAR (points[i].y, y, 0.02) << i;
    }
}

TEST (FilterCurve, ClampsToTheStrip)
{
    struct Row
    {
        const char* what;
        vt::FilterCurveInput in;
        size_t index;
        float y;
    };
    auto raised = stripWith (1000.0, 0, false, 1.0f);
    raised.zeroDbY = 870.0f; // the 24.4 dB peak would reach above the strip
    // The cutoff's place in pixels, here 233.3. Points 0 to 233 lie left of it, so the inserted
    // cutoff point has index 234, hence the + 1 below.
    const double cutoffIndex = 412.0 * std::log (1000.0 / 20.0) / std::log (1000.0);
    const Row rows[] = {
        { "24 dB high-pass at 20 Hz is cut to the bottom", stripWith (10000.0, 2, true, 0.0f), 0, 943.0f },
        { "a peak above the strip is cut to its top", raised, (size_t) cutoffIndex + 1, 855.0f },
    };
    for (const auto& row : rows)
    {
        const auto points = vt::filterCurvePoints (row.in);
        ASSERT_GT (points.size(), row.index) << row.what;
        EXPECT_FLOAT_EQ (points[row.index].y, row.y) << row.what;
        for (const auto& p : points)
        {
            EXPECT_GE (p.y, 855.0f) << row.what;
            EXPECT_LE (p.y, 943.0f) << row.what;
        }
    }
}

TEST (FilterCurve, AddsTheCutoffPointBetweenItsNeighbours)
{
    struct Row
    {
        double cutoffHz;
        bool extra;
    };
    // Only a cutoff strictly inside the range adds a point: 20 Hz coincides with the first one,
    // and 10 Hz and 40 kHz lie outside.
    const Row rows[] = { { 1000.0, true }, { 333.0, true }, { 20.0, false }, { 10.0, false }, { 40000.0, false } };
    for (const auto& row : rows)
    {
        const auto in = stripWith (row.cutoffHz, 0, true, 1.0f);
        const auto points = vt::filterCurvePoints (in);
        ASSERT_EQ (points.size(), row.extra ? 414u : 413u) << row.cutoffHz;
        // Strictly rising x catches a cutoff point that is out of order or doubles a neighbour.
        for (size_t i = 1; i < points.size(); ++i)
            ASSERT_GT (points[i].x, points[i - 1].x) << row.cutoffHz << " Hz, point " << i;
        if (! row.extra)
            continue;

        const double k = 412.0 * std::log (row.cutoffHz / 20.0) / std::log (1000.0);
        const auto& cut = points[(size_t) k + 1];
        EXPECT_NEAR (cut.x, 834.0 + k, 1e-3) << row.cutoffHz;
        // At the cutoff p^4 = -1/4, so the full-resonance ladder stands (1 + 3.85 / 2) / 4 / (1 - 3.85 / 4) high.
        const double peakDb = db ((1.0 + 3.85 / 2.0) * 0.25 / (1.0 - 3.85 * 0.25));
        // The peak is 2.925 / 4 / 0.0375 = 19.5, or 25.8 dB, so y is about 862.5, still clear of
        // the clamp at 855.
        EXPECT_NEAR (cut.y, 890.0 - peakDb * 16.0 / 15.0, 0.02) << row.cutoffHz;
    }
}
} // namespace
