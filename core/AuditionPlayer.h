#pragma once

#include "making/SnippetPart.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace vt
{
struct SourceSet;

// The volume parameter's linear gain: 10^(dB / 20), silent at and below -96 dB.
inline float volumeGain (double dB) noexcept
{
    constexpr double silenceFloorDb = -96.0;
    return dB > silenceFloorDb ? (float) std::pow (10.0, 0.05 * dB) : 0.0f;
}

// Where a position in a joined audition falls on the recording: the last part whose offset is not after it,
// mapped through that part's ratio and clamped to the part. The position itself when there are no parts.
double joinedToRecordingSeconds (const std::vector<SnippetPart>& parts, double joinedSeconds) noexcept;

// Plays the recording (or the joined snippets) to the output. Guarded by a small spin lock that the
// audio thread only ever tries once per block; the message thread takes it after the processor lock.
class AuditionPlayer
{
public:
    // Message thread, from prepareToPlay; under the lock, since a render may be reading the rate.
    void setOutputRate (double rate) noexcept;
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

    // Starts playing a buffer from one sample position to another; the caller holds the lock and keeps the
    // buffer alive while it plays. publishedFrom is the time the editor sees until the first block.
    void startLocked (const juce::AudioBuffer<float>* source, const juce::String& entry, double rate, double from,
                      double to, double publishedFrom) noexcept;

    // startLocked under the lock.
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

    // Read and written only while holding the lock; the audio thread mixes from them.
    const juce::AudioBuffer<float>* buffer = nullptr; // owned by the current source set, or by keepAlive

    // Message thread only. keepAlive owns the joined audio; it is replaced only after buffer stopped pointing
    // into it. joinedParts describe the last audition when joinedActive is set.
    std::shared_ptr<const juce::AudioBuffer<float>> keepAlive;
    std::vector<SnippetPart> joinedParts;
    bool joinedActive = false;

    juce::String entryName;
    double position = 0.0, endPosition = 0.0, startPosition = 0.0;
    double sourceRate = 44100.0;
    double outputRate = 44100.0;
    bool playing = false;

    std::atomic<bool> publishedPlaying { false };
    std::atomic<double> publishedSeconds { 0.0 };

private:
    std::atomic<int> spin { 0 };
};
} // namespace vt
