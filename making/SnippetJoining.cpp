/*
 * Joins stretches of a recording into one piece of audio. The first part is cut and kept as it is,
 * and it sets the reference level and pitch; later parts are cut, resampled if asked, scaled and
 * then overlapped with what has been joined so far. Each joint's fade length depends on the part
 * before it, so the part records must grow in step with the audio. joinedSampleCount uses the same
 * rounding and fade rule without audio, while joinedLength restates that rule in seconds, so a
 * change to the fade limits has to reach both.
 */
#include "making/SnippetJoining.h"

#include "making/PitchDetection.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace vt
{
namespace
{
constexpr double maximumFadeSeconds = 0.25;
constexpr double partPitchLowestHz = 30.0;
constexpr double partPitchHighestHz = 2000.0;
// A part with fewer samples than this gets pitch 0, which the join takes as a reason to leave its
// speed alone.
constexpr int shortestPitchedPart = 64;
// A part quieter than this is silence and keeps its level.
constexpr double silentLevel = 1.0e-9;

// Whole sample index of a time, truncated and kept within 0..length (also for times far off the source).
int sampleAt (double seconds, double sampleRate, int length) noexcept
{
    const double position = std::trunc (sampleRate * seconds);
    // Written as a negated test so that NaN also lands on 0. The upper limit is compared as a
    // double before the cast, since a huge time would not fit an int.
    if (! (position > 0.0))
        return 0;
    return position >= (double) length ? length : (int) position;
}

long roundedSamples (double samples) noexcept
{
    // Clamping comes before the rounding because long has only 32 bits on some platforms, where a
    // larger value could not be represented.
    constexpr double limit = (double) std::numeric_limits<int>::max();
    if (! std::isfinite (samples))
        return 0;
    return std::lround (std::clamp (samples, -limit, limit));
}

// Takes one mean over the samples of all channels together, so a gain derived from it suits every
// channel and leaves the balance between them alone.
double rootMeanSquare (const juce::AudioBuffer<float>& buffer, int from, int to) noexcept
{
    const int channels = buffer.getNumChannels();
    // Counted in 64 bits because channels times samples can exceed an int. An empty range returns
    // 0 instead of dividing by zero.
    const int64_t counted = (int64_t) channels * (to - from);
    if (counted <= 0)
        return 0.0;

    double sum = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        for (int i = from; i < to; ++i)
            sum += (double) x[i] * (double) x[i];
    }
    return std::sqrt (sum / (double) counted);
}

// Needs 0 <= first <= end <= source length; the join gets this from sampleAt and from raising end
// to at least first.
juce::AudioBuffer<float> cutPart (const juce::AudioBuffer<float>& source, int first, int end)
{
    const int channels = source.getNumChannels();
    juce::AudioBuffer<float> part (channels, end - first);
    if (end > first)
        for (int ch = 0; ch < channels; ++ch)
            part.copyFrom (ch, 0, source, ch, first, end - first); // a silent source gives zeros
    return part;
}

// The cross-fade into a part: at most 0.25 s, the audio so far, or half of the part or of the previous part.
int jointFade (int joinedLength, int partLength, const SnippetPart& previous, double sampleRate) noexcept
{
    const long maximumFade = std::lround (maximumFadeSeconds * sampleRate);
    // The previous part is already merged into the joined audio, so its played length is derived
    // from its record: 1 s of source at ratio 2 lasts 0.5 s and allows a fade of 0.25 s.
    const long previousHalf = roundedSamples ((previous.end - previous.start) / previous.ratio * sampleRate) / 2;
    const long partHalf = partLength / 2;
    // Staying within the joined audio and half the new part keeps crossFade inside both buffers. A
    // previous part whose end lies before its start gives a negative half, which becomes no fade.
    return (int) std::max (0L, std::min ({ (long) joinedLength, partHalf, previousHalf, maximumFade }));
}

// Old audio up to L - fade, the equal-power fade, then the rest of the part.
juce::AudioBuffer<float> crossFade (const juce::AudioBuffer<float>& joined, const juce::AudioBuffer<float>& part, int fade)
{
    const int channels = joined.getNumChannels();
    // The overlap is counted once: 1000 old samples and a 400-sample part with a fade of 100 give
    // 900 + 400 = 1300.
    const int kept = joined.getNumSamples() - fade;
    const int partLength = part.getNumSamples();

    juce::AudioBuffer<float> result (channels, kept + partLength);
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* old = joined.getReadPointer (ch);
        const float* add = part.getReadPointer (ch);
        float* out = result.getWritePointer (ch);

        std::copy (old, old + kept, out);
        for (int k = 0; k < fade; ++k)
        {
            // The half-sample offset makes the fade symmetrical: with two samples the angles are
            // 22.5 and 67.5 degrees. The squares of the two gains add up to 1. A fade of 0 skips
            // the loop, so there is no division by zero.
            const float theta = ((float) k + 0.5f) / (float) fade * juce::MathConstants<float>::halfPi;
            out[kept + k] = std::cos (theta) * old[kept + k] + std::sin (theta) * add[k];
        }
        std::copy (add + fade, add + partLength, out + kept + fade);
    }
    return result;
}
} // namespace

