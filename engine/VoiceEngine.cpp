/*
 * Renders 32 voice slots into the host's buffer, block by block. A block is cut at MIDI events, at
 * beats when speed is modulated under sync, and at 256 samples. Each such chunk prepares the
 * values the voices share, renders the active voices into scratch areas of their own, on the
 * worker pool or the calling thread, then mixes and retires them on the calling thread. A new
 * method or sound fades the playing voices out first; adoptPendingSound changes the sound only
 * while no voice is active, and held notes are restarted or queued until then.
 */
#include "engine/VoiceEngine.h"
#include "engine/MusicalTables.h"
#include "engine/RouteTable.h"
#include "engine/SincInterpolator.h"
#include "engine/ZavikWorkerPool.h"
#include "making/LoopSet.h"
#include <algorithm>
#include <chrono>
#include <cmath>

namespace vt
{
namespace
{
// Time constant of the one-pole smoothing: at 48 kHz the coefficient is about 0.00208, and a step
// is 63 percent done after 480 samples.
constexpr double laneSmoothingSeconds = 0.01;
constexpr double minCutoffHz = 16.0;
constexpr double maxCutoffHz = 30000.0;
constexpr double minSyncBpm = 20.0;
constexpr double defaultBpm = 120.0;
// Tolerance in quarter notes, so that rounding does not move a sample ending exactly on a beat
// into that beat.
constexpr double beatEpsilon = 1e-9;
constexpr double laneSnap = 1e-7;
constexpr int numMethods = 4;
// The message thread replaces the pending sound only when the user acts, so a second try is already rare.
constexpr int maxAdoptAttempts = 4;

double frac (double x) noexcept { return x - std::floor (x); }

double log2Cutoff (double hz) noexcept { return std::log2 (std::clamp (hz, minCutoffHz, maxCutoffHz)); }

} // namespace

VoiceEngine::VoiceEngine()
{
    // The context points at this engine's own members, while its sample rate and master gain are
    // copies that prepare and applyParams have to refresh.
    modContext = { &params, &controllers, &global, sampleRate, masterGain };
    prepare (sampleRate);
}

void VoiceEngine::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    reciprocal10ms = (float) (1.0 / (0.01 * sampleRate));
    reciprocal1ms = (float) (1.0 / std::max (1.0, 0.001 * sampleRate));

    // Resetting a voice discards what its envelopes were prepared with, so prepareVoiceDsp has to
    // follow.
    for (auto& v : voices)
        v = Voice {};
    prepareVoiceDsp();

    for (auto& row : voiceDisplay)
        row.store (VoiceDisplayValues {});

    queueCount = 0;
    // Times of -1 cannot come out of applyParams, which clamps them to zero or more, so its next
    // call finds a difference and hands the settings to the fresh voices.
    ampEnvTimes = { -1.0, -1.0, -1.0, -1.0 };
    filterEnvTimes = { -1.0, -1.0, -1.0, -1.0 };

    // The cutoff starts at the last known target; resetLanes makes the other lanes jump to theirs
    // in the next chunk that has samples.
    cutoffSmoothed = log2Cutoff (params.cutoff);
    cutoffCoefficient = 1.0 - std::exp (-1.0 / (laneSmoothingSeconds * sampleRate));
    laneCoefficient = cutoffCoefficient;
    syncCoefficient = cutoffCoefficient;
    resetLanes = true;

    syncActive = false;
    positionLaneActive = false;
    syncPhase = 0.0;
    blockStartPpq = 0.0;
    nextBlockPpq = 0.0;
    lastBeatIndex = 0.0;

    // The pedals keep their positions: the player's foot has not moved.
    controllers.reset();
    global.prepare (sampleRate);
    modContext.sampleRate = sampleRate;
}

void VoiceEngine::seedRandomGenerators (juce::int64 first, juce::int64 second, juce::int64 third) noexcept
{
    randoms[0].setSeed (first);
    randoms[1].setSeed (second);
    randoms[2].setSeed (third);
}

void VoiceEngine::setChunkListener (ChunkListener listener, void* user) noexcept
{
    chunkListener = listener;
    chunkListenerUser = user;
}

