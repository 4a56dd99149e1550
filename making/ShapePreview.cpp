/*
 * Plays a looped sound from MIDI notes, adds it to the output, and takes over new sounds from
 * another thread without making the audio thread wait. addSound puts the newest sound in pending
 * under a small spin lock; render tries that lock once per block and moves pending into current,
 * or into next while voices play. As long as next is set, every voice reads both sounds at one
 * position and fade weighs them, until next takes current's place. The slots are raw pointers,
 * valid because keepAlive owns the sounds and lets go only of those no slot names.
 */
#include "making/ShapePreview.h"
#include <juce_core/juce_core.h>
#include <algorithm>
#include <cmath>
#include <iterator>

namespace vt
{
namespace
{
constexpr double loopFadeSeconds = 0.03;
constexpr int shortestLoopFade = 2;
constexpr double soundFadeSeconds = 0.03;
constexpr double releaseSeconds = 0.08, attackSeconds = 0.003;
// This is -80 dB: a voice released at full level gets there after about 0.74 s, 0.08 s times
// ln(10000).
constexpr float silentLevel = 1e-4f;
// Applied once per output sample, so the gain covers about 63 % of a change in 500 samples,
// roughly 11 ms at 44100 Hz.
constexpr float gainGlide = 0.002f;
constexpr int lockTriesBeforeYield = 21;

// Past the end the loop restarts at fadeLength, not 0, because the tail already contains the
// head's first samples. With length 1000 and fadeLength 100, position 1000 becomes 100 and 1950
// becomes 150.
double wrapPosition (const ShapePreview::Sound& s, double p) noexcept
{
    if (p < s.length || s.length - s.fadeLength <= 1.0)
        return p;
    return s.fadeLength + std::fmod (p - s.fadeLength, s.length - s.fadeLength);
}

int wrapIndex (const ShapePreview::Sound& s, int index, int length) noexcept
{
    if (index >= length)
        index = (int) wrapPosition (s, (double) index);
    return std::clamp (index, 0, length - 1);
}

// Catmull-Rom through the four neighbours of p, read on the loop.
float readSound (const ShapePreview::Sound& s, int channel, double p) noexcept
{
    const int length = s.audio.getNumSamples();
    // Too few samples for the four neighbours.
    if (length < 4)
        return 0.0f;
    const float* x = s.audio.getReadPointer (std::min (channel, s.audio.getNumChannels() - 1));
    p = std::min (wrapPosition (s, p), (double) (length - 1));
    const auto b = (int) p;
    const auto f = (float) (p - b);
    // Just after a wrap, the sample before fadeLength nearly equals the sound's last one, as the
    // crossfade ends almost wholly on the head; the curve therefore runs on smoothly.
    const float ym1 = x[wrapIndex (s, std::max (b - 1, 0), length)], y0 = x[wrapIndex (s, b, length)];
    const float y1 = x[wrapIndex (s, b + 1, length)], y2 = x[wrapIndex (s, b + 2, length)];
    // At f = 0 this gives y0 and at f = 1 it gives y1, so neighbouring segments meet.
    return y0 + 0.5f * f * ((y1 - ym1) + f * ((2.0f * ym1 - 5.0f * y0 + 4.0f * y1 - y2) + f * (3.0f * (y0 - y1) + y2 - ym1)));
}
} // namespace

// Takes over the buffer and writes the crossfade into its tail once, so playback only has to jump.
std::shared_ptr<const ShapePreview::Sound> ShapePreview::makeSound (juce::AudioBuffer<float> audio, double rate, double rootNote)
{
    auto sound = std::make_shared<Sound>();
    sound->audio = std::move (audio);
    sound->sampleRate = rate;
    sound->rootNote = rootNote;
    const int length = sound->audio.getNumSamples();
    sound->length = length;

    // 1323 samples at 44100 Hz. The quarter limit keeps the head that is read apart from the tail
    // that is written: 1000 samples allow at most 250.
    const int count = std::min ((int) std::lround (rate * loopFadeSeconds), length / 4);
    if (count >= shortestLoopFade)
    {
        for (int ch = 0; ch < sound->audio.getNumChannels(); ++ch)
        {
            float* x = sound->audio.getWritePointer (ch);
            for (int j = 0; j < count; ++j)
            {
                // The squares of the cosine and sine add up to 1, which holds the power steady
                // where head and tail are unrelated.
                const float a = ((float) j + 0.5f) / (float) count * juce::MathConstants<float>::halfPi;
                x[length - count + j] = std::cos (a) * x[length - count + j] + std::sin (a) * x[j];
            }
        }
        sound->fadeLength = count;
    }
    return sound;
}

void ShapePreview::addSound (std::shared_ptr<const Sound> sound)
{
    if (sound == nullptr)
        return;

    std::vector<std::shared_ptr<const Sound>> dropped; // freed once the lock is released
    for (int tries = 0;; ++tries)
    {
        int expected = 0;
        if (lock.compare_exchange_weak (expected, 1, std::memory_order_acquire))
            break;
        // The first 21 failed tries spin; after that each one gives up the time slice.
        if (tries >= lockTriesBeforeYield)
            juce::Thread::yield();
    }

    // A sound still waiting here is replaced and never plays.
    pending = sound.get();
    keepAlive.push_back (std::move (sound));
    // The newest stays; so does everything a slot points to, in its order.
    const auto newest = keepAlive.end() - 1;
    // Moves the owners no slot needs to the end of the range, just before the newest.
    const auto unused = std::stable_partition (keepAlive.begin(), newest, [this] (const auto& s)
                                               { return s.get() == current || s.get() == next || s.get() == pending; });
    // Moved out rather than destroyed here, so that freeing audio does not lengthen the time the
    // lock is held.
    std::move (unused, newest, std::back_inserter (dropped));
    keepAlive.erase (unused, newest);

    if (whileAddingLocked)
        whileAddingLocked();
    lock.store (0, std::memory_order_release);
}

bool ShapePreview::hasActiveVoice() const noexcept
{
    return std::any_of (voices.begin(), voices.end(), [] (const Voice& v) { return v.active; });
}

void ShapePreview::updateSlots() noexcept
{
    // A single try: waiting could hold up the audio thread.
    int expected = 0;
    if (! lock.compare_exchange_strong (expected, 1, std::memory_order_acquire))
        return; // the job is handing over a sound; a later block takes it

    if (next != nullptr && fade >= 1.0f)
    {
        current = next;
        next = nullptr;
    }
    if (pending != nullptr && pending != current && pending != next)
    {
        // With no voice sounding there is nothing to fade, so the sound takes over at once, even
        // from an unfinished fade.
        if (current == nullptr || ! hasActiveVoice())
        {
            current = pending;
            next = nullptr;
            pending = nullptr;
        }
        else if (next == nullptr)
        {
            next = pending;
            fade = 0.0f;
            pending = nullptr;
        }
        // otherwise a fade runs and the newest sound waits for it
    }
    else if (pending != nullptr)
    {
        // The sound is already playing or fading in.
        pending = nullptr;
    }
    lock.store (0, std::memory_order_release);
}

void ShapePreview::startNote (int key, int velocity, float velocityAmount) noexcept
{
    // Takes a free voice, else the one started longest ago. With velocityAmount 0.5, velocity 64
    // gives a gain of about 0.75.
    auto* voice = std::find_if (voices.begin(), voices.end(), [] (const Voice& v) { return ! v.active; });
    if (voice == voices.end())
        voice = std::min_element (voices.begin(), voices.end(), [] (const Voice& a, const Voice& b) { return a.age < b.age; });
    *voice = Voice { true, false, key, 0.0, 1.0f - velocityAmount + (float) velocity / 127.0f * velocityAmount, 0.0f,
                     ++ageCounter };
}

void ShapePreview::render (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi, float gain,
                           float velocityAmount, double pitchOffset) noexcept
{
    updateSlots();

    // The exchange clears the flag, so one request releases the voices once.
    if (releaseAll.exchange (false, std::memory_order_relaxed))
        for (auto& v : voices)
            if (v.active)
                v.released = true;

    const int numSamples = output.getNumSamples();
    auto* const* out = output.getArrayOfWritePointers();
    const int channels = output.getNumChannels();
    int done = 0;
    // Raw bytes: a juce::MidiMessage would allocate for long messages.
    for (const auto event : midi)
    {
        const int at = std::clamp (event.samplePosition, 0, numSamples);
        // Renders up to the event first, so that a note starts or ends at its own sample within
        // the block.
        renderVoices (out, channels, done, at, gain, pitchOffset);
        done = std::max (done, at);

        if (event.numBytes < 3)
            continue;
        // The mask drops the MIDI channel: 0x93 counts as 0x90. A note-on with velocity 0 is a
        // note-off.
        const int type = event.data[0] & 0xf0, key = event.data[1] & 0x7f, velocity = event.data[2] & 0x7f;
        if (type == 0x90 && velocity > 0)
            startNote (key, velocity, velocityAmount);
        else if (type == 0x80 || type == 0x90)
            for (auto& v : voices)
                if (v.active && v.note == key)
                    v.released = true;
    }
    renderVoices (out, channels, done, numSamples, gain, pitchOffset);
}

void ShapePreview::renderVoices (float* const* out, int channels, int from, int to, float gain, double pitchOffset) noexcept
{
    if (from >= to || current == nullptr)
        return;

    const auto decay = (float) std::exp (-1.0 / (sampleRate * releaseSeconds));
    const auto attackStep = (float) (1.0 / (sampleRate * attackSeconds));
    const auto fadeStep = (float) (1.0 / (sampleRate * soundFadeSeconds));
    // A 44100 Hz sound on a 48000 Hz output advances 0.91875 frames per sample at its root note.
    const double rateRatio = current->sampleRate / sampleRate;

    for (int i = from; i < to; ++i)
    {
        smoothedGain += (gain - smoothedGain) * gainGlide;
        const float x = next != nullptr ? std::min (fade, 1.0f) : 0.0f;
        const float wc = std::cos (x * juce::MathConstants<float>::halfPi);
        const float wn = std::sin (x * juce::MathConstants<float>::halfPi);

        for (auto& v : voices)
        {
            if (! v.active)
                continue;
            if (v.released)
            {
                v.level *= decay;
                if (v.level < silentLevel)
                {
                    // Resetting the voice frees it for startNote and lets hasActiveVoice see
                    // silence.
                    v = Voice {};
                    continue;
                }
            }
            else
            {
                v.level = std::min (v.level + attackStep, 1.0f);
            }

            const float amp = v.level * v.velocityGain * smoothedGain;
            for (int ch = 0; ch < channels; ++ch)
            {
                // The position is kept unwrapped, so each sound folds it into its own loop.
                float value = readSound (*current, ch, v.position);
                if (next != nullptr)
                    value = wn * readSound (*next, ch, v.position) + wc * value;
                out[ch][i] += value * amp;
            }
            // Twelve keys above the root note doubles the step.
            v.position += std::exp2 ((v.note + pitchOffset - current->rootNote) / 12.0) * rateRatio;
        }

        // Advances per output sample, outside the voice loop, so the fade's length does not depend
        // on how many voices play. updateSlots makes the swap in a later block.
        if (next != nullptr)
            fade = std::min (fade + fadeStep, 1.0f);
    }
}
} // namespace vt