JoinedSnippet joinSnippetParts (const juce::AudioBuffer<float>& source, double sampleRate,
                                const std::vector<Snippet>& snippets, bool samePitch)
{
    JoinedSnippet joined;
    const int channels = source.getNumChannels();
    const int sourceLength = source.getNumSamples();
    if (snippets.empty() || channels == 0)
        return joined;

    // The negated comparison rejects NaN as well as zero and negative rates.
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
    {
        jassertfalse;
        return joined;
    }

    // Zero stands for no reference: later parts then keep their own level or their own speed.
    double referenceLevel = 0.0;
    double referencePitch = 0.0;

    for (size_t i = 0; i < snippets.size(); ++i)
    {
        const auto& snippet = snippets[i];
        const int first = sampleAt (snippet.start, sampleRate, sourceLength);
        // A snippet whose end lies before its start becomes an empty part but still gets its
        // record, so records and snippets stay matched one to one.
        const int end = std::max (first, sampleAt (snippet.end, sampleRate, sourceLength));
        auto part = cutPart (source, first, end);

        if (i == 0)
        {
            const int length = part.getNumSamples();
            // The level of the part after its attack is what later parts are brought to.
            referenceLevel = rootMeanSquare (part, length / 4, length);
            if (samePitch)
                referencePitch = measurePartPitch (part, sampleRate);

            // Level and pitch must be measured before this line, because the move takes the
            // samples out of part.
            joined.audio = std::move (part);
            joined.parts.push_back ({ snippet.start, snippet.end, 0.0, 1.0, snippet.index });
            continue;
        }

        double ratio = 1.0;
        if (samePitch && referencePitch > 0.0)
        {
            const double pitch = measurePartPitch (part, sampleRate);
            if (pitch > 0.0)
            {
                // A first part at 220 Hz and this one at 110 Hz give ratio 2, so this part plays
                // twice as fast, an octave higher and at about half its length.
                ratio = referencePitch / pitch;
                part = resampleByRatio (part, ratio);
            }
        }

        // Measured after the retuning, so the gain fits the samples that are really joined. Unlike
        // the reference, it covers the whole part including its attack.
        const double level = rootMeanSquare (part, 0, part.getNumSamples());
        if (level > silentLevel && referenceLevel > 0.0)
            part.applyGain ((float) (referenceLevel / level));

        // Read before crossFade replaces the audio, because the record's offset is counted from
        // the old length: 48000 samples at 48 kHz with a fade of 12000 start the next part at 0.75
        // s.
        const int joinedLength = joined.audio.getNumSamples();
        const int fade = jointFade (joinedLength, part.getNumSamples(), joined.parts.back(), sampleRate);

        joined.audio = crossFade (joined.audio, part, fade);
        joined.parts.push_back ({ snippet.start, snippet.end, (double) (joinedLength - fade) / sampleRate, ratio, snippet.index });
    }

    return joined;
}

