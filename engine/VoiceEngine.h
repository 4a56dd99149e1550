#pragma once

#include "engine/ControllerState.h"
#include "engine/EngineParams.h"
#include "engine/GlobalModulation.h"
#include "engine/ModRoute.h"
#include "engine/Voice.h"
#include "engine/VoiceDisplay.h"
#include "engine/VoiceFilter.h"
#include "engine/VoiceModulation.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <atomic>
#include <cstdint>

namespace vt
{
class ZavikWorkerPool;
struct LoopSet;
struct Method;
struct RouteTable;

// The 32-voice synthesiser of an instance. It applies the block's parameter snapshot, switches to a newly
// made sound without clicks, interleaves the block's MIDI with rendering in chunks of at most 256 samples,
// spreads the voices of a chunk over the real-time workers when that pays, sums them into the output and
// publishes what the editor shows. One fixed-size object: nothing is allocated after construction.
//
// Threads: renderBlock and everything it calls run on the audio thread, except the voice renders of a
// chunk, which may run on the workers. The processor sets the pending sound and the worker pool from the
// message thread; the editor reads the display rows, the display block and the two sound pointers.
class VoiceEngine
{
public:
    static constexpr int maxQueuedNotes = 32;
    static constexpr int defaultMaxVoices = 16;
    static constexpr int minSamplesForWorkers = 16;

    // The per-sample parameter lanes of a chunk.
    enum Lane : int
    {
        laneMasterGain = 0,
        laneOnset,
        laneSteady,
        lanePhase,
        laneEnvAmount,
        laneFilterVelocity,
        laneKeyTrack,
        laneResonance,
        lanePan,
        laneSpread,
        laneAnalog,
        laneFluctuations,
        numLanes
    };

    // Bit of the busy-lane mask that stands for the cutoff lane.
    static constexpr uint32_t cutoffLaneBit = 1u << numLanes;

    struct QueuedNote
    {
        int32_t note = 0;
        float velocity = 0.0f;
        int32_t channel = 1;
    };

    // What a chunk was, for a listener that watches the rendering (tests, diagnostics).
    struct ChunkInfo
    {
        int start = 0;
        int count = 0;
        int voices = 0;        // voices rendered
        bool parallel = false; // rendered on the worker pool
    };

    using ChunkListener = void (*) (void* user, const VoiceEngine& engine, const ChunkInfo& chunk) noexcept;

    // Where a sound switch stands when the adoption listener is called: the pending sound has been read and
    // no voice sounds, or one candidate has just been published as the current sound.
    enum class AdoptStep
    {
        beforePublish,
        published
    };
    using AdoptListener = void (*) (void* user, AdoptStep step) noexcept;

    VoiceEngine();

    // Where the host prepares to play; silences every voice.
    void prepare (double sampleRate) noexcept;

    void setWorkerPool (ZavikWorkerPool* pool) noexcept { workerPool.store (pool, std::memory_order_release); }
    ZavikWorkerPool* getWorkerPool() const noexcept { return workerPool.load (std::memory_order_acquire); }
    double getSampleRate() const noexcept { return sampleRate; }

    // Audio thread, once per host block: adds the voices into buffer (which the caller cleared).
    void renderBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, const EngineParams& snapshot) noexcept;

    // Message thread: the sound to play next, kept alive by the caller until getCurrentSound() returns it
    // and the engine has therefore let go of the one before. Null asks for silence.
    // Sequentially consistent, as are the two reads: a caller that sets the pending sound and later finds the
    // two pointers equal must see any publication of the old pending sound that adoptPendingSound made.
    void setPendingSound (const LoopSet* newSound) noexcept { pendingSound.exchange (newSound, std::memory_order_seq_cst); }
    // Set while a sound is on its way (a restore rebuilding it): keys pressed while there is no sound are kept and
    // start on it when it arrives, if still held. Otherwise a key pressed with no sound is forgotten.
    void setSoundExpected (bool expected) noexcept { soundExpected.store (expected, std::memory_order_relaxed); }
    const LoopSet* getPendingSound() const noexcept { return pendingSound.load (std::memory_order_seq_cst); }
    const LoopSet* getCurrentSound() const noexcept { return currentSound.load (std::memory_order_seq_cst); }

    // Any thread, without locks.
    const VoiceDisplay& getVoiceDisplay (int index) const noexcept { return voiceDisplay[(size_t) index]; }
    const EngineDisplay& getDisplay() const noexcept { return display; }