void VoiceEngine::setAdoptListener (AdoptListener listener, void* user) noexcept
{
    adoptListener = listener;
    adoptListenerUser = user;
}

VoiceEngine::QueuedNote VoiceEngine::getQueuedNote (int index) const noexcept
{
    return index >= 0 && index < queueCount ? noteQueue[(size_t) index] : QueuedNote {};
}

bool VoiceEngine::isSwitchPending() const noexcept
{
    // Only this thread writes currentSound.
    return pendingSound.load (std::memory_order_acquire) != currentSound.load (std::memory_order_relaxed);
}

//==============================================================================
void VoiceEngine::renderBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, const EngineParams& snapshot) noexcept
{
    const int n = buffer.getNumSamples();

    // The order matters: the sync set-up and the modulation read params, and sync looks at the
    // sound that applyParams may just have adopted.
    applyParams (snapshot);
    setUpMovementSync();
    global.setupLfos (params);
    global.update (params, controllers, n);

    hostBlockSize = n;
    // The workers take this thread's schedule; whether they share the voices is settled for the block.
    if (auto* pool = workerPool.load (std::memory_order_acquire))
        pool->followCallingThread();
    positionLaneActive = syncActive && params.routeTable != nullptr
                         && params.routeTable->modulated[(size_t) ModTarget::speed];

    output = &buffer;
    int done = 0;
    for (const auto event : midi)
    {
        // An event outside the block is moved to its edge. An event at sample 100 first lets
        // samples 0 to 99 render, so it takes effect at 100. Two events on one sample give an
        // empty range, which renders no voice but still passes through renderChunk.
        const int position = std::clamp (event.samplePosition, 0, n);
        renderRange (done, position - done);
        handleMidi (event.data, event.numBytes);
        done = position;
    }
    renderRange (done, n - done);
    output = nullptr;

    laneStart = laneEnd;
    // Where the next block begins if the host gives no position: 512 samples at 120 bpm and 48 kHz
    // advance it by about 0.02133 quarters.
    if (syncActive)
        nextBlockPpq = blockStartPpq + n * quartersPerSample;

    publishLiveModulation();
}

// Sync stays off unless there is a sound whose chosen method has a movement of at least two
// frames. Without a valid position from a playing host, the phase and the timeline run on from
// where the last synced block left them.
void VoiceEngine::setUpMovementSync() noexcept
{
    syncActive = false;

    const auto* current = currentSound.load (std::memory_order_relaxed);
    if (! params.sync || current == nullptr)
        return;

    const auto& method = current->methods[(size_t) std::clamp (params.method, 0, numMethods - 1)];
    if (! method.available || ! method.banded || method.numFrames <= 1 || method.envelope.empty())
        return;

    const double tempo = params.hostBpm > 0.0 ? std::clamp (params.hostBpm, minSyncBpm, maxHostBpm) : defaultBpm;
    const double bar = params.barQuarters > 0.0 ? params.barQuarters : 4.0;
    const auto& row = syncLengthTable[(size_t) std::clamp (params.syncLength, 0, (int) syncLengthTable.size() - 1)];
    cycleQuarters = row.inBars ? row.length * bar : row.length;

    quartersPerSample = tempo / 60.0 / sampleRate;
    phaseIncrement = quartersPerSample / cycleQuarters;
    beatQuarters = params.beatQuarters > 0.0 ? params.beatQuarters : 1.0;
    blockStartPpq = nextBlockPpq;

    // A host position that is not a number, or whose cycle count is not, would poison the phase and the
    // beat cuts for good.
    if (params.isPlaying && params.hasPosition && std::isfinite (params.ppqPosition / cycleQuarters))
    {
        // At quarter 10 with a cycle of 4 quarters, 2.5 cycles have passed and the phase is set to
        // 0.5.
        blockStartPpq = params.ppqPosition;
        syncPhase = frac (params.ppqPosition / cycleQuarters);
    }

    syncActive = true;
}

