#pragma once

#include <atomic>
#include <functional>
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
    // success; progress gets the fraction of chunks done after each chunk; cancel is read before each chunk.
    virtual bool separate (const std::vector<std::vector<float>>& input, StemAudio& stems,
                           const std::function<void (double)>& progress, const std::atomic<bool>* cancel,
                           std::string& error) = 0;
};
} // namespace vt
