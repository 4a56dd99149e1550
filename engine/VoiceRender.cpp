// One voice for one chunk: the attack model and its hand-over to the loop, the band loops moving along
// their envelopes with fluctuation and analog drift, the level and kernel choice, the filter with its
// dry/wet crossfade, the envelopes and the pan law.
#include "engine/MusicalTables.h"
#include "engine/VoiceEngine.h"
#include "engine/VoiceRandom.h"
#include "making/LoopSet.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace vt
{
namespace
{
// Double precision is used here because this pi feeds the phase and angle calculations. The
// results are narrowed to float only after the cosine or sine has been taken.
constexpr double pi = 3.14159265358979323846;
constexpr float sqrt2 = 1.41421356237309505f;
constexpr double ln10 = 2.30258509299404568;

// Beyond this many level samples per output sample even the narrowest kernel (1/8 of the level's band)
// cannot hold the band limit and the loop could only alias; such a chunk is silent, which also bounds
// the ring feed to 64 source samples per band and output sample whatever the sound's data says.
constexpr double maxLevelStep = 64.0;
// Band loop samples a ring may take in per output sample. A made sound needs at most about 2 x 48 (the
// band limit drops the bands a faster read would alias); only band edges that defeat it reach this, and
// the highest bands then give way so that one voice stays within a few per cent of a core.
constexpr double maxFeedPerSample = 512.0;
// Loop lengths are shifted right by the level, so the level must stay below the width of a 32-bit
// int; 30 keeps that shift defined however many levels a loop has.
constexpr int maxLevelShift = 30;
constexpr int maxKernelLevel = SincKernels::numLevels - 1;
constexpr double kernelOctaves = 3.0;   // the kernels span 3 octaves of bandwidth
constexpr double bandCutoffHeadroom = 1.2;
// Stands in for a rate of 0 in divisions. A voice that stands still has a choice rate of 0, and
// the bandwidth and band cutoff would otherwise divide by it.
constexpr double minRate = 1.0e-9;
constexpr float minShare = 1.0e-6f;

// Band fluctuation: gains wander by up to +-16 dB times the curve, balance by the curve itself.
constexpr float fluctuationDb = 16.0f;
// For curve values spread evenly over -0.9..0.9 the mean power of the gain is sinh(a) / a with
// a = 1.44 x amount x ln 10, and that of the balance follows from its 0.9 reach.
constexpr float gainSpread = 1.44f;
// This is the reach of the balance curve, matching the 0.9 that curve points are scaled to. It has
// to follow that range if the range changes, or the loudness compensation no longer fits.
constexpr float balanceSpread = 0.9f;
// Below this the mean power formulas come close to 0 / 0, so their limit of 1 is used instead.
constexpr float minNormalised = 1.0e-4f;
constexpr float fluctuationSpeed = 0.5f;

// Analog: up to 15 cents of wandering drift plus 40 cents of fixed offset, and the cutoff likewise.
constexpr float driftPitchCents = 15.0f;
constexpr float fixedPitchCents = 40.0f;
constexpr float driftCutoffOctaves = 0.25f;
constexpr float fixedCutoffOctaves = 0.5f;
// This is the sum of the 15 cents of wandering and the 40 cents of fixed offset. It must grow with
// them, because the level choice relies on it as the largest upward drift.
constexpr double largestDriftCents = 55.0;
constexpr double driftSegmentSpread = 0.5;   // segments of 0.5 to 1.5 s

constexpr float envAmountOctaves = 10.0f;
constexpr float velocityOctaves = 4.0f;

float clamp01 (float x) noexcept { return std::clamp (x, 0.0f, 1.0f); }

// Reduces a position into 0..length in constant time and returns how many lengths it took off; a
// position that is not a finite number starts again at 0.
double wrapPosition (double& x, double length) noexcept
{
    // The common case leaves at once. A NaN fails both comparisons and so reaches the finite check
    // below.
    if (x >= 0.0 && x < length)
        return 0.0;
    if (! std::isfinite (x) || ! (length > 0.0))
    {
        x = 0.0;
        return 0.0;
    }
    // floor makes this work in both directions: 10.5 in a length of 4 gives k = 2 and leaves 2.5,
    // while -0.5 gives k = -1 and leaves 3.5. A negative return therefore means the position was
    // behind the origin.
    const double k = std::floor (x / length);
    x -= k * length;
    // A tiny negative position can also round up to exactly `length`, which is outside the
    // half-open range and would index one past the end.
    if (! (x >= 0.0 && x < length))
        x = 0.0;   // rounding far from the origin
    return k;
}

// Frames (or onset frames) per output sample for a movement speed; 0 for a frame length that is not a
// positive finite number, so the movement then stands still.
double framesPerSampleFor (double speed, double frameSeconds, double sampleRate) noexcept
{
    if (! (frameSeconds > 0.0) || ! std::isfinite (frameSeconds))
        return 0.0;
    // A speed of 1 with frames of 0.01 s at 48000 Hz gives 1/480 frame per sample. Zero, negative
    // and non-finite results all become 0, so the movement never runs backwards from here.
    const double fps = speed / (frameSeconds * sampleRate);
    return std::isfinite (fps) && fps > 0.0 ? fps : 0.0;
}

// A level of a band loop that can be read for a loop of `length` samples, with its two channels.
bool readableLevel (const std::vector<juce::AudioBuffer<float>>& levels, int m, int length, const float*& left,
                    const float*& right) noexcept
{
    // The pointers are written only on success, so a failed call leaves the caller's slot as it
    // was. A mono buffer supplies its one channel to both sides.
    if (m >= (int) levels.size())
        return false;
    const auto& buffer = levels[(size_t) m];
    const int channels = buffer.getNumChannels();
    if (channels < 1 || buffer.getNumSamples() < length)
        return false;
    left = buffer.getReadPointer (0);
    right = buffer.getReadPointer (std::min (1, channels - 1));
    return true;
}

// A per-sample value of the chunk: the parameter sets' ramp when the chunk is modulated, else a lane.
struct Ramp
{
    const float* lane;
    float start, delta;
    bool modulated;

    // w is (i + 1) / n, so the first sample is already one step along and the last one lands
    // exactly on the end value. The lane is read as it stands when the chunk is not modulated.
    float at (int i, float w) const noexcept { return modulated ? start + delta * w : lane[i]; }
};

// The band loops a ring reads in this chunk and their per-sample gains. The bands come in rising order;
// usually they are simply the first `count` bands, and the gain passes below then run on plain arrays.
struct BandSet
{
    int count = 0;
    bool contiguous = true;   // band[r] == r for every r
    int band[maxVoiceBands];
    const float* left[maxVoiceBands];
    const float* right[maxVoiceBands];
    const float* sideLeft[maxVoiceBands];
    const float* sideRight[maxVoiceBands];
    float gainLeft[maxVoiceBands];    // also the one gain of the single-gain readers
    float gainRight[maxVoiceBands];

    void add (int b) noexcept
    {
        // This compares b with the count before it is raised, so one skipped band makes the set
        // non-contiguous for good. Reducing count afterwards keeps the flag valid, as a prefix of
        // a contiguous set is contiguous too.
        contiguous = contiguous && b == count;
        band[count++] = b;
    }

    // The feed points into this set's arrays and copies only the count. The set must therefore
    // outlive the feed, count must be final before the call, and gains computed later are seen by
    // the readers without building a new feed.
    BandFeed feed (int32_t length, bool withSide) const noexcept
    {
        BandFeed f;
        f.length = length;
        f.numBands = count;
        f.left = left;
        f.right = right;
        f.gain = gainLeft;
        f.gainLeft = gainLeft;
        f.gainRight = gainRight;
        if (withSide)
        {
            f.secondLeft = sideLeft;
            f.secondRight = sideRight;
        }
        return f;
    }
};

// The band fluctuation gains of the chunk, ramped from their start by w.
struct BandGainRamp
{
    const float* startL;
    const float* deltaL;
    const float* startR;
    const float* deltaR;
};

// What a loop band's gain is made of at one output sample: the envelope rows around the movement
// position, the attack's shape rows while it plays, the steady level and the fluctuation gains.
struct LoopGainInputs
{
    const float* left0;
    const float* left1;
    const float* right0;    // null without stereo envelopes
    const float* right1;
    float fraction;
    float steady;
    const float* shape0;    // null when the attack does not play
    const float* shape1;
    int shapeBands;
    float shapeFraction;
    float onsetWeight;
    float taper;
    const BandGainRamp* ramp;   // null without band fluctuation
    float w;
};

// Fills gainLeft, and gainRight as well when there are stereo envelopes or a fluctuation ramp;
// otherwise gainRight keeps stale values and a single-gain reader must be used. The template
// argument must match set.contiguous, since with true the slot number itself is taken as the band
// number.
template <bool contiguous>
void computeLoopGains (BandSet& set, const LoopGainInputs& in) noexcept
{
    const int count = set.count;
    const auto at = [&set] (int r) noexcept { return contiguous ? r : set.band[r]; };
    float* eL = set.gainLeft;
    float* eR = set.gainRight;
    const bool stereo = in.right0 != nullptr;

    for (int r = 0; r < count; ++r)
        eL[r] = in.left0[at (r)] + (in.left1[at (r)] - in.left0[at (r)]) * in.fraction;
    if (stereo)
        for (int r = 0; r < count; ++r)
            eR[r] = in.right0[at (r)] + (in.right1[at (r)] - in.right0[at (r)]) * in.fraction;

    // The bands the attack model covers hand over from its shape to the loop; the others play steady.
    int shaped = 0;
    // The bands rise, so those with a shape row form a prefix and the search can stop at the first
    // band beyond it.
    if (in.shape0 != nullptr)
        while (shaped < count && at (shaped) < in.shapeBands)
            ++shaped;
    // The envelope part is weighted with the taper and the shape with onsetWeight, which holds its
    // complement. With envelope 0.8, shape 0.5, both levels 1 and taper 0.25, the gain is 0.8 x
    // 0.25 + 0.5 x 0.75 = 0.575.
    const float handOver = in.taper * in.steady;
    for (int r = 0; r < shaped; ++r)
    {
        const float sh = (in.shape0[at (r)] + (in.shape1[at (r)] - in.shape0[at (r)]) * in.shapeFraction) * in.onsetWeight;
        eL[r] = eL[r] * handOver + sh;
        if (stereo)
            eR[r] = eR[r] * handOver + sh;
    }
    for (int r = shaped; r < count; ++r)
        eL[r] *= in.steady;
    if (stereo)
        for (int r = shaped; r < count; ++r)
            eR[r] *= in.steady;

    if (in.ramp != nullptr)
    {
        const auto& g = *in.ramp;
        for (int r = 0; r < count; ++r)
        {
            // Both inputs are read before either is overwritten. Without stereo envelopes the
            // right gain starts from the left one, so the two sides then differ only by the
            // fluctuation.
            const float left = eL[r];
            const float right = stereo ? eR[r] : left;
            eL[r] = (g.startL[at (r)] + g.deltaL[at (r)] * in.w) * left;
            eR[r] = (g.startR[at (r)] + g.deltaR[at (r)] * in.w) * right;
        }
    }
}

// The interpolated attack gains go to gainLeft alone unless a fluctuation ramp is given; then both
// sides are written, and the reader with separate left and right gains has to be used.
template <bool contiguous>
void computeOnsetGains (BandSet& set, const float* gains0, const float* gains1, float fraction, float weight,
                        const BandGainRamp* ramp, float w) noexcept
{
    const int count = set.count;
    const auto at = [&set] (int r) noexcept { return contiguous ? r : set.band[r]; };
    for (int r = 0; r < count; ++r)
        set.gainLeft[r] = (gains0[at (r)] + (gains1[at (r)] - gains0[at (r)]) * fraction) * weight;
    if (ramp != nullptr)
        for (int r = 0; r < count; ++r)
        {
            const float g = set.gainLeft[r];
            set.gainLeft[r] = (ramp->startL[at (r)] + ramp->deltaL[at (r)] * w) * g;
            set.gainRight[r] = (ramp->startR[at (r)] + ramp->deltaR[at (r)] * w) * g;
        }
}

// Whether the next read of a ring writes new source samples (and so needs this sample's gains).
bool ringNeedsFill (const SincRing& ring, const SincKernels::Level& level) noexcept
{
    // The kernel reaches halfWidth samples past the whole part of the read position. At position
    // 100.3 with a half width of 8, gains are needed while writeIndex is 108 or less. If this
    // returned false before a read that does write, the new samples would carry the gains of an
    // earlier sample.
    return ring.writeIndex <= (int64_t) std::floor (ring.readPosition) + level.halfWidth;
}
} // namespace

// Renders chunkLength samples of one voice into its own scratch. Everything that can be decided
// per chunk (rates, level, kernel, bands, ramps) is settled first, then a per-sample loop reads
// the rings and advances the voice, and whole-chunk passes apply filter and pan. Afterwards
// s.count samples of outL and outR are valid, and s.finished tells that the voice has ended.
void VoiceEngine::renderVoice (int index) noexcept
{
    auto& v = voices[(size_t) index];
    auto& s = scratch[(size_t) index];
    const int n = chunkLength;
    // Set before the first early return, so that a voice without a playable method reports an
    // empty, finished chunk rather than the results of its previous one.
    s.count = 0;
    s.finished = false;

    // Preconditions.
    const Method* method = sound != nullptr ? sound->playableMethod (v.method) : nullptr;
    if (method == nullptr || method->length < 1 || method->bandLoops[0].empty())
    {
        s.finished = true;
        return;
    }
    const Method& mt = *method;
    const auto& onset = sound->onset;
    const double sr = sampleRate;
    // chunkLength must be at least 1: this division and the reads of the last lane entry below
    // depend on it.
    const float invN = 1.0f / (float) n;
    const int numBands = mt.numBands();

    // Modulation.
    const VoiceModInputs inputs { index, v.channel, v.note, v.velocity, v.ampValue, v.filterEnvValue, v.sampleCount,
                                  v.startOrder };
    // Has to come before anything reads the start and end sets. The inputs hold the envelope
    // values left by the previous chunk, so routes driven by them follow one chunk behind.
    const bool modulated = v.modulation.update (inputs, modContext, v.ampEnvelope, v.filterEnvelope, n);
    const VoiceParams& ps = v.modulation.startParams;
    const VoiceParams& pe = v.modulation.endParams;

    // Rates; a rate that is not a finite number stands still and is silent.
    double rateStart, rateEnd;
    if (modulated)
    {
        rateStart = playbackRate (mt, v.note, ps.coarse, ps.fine, ps.bend);
        rateEnd = playbackRate (mt, v.note, pe.coarse, pe.fine, pe.bend);
    }
    else
    {
        rateStart = rateEnd = playbackRate (mt, v.note, params.coarse, params.fine, 0.0);
    }
    bool readable = true;
    // The voice keeps running with a rate of 0: its envelopes still step, so it can still be
    // released and end, while `readable` keeps the rings from being read.
    if (! std::isfinite (rateStart) || ! std::isfinite (rateEnd) || rateStart < 0.0 || rateEnd < 0.0)
    {
        rateStart = rateEnd = 0.0;
        readable = false;
    }
    const double rateDelta = rateEnd - rateStart;
    const double maxRate = std::max (rateStart, rateEnd);

    // Chunk flags.
    const auto frames = (size_t) std::max (0, mt.numFrames);
    const size_t envelopeSize = frames * (size_t) numBands;
    // The size check covers every later lookup of frame x numBands + band. With 100 frames and 24
    // bands the table must hold at least 2400 values; if it does not, the sound plays through the
    // plain path, which reads the loop of band 0 alone.
    const bool bandedMovement = mt.banded && mt.numFrames > 0 && ! mt.envelope.empty() && mt.envelope.size() >= envelopeSize;
    const bool pitchMovement = bandedMovement && ! mt.pitchCents.empty() && mt.pitchCents.size() >= frames
                               && sound->measured.pitched;
    const int onsetBands = onset.numBands();
    const auto onsetFrames = (size_t) std::max (0, onset.numFrames);
    const bool onsetPitch = sound->measured.pitched && ! onset.cents.empty() && onset.cents.size() >= onsetFrames;
    const bool onsetAvailable = onset.available && onset.numFrames > 0 && ! onset.bandLoops.empty() && onset.length >= 1
                                && onset.frameSeconds > 0.0 && std::isfinite (onset.frameSeconds)
                                && onset.shape.size() >= onsetFrames * (size_t) onsetBands
                                && onset.gains.size() >= onsetFrames * (size_t) onsetBands;
    // Decided at the start of the chunk. The attack can end inside the chunk, so the sample loop
    // tests the frame again.
    const bool onsetActive = onsetAvailable && v.onsetFrame < onset.numFrames;

    const float onsetEnd = modulated ? pe.onset : clamp01 (params.onset);
    const float steadyEnd = modulated ? pe.steady : clamp01 (params.steady);
    // The attack's share relative to the louder of the two levels: onset 0.5 against steady 1
    // gives 0.5, and onset 1 against steady 0.25 gives 1. The small floor makes two zero levels
    // give 0 rather than a division by zero.
    const float onsetShare = onsetEnd / std::max ({ steadyEnd, onsetEnd, minShare });
    const bool stereoEnvelopes = bandedMovement && mt.envelopeLeft.size() == mt.envelope.size()
                                 && mt.envelopeRight.size() == mt.envelope.size();
    // After the filter is switched off it keeps running until filterMix has faded to 0, which
    // avoids a step in the sound.
    const bool filterNeeded = params.filterOn || v.filterMix > 0.0f;

    // Analog and fluctuation amounts.
    const float* analogLane = lanes[(size_t) laneAnalog].data();
    const float* fluctuationLane = lanes[(size_t) laneFluctuations].data();
    float analogMax, fluctuationMax, fluctuationEnd;
    // A linear ramp has its maximum at one of its ends, so two values are enough here, while a
    // lane can peak anywhere in the chunk and has to be searched.
    if (modulated)
    {
        analogMax = std::max (ps.analog, pe.analog);
        fluctuationMax = std::max (ps.fluctuations, pe.fluctuations);
        fluctuationEnd = pe.fluctuations;
    }
    else
    {
        analogMax = *std::max_element (analogLane, analogLane + n);
        fluctuationMax = *std::max_element (fluctuationLane, fluctuationLane + n);
        fluctuationEnd = fluctuationLane[n - 1];
    }
    const bool analogOn = analogMax > 0.0f;
    const bool fluctuationOn = fluctuationMax > 0.0f;

    // Headroom for the band limit: pitch movement, attack pitch and analog drift raise the rate.
    double choiceRate = maxRate;
    if (pitchMovement && std::isfinite (mt.wobbleCents))
        choiceRate *= std::exp2 ((double) mt.wobbleCents / 1200.0);
    // Attack pitch that lies below the note is clamped to 0 cents, as it must not reduce the
    // headroom that the loop needs.
    if (onsetActive && onsetPitch && std::isfinite (onset.maxCents))
        choiceRate *= std::exp2 (std::max (0.0, (double) onsetShare * onset.maxCents) / 1200.0);
    // The analog amount acts squared, as it does in the sample loop. At full amount this raises
    // the rate by 55 cents, a factor of about 1.032.
    if (analogOn)
        choiceRate *= std::exp2 ((double) analogMax * analogMax * largestDriftCents / 1200.0);

    // Band fluctuation gains, ramped from the previous chunk's targets.
    bool bandGainsOn = false;
    float gainStartL[maxVoiceBands], gainDeltaL[maxVoiceBands], gainStartR[maxVoiceBands], gainDeltaR[maxVoiceBands];
    if (fluctuationOn && bandedMovement)
    {
        const float amount = clamp01 (fluctuationEnd) * clamp01 (fluctuationEnd);
        // The power of a gain of 16 dB x amount x value is 10 to the (1.6 x amount x value), and
        // 1.6 x 0.9 = 1.44. At full amount a is about 3.32, e1 about 4.15, e2 0.685 and norm about
        // 0.59, which offsets the extra mean power of the wandering gains.
        const float a = gainSpread * amount * (float) ln10;
        const float e1 = a <= minNormalised ? 1.0f : std::sinh (a) / a;
        const float c = balanceSpread * amount;
        // For half of the curve values a channel is untouched, with power 1. For the other half
        // its gain is 1 - x with x spread over 0..c, whose mean square is (1 - (1 - c)^3) / (3c).
        // The result is the average of the two halves.
        const float e2 = c <= minNormalised ? 1.0f : ((1.0f - (1.0f - c) * (1.0f - c) * (1.0f - c)) / (3.0f * c) + 1.0f) / 2.0f;
        const float norm = 1.0f / std::sqrt (e1 * e2);

        // Loop and attack bands share these curves and the same ramp, so the larger of the two
        // band counts is covered; a smaller range would leave gains that are read later unset.
        const int curveBands = std::min (maxVoiceBands, std::max (numBands, onsetBands));
        for (int b = 0; b < curveBands; ++b)
        {
            auto& gainCurve = v.bandGainCurves[b];
            auto& balanceCurve = v.bandBalanceCurves[b];
            stepBandFluctuation (v, gainCurve, n);
            stepBandFluctuation (v, balanceCurve, n);
            const float g = std::pow (10.0f, fluctuationDb * amount * gainCurve.value / 20.0f);
            const float bal = amount * balanceCurve.value;
            // Balance only attenuates: at 0.5 the left gain is halved and the right stays, and at
            // -0.5 it is the other way round.
            const float targetL = norm * g * (bal > 0.0f ? 1.0f - bal : 1.0f);
            const float targetR = norm * g * (bal < 0.0f ? 1.0f + bal : 1.0f);
            // Each chunk ramps from the targets of the one before, which keeps the gains
            // continuous. On the first chunk there is nothing to ramp from, so the gains start on
            // their targets.
            const float startL = v.firstChunk ? targetL : v.previousBandGainL[b];
            const float startR = v.firstChunk ? targetR : v.previousBandGainR[b];
            gainStartL[b] = startL;
            gainDeltaL[b] = targetL - startL;
            gainStartR[b] = startR;
            gainDeltaR[b] = targetR - startR;
            v.previousBandGainL[b] = targetL;
            v.previousBandGainR[b] = targetR;
        }
        v.firstChunk = false;
        bandGainsOn = true;
    }
    // Holds pointers to the local arrays above. They are filled only when bandGainsOn is set, so
    // the ramp must not be handed on without that flag.
    const BandGainRamp bandRamp { gainStartL, gainDeltaL, gainStartR, gainDeltaR };

    // Analog drift along raised-cosine segments.
    float driftPitchStart = 0.0f, driftPitchDelta = 0.0f, driftCutoffStart = 0.0f, driftCutoffDelta = 0.0f;
    if (analogOn)
    {
        auto& d = v.drift;
        // The raised cosine runs from 0 to 1 with zero slope at both ends, so successive drift
        // segments join without a kink.
        const auto raised = [] (double phase) { return (float) (0.5 - 0.5 * std::cos (pi * std::clamp (phase, 0.0, 1.0))); };
        const float q0 = raised (d.phase);
        driftPitchStart = d.pitchFrom + (d.pitchTo - d.pitchFrom) * q0;
        driftCutoffStart = d.cutoffFrom + (d.cutoffTo - d.cutoffFrom) * q0;
        d.phase += n * d.step;
        float pitchEnd, cutoffEnd;
        // The chunk's ramp ends on the finished segment's target, which becomes the start of the
        // next one. Whatever the phase ran past 1 is dropped, so the next chunk begins exactly
        // where this ramp stopped.
        if (d.phase >= 1.0)
        {
            d.pitchFrom = d.pitchTo;
            d.cutoffFrom = d.cutoffTo;
            d.pitchTo = (float) (2.0 * xorshiftUnit (d.rng) - 1.0);
            d.cutoffTo = (float) (2.0 * xorshiftUnit (d.rng) - 1.0);
            // A draw of 0 gives 0.5 s and a draw of 1 gives 1.5 s; at 48000 Hz the shortest
            // segment has a step of 1/24000 per sample. The three draws share one generator, so
            // their order determines the drift that a seed produces.
            d.step = 1.0 / (((2.0 * xorshiftUnit (d.rng) - 1.0) * driftSegmentSpread + 1.0) * sr);
            d.phase = 0.0;
            pitchEnd = d.pitchFrom;
            cutoffEnd = d.cutoffFrom;
        }
        else
        {
            const float q1 = raised (d.phase);
            pitchEnd = d.pitchFrom + (d.pitchTo - d.pitchFrom) * q1;
            cutoffEnd = d.cutoffFrom + (d.cutoffTo - d.cutoffFrom) * q1;
        }
        driftPitchDelta = pitchEnd - driftPitchStart;
        driftCutoffDelta = cutoffEnd - driftCutoffStart;
    }

    // Level and kernel: the level of lowest rate that the voice still reads at one level sample or more
    // per output sample, and the widest kernel band that keeps below the level's Nyquist frequency.
    const int levels = (int) mt.bandLoops[0].size();
    int level = 0;
    // For a choice rate of 5 with enough levels: 2.5 and 1.25 are still at least 1, 0.625 is not,
    // so level 2 is taken and read at 1.25 level samples per output sample.
    while (level + 1 < levels && level < maxLevelShift && std::ldexp (choiceRate, -(level + 1)) >= 1.0)
        ++level;
    const double levelScale = std::ldexp (1.0, -level);
    // Continuing with rate 5 and level 2, the usable band is 4/5 of the level's. If only level 0
    // exists and the rate is 8, it is 1/8, which is 3 octaves and selects the last, narrowest
    // kernel. Rounding up picks the narrower neighbour, and the 1e-9 keeps an exact value from
    // being pushed one kernel further by rounding.
    const double bandwidth = std::min (1.0, std::ldexp (1.0, level) / std::max (choiceRate, minRate));
    const int kernelIndex = bandwidth >= 1.0
                                ? 0
                                : (int) std::clamp (std::ceil (-std::log2 (bandwidth) * maxKernelLevel / kernelOctaves - 1e-9),
                                                    0.0, (double) maxKernelLevel);
    const auto& kernel = kernels->level (kernelIndex);
    // With a source rate of 48000 Hz, a choice rate of 3 and level 1, the limits are 24000 x 1.2 /
    // 3 = 9600 Hz and 24000 / 2 = 12000 Hz, so bands starting at 9600 Hz or above are skipped.
    const double bandCutoffHz = std::min (mt.sampleRate * 0.5 * bandCutoffHeadroom / std::max (choiceRate, minRate),
                                          mt.sampleRate * 0.5 * levelScale);
    const int32_t levelLength = mt.length >> level;
    const int32_t onsetLevelLength = onset.length >> level;
    // Written as a negated comparison so that a NaN also counts as unreadable. A loop too short
    // for its level shifts down to a length of 0 and is caught here as well.
    if (! (choiceRate * levelScale <= maxLevelStep) || levelLength < 1)
        readable = false;

    // Movement sync and speeds.
    double speedStart = modulated ? ps.speed : params.speed;
    double speedEnd = modulated ? pe.speed : params.speed;
    const int frameCount = std::max (1, mt.numFrames);
    const double frameSpan = frameCount;
    const bool syncOn = syncActive && bandedMovement && mt.numFrames > 1;
    double cycleLength = cycleQuarters;
    double syncFramesPerSample = 0.0;
    if (syncOn)
    {
        if (positionLaneActive)
        {
            // While the speed is modulated the sync length may change, but only on a beat or at a start.
            const int row = modulated ? pe.syncLength : params.syncLength;
            // A negative latched value means that no row has been taken yet.
            if (v.latchedSyncLength < 0 || v.syncLockPending || beatCrossed)
                v.latchedSyncLength = row;
            const auto& entry = syncLengthTable[(size_t) std::clamp (v.latchedSyncLength, 0, (int) syncLengthTable.size() - 1)];
            const double bar = params.barQuarters > 0.0 ? params.barQuarters : 4.0;
            cycleLength = entry.inBars ? entry.length * bar : entry.length;
            // A cycle of 2 bars of 4 quarters is 8 quarters. With 64 frames at 120 quarters per
            // minute and 48000 Hz, one sample is 1/24000 quarter and the movement advances 64 /
            // 24000 / 8 = 1/3000 frame.
            syncFramesPerSample = frameSpan * quartersPerSample / cycleLength;
        }
        else
        {
            syncFramesPerSample = frameSpan * phaseIncrement;
        }
        // Turns the synced rate back into a speed factor, so that the attack and the steady clock
        // run at the same pace as the movement. With 1/3000 frame per sample and frames of 0.01 s
        // at 48000 Hz the factor is 0.16. A non-finite result leaves the free speed in place.
        const double syncSpeed = syncFramesPerSample * mt.frameSeconds * sr;
        if (std::isfinite (syncSpeed))
            speedStart = speedEnd = syncSpeed;
    }
    const double speedDelta = speedEnd - speedStart;
    const double framesStart = framesPerSampleFor (speedStart, mt.frameSeconds, sr);
    const double framesDelta = framesPerSampleFor (speedEnd, mt.frameSeconds, sr) - framesStart;
    const double onsetFramesStart = framesPerSampleFor (speedStart, onset.frameSeconds, sr);
    const double onsetFramesDelta = framesPerSampleFor (speedEnd, onset.frameSeconds, sr) - onsetFramesStart;
    const auto syncPhaseAt = [&] (int i) noexcept
    {
        if (positionLaneActive)
        {
            // Position 10 in a cycle of 8 quarters is 1.25 cycles and gives phase 0.25. Taking the
            // floor also keeps positions before zero in range: -2 gives 0.75.
            const double cycles = positionLane[(size_t) i] / cycleLength;
            return cycles - std::floor (cycles);
        }
        return syncPhaseLane[(size_t) i];
    };

    // Bands to read.
    BandSet loopBands, onsetSet;
    bool sideOn = false;
    LoopFeed plainFeed;
    const bool phaseSomewhere = modulated ? std::max (ps.phase, pe.phase) > 0.0f : phaseInUse;
    if (readable && bandedMovement)
    {
        sideOn = phaseSomewhere && mt.phaseBandLoops.size() == mt.bandLoops.size();
        const int readLimit = std::min (maxVoiceBands, numBands);
        for (int b = 0; b < readLimit; ++b)
        {
            // A band without a lower edge counts as starting at 0 Hz.
            const double low = (size_t) b < mt.bandLowHz.size() ? (double) mt.bandLowHz[(size_t) b] : 0.0;
            // The pointers go into the next free slot before add raises the count, so a rejected
            // band's slot is simply reused by the next one. This is why slot numbers and band
            // numbers can differ.
            const int r = loopBands.count;
            if (! (low < bandCutoffHz) || ! readableLevel (mt.bandLoops[(size_t) b], level, levelLength, loopBands.left[r], loopBands.right[r]))
                continue;
            // The second loops are used for all bands or for none, because one feed carries them
            // for the whole set. The first band that lacks a readable one turns them off.
            if (sideOn && ! readableLevel (mt.phaseBandLoops[(size_t) b], level, levelLength, loopBands.sideLeft[r], loopBands.sideRight[r]))
                sideOn = false;
            loopBands.add (b);
        }
    }
    else if (readable)
    {
        readable = readableLevel (mt.bandLoops[0], level, levelLength, plainFeed.left, plainFeed.right);
        plainFeed.length = levelLength;
        const float* sideLeft = nullptr;
        const float* sideRight = nullptr;
        sideOn = phaseSomewhere && mt.phaseBandLoops.size() == mt.bandLoops.size()
                 && readableLevel (mt.phaseBandLoops[0], level, levelLength, sideLeft, sideRight);
        if (sideOn)
        {
            plainFeed.secondLeft = sideLeft;
            plainFeed.secondRight = sideRight;
        }
    }
    if (readable && onsetActive && onsetLevelLength >= 1)
    {
        const int readLimit = std::min (maxVoiceBands, onsetBands);
        for (int b = 0; b < readLimit; ++b)
        {
            const double low = (size_t) b < onset.bandLowHz.size() ? (double) onset.bandLowHz[(size_t) b] : 0.0;
            const int r = onsetSet.count;
            if (! (low < bandCutoffHz) || ! readableLevel (onset.bandLoops[(size_t) b], level, onsetLevelLength, onsetSet.left[r], onsetSet.right[r]))
                continue;
            onsetSet.add (b);
        }
    }
    const double levelStep = std::max (1.0, choiceRate * levelScale);
    // At 2 level samples per output sample up to 256 bands may be read, at 64 only 8. Lowering
    // count drops bands from the top, as they were added in rising order.
    const int feedLimit = std::max (1, (int) (maxFeedPerSample / levelStep));
    loopBands.count = std::min (loopBands.count, feedLimit);
    onsetSet.count = std::min (onsetSet.count, feedLimit);
    // Built after the limit was applied, since the feed copies the count. It sees the per-sample
    // gains through its pointers.
    BandFeed loopFeed = loopBands.feed (levelLength, sideOn);
    BandFeed onsetFeed = onsetSet.feed (onsetLevelLength, false);

    // Rings: refilled from the current position when the level changes.
    if (readable)
    {
        // The voice keeps its position in samples of level 0, so it survives a change of level:
        // position 1000 becomes 250 at level 2. The ring holds samples of the old level and cannot
        // be continued across the change.
        if (! v.loopRingValid || v.loopRingLevel != level)
        {
            v.loopRing.reset (v.loopPosition * levelScale);
            v.loopRingLevel = level;
            v.loopRingValid = true;
        }
        if (onsetActive && (! v.onsetRingValid || v.onsetRingLevel != level))
        {
            v.onsetRing.reset (v.onsetPosition * levelScale);
            v.onsetRingLevel = level;
            v.onsetRingValid = true;
        }
    }
    else
    {
        // Marking both rings invalid makes the next readable chunk refill them from the current
        // position instead of reading leftovers.
        v.loopRingValid = v.onsetRingValid = false;
    }

    // The per-sample values of the chunk.
    const auto lane = [this] (int j) { return lanes[(size_t) j].data(); };
    const Ramp onsetLevel { lane (laneOnset), ps.onset, pe.onset - ps.onset, modulated };
    const Ramp steadyLevel { lane (laneSteady), ps.steady, pe.steady - ps.steady, modulated };
    const Ramp phaseLevel { lane (lanePhase), ps.phase, pe.phase - ps.phase, modulated };
    const Ramp volume { lane (laneMasterGain), ps.volumeGain, pe.volumeGain - ps.volumeGain, modulated };
    const Ramp panLevel { lane (lanePan), ps.pan, pe.pan - ps.pan, modulated };
    const Ramp spreadLevel { lane (laneSpread), ps.spread, pe.spread - ps.spread, modulated };
    const Ramp analogLevel { analogLane, ps.analog, pe.analog - ps.analog, modulated };
    const Ramp fluctuationLevel { fluctuationLane, ps.fluctuations, pe.fluctuations - ps.fluctuations, modulated };
    const float* envAmountLane = lane (laneEnvAmount);
    const float* filterVelocityLane = lane (laneFilterVelocity);
    const float* keyTrackLane = lane (laneKeyTrack);
    const float* resonanceLane = lane (laneResonance);
    // Distance from note 60 in semitones. Note 72 with 50 cents of fine tuning gives 12.5, which
    // full key tracking turns into 12.5 / 12, or about 1.04 octaves of cutoff.
    const float keySemitones = (float) (v.note - 60 + params.coarse + params.fine / 100.0);
    // Per-sample resonance is written only when it moves or differs from the block's value;
    // otherwise the filter reads the shared lane directly.
    const bool resonanceArray = modulated && (ps.resonance != pe.resonance || pe.resonance != params.resonance);
    const float resonanceStart = modulated ? ps.resonance : resonanceLane[0];
    const float methodGain = mt.gain;
    const int envelopeStride = numBands;
    const float* envelope = mt.envelope.data();
    const float* envelopeLeft = stereoEnvelopes ? mt.envelopeLeft.data() : envelope;
    const float* envelopeRight = stereoEnvelopes ? mt.envelopeRight.data() : envelope;
    const double onsetFrameLimit = onset.numFrames;
    const int taperFrames = std::max (1, onset.taperFrames);
    const double loopLength = mt.length;
    const double onsetLength = onset.length;
    const float ampSlew = reciprocal1ms;
    const float killStep = reciprocal10ms;

    // Per sample.
    int i = 0;
    bool finished = false;
    for (; i < n; ++i)
    {
        const float w = (float) (i + 1) * invN;

        // Counts down in samples, also while the start delay runs. A value of 1 releases both
        // envelopes on this very sample.
        if (v.deferredRelease > 0 && --v.deferredRelease == 0)
        {
            v.ampEnvelope.noteOff();
            v.filterEnvelope.noteOff();
        }

        // Delayed samples count as output, so every scratch lane that the later passes read needs
        // a value here, including a real cutoff, because the filter runs over them too. Envelopes
        // and positions stay put until the delay is over. A killed voice that has not sounded has
        // nothing to fade and ends at once.
        if (v.startDelay >= 1)
        {
            if (v.killed)
            {
                finished = true;
                break;
            }
            --v.startDelay;
            s.dryL[i] = s.dryR[i] = s.amp[i] = s.outL[i] = s.outR[i] = s.pan[i] = 0.0f;
            s.cutoffHz[i] = std::exp2 (cutoffLane[(size_t) i]);
            s.resonance[i] = resonanceStart;
            continue;
        }

        float wander = 1.0f;   // W: the fluctuation's pull on the movement
        if (fluctuationOn)
        {
            stepFluctuation (v);
            const float fl = fluctuationLevel.at (i, w);
            // At full amount a curve value of 0.8 gives a factor of 1.4; at half amount the square
            // leaves 1.1.
            if (fl > 0.0f)
                wander = 1.0f + fluctuationSpeed * fl * fl * v.fluctuation.value;
        }

        const float o = onsetLevel.at (i, w);
        const float st = steadyLevel.at (i, w);
        const float p = phaseLevel.at (i, w);
        const float g = volume.at (i, w);
        float pan = panLevel.at (i, w);
        const float spread = spreadLevel.at (i, w);
        const float onsetShareNow = o / std::max ({ o, st, minShare });
        // The clamp keeps the pan angle further down within a quarter turn, so that neither
        // channel gain becomes negative.
        if (spread > 0.0f)
            pan = std::clamp (pan + spread * v.spreadRandom, -1.0f, 1.0f);
        s.pan[i] = pan;

        // Stops at the largest value, as going past it would be a signed overflow.
        if (v.sampleCount < std::numeric_limits<int32_t>::max())
            ++v.sampleCount;
        v.ampEnvelope.step();
        // The amplitude may follow the envelope by at most ampSlew per sample, so a jump in the
        // envelope becomes a short ramp rather than a click.
        v.ampValue += std::clamp (v.ampEnvelope.level - v.ampValue, -ampSlew, ampSlew);
        v.filterEnvelope.step();
        v.filterEnvValue = v.filterEnvelope.level;

        // The voice ends when the fade reaches 0. Leaving the loop before sample i is written
        // keeps it out of the count.
        if (v.killed)
        {
            v.fadeGain -= killStep;
            if (v.fadeGain <= 0.0f)
            {
                v.fadeGain = 0.0f;
                finished = true;
                break;
            }
        }
        if (v.ampEnvelope.stage == Envelope::idle)
        {
            finished = true;
            break;
        }

        const double speed = speedStart + speedDelta * w;

        // The attack plays first and hands over to the loop over its last taper frames.
        const bool attackPlays = onsetActive && v.onsetFrame < onsetFrameLimit;
        int of = 0, of2 = 0;
        float fo = 0.0f, taper = 1.0f;
        if (attackPlays)
        {
            of = (int) v.onsetFrame;
            // The attack does not loop, so its last row is interpolated with itself; the movement
            // rows below wrap round to row 0 instead.
            of2 = std::min (onset.numFrames - 1, of + 1);
            fo = (float) (v.onsetFrame - of);
            // With 100 frames and a taper of 20, t is 0 at frame 80, 0.5 at frame 90 and 1 at
            // frame 100. The taper follows as a raised cosine, so loop and attack cross over
            // without a corner.
            const double t = (v.onsetFrame - (onset.numFrames - taperFrames)) / taperFrames;
            taper = t <= 0.0 ? 0.0f : (t >= 1.0 ? 1.0f : (float) (0.5 - 0.5 * std::cos (pi * t)));
        }
        else
        {
            v.steadySamples += speed * wander;
        }
        const float onsetWeight = (1.0f - taper) * o;

        float loopL = 0.0f, loopR = 0.0f, pitchFactor = 1.0f;
        if (bandedMovement)
        {
            // Puts the movement straight on the host phase at the first sounding sample, without
            // waiting for the pull. The flag outlives a start delay, and the length was already
            // latched from it at the start of the chunk.
            if (syncOn && v.syncLockPending)
            {
                v.framePosition = frameSpan * syncPhaseAt (i);
                v.syncLockPending = false;
            }
            const int f0 = std::clamp ((int) v.framePosition, 0, frameCount - 1);
            // The movement is circular: at position 63.5 of 64 frames, row 63 is blended equally
            // with row 0.
            const int f1 = (f0 + 1) % frameCount;
            const float fr = (float) (v.framePosition - f0);

            if (readable && loopBands.count > 0)
            {
                // The gains are baked into the samples as they enter the ring, so they are worked
                // out only when the coming read writes new ones. At low rates this skips the work
                // for many samples.
                if (ringNeedsFill (v.loopRing, kernel))
                {
                    const size_t row0 = (size_t) f0 * (size_t) envelopeStride;
                    const size_t row1 = (size_t) f1 * (size_t) envelopeStride;
                    const LoopGainInputs in {
                        envelopeLeft + row0, envelopeLeft + row1,
                        stereoEnvelopes ? envelopeRight + row0 : nullptr, stereoEnvelopes ? envelopeRight + row1 : nullptr,
                        fr, st,
                        attackPlays ? onset.shape.data() + (size_t) of * (size_t) onsetBands : nullptr,
                        attackPlays ? onset.shape.data() + (size_t) of2 * (size_t) onsetBands : nullptr,
                        onsetBands, fo, onsetWeight, taper,
                        bandGainsOn ? &bandRamp : nullptr, w
                    };
                    if (loopBands.contiguous)
                        computeLoopGains<true> (loopBands, in);
                    else
                        computeLoopGains<false> (loopBands, in);
                }
                loopFeed.secondGain = p;
                // This condition has to match the cases in which computeLoopGains fills the
                // right-hand gains; the other reader uses the left array alone.
                if (bandGainsOn || stereoEnvelopes)
                    readBandRingLR (v.loopRing, kernel, loopFeed, loopL, loopR);
                else
                    readBandRing (v.loopRing, kernel, loopFeed, loopL, loopR);
            }

            const float fra = std::clamp (fr, 0.0f, 1.0f);
            if (pitchMovement)
            {
                const float c0 = mt.pitchCents[(size_t) f0];
                pitchFactor = std::exp2 ((c0 + (mt.pitchCents[(size_t) f1] - c0) * fra) / 1200.0f);
            }

            // Movement: locked to the host phase through a 10 ms pull, or free once the attack is over.
            const double framesPerSample = syncOn ? syncFramesPerSample : framesStart + framesDelta * w;
            if (syncOn)
            {
                if (fluctuationOn)
                {
                    // The wander is added to the target too; without this the pull towards the
                    // host phase would cancel the fluctuation.
                    v.syncOffset += (wander - 1.0f) * framesPerSample;
                    wrapPosition (v.syncOffset, frameSpan);
                }
                const double target = frameSpan * syncPhaseAt (i) + v.syncOffset;
                double e = target - v.framePosition;
                // Takes the shorter way round the circle. With 64 frames, position 63 and target
                // 1, the difference of -62 becomes +2, so the movement goes forward over the seam.
                e -= std::round (e / frameSpan) * frameSpan;
                // Moves at the expected pace and corrects a fraction of the remaining error, so a
                // steady host phase is followed without constant lag.
                v.framePosition += e * syncCoefficient + wander * framesPerSample;
                if (v.framePosition < 0.0)
                    wrapPosition (v.framePosition, frameSpan);
            }
            else if (! attackPlays)
            {
                v.framePosition += wander * framesPerSample;
            }
            // Forward passes over the end count as cycles. The sum is formed in double and limited
            // before the cast, because a cast from a value that does not fit an int is undefined.
            const double wraps = wrapPosition (v.framePosition, frameSpan);
            if (wraps > 0.0)
                v.cycles = (int32_t) std::min ((double) std::numeric_limits<int32_t>::max(), (double) v.cycles + wraps);
        }
        else if (readable)
        {
            plainFeed.secondGain = p;
            readLoopRing (v.loopRing, kernel, plainFeed, loopL, loopR);
            loopL *= st;
            loopR *= st;
        }

        float attackL = 0.0f, attackR = 0.0f;
        if (attackPlays)
        {
            if (readable && onsetSet.count > 0)
            {
                if (ringNeedsFill (v.onsetRing, kernel))
                {
                    const float* gains0 = onset.gains.data() + (size_t) of * (size_t) onsetBands;
                    const float* gains1 = onset.gains.data() + (size_t) of2 * (size_t) onsetBands;
                    const auto* ramp = bandGainsOn ? &bandRamp : nullptr;
                    if (onsetSet.contiguous)
                        computeOnsetGains<true> (onsetSet, gains0, gains1, fo, onsetWeight, ramp, w);
                    else
                        computeOnsetGains<false> (onsetSet, gains0, gains1, fo, onsetWeight, ramp, w);
                }
                if (bandGainsOn)
                    readOnsetRingLR (v.onsetRing, kernel, onsetFeed, attackL, attackR);
                else
                    readOnsetRing (v.onsetRing, kernel, onsetFeed, attackL, attackR);
            }
            // Loop and attack share one playback step, so the attack's pitch offset is scaled by
            // its present share: 100 cents at a share of 0.5 bend both by 50.
            if (onsetPitch)
            {
                const float c0 = onset.cents[(size_t) of];
                pitchFactor *= std::exp2 ((c0 + (onset.cents[(size_t) of2] - c0) * fo) * onsetShareNow / 1200.0f);
            }
            // Holds the sample count of the latest sample on which the attack played.
            v.onsetClock = v.sampleCount;
            v.onsetFrame += wander * (onsetFramesStart + onsetFramesDelta * w);
        }

        const float amplitude = v.ampValue * v.fadeGain * v.velocityGain * g;
        const float an = analogOn ? analogLevel.at (i, w) : 0.0f;
        const float analog2 = an > 0.0f ? an * an : 0.0f;

        // Amplitude is kept apart on this path because it is applied after the filter; a filter
        // that is still ringing is then shaped by the envelope as well. Without the filter the
        // product goes straight to the output.
        if (filterNeeded)
        {
            s.dryL[i] = loopL * methodGain + attackL;
            s.dryR[i] = loopR * methodGain + attackR;
            s.amp[i] = amplitude;
            float c = cutoffLane[(size_t) i];
            // The modulated sets already carry the envelope depth in octaves, while the lane holds
            // a fraction that is scaled by 10 here. With a lane cutoff of 10, an envelope at 0.5
            // and an amount of 0.2 add one octave: 2^11 = 2048 Hz instead of 1024.
            if (modulated)
                c += (float) ((ps.cutoffOffset + (pe.cutoffOffset - ps.cutoffOffset) * w)
                              + v.filterEnvValue * (ps.envAmount + (pe.envAmount - ps.envAmount) * w)
                              + (ps.keyVelocity + (pe.keyVelocity - ps.keyVelocity) * w));
            else
                c += v.filterEnvValue * envAmountLane[i] * envAmountOctaves
                     + filterVelocityLane[i] * velocityOctaves * v.velocity + keyTrackLane[i] * keySemitones / 12.0f;
            if (analog2 > 0.0f)
            {
                const float drift = driftCutoffStart + driftCutoffDelta * w;
                c += (drift * driftCutoffOctaves + v.analogCutoffRandom * fixedCutoffOctaves) * analog2;
            }
            s.cutoffHz[i] = std::exp2 (c);
            if (resonanceArray)
                s.resonance[i] = ps.resonance + (pe.resonance - ps.resonance) * w;
        }
        else
        {
            s.outL[i] = attackL * amplitude + loopL * methodGain * amplitude;
            s.outR[i] = attackR * amplitude + loopR * methodGain * amplitude;
        }

        if (analog2 > 0.0f)
        {
            const float drift = driftPitchStart + driftPitchDelta * w;
            // At an analog amount of 0.5 the square is 0.25, so drift and fixed offset both at 1
            // raise the pitch by 55 x 0.25 = 13.75 cents.
            pitchFactor *= std::exp2 ((drift * driftPitchCents + v.analogPitchRandom * fixedPitchCents) * analog2 / 1200.0f);
        }

        // The step is applied after this sample was read, so the pitch found here places the next
        // read.
        double step = (double) pitchFactor * (rateStart + rateDelta * w);
        if (! std::isfinite (step))
            step = 0.0;   // the rings' positions must stay finite numbers
        v.loopPosition += step;
        wrapPosition (v.loopPosition, loopLength);
        const double ringStep = step * levelScale;
        // The ring positions run on without wrapping, in samples of the chosen level. The wrapped
        // positions in level 0 samples are kept beside them as the starting point for a refill.
        v.loopRing.readPosition += ringStep;
        v.onsetRing.readPosition += ringStep;
        if (onsetAvailable)
        {
            v.onsetPosition += step;
            wrapPosition (v.onsetPosition, onsetLength);
        }
    }

    // On an early end, i is the sample that was not written, so it equals the number of valid
    // samples.
    const int count = i;
    s.count = count;
    s.finished = finished;

    // The watched voice shows its live band levels.
    const bool watched = display.watchedVoice.load (std::memory_order_relaxed) == index;
    // The bars show envelope and fluctuation alone: steady level, attack shape and the loudness
    // compensation are left out. A voice still in its start delay, or with no samples, leaves the
    // previous display values in place.
    if (watched && bandedMovement && count > 0 && v.startDelay < 1)
    {
        const int f0 = std::clamp ((int) v.framePosition, 0, frameCount - 1);
        const int f1 = (f0 + 1) % frameCount;
        const float fr = clamp01 ((float) (v.framePosition - f0));
        const float amount = clamp01 (fluctuationEnd) * clamp01 (fluctuationEnd);
        const int shown = std::min (maxVoiceBands, numBands);
        for (int b = 0; b < shown; ++b)
        {
            const auto at = [&] (const float* table)
            {
                const float e0 = table[(size_t) f0 * (size_t) envelopeStride + (size_t) b];
                return e0 + (table[(size_t) f1 * (size_t) envelopeStride + (size_t) b] - e0) * fr;
            };
            float left = at (envelopeLeft);
            float right = stereoEnvelopes ? at (envelopeRight) : left;
            if (fluctuationOn)
            {
                const float g = std::pow (10.0f, fluctuationDb * amount * v.bandGainCurves[b].value / 20.0f);
                const float bal = amount * v.bandBalanceCurves[b].value;
                left *= g * (bal > 0.0f ? 1.0f - bal : 1.0f);
                right *= g * (bal < 0.0f ? 1.0f + bal : 1.0f);
            }
            display.bandLevelsLeft[(size_t) b].store (left, std::memory_order_relaxed);
            display.bandLevelsRight[(size_t) b].store (right, std::memory_order_relaxed);
        }
        display.bandCount.store (shown, std::memory_order_relaxed);
        display.bandsFresh.store (true, std::memory_order_relaxed);
    }

    // Filter and the crossfade between dry and filtered.
    if (filterNeeded && count > 0)
    {
        // The filter works in place, and the dry signal is still needed for the crossfade, so it
        // gets copies.
        std::copy (s.dryL, s.dryL + count, s.filterL);
        std::copy (s.dryR, s.dryR + count, s.filterR);
        const float* resonance = resonanceArray ? s.resonance : resonanceLane;
        filters[(size_t) index].process (s.filterL, s.filterR, s.cutoffHz, count, filterType, params.filterSlope24, resonance);
        if (watched)
        {
            display.liveCutoffHz.store (s.cutoffHz[count - 1], std::memory_order_relaxed);
            display.liveResonance.store (clamp01 (resonance[count - 1]), std::memory_order_relaxed);
            display.filterFresh.store (true, std::memory_order_relaxed);
        }

        const float d = reciprocal10ms;
        for (int k = 0; k < count; ++k)
        {
            // The mix moves by one step per sample and is limited to 0..1. At 0 the result is the
            // dry signal times the amplitude, the same as the path without the filter, so dropping
            // the filter in the next chunk makes no step.
            v.filterMix = params.filterOn ? std::min (1.0f, v.filterMix + d) : std::max (0.0f, v.filterMix - d);
            s.outL[k] = (s.dryL[k] + (s.filterL[k] - s.dryL[k]) * v.filterMix) * s.amp[k];
            s.outR[k] = (s.dryR[k] + (s.filterR[k] - s.dryR[k]) * v.filterMix) * s.amp[k];
        }
    }

    // Pan law: unity at the centre, sqrt 2 on one side at the edges.
    float lastPan = 0.0f, gainL = 1.0f, gainR = 1.0f;
    for (int k = 0; k < count; ++k)
    {
        const float pan = s.pan[k];
        // A centred sample needs no gain. lastPan starts at 0 with gains of 1, so the first
        // off-centre value always computes its own pair.
        if (pan == 0.0f)
            continue;
        // Cosine and sine are computed only when the pan changes. Pan 0.5 gives an angle of 3/8 pi
        // and gains of about 0.54 and 1.31; pan 1 gives 0 and sqrt 2. The squares of the two gains
        // add up to 2 at every position.
        if (pan != lastPan)
        {
            const double theta = (pan + 1.0) * pi / 4.0;
            gainL = sqrt2 * (float) std::cos (theta);
            gainR = sqrt2 * (float) std::sin (theta);
            lastPan = pan;
        }
        s.outL[k] *= gainL;
        s.outR[k] *= gainR;
    }
}
} // namespace vt