//==============================================================================
void VoiceEngine::applyParams (const EngineParams& s) noexcept
{
    // This has to run before params is overwritten, since params still holds the method the voices
    // play. Voices already fading out are passed over, so a restart they carry is kept.
    if (s.method != params.method)
    {
        // A method change restarts every held note on the new method once its fade-out ends.
        for (auto& v : voices)
        {
            if (! v.active || v.killed)
                continue;
            v.killed = true;
            if (v.held && ! v.restartPending)
            {
                v.restartPending = true;
                v.restart = { v.note, v.velocity, v.channel, v.sustained, v.sostenutoLatched, v.unison };
            }
        }
    }

    params = s;
    maxVoices = std::clamp (s.voices, 1, numVoiceSlots);

    // The comparison below uses the clamped values, so the voices get new settings only when one
    // of those changed. The release stays at 10 ms or longer.
    const EnvelopeTimes amp { std::max (s.attack, 0.0), std::max (s.decay, 0.0),
                              std::clamp ((double) s.sustain, 0.0, 1.0), std::max (s.release, 0.01) };
    if (amp != ampEnvTimes)
    {
        ampEnvTimes = amp;
        applyAmpEnvelopeTimes();
    }

    // At -96 dB or below the gain is exactly zero rather than a tiny factor; -6 dB gives about
    // 0.501.
    masterGain = (float) s.volumeDb > -96.0f ? (float) std::pow (10.0, 0.05 * s.volumeDb) : 0.0f;
    modContext.masterGain = masterGain;

    const EnvelopeTimes filter { std::max (s.fAttack, 0.0), std::max (s.fDecay, 0.0),
                                 std::clamp ((double) s.fSustain, 0.0, 1.0), std::max (s.fRelease, 0.01) };
    if (filter != filterEnvTimes)
    {
        filterEnvTimes = filter;
        applyFilterEnvelopeTimes();
    }

    // This runs in each block until the switch is done, but the killed flag keeps a voice from
    // being queued twice. A voice that the method change above killed is passed over here;
    // mixAndFinishVoices deals with its note when it ends.
    if (isSwitchPending())
    {
        // Notes whose keys are still down play again on the new sound.
        for (auto& v : voices)
        {
            if (! v.active || v.killed)
                continue;
            v.killed = true;
            if (v.held && ! v.sustained)
                queueNote (v.note, v.velocity, v.channel);
        }
    }

    adoptPendingSound();
}

void VoiceEngine::adoptPendingSound() noexcept
{
    const auto* pending = pendingSound.load (std::memory_order_acquire);
    if (pending == currentSound.load (std::memory_order_relaxed))
        return;

    for (const auto& v : voices)
        if (v.active)
            return;

    if (adoptListener != nullptr)
        adoptListener (adoptListenerUser, AdoptStep::beforePublish);

    // The pending sound read above may already be retired and freed: the message thread frees retired
    // sounds whenever the two pointers agree, as they do when it asks for silence while none plays. So the
    // candidate is published first and the pending sound read again, both sequentially consistent, mirroring
    // the message thread, which sets the pending sound before it reads ours. A second read that still finds
    // the candidate means any later retiring of it sees it published, so it is kept while played. Otherwise
    // it is never touched, nor is the sound before it (which may have been freed while the candidate stood
    // published); the newer pending sound is tried, and the last try settles for null, which names no sound.
    for (int attempt = 1;; ++attempt)
    {
        if (attempt == maxAdoptAttempts)
            pending = nullptr;
        // Also the release of every read of the sound before, which may be freed from now on.
        currentSound.store (pending, std::memory_order_seq_cst);
        if (adoptListener != nullptr)
            adoptListener (adoptListenerUser, AdoptStep::published);

        const auto* again = pendingSound.load (std::memory_order_seq_cst);
        if (again == pending)
            break;
        if (attempt == maxAdoptAttempts)
            return; // still switching, with the queued notes kept
        pending = again;
    }

    // The queue is copied and emptied before the replay, so the loop does not depend on what
    // noteOn does to it.
    const auto queued = noteQueue;
    const int count = queueCount;
    queueCount = 0;
    for (int i = 0; i < count; ++i)
        noteOn (queued[(size_t) i].note, queued[(size_t) i].velocity, queued[(size_t) i].channel);
}

