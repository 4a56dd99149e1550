#include "core/GlobalSettings.h"
#include "core/VizidazoziProcessor.h"
#include <algorithm>
#include <cmath>

namespace
{
constexpr double minBarQuarters = 0.25;
constexpr double maxBarQuarters = 64.0;
constexpr int numMidiChannels = 16;
constexpr juce::uint8 allNotesOffController = 123;
// Nothing that plays the split MIDI reads longer messages (notes, controllers, bends, pressure).
constexpr int maxSplitMessageBytes = 3;
constexpr float auditionGainGlide = 0.002f;
constexpr double auditionFadeSeconds = 0.005;

float gainFromDb (double dB) noexcept
{
    return vt::volumeGain (dB);
}

void publishMaximum (std::atomic<float>& target, float value) noexcept
{
    float seen = target.load (std::memory_order_relaxed);
    while (value > seen && ! target.compare_exchange_weak (seen, value, std::memory_order_relaxed))
    {
    }
}

// Takes a fresh copy of the routes when they changed and the one try at their lock succeeds; otherwise
// the block keeps the previous copy.
// Bytes one event takes in a juce::MidiBuffer: sample position, size, then the message.
constexpr int midiEventBytes (int messageBytes) noexcept
{
    return (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + messageBytes;
}

enum class MidiKind
{
    noteOn,
    noteOff,
    other
};

MidiKind classify (const juce::uint8* data, int size) noexcept
{
    const int type = data[0] & 0xf0;
    if (size == 3 && type == 0x80)
        return MidiKind::noteOff;
    if (size == 3 && type == 0x90)
        return data[2] > 0 ? MidiKind::noteOn : MidiKind::noteOff;
    return MidiKind::other;
}

// A split buffer that never grows past its reserved storage. Note-off bytes are held back for the
// note-offs still to come, so a block too dense to fit loses other messages before any note-off.
struct SplitTarget
{
    juce::MidiBuffer& buffer;
    int capacity;
    int used = 0;
    int reservedForNoteOffs = 0;

    void add (const juce::uint8* data, int size, int position, bool noteOff) noexcept
    {
        const int cost = midiEventBytes (size);
        if (noteOff)
            reservedForNoteOffs -= cost;
        if (used + cost + std::max (0, reservedForNoteOffs) > capacity)
            return;
        buffer.addEvent (data, size, position);
        used += cost;
    }
};

void mixAudition (vt::AuditionPlayer& audition, float& smoothedGain, float targetGain,
                  juce::AudioBuffer<float>& output) noexcept
{
    const auto* source = audition.buffer;
    const int length = source->getNumSamples();
    const int sourceChannels = source->getNumChannels();
    if (length < 1 || sourceChannels < 1)
    {
        audition.playing = false;
        return;
    }

    const double end = std::min ((double) (length - 1), audition.endPosition);
    const double fade = std::max (1.0, auditionFadeSeconds * audition.sourceRate);
    const double step = audition.sourceRate / audition.outputRate;
    const int outputChannels = output.getNumChannels();
    auto* const* out = output.getArrayOfWritePointers();

    for (int i = 0; i < output.getNumSamples(); ++i)
    {
        smoothedGain += (targetGain - smoothedGain) * auditionGainGlide;
        const double position = audition.position;
        if (position >= end)
        {
            audition.playing = false;
            break;
        }
        const double envelope = std::min ({ 1.0, (position - audition.startPosition) / fade, (end - position) / fade });
        const int index = (int) position;
        const auto x = (float) (position - index);
        const int before = std::max (index - 1, 0), after = std::min (index + 1, length - 1), after2 = std::min (index + 2, length - 1);
        const auto scale = (float) envelope * smoothedGain;

        for (int c = 0; c < outputChannels; ++c)
        {
            const float* s = source->getReadPointer (std::min (c, sourceChannels - 1));
            const float pm1 = s[before], p0 = s[index], p1 = s[after], p2 = s[after2];
            // Catmull-Rom through the four neighbours.
            const float y = p0 + 0.5f * x * (p1 - pm1 + x * (2.0f * pm1 - 5.0f * p0 + 4.0f * p1 - p2 + x * (3.0f * (p0 - p1) + p2 - pm1)));
            out[c][i] += y * scale;
        }
        audition.position = position + step;
    }
}
} // namespace

void VizidazoziProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    // A host rendering offline expects the state set before the render: a restored sound still being
    // rebuilt is waited for, and a sound installed before this block plays from its first sample. Real-time
    // blocks never wait; they play the sound once the message thread has installed it.
    if (isNonRealtime())
    {
        finishRestoreForOfflineBlock();
        engine.adoptPendingSound();
    }
    renderSynth (buffer, midi);

    const int channels = std::min (2, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    if (channels < 1)
        return;

    std::array<float, vt::OutputEq::numBands> gainsDb {};
    for (size_t k = 0; k < gainsDb.size(); ++k)
        gainsDb[k] = eqGainValues[k] != nullptr ? eqGainValues[k]->load (std::memory_order_relaxed) : 0.0f;

    auto* const* samples = buffer.getArrayOfWritePointers();
    outputEq.process (samples, channels, numSamples, gainsDb);
    limiter.process (samples, channels, numSamples);

    for (int c = 0; c < channels; ++c)
        publishMaximum (outputPeaks[(size_t) c], buffer.getMagnitude (c, 0, numSamples));
}

void VizidazoziProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // An instrument bypassed is silent.
    buffer.clear();
}

