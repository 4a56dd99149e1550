// MIDI handling and voice allocation: notes with retrigger, unison and stealing, the pedals, bends,
// pressures and controllers, and the pitch a voice plays at.
#include "engine/RootNote.h"
#include "engine/VoiceEngine.h"
#include "making/LoopSet.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
constexpr double repeatIgnoreSeconds = 0.02;   // a repeat this soon after a start is not a new note
constexpr int pedalThreshold = 64;
constexpr float bendCentre = 8192.0f;

// A 7-bit value lands on -1..1: 0 gives -1, 127 gives 1 and 64 gives about 0.008, so no controller
// position gives exactly 0.
float controllerValue (int value) noexcept
{
    return (float) value / 127.0f * 2.0f - 1.0f;
}

void releaseEnvelopes (Voice& v) noexcept
{
    v.ampEnvelope.noteOff();
    v.filterEnvelope.noteOff();
}
} // namespace

void VoiceEngine::handleMidi (const juce::uint8* data, int numBytes) noexcept
{
    // A message must carry its own status byte. One that begins with a data byte is dropped, so
    // running status has to be expanded before it gets here.
    if (data == nullptr || numBytes < 1 || data[0] < 0x80)
        return;

    const int status = data[0];
    const int type = status & 0xf0;
    // Channels count from 1, which makes slot 1 of the controller arrays channel 1.
    const int channel = status < 0xf0 ? (status & 0x0f) + 1 : 1;
    const int first = numBytes >= 2 ? data[1] & 0x7f : 0;
    const int second = numBytes >= 3 ? data[2] & 0x7f : 0;

    if (status >= 0xf0)
        return;

    // A note-on with velocity 0 fails this test and reaches the next branch, where it acts as a
    // note-off.
    if (type == 0x90 && numBytes >= 3 && second > 0)
    {
        noteOn (first, (float) second / 127.0f, channel);
    }
    else if ((type == 0x80 || type == 0x90) && numBytes >= 3)
    {
        noteOff (first);
    }
    else if (type == 0xb0 && numBytes >= 3)
    {
        switch (first)
        {
            case 120:
            case 123: allNotesOff(); break;
            case 1: controllers.modWheel = controllerValue (second); break;
            case 11: controllers.footPedal = controllerValue (second); break;
            case 64: sustainPedal (second >= pedalThreshold); break;
            case 66: sostenutoPedal (second >= pedalThreshold); break;
            default: break;
        }
    }
    else if (type == 0xe0 && numBytes >= 3)
    {
        // The second data byte holds the upper 7 bits. 8192 gives 0 and 0 gives -1, while the
        // highest value, 16383, gives 8191 / 8192, just short of 1.
        const float bend = std::clamp ((float) ((second << 7) | first) - bendCentre, -bendCentre, bendCentre) / bendCentre;
        // The channel keeps its own bend, while globalBend holds the latest bend from whichever
        // channel sent one.
        controllers.channelBend[(size_t) channel] = bend;
        controllers.globalBend = bend;
    }
    else if (type == 0xd0 && numBytes >= 2)
    {
        controllers.channelPressure[(size_t) channel] = controllerValue (first);
    }
    else if (type == 0xa0 && numBytes >= 3)
    {
        // Polyphonic pressure reaches its note on every channel.
        for (auto& v : voices)
            if (v.active && v.note == first)
                v.modulation.polyPressure = controllerValue (second);
    }
}

//==============================================================================
void VoiceEngine::noteOn (int note, float velocity, int channel) noexcept
{
    // A key pressed while a restore still rebuilds the sound is kept, so it sounds once the sound arrives for as
    // long as it is still held.
    const auto* current = currentSound.load (std::memory_order_relaxed);
    if (isSwitchPending() || (current == nullptr && soundExpected.load (std::memory_order_relaxed)))
    {
        queueNote (note, velocity, channel);
        return;
    }
    if (current == nullptr || current->playableMethod (params.method) == nullptr)
        return;

    int unison = params.unison;
    // Unison is capped at the voice limit; 0, negative values and 1 take the single-voice path
    // below.
    if (unison > 0)
        unison = std::min (maxVoices, unison);
    if (unison > 1)
    {
        noteOnUnison (note, velocity, channel, unison);
        return;
    }

    // At 48000 Hz the window is 960 samples.
    const int repeatSamples = (int) (repeatIgnoreSeconds * sampleRate);
    for (auto& v : voices)
    {
        if (v.restartPending && v.restart.note == note)
        {
            // The restart will play this note; the key is down again.
            v.restart.sustained = false;
            return;
        }

        if (v.active && ! v.killed && v.note == note)
        {
            // Inside the window the voice plays on without a new attack. Clearing sustained marks
            // the key as down again, so a pedal release will not end the note.
            if (v.held && v.sampleCount < repeatSamples)
            {
                v.sustained = false;
                return;
            }
            // The old voice is marked to fade and the new note is parked in the same slot instead
            // of starting at once. The sostenuto latch travels with it, so a note the pedal had
            // caught stays caught after the retrigger.
            v.killed = true;
            v.restartPending = true;
            v.restart = { note, velocity, channel, false, v.sostenutoLatched, 1 };
            return;
        }
    }

    startOrSteal (note, velocity, channel, 1);
}

