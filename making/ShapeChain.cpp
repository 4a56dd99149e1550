/*
 * Cuts a span out of the input, runs the switched-on cards over it in the order the settings give,
 * and sets the level at the end. The work buffer starts with some audio from before the span,
 * whose length every process receives as lead, and the final copy leaves it out. With a usable
 * memo, the work is stored as it enters one card, and a later call whose leading cards match
 * resumes from that copy. The input's RMS is stored alongside, since the closing gain needs it.
 */
#include "making/ShapeChain.h"
#include "making/ShapeProcesses.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
// At 48000 Hz this is 12000 samples, but a span that starts at sample 5000 has only 5000 before
// it.
constexpr double leadSeconds = 0.25;
constexpr float quietestPeak = 1e-9f;
constexpr double quietestRms = 1e-12;

// Works in place; a card that is off leaves the work as it was. Only the comb and the bell take
// the pitch and only the chop takes the tempo, so sameCard compares those values just there.
void applyCard (int card, juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& s, int lead,
                double pitchHz, double tempo, const ShapeRunner* runner)
{
    switch (card)
    {
        case shapeCardEq:     if (s.eqOn) shapeEq (work, sampleRate, s, lead); break;
        case shapeCardDrive:  if (s.driveOn) shapeDrive (work, sampleRate, s, lead, runner); break;
        case shapeCardFold:   if (s.foldOn) shapeFold (work, sampleRate, s, lead, runner); break;
        case shapeCardCrush:  if (s.crushOn) shapeCrush (work, sampleRate, s, lead); break;
        case shapeCardExcite: if (s.exciteOn) shapeExcite (work, sampleRate, s, lead, runner); break;
        case shapeCardComb:   if (s.combOn) shapeComb (work, sampleRate, s, lead, pitchHz); break;
        case shapeCardBell:   if (s.bellOn) shapeBell (work, sampleRate, s, lead, pitchHz, runner); break;
        case shapeCardChop:   if (s.chopOn) shapeChop (work, sampleRate, s, lead, tempo); break;
        default: break; // an order entry outside 0..7 names no card
    }
}

// Whether a card does the same to the same work in both chains: off in both, or on with equal settings.
bool sameCard (int card, const ShapeSettings& a, const ShapeSettings& b, double pitchA, double pitchB, double tempoA,
               double tempoB)
{
    // Values are compared exactly, and a card that is off in both chains matches whatever its
    // knobs hold. A setting that a process newly reads has to be compared here too, or the memo
    // would pass on work made with another value.
    switch (card)
    {
        case shapeCardEq:
            return a.eqOn == b.eqOn && (! a.eqOn || (a.tilt == b.tilt && a.vowel == b.vowel));
        case shapeCardDrive:
            return a.driveOn == b.driveOn && (! a.driveOn || (a.drive == b.drive && a.symmetry == b.symmetry));
        case shapeCardFold:
            return a.foldOn == b.foldOn && (! a.foldOn || (a.folds == b.folds && a.bias == b.bias));
        case shapeCardCrush:
            return a.crushOn == b.crushOn && (! a.crushOn || (a.bits == b.bits && a.rate == b.rate));
        case shapeCardExcite:
            return a.exciteOn == b.exciteOn && (! a.exciteOn || (a.excite == b.excite && a.exciteFrom == b.exciteFrom));
        case shapeCardComb:
            return a.combOn == b.combOn
                   && (! a.combOn
                       || (a.combTune == b.combTune && a.combFeedback == b.combFeedback && a.combSweep == b.combSweep
                           && pitchA == pitchB));
        case shapeCardBell:
            return a.bellOn == b.bellOn && (! a.bellOn || (a.ring == b.ring && a.shift == b.shift && pitchA == pitchB));
        case shapeCardChop:
            return a.chopOn == b.chopOn
                   && (! a.chopOn || (a.chopRate == b.chopRate && a.chopDepth == b.chopDepth && tempoA == tempoB));
        default:
            return true;
    }
}

// How many leading cards of the new chain do what the memo's chain did, on the same input; -1 when the input differs.
int cardsInCommon (const ShapeChainMemo& memo, const ShapeChainOptions& options, int start, int end, double sampleRate,
                   const ShapeSettings& settings, double pitchHz, double tempo)
{
    // The memo holds the input weakly: once that buffer is freed, lock() gives null, which cannot
    // equal the non-null input, even if a new buffer lands at the old address.
    if (options.input == nullptr || memo.input.lock() != options.input || memo.start != start || memo.end != end
        || memo.sampleRate != sampleRate)
        return -1;
    int same = 0;
    // Both the order and the settings must agree. If the first difference is at position 3 the
    // result is 3.
    while (same < numShapeCards && settings.order[(size_t) same] == memo.settings.order[(size_t) same]
           && sameCard (settings.order[(size_t) same], settings, memo.settings, pitchHz, memo.pitchHz, tempo, memo.tempo))
        ++same;
    return same;
}
} // namespace

