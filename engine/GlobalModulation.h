#pragma once

#include "engine/ControllerState.h"
#include "engine/Lfo.h"
#include "engine/ModRoute.h"
#include <array>

namespace vt
{
struct EngineParams;
struct RouteTable;
class ModulationModel;
struct VoiceModulation;

// The engine-wide ("global") modulation: the three free or host-locked LFOs, the source values made
// once per block from the controllers, and the block's route offsets. Runs on the audio thread
// between voice renders; voices read it, unchanged, while they render.
class GlobalModulation
{
public:
    GlobalModulation() noexcept;

    // Sources to rest, lags cleared, LFOs to phase 0 with fade 1 and random values 0.
    void prepare (double sampleRate) noexcept;

    // Once per block, before update().
    void setupLfos (const EngineParams& params) noexcept;

    // Once per block of n samples: smoothed controller sources, global LFO sources and route offsets.
    // Puts the mod wheel to rest when the block resets controllers.
    void update (const EngineParams& params, ControllerState& controllers, int n) noexcept;

    // Once per chunk: the LFO values at the chunk start. resetPosition is -1 or a host position in
    // quarter notes at which the chunk starts a beat.
    void evaluateLfos (const EngineParams& params, int chunkStart, int n, double resetPosition) noexcept;

    // Once per chunk, after the voices rendered: free-running LFOs move on by n samples.
    void advanceLfos (int n) noexcept;

    // Stores the live values the editor shows: the watched voice's sources and lags when there is
    // one (its lags only while they belong to the current route version), else the global ones.
    void publishLiveValues (ModulationModel& model, const VoiceModulation* watched) const noexcept;

    double sampleRate = 44100.0;
    const RouteTable* routeTable = nullptr;     // the block's, borrowed
    ModulationModel* modulation = nullptr;      // the block's, borrowed
    bool anyModulated = false;

    std::array<float, numModSources> sourceValues {};
    std::array<float, numModSources> sourceWeights {};
    std::array<LfoSetup, numLfos> lfoSetup {};
    std::array<LfoState, numLfos> lfos {};
    std::array<double, numLfos> lfoPositions {};
    std::array<float, numLfos> lfoValues {};
    std::array<bool, numLfos> hostLocked {};
    double hostPosition = 0.0;   // quarter notes at the block start
    bool hostRunning = false;
    double hostBpm = 120.0;
    std::array<float, maxModRoutes> routeLags {};
    int routeLagVersion = 0;
    std::array<float, numModTargets> offsets {};

private:
    void toRest() noexcept;
};
} // namespace vt
