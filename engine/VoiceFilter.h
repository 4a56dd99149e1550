#pragma once

#include <array>
#include <cstdint>

#ifndef VT_FILTER_SSE
 #if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
  #define VT_FILTER_SSE 1
 #else
  #define VT_FILTER_SSE 0
 #endif
#endif
#if VT_FILTER_SSE
 #include <xmmintrin.h>
#endif

namespace vt
{
// The 32 odd taps of a 63-tap Kaiser half-band low-pass whose centre tap is 0.5; built once, shared by
// every filter for both the 2x upsampling and the downsampling.
const std::array<float, 32>& halfBandKernel();

// 32 coefficients against 32 consecutive ring values, summed in eight lanes (two groups of four) so the
// products stay in vector registers.
inline float dot32 (const float* coefficients, const float* values) noexcept
{
    alignas (16) float lanes[4];
#if VT_FILTER_SSE
    __m128 a = _mm_mul_ps (_mm_loadu_ps (coefficients), _mm_loadu_ps (values));
    __m128 b = _mm_mul_ps (_mm_loadu_ps (coefficients + 4), _mm_loadu_ps (values + 4));
    for (int i = 8; i < 32; i += 8)
    {
        a = _mm_add_ps (a, _mm_mul_ps (_mm_loadu_ps (coefficients + i), _mm_loadu_ps (values + i)));
        b = _mm_add_ps (b, _mm_mul_ps (_mm_loadu_ps (coefficients + i + 4), _mm_loadu_ps (values + i + 4)));
    }
    _mm_store_ps (lanes, _mm_add_ps (a, b));
#else
    float a[4], b[4];
    for (int j = 0; j < 4; ++j)
    {
        a[j] = coefficients[j] * values[j];
        b[j] = coefficients[j + 4] * values[j + 4];
    }
    for (int i = 8; i < 32; i += 8)
        for (int j = 0; j < 4; ++j)
        {
            a[j] += coefficients[i + j] * values[i + j];
            b[j] += coefficients[i + 4 + j] * values[i + 4 + j];
        }
    for (int j = 0; j < 4; ++j)
        lanes[j] = a[j] + b[j];
#endif
    return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
}

// One voice's stereo filter, run at twice the engine's rate: a 12 dB state-variable filter or a 24 dB
// ladder, each low-pass, band-pass, high-pass or notch, with soft saturation, a tiny noise floor and a
// small per-channel "analog" scatter and drift of cutoff, resonance and asymmetry.
// Aligned to a cache line: workers run neighbouring voices' filters at the same time, and the state one
// writes every sample must not share a line with the next one's.
class alignas (64) VoiceFilter
{
public:
    static constexpr int ringSize = 32;

    struct Channel
    {
        alignas (16) float inputRing[2 * ringSize] {};
        alignas (16) float oddRing[2 * ringSize] {};
        alignas (16) float evenRing[2 * ringSize] {};
        float ladder[4] {}; // s1..s4
        float svf1 = 0.0f, svf2 = 0.0f, svfHp = 0.0f;
        float cutoffScatter = 1.0f;
        float resonanceScale = 1.0f;
        float bias = 0.12f;
        float cutoffFactor = 1.0f;
        float drift = 0.0f, driftTarget = 0.0f, driftPhase = 0.0f;
        int32_t inputIndex = 0, outputIndex = 0;
    };

    VoiceFilter() noexcept;

    // Runs at twice engineRate (44100 standing in for a missing rate) and redraws the scatter from seed 0.
    void prepare (double engineRate) noexcept;

    // Clears every ring and state and redraws this filter's scatter; voice starts pass the voice index + 1.
    void randomise (int32_t seedIndex) noexcept;

    // Filters one chunk in place; either channel may be null. cutoffHz and resonance hold one value per
    // sample; type 0 low-pass, 1 band-pass, 2 high-pass, 3 notch; slope24 picks the ladder.
    void process (float* left, float* right, const float* cutoffHz, int numSamples, int type, bool slope24,
                  const float* resonance) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    const Channel& getChannel (int index) const noexcept { return channels[index & 1]; }

private:
    struct NotchWeights
    {
        float c1 = 0.0f, c2 = 0.0f, c3 = 0.0f, c4 = 0.0f;
    };

    // One channel's work for one engine sample: the two filter-rate inputs, then their outputs.
    struct Half
    {
        float a = 0.0f, b = 0.0f, gc = 0.0f, d = 0.0f, noiseA = 0.0f, noiseB = 0.0f;
    };

    double sampleRate = 88200.0;
    float cachedResonance = -1.0f;
    float notchMix = 0.0f;
    float notchDamping = 1.0f;
    float notchFeedback = 0.0f;
    NotchWeights notchWeights;
    float driftRate = 0.0f;
    int32_t sampleCounter = 0;
    uint32_t rng = 0;
    Channel channels[2];

    float random() noexcept;
    float noise() noexcept;
    void updateNotch (float res) noexcept;
    void updateDrift() noexcept;
    float saturate (const Channel& channel, float input, float noiseSample) noexcept;
    template <int type> float svfStep (Channel& channel, float x, float gc, float d, float noiseSample) noexcept;
    template <int type> float ladderStep (Channel& channel, float x, float gc, float d, float noiseSample) noexcept;
    template <bool slope24, int type> float step (Channel& channel, float x, float gc, float d, float noiseSample) noexcept;
    template <bool slope24, int type> void run (float* left, float* right, const float* cutoffHz, int numSamples,
                                                 const float* resonance) noexcept;
};
} // namespace vt
