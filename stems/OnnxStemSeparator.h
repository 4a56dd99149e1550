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
    // A model file is read whole before the runtime sees it; a mask model of this kind is far smaller.
    static constexpr long long maxModelBytes = 1LL << 30;
    // Opening runs no graph optimisation: constant folding at load lets a crafted graph of a few hundred bytes
    // take gigabytes before its description is even read, and the highest level runs the shipped model no
    // faster (measured on 60 s of stereo).
    static constexpr int graphOptimisationLevel = ort::graphOptimisationNone;

    // A run whose process grows by more than this above what it held when the separation began is stopped:
    // the separation's own buffers fit well inside it (a minute of stereo through the shipped model peaks
    // under 1.5 GB in all). The runtime's tensors are bounded by its arena (OrtRuntime::workingMemoryBytes);
    // this watch, which acts between nodes, is for what kernels allocate outside the arena.
    // A sanitizer's shadow memory and quarantine count as resident too, so its builds allow four times as much.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr long long runMemoryGrowthBytes = 4 * (1536LL << 20);
#else
    static constexpr long long runMemoryGrowthBytes = 1536LL << 20;
#endif
    static constexpr int memoryWatchMs = 10;

    // A real stem list or name is well under 100 bytes: every key and value of the file's metadata, used or
    // not, is refused past this length before it is read.
    static constexpr size_t maxMetadataValueBytes = 1024;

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
                   const std::function<void (double)>& progress, RunStopper* stopper, std::string& error) override;

    bool runChunk (ort::RunOptions* runOptions, float* input, float* masks, std::string& error);

    // Intra-op threads of a session. The model's operators are small and memory-bound: on a computer that is
    // busy (a host playing a session), more threads spend their time waking and waiting, and two run a
    // separation as fast as six (measured on 60 s of stereo with four and with two cores free).
    static constexpr int maxIntraOpThreads = 2;

    // Called on the separating thread as each model call begins; set while no separation runs. Tests only.
    std::function<void()> modelCallHook;
    // The growth a run may reach; tests set a smaller one while no separation runs.
    long long memoryGrowthLimit = runMemoryGrowthBytes;

    // The whole file, when it is a regular file of at most maxModelBytes; else empty with the sentence in error.
    static bool readModelFile (const juce::String& path, std::string& bytes, juce::String& error);

    // Like the C library's atoi (leading blanks, a sign, digits, 0 when there are none), but in 64 bits and
    // saturating, so that a huge value fails the range checks instead of wrapping into them.
    static long long metadataInt (const FoundKeys& found, const std::string& key, long long fallback);
    // Empty for a value that is not text or is longer than maxMetadataValueBytes.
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
    ort::Session* createSession (ort::SessionOptions* options, const std::string& model, std::string& error);
    bool runModel (ort::RunOptions* runOptions, float* input, float* masks, bool announce, std::string& error);
    void giveBackWorkingMemory (ort::RunOptions* releasing);
    juce::String open (const juce::String& path, bool cpuOnly);

    std::shared_ptr<OrtRuntime> runtime;
    ort::Session* session = nullptr;
    ort::MemoryInfo* memoryInfo = nullptr;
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
