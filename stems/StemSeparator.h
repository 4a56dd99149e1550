#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vt
{
// A stem model's description, read from the model file's own metadata; the values here are those before it is read.
struct StemModelDescription
{
    int sampleRate = 44100;
    int chunkSamples = 485100; // samples the model sees at once
    int nFft = 2048;
    int hop = 441;
    int channels = 2;          // 1 or 2
    int overlap = 2;           // chunks per chunk length: the step is chunkSamples / overlap
    bool zeroFirstBin = true;  // bin 0 of every masked spectrum is silenced
    std::vector<std::string> stems; // in the model's output order
    std::string name;

    int bins() const noexcept { return nFft / 2 + 1; }
    int frames() const noexcept { return chunkSamples / hop + 1; }
};

// [stem][channel][sample]
using StemAudio = std::vector<std::vector<std::vector<float>>>;

// The stop of one separation, owned by whoever started it: stop() raises the flag read between steps and
// ends the model call in flight, if any. A call attached after stop() is ended as soon as it is attached.
// One owner's stop never reaches another owner's run, even on a shared model.
class RunStopper
{
public:
    using EndCall = std::function<void()>;

    void stop()
    {
        const std::lock_guard<std::mutex> sl (lock);
        stopped = true;
        if (endCall)
            endCall();
    }

    // Clears the flag for a new run; no call may be attached.
    void reset()
    {
        const std::lock_guard<std::mutex> sl (lock);
        stopped = false;
    }

    bool isStopped() const noexcept { return stopped.load(); }
    const std::atomic<bool>* flag() const noexcept { return &stopped; }

    // endCall runs under the stopper's lock, so what it touches outlives it until detach() returns.
    void attach (EndCall end)
    {
        const std::lock_guard<std::mutex> sl (lock);
        endCall = std::move (end);
        if (stopped)
            endCall();
    }

    void detach()
    {
        const std::lock_guard<std::mutex> sl (lock);
        endCall = nullptr;
    }

private:
    std::mutex lock;
    std::atomic<bool> stopped { false };
    EndCall endCall;
};

// What the separation job sees of a stem model session. The accessors may be called from any thread.
class StemSeparator
{
public:
    virtual ~StemSeparator() = default;

    virtual std::string modelName() const = 0;
    virtual std::vector<std::string> stemNames() const = 0;
    virtual int sampleRate() const = 0;
    virtual int channels() const = 0;
    virtual std::string deviceName() const = 0;

    // input: one vector per model channel, all of one length, at the model's rate. stems is assigned only on
    // success; progress gets the fraction of chunks done after each chunk; the stopper (may be null) is read
    // between steps and ends a model call in flight.
    virtual bool separate (const std::vector<std::vector<float>>& input, StemAudio& stems,
                           const std::function<void (double)>& progress, RunStopper* stopper, std::string& error) = 0;
};
} // namespace vt
