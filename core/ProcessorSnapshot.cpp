/*
 * Copies the raw parameter values into one vt::EngineParams for the engine. The enum and the id
 * list describe the same order, so a position in the pointer table means the same parameter in
 * both. snapshotEngineParams resets its target, checks that the whole table is filled, then
 * scales, rounds and clamps each value it copies and adds the host's timing and the suggested
 * root. It takes no lock and loads with relaxed order, so a snapshot may mix values from before
 * and after a simultaneous change.
 */
#include "core/GlobalSettings.h"
#include "core/ParameterLayout.h"
#include "core/VizidazoziProcessor.h"
#include <cmath>

namespace
{
// The raw values in lookup order; the indices follow parameterPointerIds().
enum RawIndex
{
    rawMethod, rawSpeed, rawPhase, rawOnset, rawSteady, rawCoarse, rawFine, rawSnap, rawRootAuto,
    rawEqBass, rawEqMid, rawEqTreble,
    rawLfoFirst, // seven per LFO: Wave, Rate, Smooth, Fade, Retrig, Sync, Div
    // The enum cannot loop, so the 3 x 7 LFO slots are skipped by hand: rawLfoFirst is 12, which
    // puts rawRootNote at 33.
    rawRootNote = rawLfoFirst + 21, rawAttack, rawRelease, rawDecay, rawSustain, rawVelocity, rawVolume, rawPan,
    rawSpread, rawAnalog, rawFluctuations, rawVoices, rawUnison, rawFilterOn, rawFilterType, rawFilterSlope,
    rawCutoff, rawResonance, rawEnvAmount, rawFilterVelocity, rawFAttack, rawFDecay, rawFSustain, rawFRelease,
    rawKeyTrack, rawSync, rawSyncLength, rawSyncEven, rawSyncEvenLength, rawCount
};
// This compares counts only. Two entries swapped here but not in parameterPointerIds() still
// compile, and each would then read the other's value.
static_assert (rawCount == vt::ParameterPointers::count);

// Only has() accepts a null pointer; the other readers dereference it, so has() must have passed
// for an index first.
struct RawReader
{
    const vt::ParameterPointers& pointers;

    bool has (int i) const noexcept { return pointers.values[(size_t) i] != nullptr; }
    float operator() (int i) const noexcept { return pointers.values[(size_t) i]->load (std::memory_order_relaxed); }
    // The cast drops the fraction before the clamp, so 2.9 reads as 2.
    int truncated (int i, int lo, int hi) const noexcept { return juce::jlimit (lo, hi, (int) (*this) (i)); }
    bool on (int i) const noexcept { return (*this) (i) > 0.5f; }
};
} // namespace

std::vector<juce::String> VizidazoziProcessor::parameterPointerIds()
{
    std::vector<juce::String> ids { "method", "speed", "phase", "onset", "steady", "coarse", "fine", "snap",
                                    "rootAuto", "eqBass", "eqMid", "eqTreble" };
    // Gives lfo1Wave index 12, lfo2Wave 19 and lfo3Div 32, the layout the LFO loop in
    // snapshotEngineParams computes.
    for (int n = 1; n <= 3; ++n)
        for (auto* suffix : { "Wave", "Rate", "Smooth", "Fade", "Retrig", "Sync", "Div" })
            ids.push_back ("lfo" + juce::String (n) + suffix);
    for (auto* id : { "rootNote", "attack", "release", "decay", "sustain", "velocity", "volume", "pan", "spread",
                      "analog", "fluctuations", "voices", "unison", "filterOn", "filterType", "filterSlope", "cutoff",
                      "resonance", "envAmount", "filterVelocity", "fAttack", "fDecay", "fSustain", "fRelease",
                      "keyTrack", "sync", "syncLength", "syncEven", "syncEvenLength" })
        ids.push_back (id);
    return ids;
}