//==============================================================================
double VoiceEngine::beatIndexOf (int s) const noexcept
{
    // A sample's beat is judged by its end, so the sample during which a beat falls is the first
    // of that beat. With beats of 1 quarter, 0.25 quarters per sample and a start at 0, sample 3
    // ends exactly on beat 1 and still gives 0, while sample 4 gives 1.
    return std::floor ((blockStartPpq + (s + 1) * quartersPerSample - beatEpsilon) / beatQuarters);
}

void VoiceEngine::renderRange (int a, int n) noexcept
{
    if (positionLaneActive && quartersPerSample > 0.0)
    {
        // Cut at every beat of the host timeline so that a chunk never spans two beats.
        const double q = quartersPerSample;
        const double p = blockStartPpq;
        const double b = beatQuarters;

        while (n > 0)
        {
            const int end = a + n;
            const double c = beatIndexOf (a);
            // Solves beatIndexOf for the first sample of the next beat. With beats of 1 quarter,
            // 0.25 quarters per sample, a start at 0 and a = 0, the quotient is just over 3, so
            // the cut comes at sample 4. Clamping before the conversion to int keeps a huge
            // estimate in range, and the lower bound a + 1 makes each pass advance.
            const double estimate = std::ceil (((c + 1.0) * b - p - q + beatEpsilon) / q);
            int g = (int) std::clamp (estimate, (double) (a + 1), (double) end);

            // Rounding can put the estimate a little off; both loops settle it with beatIndexOf
            // itself, so the cut agrees with the beat test in renderChunk.
            while (g - 1 > a && beatIndexOf (g - 1) > c)
                --g;
            // Bounded by the range: far from the origin the beat index may stop moving between samples.
            while (g < end && beatIndexOf (g) <= c)
                ++g;

            if (g >= end)
                break;

            renderChunks (a, g - a);
            n -= g - a;
            a = g;
        }
    }

    renderChunks (a, n);
}

// A range of 600 samples becomes chunks of 256, 256 and 88, since a voice's scratch arrays hold
// 256. An empty range gives one empty chunk.
void VoiceEngine::renderChunks (int a, int n) noexcept
{
    while (n > maxChunkSamples)
    {
        renderChunk (a, maxChunkSamples);
        a += maxChunkSamples;
        n -= maxChunkSamples;
    }
    renderChunk (a, std::max (0, n));
}

void VoiceEngine::prepareLanes (int a, int n) noexcept
{
    // Collects a bit for each lane that moves within the chunk; a clear bit means one constant
    // value across it.
    busyLanes = 0;

    const double cutoffTarget = log2Cutoff (params.cutoff);
    if (cutoffSmoothed == cutoffTarget)
    {
        std::fill_n (cutoffLane.begin(), n, (float) cutoffTarget);
    }
    else
    {
        busyLanes |= cutoffLaneBit;
        for (int i = 0; i < n; ++i)
        {
            cutoffSmoothed += (cutoffTarget - cutoffSmoothed) * cutoffCoefficient;
            cutoffLane[(size_t) i] = (float) cutoffSmoothed;
        }
    }

    // The position in this list is the lane number: it selects the lane, its start, its smoothed
    // value and its busy bit alike, and lanePhase below indexes the same order.
    const std::array<float, numLanes> targets {
        masterGain,
        std::clamp (params.onset, 0.0f, 1.0f),
        std::clamp (params.steady, 0.0f, 1.0f),
        std::clamp (params.phase, 0.0f, 1.0f),
        std::clamp (params.envAmount, -1.0f, 1.0f),
        std::clamp (params.filterVelocity, 0.0f, 1.0f),
        std::clamp (params.keyTrack, 0.0f, 1.0f),
        params.resonance,
        std::clamp (params.pan, -1.0f, 1.0f),
        std::clamp (params.spread, 0.0f, 1.0f),
        std::clamp (params.analog, 0.0f, 1.0f),
        std::clamp (params.fluctuations, 0.0f, 1.0f),
    };

    const double rampLength = std::max (1, hostBlockSize);

    for (size_t j = 0; j < (size_t) numLanes; ++j)
    {
        const double t = targets[j];
        if (resetLanes)
        {
            laneStart[j] = targets[j];
            laneSmoothed[j] = t;
        }

        auto& lane = lanes[j];
        const double s = laneStart[j];

        if (s == t && laneSmoothed[j] == t)
        {
            std::fill_n (lane.begin(), n, targets[j]);
        }
        else
        {
            busyLanes |= 1u << j;
            double smoothed = laneSmoothed[j];
            for (int i = 0; i < n; ++i)
            {
                // The ramp spans the host block, not the chunk: in a block of 512, a chunk
                // starting at 256 begins 257/512 of the way. laneStart stays the same for all
                // chunks of a block, so their pieces join into one line, whose corners the
                // one-pole then rounds off.
                const double r = s != t ? s + (t - s) * (double) (a + i + 1) / rampLength : t;
                smoothed += (r - smoothed) * laneCoefficient;
                // The one-pole only creeps towards its goal; snapping lets the lane become
                // constant and lose its busy bit.
                if (std::abs (r - smoothed) <= laneSnap * std::max (1.0, std::abs (r)))
                    smoothed = r;
                lane[(size_t) i] = (float) smoothed;
            }
            laneSmoothed[j] = smoothed;
        }

        laneEnd[j] = targets[j];
    }

    resetLanes = false;

    const auto& phaseLane = lanes[(size_t) lanePhase];
    phaseInUse = std::any_of (phaseLane.begin(), phaseLane.begin() + n, [] (float x) { return x > 0.0f; });
}

