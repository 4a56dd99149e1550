/*
 * Filters one or two channels in place at twice the engine rate, through a two-pole or four-pole
 * nonlinear filter whose cutoff and resonance may change on each sample. process picks one
 * compiled variant of run per call. For each input sample, run interpolates two half-step samples
 * with the half-band kernel, sends them through step in time order, and uses the same kernel to
 * return to one output sample. Filter states, sample rings, random generator and slow drift stay
 * in the object between calls, so successive chunks join up. prepare sets the rate and, through
 * randomise, clears that history and draws the channels' small differences.
 */
#include "engine/VoiceFilter.h"

#include <juce_core/juce_core.h>
#include <algorithm>
#include <cmath>
#include <limits>

namespace vt
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// The half-band kernel's window uses a fixed 39-term series so the table never depends on a stop rule.
double kaiserI0Fixed (double z) noexcept
{
    constexpr int terms = 39;
    double sum = 1.0, root = 1.0;
    for (int k = 1; k <= terms; ++k)
    {
        // root holds (z/2)^k / k!, built up from the previous term so that no factorial or power
        // is computed on its own; the series adds its square.
        root *= (z / 2.0) / k;
        sum += root * root;
    }
    return sum;
}

// Computes the 32 taps at odd distances from the centre of a windowed-sinc half-band low-pass. The
// other taps of such a filter are zero except the centre one of 0.5, which run applies by hand.
std::array<float, 32> buildHalfBandKernel() noexcept
{
    constexpr double beta = 8.0;
    constexpr double halfSpan = 31.0;

    std::array<double, 32> h {};
    double sum = 0.0;
    const double norm = kaiserI0Fixed (beta);
    for (int i = 0; i < 32; ++i)
    {
        // x takes the odd values -31, -29 ... 31, so it is never zero and the sinc below needs no
        // special case. At both ends r is exactly 1 in size, which leaves zero under the square
        // root.
        const double x = 2.0 * i - halfSpan;
        const double r = x / halfSpan;
        h[(size_t) i] = std::sin (pi * x / 2.0) / (pi * x) * kaiserI0Fixed (beta * std::sqrt (1.0 - r * r)) / norm;
        sum += h[(size_t) i];
    }

    // Scaling the taps to a sum of 0.5 gives, with the centre tap of 0.5, a gain of exactly one at
    // DC apart from rounding.
    std::array<float, 32> kernel {};
    for (size_t i = 0; i < 32; ++i)
        kernel[i] = (float) (h[i] * (0.5 / sum));
    return kernel;
}

// dot32 with values[0] replaced by the sample about to be stored there. Reading the ring before that
// store avoids a wide load waiting on a narrow store that has not reached the cache yet.
inline float dot32Newest (const float* coefficients, const float* values, float newest) noexcept
{
#if VT_FILTER_SSE
    alignas (16) float lanes[4];
    // The move puts newest in the lowest lane and keeps values[1] to values[3] from the ring. The
    // loads are unaligned because the window may start at any ring index.
    __m128 a = _mm_mul_ps (_mm_loadu_ps (coefficients), _mm_move_ss (_mm_loadu_ps (values), _mm_set_ss (newest)));
    __m128 b = _mm_mul_ps (_mm_loadu_ps (coefficients + 4), _mm_loadu_ps (values + 4));
    for (int i = 8; i < 32; i += 8)
    {
        a = _mm_add_ps (a, _mm_mul_ps (_mm_loadu_ps (coefficients + i), _mm_loadu_ps (values + i)));
        b = _mm_add_ps (b, _mm_mul_ps (_mm_loadu_ps (coefficients + i + 4), _mm_loadu_ps (values + i + 4)));
    }
    _mm_store_ps (lanes, _mm_add_ps (a, b));
    return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
#else
    float window[32];
    window[0] = newest;
    std::copy (values + 1, values + 32, window + 1);
    return dot32 (coefficients, window);
#endif
}