    // Steps of renderBlock, audio thread only.
    void applyParams (const EngineParams& snapshot) noexcept;
    void adoptPendingSound() noexcept;
    void renderRange (int start, int count) noexcept;
    void renderChunk (int start, int count) noexcept;
    static void renderVoiceJob (void* engine, int position) noexcept;

    // Notes and voices, audio thread only.
    void handleMidi (const juce::uint8* data, int numBytes) noexcept;
    void noteOn (int note, float velocity, int channel) noexcept;
    void noteOnUnison (int note, float velocity, int channel, int count) noexcept;
    void queueNote (int note, float velocity, int channel) noexcept;
    void startVoice (int index, int note, float velocity, int channel, bool sustained, bool sostenuto, int unison) noexcept;

    // One voice for one chunk into its scratch area; on the audio thread or a worker.
    void renderVoice (int index) noexcept;

    // Level-0 loop samples to advance per output sample for a note, coarse (semitones), fine (cents)
    // and bend (semitones), with the block's root and snap settings.
    double playbackRate (const Method& method, int note, double coarse, double fine, double bend) const noexcept;

    // The voice's own smooth random curve by one sample, and one of its band curves by some samples.
    void stepFluctuation (Voice& voice) const noexcept;
    void stepBandFluctuation (Voice& voice, BandCurve& curve, int samples) const noexcept;

    // Inspection from the audio thread, or from any thread while the engine does not render.
    const Voice& getVoice (int index) const noexcept { return voices[(size_t) index]; }
    const VoiceScratch& getScratch (int index) const noexcept { return scratch[(size_t) index]; }
    // The voice rendered at a position of the last chunk (0 .. its voices - 1).
    int getDealtVoice (int position) const noexcept { return dealList[(size_t) position]; }
    int getQueueCount() const noexcept { return queueCount; }
    QueuedNote getQueuedNote (int index) const noexcept;
    int getMaxVoices() const noexcept { return maxVoices; }
    const EngineParams& getParams() const noexcept { return params; }
    const ControllerState& getControllers() const noexcept { return controllers; }
    // The block's global modulation; its offsets also move the recording audition's volume.
    const GlobalModulation& getGlobalModulation() const noexcept { return global; }
    const VoiceFilter& getFilter (int index) const noexcept { return filters[(size_t) index]; }
    bool isSustainDown() const noexcept { return sustainDown; }
    bool isSostenutoDown() const noexcept { return sostenutoDown; }
    float getMasterGain() const noexcept { return masterGain; }
    const float* getLane (int lane) const noexcept { return lanes[(size_t) lane].data(); }
    const float* getCutoffLane() const noexcept { return cutoffLane.data(); }
    const double* getSyncPhaseLane() const noexcept { return syncPhaseLane.data(); }
    const double* getPositionLane() const noexcept { return positionLane.data(); }
    bool isSyncActive() const noexcept { return syncActive; }
    bool isPositionLaneActive() const noexcept { return positionLaneActive; }
    bool isPhaseInUse() const noexcept { return phaseInUse; }
    bool hasBeatCrossed() const noexcept { return beatCrossed; }
    double getCycleQuarters() const noexcept { return cycleQuarters; }
    // Lanes that ramped or smoothed in the last chunk, one bit per Lane plus cutoffLaneBit; a steady
    // lane is filled with its value and costs nothing more.
    uint32_t getBusyLanes() const noexcept { return busyLanes; }

    // The engine seeds its voice-start generators from the system; tests make them repeatable here.
    void seedRandomGenerators (juce::int64 first, juce::int64 second, juce::int64 third) noexcept;
    void setChunkListener (ChunkListener listener, void* user) noexcept;
    // Tests act for the message thread here, in the middle of a sound switch; null in the plug-in.
    void setAdoptListener (AdoptListener listener, void* user) noexcept;

private:
    using EnvelopeTimes = std::array<double, 4>;   // attack, decay, sustain, release

    bool isSwitchPending() const noexcept;
    void setUpMovementSync() noexcept;
    void prepareLanes (int start, int count) noexcept;
    double beatIndexOf (int sample) const noexcept;
    void renderChunks (int start, int count) noexcept;
    void dealVoices (bool byCost) noexcept;
    void mixAndFinishVoices (int start, int count) noexcept;
    void publishVoiceDisplay() noexcept;
    void noteOff (int note) noexcept;
    void releaseVoice (Voice& voice) noexcept;
    void allNotesOff() noexcept;
    void sustainPedal (bool down) noexcept;
    void sostenutoPedal (bool down) noexcept;
    void removeQueuedNote (int note) noexcept;
    int findVoiceToSteal() const noexcept;
    bool startOrSteal (int note, float velocity, int channel, int unison) noexcept;