int joinedSampleCount (int sourceLength, double sampleRate, const std::vector<Snippet>& snippets)
{
    if (snippets.empty() || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return 0;

    int joined = 0;
    SnippetPart previous;
    for (size_t i = 0; i < snippets.size(); ++i)
    {
        const int first = sampleAt (snippets[i].start, sampleRate, sourceLength);
        const int length = std::max (first, sampleAt (snippets[i].end, sampleRate, sourceLength)) - first;
        // Two snippets of 1000 samples at 1 kHz are limited by the 0.25 s fade and give 1000 - 250
        // + 1000 = 1750. The first one never reads previous, which is still unset then.
        joined = i == 0 ? length : joined - jointFade (joined, length, previous, sampleRate) + length;
        previous = { snippets[i].start, snippets[i].end, 0.0, 1.0, snippets[i].index };
    }
    return joined;
}

double joinedLength (const std::vector<Snippet>& snippets)
{
    double total = 0.0, previous = 0.0;
    for (size_t i = 0; i < snippets.size(); ++i)
    {
        // A reversed snippet counts as zero length, which also makes its overlaps zero. Two
        // snippets of 0.2 s overlap by 0.1 s and give 0.3 s.
        const double length = std::max (0.0, snippets[i].end - snippets[i].start);
        total += length;
        if (i > 0)
            total -= std::min ({ maximumFadeSeconds, length / 2.0, previous / 2.0 });
        previous = length;
    }
    return total;
}

// An index that occurs twice in the order yields the snippet twice. An empty order gives an empty
// list.
std::vector<Snippet> snippetsInPlayOrder (const std::vector<Snippet>& snippets, const std::vector<int>& order)
{
    std::vector<Snippet> ordered;
    for (const int index : order)
    {
        if (index < 0 || index >= (int) snippets.size())
            continue;

        auto snippet = snippets[(size_t) index];
        if (snippet.end - snippet.start < shortestSnippetSeconds)
            continue;

        // The letter comes from the position in the given list, not from the stored index or the
        // place in the play order. Only the copy is relabelled.
        snippet.index = index;
        ordered.push_back (snippet);
    }
    return ordered;
}

double joinedSnippetSeconds (const std::vector<Snippet>& snippets, const std::vector<int>& order)
{
    return joinedLength (snippetsInPlayOrder (snippets, order));
}

double measurePartPitch (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const int channels = buffer.getNumChannels();
    const int length = buffer.getNumSamples();
    if (channels == 0 || length < shortestPitchedPart)
        return 0.0;

    std::vector<float> mono (buffer.getReadPointer (0), buffer.getReadPointer (0) + length);
    if (channels >= 2)
    {
        const float* right = buffer.getReadPointer (1);
        for (int i = 0; i < length; ++i)
            mono[(size_t) i] = (mono[(size_t) i] + right[i]) * 0.5f;
    }

    const double hz = detectPitch (mono.data(), length, sampleRate, partPitchLowestHz, partPitchHighestHz).frequency;
    // The range test also turns NaN into 0, so callers need only ask whether the pitch is above 0.
    return hz >= partPitchLowestHz && hz <= partPitchHighestHz ? hz : 0.0;
}

juce::AudioBuffer<float> resampleByRatio (const juce::AudioBuffer<float>& buffer, double ratio)
{
    const int channels = buffer.getNumChannels();
    const int length = buffer.getNumSamples();

    if (! (ratio > 0.0) || ! std::isfinite (ratio))
    {
        jassertfalse;
        return buffer;
    }

    if (length < 1)
        return juce::AudioBuffer<float> (channels, 0);

    // Stopping two samples early keeps the reads at d + 1 and d + 2 inside the buffer, apart from
    // very short ones: 1000 samples at ratio 2 give 499. Even ratio 1 therefore comes out two
    // samples shorter.
    const double outputLength = std::max (1.0, std::floor ((double) (length - 2) / ratio));
    const int produced = (int) std::min (outputLength, (double) std::numeric_limits<int>::max());
    const int64_t lastIndex = length - 1;

    juce::AudioBuffer<float> result (channels, produced);
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        float* out = result.getWritePointer (ch);
        // Indices beyond either end repeat the edge sample. The first output sample needs this for
        // its neighbour at -1.
        auto at = [x, lastIndex] (int64_t i) { return (double) x[std::clamp (i, (int64_t) 0, lastIndex)]; };

        for (int j = 0; j < produced; ++j)
        {
            // Multiplied afresh for each sample instead of summed up, so rounding errors do not
            // build up over a long part.
            const double position = (double) j * ratio;
            const auto d = (int64_t) position;
            const double f = position - (double) d;
            const double a = at (d - 1), b = at (d), c = at (d + 1), e = at (d + 2);
            // The cubic gives exactly b at f = 0 and reaches c at f = 1, so neighbouring stretches
            // meet without a step.
            out[j] = (float) (b + 0.5 * f * (c - a + f * (2.0 * a - 5.0 * b + 4.0 * c - e + f * (3.0 * (b - c) + e - a))));
        }
    }
    return result;
}
} // namespace vt
