#pragma once

#include "stems/Resampler.h"
#include "stems/SeparationRecords.h"
#include "stems/SharedStemModel.h"
#include "stems/StemSeparator.h"
#include "stems/TimeText.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vt
{
class OnnxStemSeparator;

// What the editor shows of a separation.
struct SeparationStatus
{
    bool running = false;
    double progress = 0.0; // 0..1, or -1 when it cannot be measured
    juce::String text;
    bool failed = false;
};


// Where the time-left estimate of a running model stands: chunks of the run, chunks done, the estimated
// seconds per chunk (0: none), the seconds spent in the current chunk and the estimated seconds of the work
// that follows the model's run.
struct ChunkClock
{
    int chunkCount = 1;
    int chunksDone = 0;
    double secondsPerChunk = 0.0;
    double secondsInChunk = 0.0;
    double secondsAfter = 0.0;
};

// The bar and the sentence while the model runs. shownProgress is the bar shown last; it never goes back.
SeparationStatus describeChunkProgress (const juce::String& text, const ChunkClock& clock, double& shownProgress);

// Where a phase measured by its share of work stands: the share done, the seconds spent in the phase, the
// estimated seconds of the work after it (negative: not known yet) and, for later work of the same kind, how many
// times this phase's whole length it will take.
struct PhaseClock
{
    double fraction = 0.0;
    double secondsInPhase = 0.0;
    double secondsAfter = 0.0;
    double phasesAfter = 0.0;
};

// The bar and the sentence of such a phase; shownProgress as above.
SeparationStatus describePhaseProgress (const juce::String& text, const PhaseClock& clock, double& shownProgress);

// Bytes a separation of a recording of this many samples at this rate holds at its peak with this model.
long long separationBytes (const StemModelDescription& description, long long length, double recordingRate);

// One channel of what the model is given, at the recording's rate: the channels' mean for a mono model, else
// recording channel min(channel, its channels - 1).
void modelChannelOf (const juce::AudioBuffer<float>& recording, int length, int modelChannels, int channel, float* out);

// Adds residual (the recording less the sum of the stems, one channel) to the stems, each taking a share that
// follows its energy at the top of the spectrum, block by block; the stems then add up to the recording.
constexpr int residualBlockSamples = 1024;
void shareOutResidual (float* residual, int length, const std::vector<float*>& stems);

// The number of chunks the chunked separation walks for this input length.
int countSeparationChunks (int length, const StemModelDescription& description);

// Ends a sentence whose last words came from elsewhere (a runtime's or the system's own text): a full stop,
// unless the words already end with one (or with an ellipsis).
juce::String withFullStop (const juce::String& sentence);

// The SEPARATE thread of one instance: it waits for the process's stem model, runs it on the recording
// (one separation at a time in the process) and hands "original" plus one source per stem to the
// stems-ready callback. Everything that goes wrong ends as its status; it never throws.
class SeparationJob : public juce::Thread
{
public:
    // Takes the stems and the source generation they were made for; false when they are stale.
    using StemsReady = std::function<bool (SeparatedStems, int sourceGeneration)>;
    enum class ProgressDisplay : juce::int32 { Plain = 0, ElapsedTime = 1, Chunks = 2, Share = 3 };

    // Points where tests hold the job to force an ordering, all on the job's thread: the model's run
    // started, a chunk done, the run ended, a block of resampling done before and after the run, and the
    // stems about to be handed over.
    enum class Checkpoint { runStarted, chunkDone, runEnded, beforeHandOver, preparingBlock, finishingBlock };

    // A separation's working memory may not exceed this; the sentence says so before anything is allocated.
    static constexpr long long memoryBudgetBytes = 1536LL << 20;

    static constexpr size_t stackBytes = 8 * 1024 * 1024;
    static constexpr int pollMs = 100; // a cancel wakes the waits at once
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

    // False, with nothing changed, while the thread still runs or when there is no audio.
    bool start (SeparationInput recording, int generation);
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
    bool prepareInput (const StemModelDescription& description, std::vector<std::vector<float>>& input, std::string& error);
    bool runModel (const std::vector<std::vector<float>>& input, double inputSeconds, StemAudio& stems,
                   std::string& error, double& runSeconds);
    bool finishStems (const StemAudio& stems, const StemModelDescription& description, SeparatedStems& result);
    void beginShare (const juce::String& text, double secondsAfter, double phasesAfter);
    bool onShareProgress (double fraction, Checkpoint point);
    double finishingEstimate (int stemCount) const;
    void onChunkProgress (double fraction);
    void endWithError (const std::string& error);
    void reach (Checkpoint point) const;
    std::pair<std::shared_ptr<OnnxStemSeparator>, juce::String> currentSeparator() const;

    StemsReady stemsReady;
    SeparationInput recording;
    int generation = 0;
    std::atomic<bool> cancelRequested { false };
    std::atomic<bool> modelInstalled { false };
    RunStopper stopper; // this job's own: its cancel ends its model call and never another job's
    double prepareSeconds = 0.0; // the last preparation's; job thread only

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
    double secondsAfterPhase = 0.0;
    double phasesAfter = 0.0;
    double phaseShare = 0.0;
    mutable double shownProgress = 0.0;

    juce::CriticalSection sessionLock;
    std::shared_ptr<OnnxStemSeparator> separator;
    juce::String modelPath;
    juce::String gpuFailure; // job thread only
};
} // namespace vt