void VoiceEngine::renderChunk (int a, int n) noexcept
{
    if (n >= 1)
        prepareLanes (a, n);

    if (syncActive)
    {
        for (int i = 0; i < n; ++i)
        {
            syncPhaseLane[(size_t) i] = syncPhase;
            syncPhase = frac (syncPhase + phaseIncrement);
        }
    }

    beatCrossed = false;
    double resetPosition = -1.0;
    if (syncActive && n >= 1)
    {
        // Without the cuts of renderRange a chunk may span several beats, so the beat of its last
        // sample is what is remembered. Comparing the next chunk's first sample with it shows
        // whether a beat began in between.
        const double k = beatIndexOf (a);
        beatCrossed = k != lastBeatIndex;
        lastBeatIndex = beatIndexOf (a + n - 1);

        if (positionLaneActive)
        {
            for (int i = 0; i < n; ++i)
                positionLane[(size_t) i] = blockStartPpq + (a + i) * quartersPerSample;

            // LFOs synced to the host restart on the beat this chunk begins.
            if (beatCrossed && k * beatQuarters >= blockStartPpq + a * quartersPerSample - beatEpsilon)
                resetPosition = k * beatQuarters;
        }
    }

    global.evaluateLfos (params, a, n, resetPosition);

    // Taken once for the chunk, so that the voices render from the same sound; a new one can be
    // adopted only after the mix.
    sound = currentSound.load (std::memory_order_relaxed);
    chunkLength = n;
    filterType = std::clamp (params.filterType, 0, 3);

    display.watchedVoice.store (newestSoundingVoice(), std::memory_order_relaxed);
    // Cleared before rendering and copied to the latched flags after it, so the latched pair
    // describes a finished chunk.
    display.bandsFresh.store (false, std::memory_order_relaxed);
    display.filterFresh.store (false, std::memory_order_relaxed);

    activeCount = 0;
    if (n >= 1)
        for (int i = 0; i < numVoiceSlots; ++i)
            if (voices[(size_t) i].active)
                activeList[(size_t) activeCount++] = i;

    // The render times are left in place, as they are the cost estimate for this chunk.
    for (auto& s : scratch)
    {
        s.count = 0;
        s.finished = false;
    }

    auto* pool = workerPool.load (std::memory_order_acquire);
    // What the voices cost in the last chunk each rendered: a chunk cheaper than waking a worker renders here,
    // unless rendering it alone would take much of the chunk's own duration.
    int64_t expectedNanos = 0;
    for (int p = 0; p < activeCount; ++p)
        expectedNanos += (int64_t) scratch[(size_t) activeList[(size_t) p]].renderNanos;
    const auto periodNanos = (int64_t) ((double) n * 1.0e9 / sampleRate);
    const bool parallel = pool != nullptr && pool->sharesWork() && activeCount >= 2 && n >= minSamplesForWorkers
                          && pool->helpersFor (activeCount, expectedNanos, periodNanos) > 0;
    // The jobs find their voice through dealList, so it has to be filled on either path.
    dealVoices (parallel);
    if (parallel)
        pool->dispatch (&VoiceEngine::renderVoiceJob, this, activeCount, expectedNanos, a + n < hostBlockSize, periodNanos);
    else
        for (int p = 0; p < activeCount; ++p)
            renderVoiceJob (this, p);

    display.bandsFreshLatched.store (display.bandsFresh.load (std::memory_order_relaxed), std::memory_order_relaxed);
    display.filterFreshLatched.store (display.filterFresh.load (std::memory_order_relaxed), std::memory_order_relaxed);

    // Mixing comes first because it ends voices: the display then shows their new state, and a
    // waiting sound can be adopted in the very chunk that silenced the last voice. Its queued
    // notes begin with the next chunk.
    mixAndFinishVoices (a, n);
    global.advanceLfos (n);
    publishVoiceDisplay();
    adoptPendingSound();

    if (chunkListener != nullptr)
        chunkListener (chunkListenerUser, *this, ChunkInfo { a, n, activeCount, parallel });
}

