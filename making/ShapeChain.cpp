#include "making/ShapeChain.h"
#include "making/ShapeProcesses.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
constexpr double leadSeconds = 0.25;
constexpr float quietestPeak = 1e-9f;
constexpr double quietestRms = 1e-12;

void applyCard (int card, juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& s, int lead,
                double pitchHz, double tempo)
{
    switch (card)
    {
        case shapeCardEq:     if (s.eqOn) shapeEq (work, sampleRate, s, lead); break;
        case shapeCardDrive:  if (s.driveOn) shapeDrive (work, sampleRate, s, lead); break;
        case shapeCardFold:   if (s.foldOn) shapeFold (work, sampleRate, s, lead); break;
        case shapeCardCrush:  if (s.crushOn) shapeCrush (work, sampleRate, s, lead); break;
        case shapeCardExcite: if (s.exciteOn) shapeExcite (work, sampleRate, s, lead); break;
        case shapeCardComb:   if (s.combOn) shapeComb (work, sampleRate, s, lead, pitchHz); break;
        case shapeCardBell:   if (s.bellOn) shapeBell (work, sampleRate, s, lead, pitchHz); break;
        case shapeCardChop:   if (s.chopOn) shapeChop (work, sampleRate, s, lead, tempo); break;
        default: break; // an order entry outside 0..7 names no card
    }
}
} // namespace

juce::AudioBuffer<float> applyShapeChain (const juce::AudioBuffer<float>& input, int start, int end, double sampleRate,
                                          const ShapeSettings& settings, double pitchHz, double hostTempo)
{
    start = std::clamp (start, 0, input.getNumSamples());
    end = std::clamp (end, start, input.getNumSamples());
    const int n = end - start;
    const int channels = input.getNumChannels();

    juce::AudioBuffer<float> result (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        result.copyFrom (ch, 0, input, ch, start, n); // a buffer flagged as cleared copies as silence
    if (! settings.anyProcessOn() || n <= 0 || channels == 0)
        return result;

    // Filters, combs and the oversampler settle on audio from before the span.
    const int lead = std::min ((int) std::lround (sampleRate * leadSeconds), start);
    juce::AudioBuffer<float> work (channels, lead + n);
    for (int ch = 0; ch < channels; ++ch)
        work.copyFrom (ch, 0, input, ch, start - lead, lead + n);

    const double rmsIn = rmsFrom (work, lead);
    if (peakFrom (work, lead) < quietestPeak)
        return result;
    normaliseToPeak (work, lead);

    for (const int card : settings.order)
        applyCard (card, work, sampleRate, settings, lead, pitchHz, hostTempo);

    float gain = 0.0f;
    if (settings.normaliseSelection)
    {
        const float peak = peakFrom (work, lead);
        gain = peak > quietestPeak ? 1.0f / peak : 0.0f;
    }
    else
    {
        const double rmsOut = rmsFrom (work, lead);
        gain = rmsOut > quietestRms ? (float) (rmsIn / rmsOut) : 0.0f;
    }

    for (int ch = 0; ch < channels; ++ch)
        result.copyFrom (ch, 0, work, ch, lead, n);
    result.applyGain (gain);
    return result;
}
} // namespace vt