inline float clamp01 (float x) noexcept
{
    // Written so that a NaN fails the first comparison and becomes 0; the result is therefore in
    // 0..1 for whatever input.
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

// T(y) x y is a cheap tanh: a rational fit below 3, 1/|y| above so the ratio never grows.
inline float shapeRatio (float y) noexcept
{
    // The two pieces meet at 3: (9 + 27) / (81 + 27) = 1/3, the same as 1/3 from the other branch.
    // At 0 the ratio is 1, so small signals pass unchanged and the division by a is not reached
    // near zero.
    const float a = std::abs (y);
    const float y2 = y * y;
    return a >= 3.0f ? 1.0f / a : (y2 + 27.0f) / (9.0f * y2 + 27.0f);
}

// Levels are multiplied by this before shaping and divided by it afterwards, which sets how hard
// the signal meets the curve without changing the gain of quiet signals.
constexpr float inputScale = 0.7f;
constexpr float noiseLevel = 1e-5f;
constexpr int driftInterval = 32;
// In octaves: 0.0015 is 1.8 cents either way.
constexpr float driftDepth = 0.0015f;
constexpr float driftSmoothing = 0.00064f;
} // namespace

// The table is built on the first call and then shared by all filters. C++ runs the initialiser
// once even when several threads arrive together.
const std::array<float, 32>& halfBandKernel()
{
    static const std::array<float, 32> kernel = buildHalfBandKernel();
    return kernel;
}

VoiceFilter::VoiceFilter() noexcept
{
    driftRate = (float) (1.0 / (sampleRate * 0.125));
    randomise (0);
}

void VoiceFilter::prepare (double engineRate) noexcept
{
    // The stored rate is the doubled one that the filter steps run at, so formulas using
    // sampleRate need no further factor. A rate of zero or below falls back to 44100.
    sampleRate = 2.0 * (engineRate > 0.0 ? engineRate : 44100.0);
    // Called for its side effect: the kernel is built here and not during the first rendered
    // chunk.
    halfBandKernel();
    // A new drift target every 0.25 s of engine time.
    driftRate = (float) (1.0 / (sampleRate * 0.125));
    randomise (0);
}

float VoiceFilter::random() noexcept
{
    // The multiplication wraps modulo 2^32 by design. The upper 24 bits are used, which a float
    // holds exactly, giving values from -1 up to but not including 1.
    rng = rng * 1664525u + 1013904223u;
    return (float) (rng >> 8) * (1.0f / 8388608.0f) - 1.0f;
}

float VoiceFilter::noise() noexcept
{
    return random() * noiseLevel;
}

// Restarts the filter from silence with a sequence fixed by seedIndex: the same index gives the
// same scatter, drift and noise again. The channels draw from one generator in turn, so adding or
// reordering draws changes every later value.
void VoiceFilter::randomise (int32_t seedIndex) noexcept
{
    rng = 12345u - (uint32_t) seedIndex * 1640531535u;
    for (auto& ch : channels)
    {
        ch = Channel {};
        // The exponent is in octaves, so 0.0025 is at most 3 cents of detuning between a channel's
        // cutoff and the requested one.
        ch.cutoffScatter = std::exp2 (random() * 0.0025f);
        ch.resonanceScale = 1.0f + random() * 0.012f;
        ch.cutoffFactor = ch.cutoffScatter;
        ch.driftTarget = random() * driftDepth;
        // An offset of 0.07 to 0.17 inside the shaper bends positive and negative halves
        // differently, which adds even harmonics. It enters the ratio and not the signal, so a
        // zero input still gives no DC.
        ch.bias = 0.12f + random() * 0.05f;
    }
    sampleCounter = 0;
}