// Puts the dearest voice first when sorting by cost. Costs of 300, 900 and 500 in slots 0, 1 and 2
// give the order 1, 2, 0; equal costs keep slot order.
void VoiceEngine::dealVoices (bool byCost) noexcept
{
    for (int p = 0; p < activeCount; ++p)
        dealList[(size_t) p] = (int32_t) activeList[(size_t) p];
    if (! byCost)
        return;

    // Insertion sort: 32 entries at most, nearly in order from one chunk to the next.
    for (int p = 1; p < activeCount; ++p)
    {
        const int32_t index = dealList[(size_t) p];
        const float cost = scratch[(size_t) index].renderNanos;
        int q = p;
        for (; q > 0 && scratch[(size_t) dealList[(size_t) q - 1]].renderNanos < cost; --q)
            dealList[(size_t) q] = dealList[(size_t) q - 1];
        dealList[(size_t) q] = index;
    }
}

void VoiceEngine::renderVoiceJob (void* engine, int position) noexcept
{
    // The floating-point mode belongs to a thread, so each job sets it for the thread it runs on.
    const juce::ScopedNoDenormals noDenormals;
    auto& self = *static_cast<VoiceEngine*> (engine);
    const int index = (int) self.dealList[(size_t) position];
    const auto start = std::chrono::steady_clock::now();
    self.renderVoice (index);
    const std::chrono::duration<float, std::nano> took = std::chrono::steady_clock::now() - start;
    self.scratch[(size_t) index].renderNanos = took.count();
}

// Adds to the buffer, so what it held before stays underneath. Voices are summed in slot order,
// not in the order they were dealt, so rounding does not depend on render times.
void VoiceEngine::mixAndFinishVoices (int a, int n) noexcept
{
    const int channels = output != nullptr ? output->getNumChannels() : 0;
    const int room = output != nullptr ? std::clamp (output->getNumSamples() - a, 0, n) : 0;
    float* left = channels >= 1 ? output->getWritePointer (0, a) : nullptr;
    float* right = channels >= 2 ? output->getWritePointer (1, a) : nullptr;

    for (int p = 0; p < activeCount; ++p)
    {
        const int index = (int) activeList[(size_t) p];
        const auto& s = scratch[(size_t) index];
        const int count = std::clamp ((int) s.count, 0, room);

        if (right != nullptr)
        {
            juce::FloatVectorOperations::add (left, s.outL, count);
            juce::FloatVectorOperations::add (right, s.outR, count);
        }
        else if (left != nullptr)
        {
            for (int i = 0; i < count; ++i)
                left[i] += 0.5f * (s.outL[i] + s.outR[i]);
        }

        if (! s.finished)
            continue;

        auto& v = voices[(size_t) index];
        v.active = false;
        v.killed = false;
        if (! v.restartPending)
            continue;

        // Copied first, because startVoice fills this same slot again.
        const auto r = v.restart;
        v.restartPending = false;
        // Without a sound switch the note restarts in its own slot, provided the sound can play
        // the new method; if it cannot, the note is dropped. With a switch pending the note waits
        // in the queue for the new sound, unless only a pedal held it.
        if (! isSwitchPending())
        {
            const auto* current = currentSound.load (std::memory_order_relaxed);
            if (current != nullptr && current->playableMethod (params.method) != nullptr)
                startVoice (index, r.note, r.velocity, r.channel, r.sustained, r.sostenuto, r.unison);
        }
        else if (! r.sustained)
        {
            queueNote (r.note, r.velocity, r.channel);
        }
    }
}

