#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>

namespace vt
{
struct SourceSet;

// Plays the recording (or the joined snippets) to the output. Guarded by a small spin lock that the
// audio thread only ever tries once per block; the message thread takes it after the processor lock.
class AuditionPlayer
{
public:
    void setOutputRate (double rate) noexcept { outputRate = rate > 0.0 ? rate : 44100.0; }
    double getOutputRate() const noexcept { return outputRate; }
    double getSourceRate() const noexcept { return sourceRate; }

    // Message thread: one try, up to 20 more, then yielding the time slice between tries.
    void lock() noexcept;
    // Audio thread: a single try.
    bool tryLock() noexcept { int expected = 0; return spin.compare_exchange_strong (expected, 1, std::memory_order_acquire); }
    void unlock() noexcept { spin.exchange (0, std::memory_order_release); }

    struct ScopedLock
    {
        explicit ScopedLock (AuditionPlayer& p) noexcept : player (p) { player.lock(); }
        ~ScopedLock() { player.unlock(); }
        AuditionPlayer& player;
    };

    // Starts playing one source entry, owned by the current source set, from one sample position to another.
    void playRange (const juce::AudioBuffer<float>* source, const juce::String& entry, double rate, double from,
                    double to, double publishedFrom);

    // Stops; true when an audition was sounding as last published.
    bool stop() noexcept;

    // An import or a clear: stops and forgets which entry it played.
    void stopAndForget();

    // A new processed set replaces the current one: a playing range audition continues only from an
    // entry of the same name at the same rate, since its old buffer may go with the old set.
    void handOver (const SourceSet* set);

    // Read under the lock (or where nothing else can change them).
    bool isPlaying() const noexcept { return playing; }
    const juce::AudioBuffer<float>* getBuffer() const noexcept { return buffer; }
    const juce::String& getEntryName() const noexcept { return entryName; }

    std::atomic<bool> publishedPlaying { false };
    std::atomic<double> publishedSeconds { 0.0 };

    // Read and written only while holding the lock; the audio thread mixes from them.
    const juce::AudioBuffer<float>* buffer = nullptr; // owned by the source set or the joined copy
    juce::String entryName;
    double position = 0.0, startPosition = 0.0, endPosition = 0.0;
    double outputRate = 44100.0;
    double sourceRate = 44100.0;
    bool playing = false;

private:
    std::atomic<int> spin { 0 };
};
} // namespace vt
