#include "stems/SeparationJob.h"
#include "core/ParameterLayout.h"
#include "core/SourceSet.h"
#include "stems/OnnxStemSeparator.h"
#include "stems/SeparationTimes.h"
#include "stems/StemModelFiles.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>

namespace vt
{
namespace
{
constexpr const char* couldNotOpen = "The stem model could not be opened.";
constexpr const char* cancelledError = "cancelled";
constexpr double firstChunkCreepSeconds = 8.0;
constexpr double firstChunkCreepShare = 0.9;
constexpr double longestChunkShare = 0.97;

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// The interpolator's output for a constant input of 1, measured once.
float interpolatorGain()
{
    static const float gain = [] {
        juce::WindowedSincInterpolator interpolator;
        std::vector<float> ones (600, 1.0f), out (300, 0.0f);
        interpolator.process (1.0, ones.data(), out.data(), (int) out.size());
        return out.back() > 0.5f ? out.back() : 1.0f;
    }();
    return gain;
}
} // namespace

juce::String formatMinutesSeconds (double seconds)
{
    const auto whole = seconds > 0.0 ? (long long) seconds : 0LL;
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

std::vector<float> resampleForModel (const float* samples, int count, double fromRate, double toRate)
{
    if (count <= 0)
        return {};
    if (fromRate == toRate || fromRate <= 0.0 || toRate <= 0.0)
        return { samples, samples + count };

    const double ratio = fromRate / toRate;
    const auto outLength = (int) std::lround (count / ratio);
    std::vector<float> padded (samples, samples + count);
    padded.resize ((size_t) count + (size_t) (std::ceil (ratio) + 52.0) * 4, 0.0f);

    juce::WindowedSincInterpolator interpolator;
    // Feeding the first samples through at speed 1 fills the history and removes the interpolator's delay.
    std::vector<float> discarded ((size_t) juce::WindowedSincInterpolator::getBaseLatency());
    const int used = interpolator.process (1.0, padded.data(), discarded.data(), (int) discarded.size());

    std::vector<float> out ((size_t) outLength);
    interpolator.process (ratio, padded.data() + used, out.data(), outLength);
    const float gain = interpolatorGain();
    for (auto& v : out)
        v /= gain;
    return out;
}

SeparationStatus describeChunkProgress (const juce::String& text, const ChunkClock& clock, double& shownProgress)
{
    const double e = clock.secondsInChunk;
    const double f = clock.secondsPerChunk > 0.0 ? std::min (e / clock.secondsPerChunk, longestChunkShare)
                                                 : firstChunkCreepShare * (1.0 - std::exp (-e / firstChunkCreepSeconds));
    const double p = (clock.chunksDone + f) / clock.chunkCount;
    if (shownProgress <= p)
        shownProgress = std::min (p, 1.0);

    SeparationStatus status;
    status.running = true;
    status.progress = shownProgress;
    if (clock.secondsPerChunk > 0.0)
    {
        const auto left = std::max (1LL, std::llround ((clock.chunkCount - clock.chunksDone) * clock.secondsPerChunk - e));
        status.text = text + ": about " + juce::String (left) + " s left";
    }
    else
    {
        status.text = text + ": working out how long it will take";
    }
    return status;
}

int countSeparationChunks (int length, const StemModelDescription& d)
{
    if (d.chunkSamples < 1 || d.overlap < 1)
        return 0;
    const int step = d.chunkSamples / d.overlap;
    const int pad = d.chunkSamples - step;
    long long len = length;
    if (2LL * pad < len && pad > 0)
        len += 2LL * pad;
    if (len <= 0 || step <= 0)
        return 0;
    return (int) ((len + step - 1) / step);
}

//==============================================================================
SeparationJob::SeparationJob() : SeparationJob (SharedStemModel::instance())
{
}

SeparationJob::SeparationJob (std::shared_ptr<SharedStemModel> holder)
    : juce::Thread ("Vizidazozi separation", stackBytes), model (std::move (holder))
{
    const auto installed = findInstalledStemModel();
    if (installed.isNotEmpty())
        model->request (installed, false, false);
}

SeparationJob::~SeparationJob()
{
    cancel();
    while (isThreadRunning())
        juce::Thread::sleep (2);
}

bool SeparationJob::start (std::shared_ptr<SourceSet> set, int sourceGeneration)
{
    if (isThreadRunning() || set == nullptr || set->entries.empty())
        return false;
    recording = std::move (set);
    generation = sourceGeneration;
    cancelRequested = false;
    setStatus ("Starting", -1.0, false);
    return startThread();
}

void SeparationJob::cancel()
{
    cancelRequested = true;
    signalThreadShouldExit();
    // Under the session lock, so a run that has ended and let another instance's run begin is never stopped:
    // runActive is cleared under this lock before the exclusive-use lock is left.
    const juce::ScopedLock sl (sessionLock);
    if (separator != nullptr && runActive)
    {
        reach (Checkpoint::cancelStopsRun);
        separator->cancel();
    }
}

void SeparationJob::setStatus (const juce::String& text, double newProgress, bool isFailure)
{
    const juce::ScopedLock sl (statusLock);
    progressDisplay = ProgressDisplay::Plain;
    statusText = text;
    progress = newProgress;
    failed = isFailure;
}

SeparationStatus SeparationJob::getStatus() const
{
    const juce::ScopedLock sl (statusLock);
    SeparationStatus status { isThreadRunning(), progress, statusText, failed };
    if (status.running && progressDisplay == ProgressDisplay::ElapsedTime)
    {
        status.text = statusText + "  " + formatMinutesSeconds ((nowMs() - phaseStartMs) / 1000.0);
        status.progress = -1.0;
    }
    else if (status.running && progressDisplay == ProgressDisplay::Chunks && chunkCount > 0)
    {
        status = describeChunkProgress (statusText, { chunkCount, chunksDone, secondsPerChunk, (nowMs() - chunkStartMs) / 1000.0 },
                                        shownProgress);
        status.failed = failed;
    }
    else if (! status.running && model->getState() == SharedStemModel::State::Loading)
    {
        status.text = "Getting the stem model ready in the background, so SEPARATE can start straight away.  "
                      + formatMinutesSeconds (model->loadingSeconds());
        status.progress = -1.0;
        status.failed = false;
    }
    return status;
}

void SeparationJob::noteModelInstalled()
{
    modelInstalled = true;
    const auto installed = findInstalledStemModel();
    if (installed.isNotEmpty())
        model->request (installed, false, true);
}

juce::String SeparationJob::modelSummary() const
{
    const auto snapshot = model->snapshot();
    if (snapshot.state != SharedStemModel::State::Ready || snapshot.separator == nullptr)
        return {};
    return juce::String (snapshot.separator->modelName()) + ", running on " + juce::String (snapshot.separator->deviceName());
}

void SeparationJob::reach (Checkpoint point) const
{
    if (checkpointHook)
        checkpointHook (point);
}

std::pair<std::shared_ptr<OnnxStemSeparator>, juce::String> SeparationJob::currentSeparator() const
{
    const juce::ScopedLock sl (sessionLock);
    return { separator, modelPath };
}

//==============================================================================
void SeparationJob::run()
{
    try
    {
        separateOnce();
    }
    catch (const std::bad_alloc&)
    {
        setStatus ("There was not enough memory to separate this recording.", 0.0, true);
    }
    catch (const std::exception& e)
    {
        setStatus (juce::String ("The separation failed: ") + e.what(), 0.0, true);
    }
}

void SeparationJob::endWithError (const std::string& error)
{
    if (cancelRequested || error == cancelledError)
        setStatus (cancelledText, 0.0, false);
    else
        setStatus (juce::String (error), 0.0, true);
}

void SeparationJob::separateOnce()
{
    const auto set = recording;
    const int setGeneration = generation;
    const auto original = set->entries.front().buffer;

    std::string error;
    double modelSeconds = 0.0;
    if (! checkModel (error, modelSeconds))
    {
        endWithError (error);
        return;
    }
    if (cancelRequested)
    {
        setStatus (cancelledText, 0.0, false);
        return;
    }

    const auto description = currentSeparator().first->getDescription();
    setStatus ("Preparing the audio", -1.0, false);

    const int length = original != nullptr ? std::min (set->length, original->getNumSamples()) : 0;
    const int recordingChannels = original != nullptr ? original->getNumChannels() : 0;
    std::vector<std::vector<float>> input;
    for (int i = 0; i < description.channels; ++i)
    {
        std::vector<float> channel ((size_t) length, 0.0f);
        if (description.channels == 1 && recordingChannels > 1)
        {
            for (int c = 0; c < recordingChannels; ++c)
                juce::FloatVectorOperations::add (channel.data(), original->getReadPointer (c), length);
            juce::FloatVectorOperations::multiply (channel.data(), 1.0f / (float) recordingChannels, length);
        }
        else if (recordingChannels > 0)
        {
            juce::FloatVectorOperations::copy (channel.data(), original->getReadPointer (std::min (i, recordingChannels - 1)), length);
        }
        input.push_back (resampleForModel (channel.data(), length, set->sampleRate, description.sampleRate));
    }
    const double inputSeconds = set->sampleRate > 0.0 ? length / set->sampleRate : 0.0;

    StemAudio stems;
    double runSeconds = 0.0;
    if (! runModel (input, inputSeconds, stems, error, runSeconds))
    {
        const auto failedOn = currentSeparator().first;
        if (cancelRequested || error == cancelledError || failedOn == nullptr || ! failedOn->isOnGpu())
        {
            endWithError (error);
            return;
        }

        // The graphics processor could not run it: the whole process goes over to the main processor.
        gpuFailure = juce::String (error);
        setStatus ("The graphics processor could not run the model, so Vizidazozi is switching to the main processor", -1.0, false);
        model->request (currentSeparator().second, true, true);
        double secondWait = 0.0;
        if (! waitForModel (error, secondWait))
        {
            endWithError (error);
            return;
        }
        modelSeconds += secondWait;
        if (! runModel (input, inputSeconds, stems, error, runSeconds))
        {
            endWithError (error);
            return;
        }
    }

    // Finishing
    {
        const juce::ScopedLock sl (statusLock);
        progressDisplay = ProgressDisplay::Plain;
        statusText = "Finishing";
        progress = -1.0;
        failed = false;
    }

    const auto ran = currentSeparator().first;
    const auto names = ran->stemNames();
    const int modelChannels = ran->getDescription().channels;
    auto result = copySourceSet (*set);
    result->entries.resize (1);
    for (size_t k = 0; k < names.size() && k < stems.size(); ++k)
    {
        auto buffer = std::make_shared<juce::AudioBuffer<float>> (modelChannels, length);
        buffer->clear();
        for (int c = 0; c < modelChannels && c < (int) stems[k].size(); ++c)
        {
            const auto& stem = stems[k][(size_t) c];
            const auto back = resampleForModel (stem.data(), (int) stem.size(), description.sampleRate, set->sampleRate);
            buffer->copyFrom (c, 0, back.data(), std::min ((int) back.size(), length));
        }
        result->entries.push_back ({ juce::String (names[k]).toLowerCase().trim(), std::move (buffer) });
    }
    result->modelName = juce::String (ran->modelName());
    result->deviceName = juce::String (ran->deviceName());
    result->separationSeconds = runSeconds;

    if (cancelRequested)
    {
        setStatus (cancelledText, 0.0, false);
        return;
    }

    reach (Checkpoint::beforeHandOver);
    if (! stemsReady || ! stemsReady (std::move (result), setGeneration))
    {
        setStatus (staleText, 0.0, false);
        return;
    }

    auto sentence = "Separated " + formatSeconds (inputSeconds) + " of audio in " + formatSeconds (runSeconds) + " on "
                    + juce::String (ran->deviceName()) + ".";
    if (modelSeconds > 0.0)
        sentence << " Getting the model ready took " << formatSeconds (modelSeconds) << ".";
    if (gpuFailure.isNotEmpty())
        sentence << " The graphics processor could not run this model: " << gpuFailure.upToFirstOccurrenceOf ("\n", false, false) << ".";
    else if (ran->getGpuNote().isNotEmpty())
        sentence << " The graphics processor was not used: " << ran->getGpuNote() << ".";
    setStatus (sentence, 1.0, false);
}

bool SeparationJob::checkModel (std::string& error, double& modelSeconds)
{
    modelSeconds = 0.0;
    const auto path = findInstalledStemModel();
    if (path.isEmpty())
    {
        error = noModelText;
        return false;
    }
    if (modelInstalled.exchange (false))
        gpuFailure.clear();

    const auto holder = model->snapshot();
    if (path != holder.modelPath)
    {
        gpuFailure.clear();
        model->request (path, false, false);
    }
    else if (holder.state == SharedStemModel::State::Idle || holder.state == SharedStemModel::State::Failed)
    {
        model->request (path, holder.cpuOnly, true);
    }
    return waitForModel (error, modelSeconds);
}

bool SeparationJob::waitForModel (std::string& error, double& modelSeconds)
{
    bool waited = false;
    for (;;)
    {
        const auto holder = model->snapshot();
        if (holder.state == SharedStemModel::State::Loading)
        {
            // A reload started by another instance meanwhile sends the job back here too.
            if (! waited)
            {
                const juce::ScopedLock sl (statusLock);
                statusText = loadingText;
                failed = false;
                progress = -1.0;
                progressDisplay = ProgressDisplay::ElapsedTime;
                phaseStartMs = nowMs() - holder.loadingSeconds * 1000.0;
                waited = true;
            }
            if (cancelRequested || threadShouldExit())
            {
                error = cancelledError;
                return false;
            }
            juce::Thread::sleep (pollMs);
            continue;
        }

        if (waited)
            modelSeconds = holder.lastLoadSeconds;
        if (holder.state == SharedStemModel::State::Ready && holder.separator != nullptr)
        {
            const juce::ScopedLock sl (sessionLock);
            separator = holder.separator;
            modelPath = holder.modelPath;
            return true;
        }
        error = (holder.errorText.isNotEmpty() ? holder.errorText : juce::String (couldNotOpen)).toStdString();
        return false;
    }
}

bool SeparationJob::runModel (const std::vector<std::vector<float>>& input, double inputSeconds, StemAudio& stems,
                              std::string& error, double& runSeconds)
{
    auto& exclusive = model->getExclusiveUseLock();
    bool shownWaiting = false;
    while (! exclusive.tryEnter())
    {
        if (! shownWaiting)
        {
            setStatus (waitingText, -1.0, false);
            shownWaiting = true;
        }
        if (cancelRequested || threadShouldExit())
        {
            error = cancelledError;
            return false;
        }
        juce::Thread::sleep (pollMs);
    }

    struct RunScope
    {
        SeparationJob& job;
        juce::CriticalSection& exclusiveLock;
        ~RunScope()
        {
            {
                const juce::ScopedLock sl (job.sessionLock);
                job.runActive = false;
            }
            exclusiveLock.exit();
        }
    } scope { *this, exclusive };

    {
        const juce::ScopedLock sl (sessionLock);
        runActive = true;
    }
    if (cancelRequested)
    {
        error = cancelledError;
        return false;
    }

    const auto [ran, path] = currentSeparator();
    const int chunks = countSeparationChunks (input.empty() ? 0 : (int) input.front().size(), ran->getDescription());
    const auto label = juce::String (ran->deviceName()) + " | " + juce::File (path).getFileName();
    const double estimate = loadSeparationTime (label);
    {
        const juce::ScopedLock sl (statusLock);
        statusText = "Separating " + formatSeconds (inputSeconds) + " of audio on " + juce::String (ran->deviceName());
        progress = 0.0;
        failed = false;
        progressDisplay = ProgressDisplay::Chunks;
        phaseStartMs = chunkStartMs = nowMs();
        chunkCount = std::max (chunks, 1);
        chunksDone = 0;
        secondsPerChunk = estimate;
        shownProgress = 0.0;
    }
    reach (Checkpoint::runStarted);

    stems.clear();
    error.clear();
    const double startMs = nowMs();
    const bool ok = ran->separate (input, stems, [this] (double fraction) { onChunkProgress (fraction); }, &cancelRequested, error);
    runSeconds = (nowMs() - startMs) / 1000.0;
    reach (Checkpoint::runEnded);

    if (ok && chunks > 0)
        saveSeparationTime (label, runSeconds / chunks);
    return ok;
}

void SeparationJob::onChunkProgress (double fraction)
{
    {
        const juce::ScopedLock sl (statusLock);
        const auto done = std::lround (fraction * chunkCount);
        if (done < 0)
        {
            chunksDone = 0;
        }
        else
        {
            chunksDone = (int) std::min<long> (done, chunkCount);
            if (chunksDone > 0)
                secondsPerChunk = (nowMs() - phaseStartMs) / 1000.0 / chunksDone;
        }
        chunkStartMs = nowMs();
    }
    reach (Checkpoint::chunkDone);
}
} // namespace vt