    void applyAmpEnvelopeTimes() noexcept;
    void applyFilterEnvelopeTimes() noexcept;
    void prepareVoiceDsp() noexcept;
    void publishLiveModulation() noexcept;
    int newestSoundingVoice() const noexcept;

    std::array<Voice, numVoiceSlots> voices;
    std::array<VoiceDisplay, numVoiceSlots> voiceDisplay;
    std::array<QueuedNote, maxQueuedNotes> noteQueue {};
    int32_t queueCount = 0;
    int32_t maxVoices = defaultMaxVoices;
    std::atomic<const LoopSet*> pendingSound { nullptr };
    std::atomic<const LoopSet*> currentSound { nullptr };
    std::atomic<bool> soundExpected { false };
    EngineParams params;
    EnvelopeTimes ampEnvTimes { -1.0, -1.0, -1.0, -1.0 };
    std::array<VoiceFilter, numVoiceSlots> filters;
    std::array<float, maxChunkSamples> cutoffLane {};
    EngineDisplay display;
    std::array<std::array<float, maxChunkSamples>, numLanes> lanes {};
    std::array<double, numLanes> laneSmoothed {};
    std::array<float, numLanes> laneStart {};
    std::array<float, numLanes> laneEnd {};
    int32_t hostBlockSize = 512;
    std::array<juce::Random, 3> randoms;
    double laneCoefficient = 0.0;
    bool resetLanes = true;
    bool phaseInUse = false;
    std::array<VoiceScratch, numVoiceSlots> scratch;
    std::array<int64_t, numVoiceSlots> activeList {};
    // The active voices in the order they are rendered: by their last chunk's cost, dearest first, when
    // the workers share them, so a dear voice never starts last and holds up the chunk's end. The sum
    // still runs in activeList's order, so the output does not depend on who rendered what.
    std::array<int32_t, numVoiceSlots> dealList {};
    int activeCount = 0;
    std::atomic<ZavikWorkerPool*> workerPool { nullptr };

    // Chunk context, unchanged while the chunk's voices render.
    const LoopSet* sound = nullptr;
    int32_t chunkLength = 0;
    bool beatCrossed = false;
    int32_t filterType = 0;

    // Movement sync.
    bool syncActive = false;
    double cycleQuarters = 4.0;
    double phaseIncrement = 0.0;   // cycles per sample
    double syncPhase = 0.0;
    double syncCoefficient = 0.0;
    std::array<double, maxChunkSamples> syncPhaseLane {};

    // Host position.
    double blockStartPpq = 0.0;
    double nextBlockPpq = 0.0;
    double quartersPerSample = 0.0;
    double beatQuarters = 1.0;
    double lastBeatIndex = 0.0;
    bool positionLaneActive = false;
    std::array<double, maxChunkSamples> positionLane {};

    // MIDI controller values (bends and pressures per channel, mod wheel, foot pedal) and the pedals.
    ControllerState controllers;
    bool sustainDown = false;
    bool sostenutoDown = false;

    // The LFOs, the block's global sources and their route offsets.
    GlobalModulation global;

    EnvelopeTimes filterEnvTimes { -1.0, -1.0, -1.0, -1.0 };

    float reciprocal10ms = 0.0f;
    double cutoffSmoothed = 14.3;   // log2 Hz
    double cutoffCoefficient = 0.0;
    double sampleRate = 44100.0;
    float reciprocal1ms = 0.0f;
    float masterGain = 1.0f;
    uint32_t noteCounter = 0;

    // What every voice's modulation reads of the engine, unchanged while voices render.
    ModulationContext modContext;
    const SincKernels* kernels = nullptr;

    juce::AudioBuffer<float>* output = nullptr;   // the block's buffer while renderBlock runs
    uint32_t busyLanes = 0;
    ChunkListener chunkListener = nullptr;
    void* chunkListenerUser = nullptr;
    AdoptListener adoptListener = nullptr;
    void* adoptListenerUser = nullptr;

    JUCE_DECLARE_NON_COPYABLE (VoiceEngine)
};
} // namespace vt