// Checks run from cheapest outcome to costliest: a restart already waiting for this note, then a
// repeat too soon after the start, and only then a new stack that reuses the note's own voices
// before taking others.
void VoiceEngine::noteOnUnison (int note, float velocity, int channel, int count) noexcept
{
    const int repeatSamples = (int) (repeatIgnoreSeconds * sampleRate);

    for (auto& v : voices)
    {
        if (v.restartPending && v.restart.note == note)
        {
            v.restart.sustained = false;
            return;
        }
    }

    bool repeat = false;
    // One young held voice of this note is enough to treat the whole key press as a repeat.
    for (const auto& v : voices)
        repeat = repeat || (v.active && ! v.killed && v.held && v.note == note && v.sampleCount < repeatSamples);
    if (repeat)
    {
        for (auto& v : voices)
            if (v.active && ! v.killed && v.note == note)
                v.sustained = false;
        return;
    }

    // The key's sounding voices fade out and the first of them come back as its new unison voices.
    int restarted = 0;
    for (auto& v : voices)
    {
        if (! v.active || v.killed || v.note != note)
            continue;
        // Voices beyond the wanted count are killed without a restart: with 4 sounding and a count
        // of 2, two come back and two just fade.
        v.killed = true;
        if (restarted < count)
        {
            v.restartPending = true;
            v.restart = { note, velocity, channel, false, v.sostenutoLatched, count };
            ++restarted;
        }
    }

    // Only the remainder is requested, so a count of 4 with 1 restarted makes 3 calls. The loop
    // ends at the first failure because no voice is left to take.
    for (int k = restarted; k < count; ++k)
        if (! startOrSteal (note, velocity, channel, count))
            return;
}

// Uses a free slot while the active count is below maxVoices, and otherwise parks the note on a
// victim as its restart. Fading voices still count as active here. The result is false only if
// neither way finds a voice.
bool VoiceEngine::startOrSteal (int note, float velocity, int channel, int unison) noexcept
{
    int activeVoices = 0;
    int firstFree = -1;
    for (int i = 0; i < numVoiceSlots; ++i)
    {
        if (voices[(size_t) i].active)
            ++activeVoices;
        else if (firstFree < 0)
            firstFree = i;
    }

    if (activeVoices < maxVoices && firstFree >= 0)
    {
        startVoice (firstFree, note, velocity, channel, false, false, unison);
        return true;
    }

    const int victim = findVoiceToSteal();
    if (victim < 0)
        return false;

    auto& v = voices[(size_t) victim];
    v.killed = true;
    v.restartPending = true;
    v.restart = { note, velocity, channel, false, false, unison };
    return true;
}

// Voices that already carry a pending restart are skipped, because a second steal would overwrite
// the note waiting there. The result is -1 when no candidate remains. A released voice with
// startOrder 9 is chosen before a held one with startOrder 3, since rank is compared before age.
int VoiceEngine::findVoiceToSteal() const noexcept
{
    // Released notes go first, then notes only a pedal holds, then held keys; the oldest of each.
    auto rank = [] (const Voice& v) { return ! v.held ? 0 : (v.sustained ? 1 : 2); };

    int best = -1;
    for (int i = 0; i < numVoiceSlots; ++i)
    {
        const auto& v = voices[(size_t) i];
        if (! v.active || v.restartPending)
            continue;
        if (best < 0)
        {
            best = i;
            continue;
        }
        const auto& b = voices[(size_t) best];
        if (rank (v) < rank (b) || (rank (v) == rank (b) && v.startOrder < b.startOrder))
            best = i;
    }
    return best;
}

// A full queue drops the note, and a note already queued keeps its first velocity and channel.
void VoiceEngine::queueNote (int note, float velocity, int channel) noexcept
{
    if (queueCount >= maxQueuedNotes)
        return;
    for (int i = 0; i < queueCount; ++i)
        if (noteQueue[(size_t) i].note == note)
            return;
    noteQueue[(size_t) queueCount++] = { note, velocity, channel };
}

void VoiceEngine::removeQueuedNote (int note) noexcept
{
    // Removal moves the last entry into the gap, so queue order is not kept. Walking downwards
    // means the moved entry has already been checked.
    for (int i = queueCount - 1; i >= 0; --i)
        if (noteQueue[(size_t) i].note == note)
            noteQueue[(size_t) i] = noteQueue[(size_t) --queueCount];
}

