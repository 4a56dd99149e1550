#pragma once

#include "stems/SharedStemModel.h"
#include "stems/StemSeparator.h"

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vt
{
struct SourceSet;
class OnnxStemSeparator;

// What the editor shows of a separation.
struct SeparationStatus
{
    bool running = false;
    double progress = 0.0; // 0..1, or -1 when it cannot be measured
    juce::String text;
    bool failed = false;
};

// "m:ss" of whole seconds; negative times read as 0.
juce::String formatMinutesSeconds (double seconds);

// One channel converted between sample rates by windowed-sinc interpolation, without its delay and with the
// interpolator's own gain taken out; a copy when the rates agree or one of them is not positive.
std::vector<float> resampleForModel (const float* samples, int count, double fromRate, double toRate);

// Where the time-left estimate of a running model stands: chunks of the run, chunks done, the estimated
// seconds per chunk (0: none) and the seconds spent in the current chunk.
struct ChunkClock
{
    int chunkCount = 1;
    int chunksDone = 0;
    double secondsPerChunk = 0.0;
    double secondsInChunk = 0.0;
};

// The bar and the sentence while the model runs. shownProgress is the bar shown last; it never goes back.
SeparationStatus describeChunkProgress (const juce::String& text, const ChunkClock& clock, double& shownProgress);

// The number of chunks the chunked separation walks for this input length.
int countSeparationChunks (int length, const StemModelDescription& description);

// The SEPARATE thread of one instance: it waits for the process's stem model, runs it on the recording
// (one separation at a time in the process) and hands "original" plus one source per stem to the
// stems-ready callback. Everything that goes wrong ends as its status; it never throws.
class SeparationJob : public juce::Thread
{
public:
    // Takes the set and the source generation it was made for; false when the set is stale.
    using StemsReady = std::function<bool (std::shared_ptr<SourceSet>, int sourceGeneration)>;
    enum class ProgressDisplay : juce::int32 { Plain = 0, ElapsedTime = 1, Chunks = 2 };

    // Points where tests hold the job to force an ordering; all but cancelStopsRun are on the job's thread.
    enum class Checkpoint { runStarted, chunkDone, runEnded, beforeHandOver, cancelStopsRun };

    static constexpr size_t stackBytes = 8 * 1024 * 1024;
    static constexpr int pollMs = 100;
    static constexpr const char* noModelText = "No stem model is installed. Click the cog at the top right, then INSTALL MODEL.";
    static constexpr const char* cancelledText = "Separation cancelled.";
    static constexpr const char* staleText = "A new recording was dropped while separating, so that result was not used.";
    static constexpr const char* waitingText = "Waiting for another Vizidazozi to finish separating";
    static constexpr const char* loadingText = "Model still loading, please wait.";

    // Asks the process's stem model for the newest installed model, so it is ready when SEPARATE comes.
    SeparationJob();
    // Tests give a holder of their own.
    explicit SeparationJob (std::shared_ptr<SharedStemModel> holder);
    // Cancels and waits for the thread.
    ~SeparationJob() override;

    void setStemsReadyCallback (StemsReady callback) { stemsReady = std::move (callback); }

    // False, with nothing changed, while the thread still runs or when the set has no entries.
    bool start (std::shared_ptr<SourceSet> recording, int generation);
    // Returns at once; harmless when no separation runs.
    void cancel();
    SeparationStatus getStatus() const;
    void setStatus (const juce::String& text, double progress, bool failed);
    // A model was installed: forget the graphics processor's failure and load the newest model again.
    void noteModelInstalled();
    // "<model>, running on <device>" once the model is ready; empty otherwise.
    juce::String modelSummary() const;

    const std::shared_ptr<SharedStemModel> model; // the process-wide holder
    std::function<void (Checkpoint)> checkpointHook; // set before start; tests only

    void run() override;

private:
    void separateOnce();
    bool checkModel (std::string& error, double& modelSeconds);
    bool waitForModel (std::string& error, double& modelSeconds);
    bool runModel (const std::vector<std::vector<float>>& input, double inputSeconds, StemAudio& stems,
                   std::string& error, double& runSeconds);
    void onChunkProgress (double fraction);
    void endWithError (const std::string& error);
    void reach (Checkpoint point) const;
    std::pair<std::shared_ptr<OnnxStemSeparator>, juce::String> currentSeparator() const;

    StemsReady stemsReady;
    std::shared_ptr<SourceSet> recording;
    int generation = 0;
    std::atomic<bool> cancelRequested { false };
    std::atomic<bool> modelInstalled { false };

    juce::CriticalSection statusLock;
    juce::String statusText;
    double progress = 0.0;
    bool failed = false;
    ProgressDisplay progressDisplay = ProgressDisplay::Plain;
    double phaseStartMs = 0.0;
    double chunkStartMs = 0.0;
    int chunkCount = 0;
    int chunksDone = 0;
    double secondsPerChunk = 0.0;
    mutable double shownProgress = 0.0;

    std::atomic<bool> runActive { false };
    juce::CriticalSection sessionLock;
    std::shared_ptr<OnnxStemSeparator> separator;
    juce::String modelPath;
    juce::String gpuFailure; // job thread only
};
} // namespace vt
