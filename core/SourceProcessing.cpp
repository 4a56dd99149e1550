/*
 * Builds the playable copy of a loaded recording: one gain is measured over all its entries,
 * applied to fresh buffers, and those are reversed last. Seconds are turned into sample positions
 * first, clamped so that a <= b, and peakOf measures the same span the gain is then applied to.
 * The loaded set is only read, so it stays usable as the source of the next copy.
 */
#include "core/SourceProcessing.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
// Seconds stored in projects and presets may be anything, NaN and infinities included.
int roundedSampleIndex (double samples, int lo, int hi) noexcept
{
    // The test is negated because NaN fails every comparison: it returns lo here, where a plain
    // "samples < lo" would let it through to lround.
    if (! (samples >= (double) lo))
        return lo;
    if (! (samples <= (double) hi))
        return hi;
    return std::clamp ((int) std::lround (samples), lo, hi);
}

// Peak over every entry and channel, over [from, to) clipped to each buffer's own length.
float peakOf (const SourceSet& set, bool whole, int from, int to)
{
    float peak = 0.0f;
    for (const auto& entry : set.entries)
    {
        if (entry.buffer == nullptr)
            continue;
        const auto& buffer = *entry.buffer;
        const int n = buffer.getNumSamples();
        // A span that starts beyond a short buffer gives start == end, so that entry adds nothing
        // to the peak.
        const int start = whole ? 0 : std::min (n, from);
        const int end = whole ? n : std::min (n, to);
        if (end <= start)
            continue;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            peak = std::max (peak, buffer.getMagnitude (ch, start, end - start));
    }
    return peak;
}
} // namespace

std::shared_ptr<SourceSet> makeProcessedSource (std::shared_ptr<SourceSet> loaded, bool reversed,
                                                const NormaliseSettings& settings)
{
    const bool selection = settings.selectionInForce();
    if (loaded == nullptr || (! reversed && ! settings.whole && ! selection))
        return loaded;

    const double rate = loaded->sampleRate;
    const int length = std::max (loaded->length, 0);
    int a = 0, b = 0;
    // 240 samples at 48000 Hz, and at least 1 because it is a divisor below.
    const int ramp = std::max (1, (int) std::lround (normaliseRampSeconds * rate));
    if (selection)
    {
        a = roundedSampleIndex (settings.from * rate, 0, length);
        // With a as the lower bound, a span wholly past the end becomes empty; its peak is 0 and
        // the gain stays 1.
        b = roundedSampleIndex (settings.to * rate, a, length);
    }

    float gain = 1.0f;
    if (settings.whole || selection)
    {
        constexpr float silentPeak = 1e-9f;
        const float peak = peakOf (*loaded, settings.whole, a, b);
        if (peak > silentPeak)
            gain = 1.0f / peak;
    }

    auto processed = copySourceSet (*loaded);
    // With gain 3 and ramp 4 the slope is 0.5: the four samples before a get 1, 1.5, 2 and 2.5,
    // and those from b on get 2.5, 2, 1.5 and 1.
    const double slope = ((double) gain - 1.0) / (double) ramp;

    for (auto& entry : processed->entries)
    {
        if (entry.buffer == nullptr)
            continue;

        auto copy = std::make_shared<juce::AudioBuffer<float>> (*entry.buffer);
        const int n = copy->getNumSamples();

        // A cleared buffer holds only zeros, which neither gain nor reversal changes.
        if (! copy->hasBeenCleared())
        {
            for (int ch = 0; ch < copy->getNumChannels(); ++ch)
            {
                float* x = copy->getWritePointer (ch);

                if (selection && gain != 1.0f)
                {
                    for (int j = std::max (a - ramp, 0); j < std::min (n, a); ++j)
                        x[j] *= (float) (1.0 + (double) (j + ramp - a) * slope);
                    for (int j = a; j < std::min (n, b); ++j)
                        x[j] *= gain;
                    for (int j = b; j < std::min (n, b + ramp); ++j)
                        x[j] *= (float) (1.0 + (1.0 - (double) (j - b + 1) / (double) ramp) * ((double) gain - 1.0));
                }

                // Must follow the selection gain, whose a and b count from the un-reversed start.
                if (reversed)
                    std::reverse (x, x + n);
            }

            if (settings.whole && gain != 1.0f)
                copy->applyGain (gain);
        }

        entry.buffer = std::move (copy);
    }
    return processed;
}
} // namespace vt