void VoiceEngine::publishVoiceDisplay() noexcept
{
    const auto* current = currentSound.load (std::memory_order_relaxed);
    const float perSample = (float) (1.0 / sampleRate);

    for (int i = 0; i < numVoiceSlots; ++i)
    {
        const auto& v = voices[(size_t) i];
        auto& row = voiceDisplay[(size_t) i];
        // A voice fading out to end counts as releasing even while its key is down.
        const int state = ! v.active ? 0 : (v.held && ! v.killed ? 1 : 2);

        if (state == 0 || current == nullptr)
        {
            row.state.store (state, std::memory_order_relaxed);
            continue;
        }

        const auto& method = current->methods[(size_t) std::clamp (v.method, 0, numMethods - 1)];
        const auto& onset = current->onset;
        const bool inAttack = onset.available && onset.numFrames > 0 && v.onsetFrame < onset.numFrames;

        VoiceDisplayValues values;
        values.state = state;
        values.method = v.method;
        values.note = v.note;
        values.onsetTime = inAttack ? (float) (v.onsetFrame * onset.frameSeconds) : -1.0f;
        values.movementPos = method.numFrames >= 2 ? (float) (v.framePosition / method.numFrames) : 0.0f;
        values.cyclesDone = v.cycles;
        values.sinceNoteOn = (float) v.sampleCount * perSample;
        values.loopTime = inAttack ? 0.0f : (float) (v.steadySamples / sampleRate);
        values.loopPos = method.length > 0 ? (float) (v.loopPosition / method.length) : 0.0f;
        row.store (values);
    }
}

//==============================================================================
void VoiceEngine::applyAmpEnvelopeTimes() noexcept
{
    const auto settings = blockAmpSettings (params);
    for (auto& v : voices)
        v.modulation.applyEnvelopeSettings (settings, v.ampEnvelope, true);
}

void VoiceEngine::applyFilterEnvelopeTimes() noexcept
{
    const auto settings = blockFilterSettings (params);
    for (auto& v : voices)
        v.modulation.applyEnvelopeSettings (settings, v.filterEnvelope, false);
}

void VoiceEngine::prepareVoiceDsp() noexcept
{
    kernels = &sincKernels();
    for (auto& v : voices)
    {
        v.ampEnvelope.prepare (sampleRate);
        v.filterEnvelope.prepare (sampleRate);
    }
    for (auto& f : filters)
        f.prepare (sampleRate);
}

// Voices fading out to end do not count, and -1 means that no other voice sounds.
int VoiceEngine::newestSoundingVoice() const noexcept
{
    int newest = -1;
    for (int i = 0; i < numVoiceSlots; ++i)
    {
        const auto& v = voices[(size_t) i];
        if (v.active && ! v.killed && (newest < 0 || v.startOrder > voices[(size_t) newest].startOrder))
            newest = i;
    }
    return newest;
}

void VoiceEngine::publishLiveModulation() noexcept
{
    // Cleared ahead of the early return, so the flag does not outlast the block even when nothing
    // is published.
    controllers.modWheelJump = false;
    if (params.modulation == nullptr)
        return;
    const int watched = newestSoundingVoice();
    global.publishLiveValues (*params.modulation, watched >= 0 ? &voices[(size_t) watched].modulation : nullptr);
}
} // namespace vt