// Derives the notch settings of both slopes from one resonance value. They are shared by the two
// channels and stay valid until the resonance differs from cachedResonance.
void VoiceFilter::updateNotch (float res) noexcept
{
    cachedResonance = res;
    // The share of input left at the notch's centre: -10 dB (0.316) without resonance, down to -40
    // dB (0.01) at full resonance.
    notchMix = std::pow (10.0f, (-10.0f - 30.0f * res) / 20.0f);
    notchDamping = std::pow (0.07f, res);
    notchFeedback = 3.0f * res;
    const float m = notchFeedback;
    // These weights give the ladder's output a zero exactly at the cutoff. With 1 for the input
    // they add up to 1 + m, which cancels the DC loss caused by feedback m. Without resonance m =
    // 0 and t = 2, so the weights are -2, 2, 0 and 0.
    const float t = 2.0f + std::sqrt (2.0f) * std::sqrt (std::sqrt (m));
    notchWeights.c1 = t - 4.0f;
    notchWeights.c2 = 8.0f - 3.0f * t + m;
    notchWeights.c3 = 4.0f * t - 8.0f - 2.0f * m;
    notchWeights.c4 = 4.0f - 2.0f * t + 2.0f * m;
}

void VoiceFilter::updateDrift() noexcept
{
    for (auto& ch : channels)
    {
        // Phase advances by the samples since the last call and keeps its remainder on wrapping,
        // so the average target spacing does not depend on the update interval.
        ch.driftPhase += (float) driftInterval * driftRate;
        if (ch.driftPhase >= 1.0f)
        {
            ch.driftPhase -= 1.0f;
            ch.driftTarget = random() * driftDepth;
        }
        // One step closes 0.064 % of the gap, a time constant of about 1560 updates or 50000
        // samples. At 44.1 kHz that is over a second, so a new target arrives long before the old
        // one is reached and the cutoff wanders smoothly.
        ch.drift += (ch.driftTarget - ch.drift) * driftSmoothing;
        ch.cutoffFactor = std::exp2 (ch.drift) * ch.cutoffScatter;
    }
}

float VoiceFilter::saturate (const Channel& channel, float input, float noiseSample) noexcept
{
    const float x7 = inputScale * input;
    return noiseSample + x7 * shapeRatio (x7 + channel.bias) / inputScale;
}

template <int type>
forcedinline float VoiceFilter::svfStep (Channel& ch, float x, float gc, float d, float noiseSample) noexcept
{
    // Both branches solve a trapezoidal state-variable filter without a delay in its loop: hp is
    // computed first from the input and the two stored states, then bp and lp follow from it. Each
    // state must be updated after the output that reads its old value.
    float s1 = ch.svf1, s2 = ch.svf2;
    if constexpr (type == 3)
    {
        const float u = saturate (ch, x, noiseSample);
        const float r = notchDamping;
        const float hp = (u - (2.0f * r + gc) * s1 - s2) / (1.0f + 2.0f * r * gc + gc * gc);
        const float bp = gc * hp + s1;
        s1 = gc * hp + bp;
        const float lp = gc * bp + s2;
        s2 = gc * bp + lp;
        ch.svf1 = s1;
        ch.svf2 = s2;
        ch.svfHp = hp;
        // hp + 2 r bp + lp equals the input u, and lp and hp cancel at the cutoff. Adding back a
        // notchMix share of the band-pass term therefore sets the depth of the notch.
        return lp + hp + 2.0f * notchMix * r * bp;
    }
    else
    {
        const float x7 = inputScale * x;
        const float u = noiseSample + x7 * shapeRatio (x7 + ch.bias);
        // Damping reaches zero near d = 0.98 and is -0.02 at d = 1, where the filter oscillates.
        // The term added below balances that at s1 * s1 = 0.125, a state of about 0.35.
        const float damping = 1.0f - 1.02f * d;
        // Damping that grows with the band-pass state keeps self-oscillation bounded.
        const float p = damping + 0.16f * s1 * s1;
        // The integrator gains are shaped by values from the previous step. They are thus known
        // constants here, and hp can be solved directly without iteration.
        const float g1 = gc * shapeRatio (ch.svfHp);
        const float g2 = gc * shapeRatio (s1);
        const float hp = (u - (2.0f * p + g2) * s1 - s2) / (1.0f + 2.0f * p * g1 + g1 * g2);
        const float bp = g1 * hp + s1;
        s1 = g1 * hp + bp;
        const float lp = g2 * bp + s2;
        s2 = g2 * bp + lp;
        ch.svf1 = s1;
        ch.svf2 = s2;
        ch.svfHp = hp;
        if constexpr (type == 0)
            return lp / inputScale;
        else if constexpr (type == 1)
            return std::max (2.0f * damping, 1.0f) * bp / inputScale;
        else
            return hp / inputScale;
    }
}