vt::EngineParams& VizidazoziProcessor::snapshotEngineParams (vt::EngineParams& p) const noexcept
{
    p = vt::EngineParams {};
    const RawReader raw { parameterPointers };
    // One missing pointer leaves the whole set at its defaults, never half filled.
    for (int i = 0; i < rawCount; ++i)
        if (! raw.has (i))
            return p; // only possible while the processor is being built

    p.method = raw.truncated (rawMethod, 0, 3);
    // The parameter is an exponent: 0 gives 1.0, 1 gives 2.0 and -1 gives 0.5.
    p.speed = std::pow (2.0, (double) raw (rawSpeed));
    p.phase = raw (rawPhase) / 100.0f;
    p.onset = raw (rawOnset) / 100.0f;
    p.steady = raw (rawSteady) / 100.0f;
    p.coarse = raw (rawCoarse);
    p.fine = raw (rawFine);
    p.snap = raw.on (rawSnap);
    p.rootAuto = raw.on (rawRootAuto);
    p.rootNote = (int) raw (rawRootNote);
    p.attack = raw (rawAttack);
    p.release = raw (rawRelease);
    p.decay = raw (rawDecay);
    p.sustain = raw (rawSustain) / 100.0f;
    p.velocity = (double) raw (rawVelocity) / 100.0;
    p.volumeDb = raw (rawVolume);
    p.pan = juce::jlimit (-1.0f, 1.0f, raw (rawPan) / 100.0f);
    p.spread = juce::jlimit (0.0f, 1.0f, raw (rawSpread) / 100.0f);
    p.analog = juce::jlimit (0.0f, 1.0f, raw (rawAnalog) / 100.0f);
    p.fluctuations = juce::jlimit (0.0f, 1.0f, raw (rawFluctuations) / 100.0f);
    // Rounded rather than truncated, so 7.6 gives 8 voices.
    p.voices = juce::jlimit (1, 32, (int) std::lround (raw (rawVoices)));
    p.unison = juce::jlimit (1, 8, (int) std::lround (raw (rawUnison)));
    p.filterOn = raw.on (rawFilterOn);
    p.filterType = raw.truncated (rawFilterType, 0, 3);
    p.filterSlope24 = raw.on (rawFilterSlope);
    p.cutoff = raw (rawCutoff);
    p.resonance = raw (rawResonance) / 100.0f;
    p.envAmount = raw (rawEnvAmount) / 100.0f;
    p.filterVelocity = raw (rawFilterVelocity) / 100.0f;
    // Choices 0, 1 and 2 become 0, 0.5 and 1.
    p.keyTrack = (float) raw.truncated (rawKeyTrack, 0, 2) * 0.5f;
    p.fAttack = raw (rawFAttack);
    p.fDecay = raw (rawFDecay);
    p.fRelease = raw (rawFRelease);
    p.fSustain = raw (rawFSustain) / 100.0f;
    p.sync = raw.on (rawSync);
    p.syncLength = raw.truncated (rawSyncLength, 0, 16);
    p.syncEven = raw.on (rawSyncEven);
    p.syncEvenLength = raw.truncated (rawSyncEvenLength, 0, 8);
    // The even row replaces the plain length just read. The clamp above allows rows 0 to 8, so the
    // table needs nine entries.
    if (p.syncEven)
        p.syncLength = vt::syncEvenRows[(size_t) p.syncEvenLength];

    for (int n = 0; n < 3; ++n)
    {
        // For n = 1 the base is 19, and that LFO's values sit at 19 to 25 in the order of the id
        // suffixes.
        const int base = rawLfoFirst + 7 * n;
        auto& lfo = p.lfos[(size_t) n];
        lfo.wave = raw.truncated (base, 0, 6);
        lfo.rate = raw (base + 1);
        lfo.smooth = raw (base + 2);
        lfo.fade = raw (base + 3);
        lfo.retrig = raw.on (base + 4);
        lfo.sync = raw.on (base + 5);
        lfo.division = raw.truncated (base + 6, 0, 22);
    }

    p.hostBpm = hostTiming.bpm.load (std::memory_order_relaxed);
    p.barQuarters = hostTiming.barQuarters.load (std::memory_order_relaxed);
    // A beat in quarter notes: a denominator of 8 gives 0.5. The floor of 1 keeps a zero
    // denominator from dividing.
    p.beatQuarters = 4.0 / (double) juce::jmax (1, hostTiming.denominator.load (std::memory_order_relaxed));
    p.suggestedRoot = suggestedRootNote.load (std::memory_order_relaxed);
    return p;
}
