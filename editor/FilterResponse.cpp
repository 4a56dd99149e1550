/*
 * Turns filter settings into a drawable curve. filterResponseDb evaluates a complex transfer
 * function at one frequency over the cutoff; filterCurvePoints samples it across the strip and
 * maps the decibels to y, which grows downwards. Nothing is kept between calls. The cutoff must be
 * above zero, since it is divided by and its logarithm is taken.
 */
#include "editor/FilterResponse.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace vt
{
namespace
{
constexpr double lowestHz = 20.0;
constexpr double decadeSpan = 1000.0; // 20 Hz to 20 kHz
} // namespace

float filterResponseDb (int filterType, bool slope24, float resonance, double relativeFrequency)
{
    using C = std::complex<double>;
    const C j (0.0, 1.0);
    const double r = std::clamp ((double) resonance, 0.0, 1.0);
    const double x = std::max (relativeFrequency, 1e-4);
    const double g = std::pow (10.0, (-10.0 - 30.0 * r) / 20.0); // the notch's depth
    C h;

    if (! slope24)
    {
        if (filterType == 3)
        {
            // At x = 1 the term 1 - x * x vanishes and q cancels, leaving exactly g, so q narrows
            // the notch without changing its depth.
            const double q = std::pow (0.07, r);
            h = (1.0 - x * x + j * (2.0 * g * q * x)) / (1.0 - x * x + j * (2.0 * q * x));
        }
        else
        {
            // The floor keeps the damping positive: at r = 1 the first term would be -0.02, but d
            // stays 0.06 and the low-pass reaches 1 / 0.06, about 24 dB, at the cutoff.
            const double d = 2.0 * std::max (1.0 - 1.02 * r, 0.03);
            const C den = 1.0 - x * x + j * (d * x);
            if (filterType == 1)
                h = j * (std::max (d, 1.0) * x) / den;
            else if (filterType == 2)
                h = -x * x / den;
            else
                h = 1.0 / den;
        }
    }
    else
    {
        const C p = 1.0 / (1.0 + j * x);
        const C p2 = p * p, p3 = p2 * p, p4 = p2 * p2;
        if (filterType == 3)
        {
            const double k = 3.0 * r;
            const double s = std::sqrt (2.0) * std::pow (k, 0.25);
            const C q = 1.0 / (1.0 + k * p4);
            // At the cutoff p is (1 - j) / 2 and n becomes zero, leaving h = g. Far below it n is
            // 1 + k, which cancels q, so h returns to 1.
            const C n =
                1.0 + (s - 2.0) * p + (k - 3.0 * s + 2.0) * p2 + (4.0 * s - 2.0 * k) * p3 + (2.0 * k - 2.0 * s) * p4;
            h = g + (1.0 - g) * q * n;
        }
        else
        {
            // At the cutoff p4 is -1/4, so v = 4 would make the denominator of q zero; the cap of
            // 3.85 keeps the peak finite.
            const double v = std::min (3.85, 4.0 * std::min (r, 0.98) / 0.98 + 1.5 * std::max (0.0, r - 0.98) / 0.02);
            const C q = 1.0 / (1.0 + v * p4);
            if (filterType == 1)
                h = 4.0 * q * p2 * (1.0 - p) * (1.0 - p);
            else if (filterType == 2)
                h = q * (1.0 - p) * (1.0 - p) * (1.0 - p) * (1.0 - p);
            else
                h = (1.0 + v / 2.0) * q * p4;
        }
    }
    return (float) (20.0 * std::log10 (std::max (std::abs (h), 1e-6)));
}

std::vector<juce::Point<float>> filterCurvePoints (const FilterCurveInput& in)
{
    const auto& s = in.strip;
    const int n = juce::roundToInt (s.getWidth());
    const int type = std::clamp (in.filterType, 0, 3);
    const float top = s.getY() + 1.0f, bottom = s.getBottom() + 4.0f;

    std::vector<juce::Point<float>> points;
    points.reserve ((size_t) n + 2);
    auto addFilterCurvePoint = [&] (double sampleIndex)
    {
        const double t = n > 0 ? sampleIndex / n : 0.0;
        const double hz = lowestHz * std::pow (decadeSpan, t);
        const float db = filterResponseDb (type, in.slope24, in.resonance, hz / in.cutoffHz);
        const float y = std::clamp (in.zeroDbY - db * in.pixelsPerDb, top, bottom);
        points.push_back ({ s.getX() + (float) t * s.getWidth(), y });
    };

    // Inverts the pixel-to-frequency mapping: with n = 300 and a 1000 Hz cutoff k is about 169.9,
    // so its point goes between pixels 169 and 170. A k exactly on a pixel adds no duplicate.
    const double k = n * std::log (in.cutoffHz / lowestHz) / std::log (decadeSpan);
    for (int i = 0; i <= n; ++i)
    {
        addFilterCurvePoint (i);
        if (k > i && k < i + 1)
            addFilterCurvePoint (k);
    }
    return points;
}
} // namespace vt