void VizidazoziProcessor::renderSynth (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    buffer.clear();

    vt::EngineParams params;
    snapshotEngineParams (params);
    publishHostTiming (params);

    modulation.updateAudioCopy(); // one try at the route lock; a busy lock keeps the previous copy
    modulation.fillRouteTable (routeTable);

    const auto& settings = vt::GlobalSettings::instance();
    params.routeTable = &routeTable;
    params.modulation = &modulation;
    params.bendRange = settings.bendRange();
    params.mpeBendRange = settings.mpeBendRange();
    params.resetControllers = resetControllers.exchange (false, std::memory_order_relaxed);

    if (splitBlockMidi (midi))
    {
        engine.renderBlock (buffer, engineMidi, params);
        shapePreview.render (buffer, previewMidi, gainFromDb (params.volumeDb), (float) params.velocity,
                             params.coarse + params.fine / 100.0);
    }
    else
    {
        engine.renderBlock (buffer, midi, params);
    }
    midi.clear();

    if (! audition.tryLock())
        return;
    if (audition.playing && audition.buffer != nullptr)
    {
        constexpr auto volume = (size_t) vt::ModTarget::volume;
        double volumeDb = params.volumeDb;
        if (routeTable.modulated[volume] && routeTable.ranges[volume] != nullptr)
            volumeDb = routeTable.ranges[volume]->convertFrom0to1 (
                juce::jlimit (0.0f, 1.0f, routeTable.base[volume] + engine.getGlobalModulation().offsets[volume]));

        mixAudition (audition, auditionGain, gainFromDb (volumeDb), buffer);
        audition.publishedPlaying.store (audition.playing, std::memory_order_relaxed);
        audition.publishedSeconds.store (audition.position / audition.sourceRate, std::memory_order_relaxed);
    }
    audition.unlock();
}

void VizidazoziProcessor::publishHostTiming (vt::EngineParams& params) noexcept
{
    const auto* head = getPlayHead();
    if (head == nullptr)
        return;
    const auto position = head->getPosition();
    if (! position.hasValue())
        return;

    // A tempo that is not a number or beyond any real song would stall or poison every tempo-locked phase.
    if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm) && *bpm > 0.0)
        hostTiming.bpm.store (std::min (*bpm, vt::maxHostBpm), std::memory_order_relaxed);

    if (const auto signature = position->getTimeSignature(); signature.hasValue())
    {
        if (signature->numerator >= 1 && signature->denominator >= 1)
        {
            const double bar = 4.0 * signature->numerator / signature->denominator;
            hostTiming.barQuarters.store (std::clamp (bar, minBarQuarters, maxBarQuarters), std::memory_order_relaxed);
            hostTiming.numerator.store (signature->numerator, std::memory_order_relaxed);
            hostTiming.denominator.store (signature->denominator, std::memory_order_relaxed);
        }
        else
        {
            hostTiming.barQuarters.store (4.0, std::memory_order_relaxed);
        }
    }

    params.hostBpm = hostTiming.bpm.load (std::memory_order_relaxed);
    params.barQuarters = hostTiming.barQuarters.load (std::memory_order_relaxed);
    params.beatQuarters = 4.0 / (double) std::max (1, hostTiming.denominator.load (std::memory_order_relaxed));
    params.isPlaying = position->getIsPlaying();
    // A position that is not a number is no position: the host-locked phases would never recover from it.
    if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite (*ppq))
    {
        params.hasPosition = true;
        params.ppqPosition = *ppq;
    }
}

bool VizidazoziProcessor::splitBlockMidi (const juce::MidiBuffer& midi) noexcept
{
    const bool shapeOn = shapeMode.load (std::memory_order_relaxed);
    const bool allNotesOff = pendingAllNotesOff.exchange (false, std::memory_order_relaxed);
    if (! shapeOn && ! allNotesOff && ! shapePreview.hasActiveVoice())
        return false;

    engineMidi.clear();
    previewMidi.clear();
    SplitTarget toEngine { engineMidi, midiSplitCapacity };
    SplitTarget toPreview { previewMidi, midiSplitCapacity };

    // Switching SHAPE mode on silences the engine first; this goes in before anything is held back.
    if (allNotesOff)
        for (int channel = 0; channel < numMidiChannels; ++channel)
        {
            const juce::uint8 message[] { (juce::uint8) (0xb0 + channel), allNotesOffController, 0 };
            toEngine.add (message, 3, 0, false);
        }

    for (const auto event : midi)
        if (event.numBytes >= 1 && event.numBytes <= maxSplitMessageBytes
            && classify (event.data, event.numBytes) == MidiKind::noteOff)
        {
            toEngine.reservedForNoteOffs += midiEventBytes (event.numBytes);
            toPreview.reservedForNoteOffs += midiEventBytes (event.numBytes);
        }

    for (const auto event : midi)
    {
        if (event.numBytes < 1 || event.numBytes > maxSplitMessageBytes)
            continue;
        switch (classify (event.data, event.numBytes))
        {
            case MidiKind::noteOn:
                (shapeOn ? toPreview : toEngine).add (event.data, event.numBytes, event.samplePosition, false);
                break;
            case MidiKind::noteOff:
                toPreview.add (event.data, event.numBytes, event.samplePosition, true);
                toEngine.add (event.data, event.numBytes, event.samplePosition, true);
                break;
            case MidiKind::other:
                toEngine.add (event.data, event.numBytes, event.samplePosition, false);
                break;
        }
    }
    return true;
}