template <int type>
forcedinline float VoiceFilter::ladderStep (Channel& ch, float x, float gc, float d, float noiseSample) noexcept
{
    // The ladder is four one-pole stages with feedback from the last to the input. sum is what the
    // stored states alone contribute to y4, so u can be solved for the present step and the loop
    // has no added delay.
    float* s = ch.ladder;
    if constexpr (type == 3)
    {
        const float u0 = saturate (ch, x, noiseSample);
        const float k = notchFeedback;
        const float o = 1.0f / (gc + 1.0f);
        const float g = gc * o;
        const float sum = ((s[0] * o * g + s[1] * o) * g + s[2] * o) * g + s[3] * o;
        const float g4 = g * g * g * g;
        const float u = (u0 - k * sum) / (k * g4 + 1.0f);
        const float y1 = g * u + s[0] * o;
        const float y2 = g * y1 + s[1] * o;
        const float y3 = g * y2 + s[2] * o;
        const float y4 = g * y3 + s[3] * o;
        s[0] = 2.0f * y1 - s[0];
        s[1] = 2.0f * y2 - s[1];
        s[2] = 2.0f * y3 - s[2];
        s[3] = 2.0f * y4 - s[3];
        const auto& c = notchWeights;
        return (u + c.c1 * y1 + c.c2 * y2 + c.c3 * y3 + c.c4 * y4) * (1.0f - notchMix) + notchMix * u0;
    }
    else
    {
        // Feedback reaches 4, the four-stage oscillation threshold, at 0.98 and 5.5 at full resonance.
        constexpr float knee = 0.98f;
        const float k = std::max (d - knee, 0.0f) * 1.5f / 0.02f + std::min (d, knee) * 4.0f / knee;
        // Feedback k cuts the low-pass gain at DC to 1 / (1 + k). Half of it is made up here: at k
        // = 4 the gain is 3 / 5 and not 1 / 5.
        const float inputGain = type == 0 ? 1.0f + k * 0.5f : 1.0f;
        const float u0 = noiseSample + inputGain * x;
        // The shaping ratio needs the loop's input before y4 is known, so the last stage's stored
        // state stands in for it.
        const float tIn = shapeRatio (u0 - k * s[3] + ch.bias * 0.5f);

        float gs[4], o[4];
        for (int i = 0; i < 4; ++i)
        {
            gs[i] = gc * shapeRatio (s[i]);
            o[i] = 1.0f / (1.0f + gs[i]);
        }
        // Each stage takes its input through the previous stage's shaped gain and loses its own,
        // so one gs value serves as output load of one stage and input gain of the next.
        const float G1 = gc * tIn * o[0];
        const float G2 = gs[0] * o[1];
        const float G3 = gs[1] * o[2];
        const float G4 = gs[2] * o[3];
        const float sum = (((s[0] * o[0]) * G2 + s[1] * o[1]) * G3 + s[2] * o[2]) * G4 + s[3] * o[3];
        const float u = (u0 - k * sum) / (1.0f + k * G1 * G2 * G3 * G4);
        const float y1 = G1 * u + s[0] * o[0];
        const float y2 = G2 * y1 + s[1] * o[1];
        const float y3 = G3 * y2 + s[2] * o[2];
        const float y4 = G4 * y3 + s[3] * o[3];
        s[0] = 2.0f * y1 - s[0];
        s[1] = 2.0f * y2 - s[1];
        s[2] = 2.0f * y3 - s[2];
        s[3] = 2.0f * y4 - s[3];
        if constexpr (type == 0)
            return y4;
        else if constexpr (type == 1)
            return 4.0f * (y2 - 2.0f * y3 + y4);
        else
            return u - 4.0f * y1 + 6.0f * y2 - 4.0f * y3 + y4;
    }
}

