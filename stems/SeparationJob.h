#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <memory>

namespace vt
{
struct SourceSet;

// The stem separation thread of one instance; it hands a new source set to the stems-ready callback.
class SeparationJob : public juce::Thread
{
public:
    using StemsReady = std::function<bool (std::shared_ptr<SourceSet>, int sourceGeneration)>;

    static constexpr size_t stackBytes = 8 * 1024 * 1024;

    SeparationJob();
    ~SeparationJob() override;

    void setStemsReadyCallback (StemsReady callback) { stemsReady = std::move (callback); }

    // Returns at once; harmless when no separation runs.
    void cancel();

    void run() override;

private:
    StemsReady stemsReady;
    std::atomic<bool> cancelFlag { false };
};
} // namespace vt