//==============================================================================
void VoiceEngine::noteOff (int note) noexcept
{
    // The scan does not stop at the first match, so all unison voices of the key are let go,
    // whatever channel they started on.
    for (auto& v : voices)
    {
        if (v.active && v.held && v.note == note)
        {
            // Under a pedal held stays true and sustained is set. The pair means that only a pedal
            // keeps the note, which is what findVoiceToSteal and both pedal handlers test for.
            if (sustainDown || v.sostenutoLatched)
                v.sustained = true;
            else
                releaseVoice (v);
        }

        if (v.restartPending && v.restart.note == note)
        {
            if (sustainDown)
                v.restart.sustained = true;
            else
                v.restartPending = false;
        }
    }

    // A key let go while its note still waits for the sound must not start later.
    removeQueuedNote (note);
}

void VoiceEngine::releaseVoice (Voice& v) noexcept
{
    // With held cleared, the voice ranks first for stealing and later note-offs or pedal moves no
    // longer release it.
    v.held = false;
    v.sustained = false;
    // A key released during the start delay still sounds for as long as it was held.
    if (v.startDelayTotal >= 1)
        v.deferredRelease = v.startDelayTotal;
    else
        releaseEnvelopes (v);
}

// Besides ending voices, this drops pending restarts and queued notes so that nothing starts
// afterwards. Bends return to 0 and channel pressure to -1, its value at no pressure; the mod
// wheel and foot pedal keep their positions.
void VoiceEngine::allNotesOff() noexcept
{
    for (auto& v : voices)
    {
        if (v.active)
        {
            v.held = false;
            v.killed = true;
            releaseEnvelopes (v);
        }
        v.restartPending = false;
        v.sustained = false;
        v.sostenutoLatched = false;
        v.restart.sustained = false;
        v.restart.sostenuto = false;
    }

    queueCount = 0;
    sustainDown = false;
    sostenutoDown = false;
    controllers.channelBend.fill (0.0f);
    controllers.globalBend = 0.0f;
    controllers.channelPressure.fill (-1.0f);
}

void VoiceEngine::sustainPedal (bool down) noexcept
{
    // Only a change of state matters, so repeated pedal messages do nothing. Pressing merely
    // records the state, which noteOff reads later.
    if (down == sustainDown)
        return;
    sustainDown = down;
    if (down)
        return;

    for (auto& v : voices)
    {
        if (v.active && v.held && v.sustained && ! v.sostenutoLatched)
            releaseVoice (v);
        // The key of this waiting note is already up, so without the pedal nothing holds it and
        // the restart is cancelled.
        if (v.restartPending && v.restart.sustained && ! v.restart.sostenuto)
            v.restartPending = false;
    }
}

void VoiceEngine::sostenutoPedal (bool down) noexcept
{
    if (down == sostenutoDown)
        return;
    sostenutoDown = down;

    if (down)
    {
        // The pedal catches the notes whose keys are down now.
        for (auto& v : voices)
        {
            // Notes already let go and kept by the sustain pedal have sustained set and are not
            // caught.
            if (v.active && v.held && ! v.sustained && ! v.killed)
                v.sostenutoLatched = true;
            if (v.restartPending && ! v.restart.sustained)
                v.restart.sostenuto = true;
        }
        return;
    }

    for (auto& v : voices)
    {
        const bool caught = v.sostenutoLatched;
        // The latch is cleared even if the sustain pedal still holds the note; otherwise lifting
        // that pedal later would skip the voice and leave it sounding.
        v.sostenutoLatched = false;
        if (caught && v.active && v.held && v.sustained && ! sustainDown)
            releaseVoice (v);
        if (v.restartPending && v.restart.sostenuto && v.restart.sustained && ! sustainDown)
            v.restartPending = false;
        v.restart.sostenuto = false;
    }
}

//==============================================================================
double VoiceEngine::playbackRate (const Method& method, int note, double coarse, double fine, double bend) const noexcept
{
    constexpr double referenceHz = 440.0;
    constexpr double referenceNote = 69.0;

    // Fine is in hundredths of a semitone. With a root of 60, note 72 and no tuning or bend give
    // 12 semitones and a rate of 2.
    double semitones = note - rootNoteFor (method, params) + coarse + fine / 100.0;
    if (bend != 0.0)
        semitones += bend;
    double rate = std::exp2 (semitones / 12.0);

    if (isSnapActive (method, params))
    {
        // k is the equal-tempered note nearest to the recorded root, and the rate is corrected by
        // the ratio between them. A rootHz of 450 gives 69.39, rounded to 69, so the rate is
        // multiplied by 440 / 450, about 0.978.
        const double k = std::lround (12.0 * std::log2 (method.rootHz / referenceHz) + referenceNote);
        rate *= referenceHz * std::exp2 ((k - referenceNote) / 12.0) / method.rootHz;
    }

    // The step is in source samples per output sample: material at 44100 Hz played at 88200 Hz
    // advances half as fast.
    return rate * method.sampleRate / sampleRate;
}
} // namespace vt