template <bool slope24, int type>
forcedinline float VoiceFilter::step (Channel& ch, float x, float gc, float d, float noiseSample) noexcept
{
    if constexpr (slope24)
        return ladderStep<type> (ch, x, gc, d, noiseSample);
    else
        return svfStep<type> (ch, x, gc, d, noiseSample);
}

template <bool slope24, int type>
void VoiceFilter::run (float* left, float* right, const float* cutoffHz, int numSamples,
                       const float* resonance) noexcept
{
    // Limits in Hz keep tan() in its rising range: 0.45 of the doubled rate gives a g of about
    // 6.3, and maxGain caps it after the channel's factor.
    constexpr float minCutoff = 16.0f;
    // Cents by which high resonance raises low cutoffs: slope x f / rate + offset, never positive.
    constexpr double correctionSlope = slope24 ? 989.0 : 395.0;
    // The correction fades to nothing as the cutoff rises: at a doubled rate of 88200 Hz the 24 dB
    // slope reaches zero near 7670 Hz, while 100 Hz is raised by about 85 cents.
    constexpr double correctionOffset = slope24 ? -86.0 : -61.7;
    constexpr float maxGain = 7.0f;

    const float* kernel = halfBandKernel().data();
    const double maxCutoff = 0.45 * sampleRate;
    float* const signals[2] { left, right };

    // tan() dominates a steady chunk, so an unchanged cutoff and resonance reuse the last coefficient.
    float lastCutoff = std::numeric_limits<float>::quiet_NaN();
    // NaN compares unequal to every cutoff, so the first sample of each call computes g.
    float lastRes = -1.0f;
    float g = 0.0f;

    if (left == nullptr && right == nullptr)
    {
        // Nothing to filter, but the drift still runs with the samples.
        for (int i = 0; i < numSamples; ++i)
        {
            sampleCounter = (sampleCounter + 1) & 0x3fffffff;
            if (sampleCounter % driftInterval == 0)
                updateDrift();
        }
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const float res = clamp01 (resonance[i]);
        // The settings must be current before step reads them; comparing first spares the powers
        // and roots on steady resonance.
        if constexpr (type == 3)
            if (res != cachedResonance)
                updateNotch (res);

        // Rises from 0 at resonance 0.9 to 1 at full resonance. The notch gets no pitch
        // correction.
        const double e = type == 3 ? 0.0 : (double) clamp01 ((res - 0.9f) / 0.1f);

        sampleCounter = (sampleCounter + 1) & 0x3fffffff; // wraps at 2^30, a multiple of 32
        if (sampleCounter % driftInterval == 0)
            updateDrift();

        const float cutoff = cutoffHz[i];
        if (cutoff != lastCutoff || res != lastRes)
        {
            lastCutoff = cutoff;
            lastRes = res;
            // The comparison is also false for a NaN cutoff, which then becomes the minimum.
            double f = cutoff >= minCutoff ? std::min ((double) cutoff, maxCutoff) : (double) minCutoff;
            if (e > 0.0)
            {
                const double cents = std::min (0.0, f * correctionSlope / sampleRate + correctionOffset);
                f = std::min (f * std::exp2 (-e * cents / 1200.0), maxCutoff);
            }
            g = (float) std::tan (pi * f / sampleRate);
        }

        const auto ef = (float) e;
        Half half[2];
        for (int c = 0; c < 2; ++c)
        {
            if (signals[c] == nullptr)
                continue;
            Channel& ch = channels[c];
            Half& h = half[c];
            // Every filter step draws one noise sample; they are drawn channel by channel so the two
            // channels' steps below can run side by side.
            h.noiseA = noise();
            h.noiseB = noise();
            // The channel's factor is applied outside the cached g, so drift and scatter keep
            // acting while the cutoff is steady.
            h.gc = std::min (maxGain, g * ch.cutoffFactor);
            // The resonance scatter fades out while the pitch correction takes over.
            h.d = clamp01 (((ch.resonanceScale - 1.0f) * (1.0f - ef) + 1.0f) * res);

            // The index runs backwards so that the newest sample comes first. Each sample is
            // stored twice, ringSize apart, which lets a 32-sample window be read in one piece
            // from any index; the mask needs ringSize to be a power of two.
            ch.inputIndex = (ch.inputIndex + ringSize - 1) & (ringSize - 1);
            const int in = ch.inputIndex;
            const float x = signals[c][i];
            h.a = 2.0f * dot32Newest (kernel, ch.inputRing + in, x); // the half-way sample, 15.5 back
            ch.inputRing[in] = ch.inputRing[in + ringSize] = x;
            // The input 15 samples back falls half a sample after h.a, so a must be filtered
            // before b.
            h.b = ch.inputRing[in + 15];
        }

        if (left != nullptr && right != nullptr)
        {
            // The channels alternate because their steps share no state, but within a channel b
            // needs the states that a leaves behind.
            half[0].a = step<slope24, type> (channels[0], half[0].a, half[0].gc, half[0].d, half[0].noiseA);
            half[1].a = step<slope24, type> (channels[1], half[1].a, half[1].gc, half[1].d, half[1].noiseA);
            half[0].b = step<slope24, type> (channels[0], half[0].b, half[0].gc, half[0].d, half[0].noiseB);
            half[1].b = step<slope24, type> (channels[1], half[1].b, half[1].gc, half[1].d, half[1].noiseB);
        }
        else
        {
            const int c = left != nullptr ? 0 : 1;
            half[c].a = step<slope24, type> (channels[c], half[c].a, half[c].gc, half[c].d, half[c].noiseA);
            half[c].b = step<slope24, type> (channels[c], half[c].b, half[c].gc, half[c].d, half[c].noiseB);
        }

        for (int c = 0; c < 2; ++c)
        {
            if (signals[c] == nullptr)
                continue;
            Channel& ch = channels[c];
            ch.outputIndex = (ch.outputIndex + ringSize - 1) & (ringSize - 1);
            const int out = ch.outputIndex;
            // The taps centre 15.5 samples behind the newest b, which is exactly where the a of 15
            // samples back lies. Going up and coming down together delay the signal by 30.5 engine
            // samples, besides the filter's own phase.
            const float odd = dot32Newest (kernel, ch.oddRing + out, half[c].b);
            ch.oddRing[out] = ch.oddRing[out + ringSize] = half[c].b;
            ch.evenRing[out] = ch.evenRing[out + ringSize] = half[c].a;
            signals[c][i] = odd + 0.5f * ch.evenRing[out + 15];
        }
    }
}

void VoiceFilter::process (float* left, float* right, const float* cutoffHz, int numSamples, int type, bool slope24,
                           const float* resonance) noexcept
{
    if (numSamples <= 0)
        return;

    using Run = void (VoiceFilter::*) (float*, float*, const float*, int, const float*) noexcept;
    // Indexed by slope, then type. Choosing once per call keeps these decisions out of the sample
    // loop, and a type outside 0..3 uses the nearest entry.
    static constexpr Run runs[2][4] {
        { &VoiceFilter::run<false, 0>, &VoiceFilter::run<false, 1>, &VoiceFilter::run<false, 2>, &VoiceFilter::run<false, 3> },
        { &VoiceFilter::run<true, 0>, &VoiceFilter::run<true, 1>, &VoiceFilter::run<true, 2>, &VoiceFilter::run<true, 3> },
    };
    (this->*runs[slope24 ? 1 : 0][std::clamp (type, 0, 3)]) (left, right, cutoffHz, numSamples, resonance);
}
} // namespace vt
