#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>

namespace vt
{
class OnnxStemSeparator;

// The one loaded stem model of the process, shared by every instance's separation job. Loading runs on
// the holder's own thread; requests that arrive meanwhile are absorbed, the last one wins. The
// exclusive-use lock lets one separation at a time run in the whole process.
class SharedStemModel : public juce::Thread
{
public:
    enum class State : juce::int32 { Idle = 0, Loading = 1, Ready = 2, Failed = 3 };

    // Makes the separator of a model file; runs on the loading thread. Null with error set on failure.
    using Opener = std::function<std::shared_ptr<OnnxStemSeparator> (const juce::String& path, const juce::File& cacheFolder,
                                                                      bool cpuOnly, juce::String& error)>;
    // Starts the loading thread; false when it could not be started.
    using Starter = std::function<bool (juce::Thread&)>;

    // How the holder loads; the real one opens the file through ONNX Runtime on a low-priority thread.
    struct Loader
    {
        Opener open;
        Starter start;
    };
    static Loader realLoader();

    // Everything a separation job reads of the holder, taken in one lock hold.
    struct Snapshot
    {
        State state = State::Idle;
        std::shared_ptr<OnnxStemSeparator> separator;
        juce::String modelPath;
        bool cpuOnly = false;
        juce::String errorText;
        double lastLoadSeconds = 0.0;
        double loadingSeconds = 0.0;
    };

    static constexpr size_t stackBytes = 8 * 1024 * 1024;
    static constexpr int previousRunWaitMs = 2000;

    // The live holder of the process; a new, idle one when every job let go of the last.
    static std::shared_ptr<SharedStemModel> instance();

    // The separator of a real model file through ONNX Runtime.
    static std::shared_ptr<OnnxStemSeparator> openSeparator (const juce::String& path, const juce::File& cacheFolder,
                                                             bool cpuOnly, juce::String& error);

    SharedStemModel();
    // Tests give a loader of their own; an empty member is the real one's.
    explicit SharedStemModel (Loader loader);
    // Waits for a load in progress to finish.
    ~SharedStemModel() override;

    void request (const juce::String& path, bool cpuOnly, bool force);

    State getState() const;
    std::shared_ptr<OnnxStemSeparator> getSeparator() const;
    double loadingSeconds() const;
    juce::String getModelPath() const;
    bool isCpuOnly() const;
    juce::String getErrorText() const;
    double getLastLoadSeconds() const;
    Snapshot snapshot() const;
    juce::CriticalSection& getExclusiveUseLock() noexcept { return exclusiveUseLock; }

    void run() override;

private:
    void beginLoad (const juce::String& path, bool useCpuOnly); // stateLock held
    double loadingSecondsLocked() const;

    Loader loader;
    juce::CriticalSection stateLock;
    State state = State::Idle;
    juce::String modelPath;
    bool cpuOnly = false;
    juce::String errorText;
    std::shared_ptr<OnnxStemSeparator> separator;
    double loadStartMs = 0.0;
    double lastLoadSeconds = 0.0;
    bool reloadPending = false;
    bool loading = false;
    juce::String pendingPath;
    bool pendingCpuOnly = false;
    juce::CriticalSection exclusiveUseLock;
};
} // namespace vt