juce::AudioBuffer<float> applyShapeChain (const juce::AudioBuffer<float>& input, int start, int end, double sampleRate,
                                          const ShapeSettings& settings, double pitchHz, double hostTempo,
                                          const ShapeChainOptions& options)
{
    start = std::clamp (start, 0, input.getNumSamples());
    end = std::clamp (end, start, input.getNumSamples());
    const int n = end - start;
    const int channels = input.getNumChannels();

    juce::AudioBuffer<float> result (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        result.copyFrom (ch, 0, input, ch, start, n); // a buffer flagged as cleared copies as silence
    // With no process on, the span comes back at its own level, even when normaliseSelection is
    // set.
    if (! settings.anyProcessOn() || n <= 0 || channels == 0)
        return result;

    const auto* runner = options.runner;
    const auto stopped = [runner] { return runner != nullptr && runner->shouldStop(); };
    auto* memo = options.input.get() == &input ? options.memo : nullptr;
    const int same = memo != nullptr ? cardsInCommon (*memo, options, start, end, sampleRate, settings, pitchHz, hostTempo) : -1;

    // Filters, combs and the oversampler settle on audio from before the span.
    const int lead = std::min ((int) std::lround (sampleRate * leadSeconds), start);
    juce::AudioBuffer<float> work;
    double rmsIn = 0.0;
    int firstCard = 0;
    // The saved work has been through cardsDone cards, and all of them must match. With cardsDone
    // 3 and same 5 the chain resumes at card 3; with same 2 it starts again from the input.
    const bool fromMemo = memo != nullptr && memo->cardsDone >= 0 && memo->cardsDone <= same;
    if (fromMemo)
    {
        // A copy, because the cards change the work in place and the memo must keep its own.
        work.makeCopyOf (memo->work);
        rmsIn = memo->rmsIn;
        firstCard = memo->cardsDone;
    }
    else
    {
        work.setSize (channels, lead + n);
        for (int ch = 0; ch < channels; ++ch)
            work.copyFrom (ch, 0, input, ch, start - lead, lead + n);

        // Measured over the span alone and before normalising, so the closing gain can return to
        // the input's loudness.
        rmsIn = rmsFrom (work, lead);
        if (peakFrom (work, lead) < quietestPeak)
            return result;
        normaliseToPeak (work, lead);
    }

    // The work is kept as it enters the first card that changed since the memo's chain: while that card's knob
    // moves, the chains that follow start there.
    const int keepAt = memo == nullptr ? -1 : std::max (same, 0);
    // For an input the memo does not know, same is -1 and the work is kept before card 0. When
    // every card matches, c never reaches keepAt and the memo stays as it is.
    for (int c = firstCard; c < numShapeCards; ++c)
    {
        if (c == keepAt && ! (fromMemo && c == firstCard))
        {
            *memo = { options.input, start, end, sampleRate, pitchHz, hostTempo, settings, c, work, rmsIn };
        }
        else if (c == keepAt)
        {
            // The same work at the same card: only the settings the memo compares with move on.
            memo->settings = settings;
            memo->pitchHz = pitchHz;
            memo->tempo = hostTempo;
        }
        applyCard (settings.order[(size_t) c], work, sampleRate, settings, lead, pitchHz, hostTempo, runner);
        // Asked after each card, before the next pass could store the work in the memo.
        if (stopped())
            return {};
    }

    float gain = 0.0f;
    if (settings.normaliseSelection)
    {
        // A peak of 0.5 gives a gain of 2, so the span ends with its peak at 1.
        const float peak = peakFrom (work, lead);
        gain = peak > quietestPeak ? 1.0f / peak : 0.0f;
    }
    else
    {
        // An RMS of 0.1 going in and 0.4 coming out gives a gain of 0.25; work that ended silent
        // gets 0 instead of a division by almost nothing.
        const double rmsOut = rmsFrom (work, lead);
        gain = rmsOut > quietestRms ? (float) (rmsIn / rmsOut) : 0.0f;
    }

    for (int ch = 0; ch < channels; ++ch)
        result.copyFrom (ch, 0, work, ch, lead, n);
    result.applyGain (gain);
    return result;
}
} // namespace vt
