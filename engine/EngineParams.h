#pragma once

#include <array>
#include <cstdint>

namespace vt
{
struct RouteTable;
class ModulationModel;

// The fastest host tempo the engine follows; anything above is taken as this.
inline constexpr double maxHostBpm = 999.0;

// One consistent plain-value copy of every sound parameter the engine needs, taken once per block.
struct EngineParams
{
    struct Lfo
    {
        int32_t wave = 0;
        double rate = 2.0;
        float smooth = 0.0f;
        float fade = 0.0f;
        bool retrig = false;
        bool sync = false;
        int32_t division = 11;
    };

    int32_t method = 1;
    double speed = 1.0;
    float phase = 0.0f;
    float onset = 1.0f;
    float steady = 1.0f;
    double coarse = 0.0;
    double fine = 0.0;
    bool snap = false;
    bool rootAuto = true;
    int32_t rootNote = 60;
    double attack = 0.01;
    double release = 0.5;
    double decay = 0.5;
    float sustain = 1.0f;
    double velocity = 0.5;
    double volumeDb = 0.0;
    float pan = 0.0f;
    float spread = 0.0f;
    float analog = 0.0f;
    float fluctuations = 0.0f;
    int32_t voices = 16;
    int32_t unison = 1;
    bool filterOn = false;
    int32_t filterType = 0;
    bool filterSlope24 = true;
    double cutoff = 20000.0;
    float resonance = 0.0f;
    float envAmount = 0.0f;
    float filterVelocity = 0.0f;
    float keyTrack = 0.0f;
    double fAttack = 0.01;
    double fDecay = 0.5;
    double fRelease = 0.5;
    float fSustain = 1.0f;
    bool sync = false;
    int32_t syncLength = 4;
    bool syncEven = false;
    int32_t syncEvenLength = 4;
    double hostBpm = 120.0;
    double barQuarters = 4.0;
    double beatQuarters = 1.0;
    bool isPlaying = false;
    bool hasPosition = false;
    double ppqPosition = 0.0;
    int32_t suggestedRoot = -1;
    const RouteTable* routeTable = nullptr;   // borrowed for one block
    ModulationModel* modulation = nullptr;    // borrowed for one block
    double bendRange = 2.0;
    double mpeBendRange = 48.0;
    bool resetControllers = false;
    std::array<Lfo, 3> lfos {};
};
} // namespace vt
