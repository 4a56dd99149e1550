#pragma once

#include "stems/OrtRuntime.h"
#include "stems/StemSeparator.h"
#include <juce_core/juce_core.h>
#include <map>
#include <memory>
#include <mutex>

namespace vt
{
// A stem model file opened in an ONNX Runtime session, its description read and checked from the file's
// metadata. Complete when create returns it; only the run options' terminate flag changes afterwards.
class OnnxStemSeparator final : public StemSeparator
{
public:
    static constexpr const char* downloadPage = "https://ravedavev.example/vizidazozi/stem-models";
    static constexpr const char* cpuDevice = "the main processor";
    static constexpr const char* gpuDevice = "the graphics card (DirectML)";
    // Why the graphics card is not used when the runtime offers no DirectML: on Windows the copy lacks it,
    // elsewhere DirectML does not exist.
#if JUCE_WINDOWS
    static constexpr const char* noDirectMLNote = "this copy of ONNX Runtime has no DirectML support";
#else
    static constexpr const char* noDirectMLNote = "on this system ONNX Runtime runs models on the main processor only";
#endif
    // Neither model tensor may be larger than this (the mask tensor is the larger one).
    static constexpr long long maxTensorBytes = 1LL << 30;

    using FoundKeys = std::map<std::string, std::string>;

    // Null on failure, with one sentence in error. The cache folder is accepted and not used.
    static std::unique_ptr<OnnxStemSeparator> create (const juce::String& modelPath, const juce::File& cacheFolder,
                                                      bool cpuOnly, juce::String* error);

    ~OnnxStemSeparator() override;

    std::string modelName() const override { return description.name; }
    std::vector<std::string> stemNames() const override { return description.stems; }
    int sampleRate() const override { return description.sampleRate; }
    int channels() const override { return description.channels; }
    std::string deviceName() const override { return device; }

    bool separate (const std::vector<std::vector<float>>& input, StemAudio& stems,
                   const std::function<void (double)>& progress, const std::atomic<bool>* cancel,
                   std::string& error) override;

    // From any thread: a model run in progress ends with a failure.
    void cancel();

    bool runChunk (float* input, float* masks, std::string& error);

    // Like the C library's atoi (leading blanks, a sign, digits, 0 when there are none), but in 64 bits and
    // saturating, so that a huge value fails the range checks instead of wrapping into them.
    static long long metadataInt (const FoundKeys& found, const std::string& key, long long fallback);
    static std::vector<std::string> parseStemNames (const std::string& value);

    // Fills the description from the found keys; empty when it is complete and consistent, else the sentence.
    static juce::String readDescription (const FoundKeys& found, const juce::String& modelPath,
                                         StemModelDescription& description);

    const StemModelDescription& getDescription() const noexcept { return description; }
    const juce::String& getGpuNote() const noexcept { return gpuNote; }
    bool isOnGpu() const noexcept { return onGpu; }
    const std::string& getInputName() const noexcept { return inputName; }
    const std::string& getOutputName() const noexcept { return outputName; }

private:
    OnnxStemSeparator() = default;

    ort::SessionOptions* makeSessionOptions (bool useDirectML, juce::String& reason);
    ort::Session* createSession (ort::SessionOptions* options, std::string& error);
    juce::String open (const juce::String& path, bool cpuOnly);

    std::shared_ptr<OrtRuntime> runtime;
    ort::Session* session = nullptr;
    ort::MemoryInfo* memoryInfo = nullptr;
    ort::RunOptions* runOptions = nullptr;
    StemModelDescription description;
    std::string device;
    std::string inputName;
    std::string outputName;
    juce::String gpuNote; // why the graphics card is not used; empty when it is
    bool onGpu = false;
    juce::String modelPath;
    std::mutex runMutex;  // one run of the session at a time
};
} // namespace vt
