#pragma once

#include "engine/ControllerState.h"
#include "engine/EngineParams.h"
#include "engine/GlobalModulation.h"
#include "engine/ModulationModel.h"
#include "engine/RouteTable.h"
#include "engine/VoiceModulation.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>

// The engine-side surroundings of the modulation code: a block snapshot, a route table built from a
// model through the audio copy, controllers, global modulation and a context for voices. Target ranges
// are those of the instrument's parameters.
struct ModulationRig
{
    static constexpr double sampleRate = 48000.0;

    vt::EngineParams params;
    vt::RouteTable table;
    vt::ModulationModel model;
    vt::ControllerState controllers;
    vt::GlobalModulation global;
    std::array<juce::NormalisableRange<float>, vt::numModTargets> ranges;
    vt::ModulationContext context;

    ModulationRig()
    {
        using T = vt::ModTarget;
        for (auto& r : ranges)
            r = juce::NormalisableRange<float> (0.0f, 100.0f);
        ranges[(size_t) T::speed] = { -4.0f, 4.0f };
        ranges[(size_t) T::coarse] = { -24.0f, 24.0f };
        ranges[(size_t) T::fine] = { -100.0f, 100.0f };
        ranges[(size_t) T::volume] = { -48.0f, 12.0f };
        ranges[(size_t) T::pan] = { -100.0f, 100.0f };
        ranges[(size_t) T::envAmount] = { -100.0f, 100.0f };
        ranges[(size_t) T::cutoff] = { 20.0f, 20000.0f };
        for (auto t : { T::attack, T::fAttack })
            ranges[(size_t) t] = { 0.0f, 10.0f };
        for (auto t : { T::decay, T::fDecay })
            ranges[(size_t) t] = { 0.001f, 20.0f };
        for (auto t : { T::release, T::fRelease })
            ranges[(size_t) t] = { 0.01f, 20.0f };
        for (int k = 0; k < vt::numLfos; ++k)
            ranges[(size_t) vt::lfoRateTarget (k)] = { 0.01f, 120.0f, 0.0f, 0.3f };
        for (size_t t = 0; t < ranges.size(); ++t)
        {
            table.ranges[t] = &ranges[t];
            table.base[t] = 0.5f;
        }

        params.routeTable = &table;
        params.modulation = &model;
        global.prepare (sampleRate);
        context.params = &params;
        context.controllers = &controllers;
        context.global = &global;
        context.sampleRate = sampleRate;
        context.masterGain = 1.0f;
    }

    // What the audio block does before the engine renders: the audio copy and the route table.
    void publishRoutes()
    {
        model.updateAudioCopy();
        model.fillRouteTable (table);
    }

    // The engine's per-block global steps.
    void beginBlock (int n)
    {
        global.setupLfos (params);
        global.update (params, controllers, n);
    }
};
