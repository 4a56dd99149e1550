/*
 * Runs one stem separation on a background thread: get the model ready, check the memory needed,
 * convert the recording to the model's rate, run the model, convert the stems back and hand them
 * to the callback. If the model's run fails on the graphics processor, it is tried once more on
 * the main processor with the same input. The job thread writes its progress under statusLock, and
 * getStatus turns those raw clocks into a bar and a sentence whenever it is called. A cancel is a
 * flag that the waits, the resampling callbacks and the steps between them check, plus a stopper
 * for the model call itself. The free functions above the class do the arithmetic and hold no
 * state.
 */
#include "stems/SeparationJob.h"
#include "stems/ChunkedSeparation.h"
#include "stems/OnnxStemSeparator.h"
#include "stems/SeparationTimes.h"
#include "stems/StemModelFiles.h"
#include "stems/TimeText.h"
#include "platform/FreedMemory.h"

#include <cmath>

namespace vt
{
namespace
{
constexpr const char* couldNotOpen = "The stem model could not be opened.";
constexpr const char* cancelledError = "cancelled";
// With no time per chunk known, the bar creeps through the first chunk without ever filling it:
// after 8 s it stands at 0.9 * (1 - 1/e), about 57 % of that chunk.
constexpr double firstChunkCreepSeconds = 8.0;
constexpr double firstChunkCreepShare = 0.9;
// A chunk that takes longer than estimated holds the bar at 97 % of its share until it is reported
// done.
constexpr double longestChunkShare = 0.97;

constexpr double shareNeededForEstimate = 0.02;

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// An estimate that has run out can be zero or negative, so the text stops at "about 1 s left".
juce::String timeLeftText (const juce::String& text, double secondsLeft)
{
    return text + ": about " + juce::String (std::max (1LL, std::llround (secondsLeft))) + " s left";
}
} // namespace

// The recording must hold at least length samples, and out must have room for as many. A mono
// recording gives its one channel to both sides of a stereo model, and a recording without
// channels gives silence.
void modelChannelOf (const juce::AudioBuffer<float>& recording, int length, int modelChannels, int channel, float* out)
{
    const int recordingChannels = recording.getNumChannels();
    juce::FloatVectorOperations::clear (out, length);
    if (modelChannels == 1 && recordingChannels > 1)
    {
        for (int c = 0; c < recordingChannels; ++c)
            juce::FloatVectorOperations::add (out, recording.getReadPointer (c), length);
        juce::FloatVectorOperations::multiply (out, 1.0f / (float) recordingChannels, length);
    }
    else if (recordingChannels > 0)
    {
        juce::FloatVectorOperations::copy (out, recording.getReadPointer (std::min (channel, recordingChannels - 1)), length);
    }
}

// Works in two passes, and the order matters: the shares are measured on the stems as they came,
// before the second pass starts adding to them. Each pointer in stems must reach length samples.
void shareOutResidual (float* residual, int length, const std::vector<float*>& stems)
{
    const auto count = stems.size();
    if (count == 0 || length <= 0)
        return;
    // Rounded up, so the tail gets a block of its own: 2500 samples make 3 blocks, the last with
    // 452 samples.
    const int blocks = (length + residualBlockSamples - 1) / residualBlockSamples;
    // Each stem's share per block: its energy above the band where most music's power lies (second
    // differences, +12 dB per octave), so what lies above the model's rate goes to the stems holding the top.
    std::vector<double> shares ((size_t) blocks * count, 0.0);
    for (int b = 0; b < blocks; ++b)
    {
        const int start = b * residualBlockSamples, end = std::min (length, start + residualBlockSamples);
        double total = 0.0;
        for (size_t k = 0; k < count; ++k)
        {
            double energy = 0.0;
            // The second difference reaches back two samples, so the first block starts at 2.
            // Later blocks read the last two samples of the block before them.
            for (int n = std::max (start, 2); n < end; ++n)
            {
                const double d = (double) stems[k][n] - 2.0 * stems[k][n - 1] + stems[k][n - 2];
                energy += d * d;
            }
            shares[(size_t) b * count + k] = energy;
            total += energy;
        }
        // When no stem has energy in the block, a division by the total would give NaN, so each
        // stem takes an equal part.
        for (size_t k = 0; k < count; ++k)
            shares[(size_t) b * count + k] = total > 0.0 ? shares[(size_t) b * count + k] / total : 1.0 / (double) count;
    }
    // The shares glide from block centre to block centre, so no step in them makes a click; at every sample
    // they add up to 1 and the stems to the recording.
    for (int n = 0; n < length; ++n)
    {
        // Position counts in blocks from the centre of the first. Sample 1024 gives 1024.5 / 1024
        // - 0.5, about 0.5, halfway between the first two centres. The clamp holds the shares
        // still before the first centre and after the last.
        const double position = std::clamp (((double) n + 0.5) / residualBlockSamples - 0.5, 0.0, (double) (blocks - 1));
        const int b = std::min ((int) position, blocks - 1), next = std::min (b + 1, blocks - 1);
        const double t = position - b;
        double given = 0.0;
        for (size_t k = 0; k + 1 < count; ++k)
        {
            const double share = (1.0 - t) * shares[(size_t) b * count + k] + t * shares[(size_t) next * count + k];
            const auto part = (float) (share * residual[n]);
            stems[k][n] += part;
            given += part;
        }
        // The last stem takes what is left instead of its own share, so the rounding of the other
        // parts to float does not stay behind as an error in the sum.
        stems[count - 1][n] += (float) (residual[n] - given);
    }
}

// With 10 chunks, 3 done, 4 s per chunk, 2 s into the current one and 5 s of work after, the share
// of the chunk is 0.5, the bar stands at 0.35 and the time left is 7 * 4 - 2 + 5 = 31 s.
SeparationStatus describeChunkProgress (const juce::String& text, const ChunkClock& clock, double& shownProgress)
{
    const double e = clock.secondsInChunk;
    const double f = clock.secondsPerChunk > 0.0 ? std::min (e / clock.secondsPerChunk, longestChunkShare)
                                                 : firstChunkCreepShare * (1.0 - std::exp (-e / firstChunkCreepSeconds));
    const double p = (clock.chunksDone + f) / clock.chunkCount;
    // A new time per chunk can put the computed place behind the bar, which then waits. Once the
    // last chunk is done the sum passes 1, hence the upper limit.
    if (shownProgress <= p)
        shownProgress = std::min (p, 1.0);

    SeparationStatus status;
    status.running = true;
    status.progress = shownProgress;
    if (clock.secondsPerChunk > 0.0)
        status.text = timeLeftText (text, (clock.chunkCount - clock.chunksDone) * clock.secondsPerChunk - e + clock.secondsAfter);
    else
        status.text = text + ": working out how long it will take";
    return status;
}

// The phase's whole length is projected from the share done. A quarter done after 2 s makes a
// phase of 8 s; with 4 phases like it and 30 s of other work to come, 8 * (0.75 + 4) + 30 = 68 s
// are left.
SeparationStatus describePhaseProgress (const juce::String& text, const PhaseClock& clock, double& shownProgress)
{
    const double f = std::clamp (clock.fraction, 0.0, 1.0);
    if (shownProgress <= f)
        shownProgress = f;

    SeparationStatus status;
    status.running = true;
    status.progress = shownProgress;
    if (f >= shareNeededForEstimate && clock.secondsAfter >= 0.0)
    {
        const double phaseSeconds = clock.secondsInPhase / f;
        status.text = timeLeftText (text, phaseSeconds * (1.0 - f + clock.phasesAfter) + clock.secondsAfter);
    }
    else
        status.text = text + ": working out how long it will take";
    return status;
}

// The parts are summed as if all were held at once. They are multiplied as long long, since the
// byte count of a long recording does not fit an int. A rate of 0 counts as the model's own rate.
long long separationBytes (const StemModelDescription& d, long long length, double recordingRate)
{
    const double ratio = recordingRate > 0.0 ? d.sampleRate / recordingRate : 1.0;
    const auto modelLength = (long long) std::ceil ((double) length * ratio) + 1;
    const long long channels = d.channels, stems = (long long) d.stems.size(), f = (long long) sizeof (float);
    return channels * (length + modelLength) * f       // one channel before and every channel after resampling
           + chunkedSeparationBytes (d, modelLength)
           + (modelLength + length) * f                // one stem channel resampled back
           + length * f                                // what the stems of one channel leave of the recording
           + stems * channels * length * f;            // the stems handed over
}

// This must follow the walk of the chunked separation, as progress and saved times are counted in
// these chunks. With chunks of 1000 and an overlap of 4, the step is 250 and the padding 750 a
// side: 10000 samples become 11500 and give 46 chunks. An input of 1200 is not longer than both
// paddings, stays unpadded and gives 5.
int countSeparationChunks (int length, const StemModelDescription& d)
{
    if (d.chunkSamples < 1 || d.overlap < 1)
        return 0;
    const int step = d.chunkSamples / d.overlap;
    const int pad = d.chunkSamples - step;
    long long len = length;
    if (2LL * pad < len && pad > 0)
        len += 2LL * pad;
    // An overlap larger than the chunk makes the step 0, which must not reach the division below.
    if (len <= 0 || step <= 0)
        return 0;
    return (int) ((len + step - 1) / step);
}

juce::String withFullStop (const juce::String& sentence)
{
    // White space goes first, so text ending in a full stop and a line break does not get a second
    // stop.
    const auto trimmed = sentence.trimEnd();
    return trimmed.endsWithChar ('.') ? trimmed : trimmed + ".";
}

//==============================================================================
SeparationJob::SeparationJob() : SeparationJob (SharedStemModel::instance())
{
}

SeparationJob::SeparationJob (std::shared_ptr<SharedStemModel> holder)
    : juce::Thread ("VT-Separation", stackBytes), model (std::move (holder))
{
    // With no model installed nothing is requested here; checkModel looks again at each start.
    const auto installed = findInstalledStemModel();
    if (installed.isNotEmpty())
        model->request (installed, false, false);
}

SeparationJob::~SeparationJob()
{
    // The thread uses this object's members until run returns, so the wait has no time limit.
    // Giving up early would destroy them under it.
    cancel();
    while (isThreadRunning())
        juce::Thread::sleep (2);
}

bool SeparationJob::start (SeparationInput input, int sourceGeneration)
{
    // The running check comes first because the job thread reads recording and generation without
    // a lock; they may change only while it is stopped.
    if (isThreadRunning() || input.audio == nullptr)
        return false;
    recording = std::move (input);
    generation = sourceGeneration;
    // The flag and the stopper are cleared before the thread starts, so an earlier cancel cannot
    // end this run, while one that comes after startThread still counts.
    cancelRequested = false;
    stopper.reset();
    setStatus ("Starting", -1.0, false);
    return startThread();
}

void SeparationJob::cancel()
{
    // Set before the wake-up below, so a wait that notify ends finds the flag already up.
    cancelRequested = true;
    // Ends this job's model call in flight; the model is shared, but the call's stop is the job's own.
    stopper.stop();
    signalThreadShouldExit();
    notify();
}

void SeparationJob::setStatus (const juce::String& text, double newProgress, bool isFailure)
{
    const juce::ScopedLock sl (statusLock);
    // Back to Plain, so getStatus shows the text and progress as given instead of working them out
    // from the clocks of an earlier phase.
    progressDisplay = ProgressDisplay::Plain;
    statusText = text;
    progress = newProgress;
    failed = isFailure;
}

SeparationStatus SeparationJob::getStatus() const
{
    // The lock covers the clocks and also shownProgress, which this const method moves forward
    // through the describe functions.
    const juce::ScopedLock sl (statusLock);
    SeparationStatus status { isThreadRunning(), progress, statusText, failed };
    if (status.running && progressDisplay == ProgressDisplay::ElapsedTime)
    {
        status.text = statusText + "  " + formatMinutesSeconds ((nowMs() - phaseStartMs) / 1000.0);
        status.progress = -1.0;
    }
    else if (status.running && progressDisplay == ProgressDisplay::Chunks && chunkCount > 0)
    {
        status = describeChunkProgress (statusText, { chunkCount, chunksDone, secondsPerChunk, (nowMs() - chunkStartMs) / 1000.0,
                                                      secondsAfterPhase },
                                        shownProgress);
        // The describe functions build a fresh status that knows nothing of the failure flag, so
        // it is put back here.
        status.failed = failed;
    }
    else if (status.running && progressDisplay == ProgressDisplay::Share)
    {
        status = describePhaseProgress (statusText, { phaseShare, (nowMs() - phaseStartMs) / 1000.0, secondsAfterPhase, phasesAfter },
                                        shownProgress);
        status.failed = failed;
    }
    else if (! status.running && model->getState() == SharedStemModel::State::Loading)
    {
        // Only the returned copy is changed. The last run's sentence stays in statusText and shows
        // again once the load is over.
        status.text = "Getting the stem model ready in the background, so SEPARATE can start straight away.  "
                      + formatMinutesSeconds (model->loadingSeconds());
        status.progress = -1.0;
        status.failed = false;
    }
    return status;
}

void SeparationJob::noteModelInstalled()
{
    // gpuFailure belongs to the job thread, so it is not cleared here: the flag makes checkModel
    // do it at the next start.
    modelInstalled = true;
    const auto installed = findInstalledStemModel();
    if (installed.isNotEmpty())
        model->request (installed, false, true);
}

juce::String SeparationJob::modelSummary() const
{
    // State and separator are read from one snapshot, so they belong to the same moment even if a
    // reload starts meanwhile.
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
    // Both are copied under one lock, so the path fits the separator. The caller's shared pointer
    // keeps the separator alive even if the job takes up another.
    const juce::ScopedLock sl (sessionLock);
    return { separator, modelPath };
}

//==============================================================================
void SeparationJob::run()
{
    // An exception must not leave the thread's function. By the time a handler sets the status,
    // the buffers of separateOnce have been released, and bad_alloc has to come before its base
    // std::exception to get its own sentence.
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
    // The run's working memory (hundreds of megabytes, the model's included) goes back to the system now,
    // not when the plug-in is unloaded.
    returnFreedMemory();
}

void SeparationJob::endWithError (const std::string& error)
{
    // A cancel wins over whatever error it caused on the way, so the user's own cancel is not
    // shown as a failure.
    if (cancelRequested || error == cancelledError)
        setStatus (cancelledText, 0.0, false);
    else
        setStatus (juce::String (error), 0.0, true);
}

void SeparationJob::beginShare (const juce::String& text, double secondsAfter, double laterPhases)
{
    const juce::ScopedLock sl (statusLock);
    progressDisplay = ProgressDisplay::Share;
    statusText = text;
    progress = 0.0;
    failed = false;
    phaseShare = 0.0;
    phaseStartMs = nowMs();
    secondsAfterPhase = secondsAfter;
    phasesAfter = laterPhases;
    shownProgress = 0.0;
}

bool SeparationJob::onShareProgress (double fraction, Checkpoint point)
{
    {
        const juce::ScopedLock sl (statusLock);
        phaseShare = fraction;
    }
    // Called after the lock is released: a hook that holds the job here must not block getStatus
    // on another thread.
    reach (point);
    return ! cancelRequested;
}

double SeparationJob::finishingEstimate (int stemCount) const
{
    // Resampling back converts stemCount times the channels the preparation converted, each as long.
    return prepareSeconds * stemCount;
}

void SeparationJob::separateOnce()
{
    const double startMs = nowMs();
    const auto& original = recording.audio;
    const int length = std::min (recording.length, original->getNumSamples());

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
    const auto needed = separationBytes (description, length, recording.sampleRate);
    // Checked before the large buffers are made. The shift rounds down, so 1 is added to the
    // figure shown: one byte over the budget reads 1537 MB, not 1536.
    if (needed > memoryBudgetBytes)
    {
        setStatus ("Separating this recording with this model would need about " + juce::String ((needed >> 20) + 1)
                       + " MB, more than the " + juce::String (memoryBudgetBytes >> 20)
                       + " MB Vizidazozi allows itself. A shorter recording or a model with fewer stems or a lower rate would fit.",
                   0.0, true);
        return;
    }

    std::vector<std::vector<float>> input;
    if (! prepareInput (description, input, error))
    {
        endWithError (error);
        return;
    }
    const double inputSeconds = recording.sampleRate > 0.0 ? length / recording.sampleRate : 0.0;

    StemAudio stems;
    double runSeconds = 0.0;
    if (! runModel (input, inputSeconds, stems, error, runSeconds))
    {
        // Only a failure on the graphics processor that is not a cancel gets a second try. A
        // failure on the main processor is final, so this cannot loop.
        const auto failedOn = currentSeparator().first;
        if (cancelRequested || error == cancelledError || failedOn == nullptr || ! failedOn->isOnGpu())
        {
            endWithError (error);
            return;
        }

        // The graphics processor could not run it: the whole process goes over to the main processor.
        gpuFailure = juce::String (error);
        setStatus ("The graphics processor could not run the model, so Vizidazozi is switching to the main processor", -1.0, false);
        // The same model file is asked for again, now for the main processor only. waitForModel
        // then stores the new separator, which the second runModel picks up through
        // currentSeparator.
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
    // Kept until now because the second try needs the same input; released before finishStems
    // makes its own buffers.
    input = {};

    // Read again, since after a switch this is a different separator from the one the run began
    // with.
    const auto ran = currentSeparator().first;
    SeparatedStems result;
    if (! finishStems (stems, ran->getDescription(), result))
    {
        setStatus (cancelledText, 0.0, false);
        return;
    }
    result.separationSeconds = runSeconds;

    reach (Checkpoint::beforeHandOver);
    // The generation lets the receiver refuse stems of a recording that has since been replaced. A
    // cancel that comes after the last check in finishStems no longer stops the hand-over.
    if (! stemsReady || ! stemsReady (std::move (result), generation))
    {
        setStatus (staleText, 0.0, false);
        return;
    }

    const double wholeSeconds = (nowMs() - startMs) / 1000.0;
    auto sentence = "Separated " + formatSeconds (inputSeconds) + " of audio in " + formatSeconds (wholeSeconds) + " on "
                    + juce::String (ran->deviceName()) + ".";
    if (modelSeconds > 0.0)
        sentence << " Getting the model ready took " << formatSeconds (modelSeconds) << " of that.";
    // gpuFailure outlives the run, so later separations with this model repeat the reason until
    // another model is found or an installation is noted. Only the first line of the error is
    // shown.
    if (gpuFailure.isNotEmpty())
        sentence << withFullStop (" The graphics processor could not run this model: " + gpuFailure.upToFirstOccurrenceOf ("\n", false, false));
    else if (ran->getGpuNote().isNotEmpty())
        sentence << withFullStop (" The graphics processor was not used: " + ran->getGpuNote());
    setStatus (sentence, 1.0, false);
}

bool SeparationJob::prepareInput (const StemModelDescription& description, std::vector<std::vector<float>>& input,
                                  std::string& error)
{
    const auto& original = *recording.audio;
    const int length = std::min (recording.length, original.getNumSamples());
    // The key must be built exactly as the label in runModel, under which the times are saved, or
    // no saved time is found.
    const double chunkEstimate = loadSeparationTime (juce::String (currentSeparator().first->deviceName()) + " | "
                                                     + juce::File (currentSeparator().second).getFileName());
    // The converted audio does not exist yet, so its length is computed: 480000 samples at 48000
    // Hz become 441000 for a model at 44100 Hz. The lower limit of 1 keeps a rate of 0 out of the
    // division.
    const int chunks = countSeparationChunks ((int) std::lround ((double) length * description.sampleRate / std::max (1.0, recording.sampleRate)),
                                              description);
    // Until the first block is measured, what follows is unknown only when the model's time is.
    // Resampling the stems back is this phase again, once per stem.
    beginShare ("Preparing the audio", chunkEstimate > 0.0 ? chunks * chunkEstimate : -1.0, (double) description.stems.size());

    const double startMs = nowMs();
    std::vector<float> channel ((size_t) length, 0.0f);
    const auto total = (double) description.channels * length;
    for (int i = 0; i < description.channels; ++i)
    {
        modelChannelOf (original, length, description.channels, i, channel.data());

        const double before = (double) i * length;
        // Written counts samples at the model's rate, the total counts samples of the recording.
        // From 48000 to 44100 Hz the ratio is 0.91875, so 44100 written samples stand for 48000 of
        // the recording.
        const double toInput = description.sampleRate / std::max (1.0, recording.sampleRate);
        std::vector<float> converted;
        const bool done = resampleChannel (channel.data(), length, recording.sampleRate, description.sampleRate, converted,
                                           [&] (size_t written)
                                           { return onShareProgress ((before + (double) written / toInput) / total, Checkpoint::preparingBlock); });
        if (! done)
        {
            error = cancelRequested ? cancelledError : "The recording could not be converted to the stem model's rate.";
            return false;
        }
        input.push_back (std::move (converted));
    }
    prepareSeconds = (nowMs() - startMs) / 1000.0;
    return true;
}

bool SeparationJob::finishStems (const StemAudio& stems, const StemModelDescription& description, SeparatedStems& result)
{
    const auto ran = currentSeparator().first;
    const auto names = ran->stemNames();
    const int modelChannels = description.channels;
    const int length = std::min (recording.length, recording.audio->getNumSamples());
    // Names and stems are paired by index, so only as many are used as both lists have.
    const auto count = std::min (names.size(), stems.size());
    beginShare ("Finishing", 0.0, 0.0);

    result.input = recording;
    result.modelName = juce::String (ran->modelName());
    result.deviceName = juce::String (ran->deviceName());
    const auto total = (double) count * modelChannels;
    std::vector<std::shared_ptr<juce::AudioBuffer<float>>> buffers;
    for (size_t k = 0; k < count; ++k)
    {
        auto buffer = std::make_shared<juce::AudioBuffer<float>> (modelChannels, length);
        // Cleared because the converted stem can be shorter than the recording, or lack a channel;
        // what is not copied over stays silent.
        buffer->clear();
        for (int c = 0; c < modelChannels && c < (int) stems[k].size(); ++c)
        {
            const auto& stem = stems[k][(size_t) c];
            // Counts the channels already finished: with 2 channels, the second channel of the
            // third stem starts at 2 * 2 + 1 = 5.
            const double before = (double) k * modelChannels + c;
            std::vector<float> back;
            const bool done = resampleChannel (stem.data(), (int) stem.size(), description.sampleRate, recording.sampleRate, back,
                                               [&] (size_t written)
                                               { return onShareProgress ((before + (double) written / std::max (1, length)) / total,
                                                                         Checkpoint::finishingBlock); });
            if (! done || cancelRequested)
                return false;
            buffer->copyFrom (c, 0, back.data(), std::min ((int) back.size(), length));
        }
        buffers.push_back (std::move (buffer));
    }
    // The model's rate cannot carry all of the recording (what lies above its Nyquist frequency, and the
    // converters' ripple): what the stems leave of it is shared out among them, so they add back to it.
    std::vector<float> residual ((size_t) length);
    // Starts only when every stem is converted, since the remainder of a channel depends on the
    // sum of them all.
    for (int c = 0; c < modelChannels && count > 0; ++c)
    {
        // The same mix the model was given, so the stems of a mono model add up to the mean of the
        // recording's channels.
        modelChannelOf (*recording.audio, length, modelChannels, c, residual.data());
        std::vector<float*> channels;
        for (auto& buffer : buffers)
        {
            channels.push_back (buffer->getWritePointer (c));
            juce::FloatVectorOperations::subtract (residual.data(), channels.back(), length);
        }
        shareOutResidual (residual.data(), length, channels);
    }
    for (size_t k = 0; k < count; ++k)
        result.stems.push_back ({ juce::String (names[k]).toLowerCase().trim(), std::move (buffers[k]) });
    return ! cancelRequested;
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
    // Read and cleared in one step, so an installation noted just after this stays marked for the
    // next start.
    if (modelInstalled.exchange (false))
        gpuFailure.clear();

    const auto holder = model->snapshot();
    // The newest installed file is not the one held. The request leaves the graphics processor
    // allowed, so the old failure no longer applies.
    if (path != holder.modelPath)
    {
        gpuFailure.clear();
        model->request (path, false, false);
    }
    else if (holder.state == SharedStemModel::State::Idle || holder.state == SharedStemModel::State::Failed)
    {
        // A failed load is tried again at each start. cpuOnly is carried over, so a model moved to
        // the main processor stays there.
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
                // Set back by the time the load has already taken: joining a load 12 s old, the
                // display counts on from 12 s.
                phaseStartMs = nowMs() - holder.loadingSeconds * 1000.0;
                waited = true;
            }
            if (cancelRequested || threadShouldExit())
            {
                error = cancelledError;
                return false;
            }
            wait (pollMs); // cancel() wakes it
            continue;
        }

        // Without a wait the caller's value stays as it was, and the final sentence then says
        // nothing of loading.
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
    // Tried in short turns instead of a blocking enter, so a cancel gets through while another job
    // holds the lock.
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
        wait (pollMs); // cancel() wakes it
    }
    // Releases the lock on every way out, also when the model call throws; otherwise all other
    // jobs in the process would wait for good.
    struct Leave
    {
        juce::CriticalSection& lock;
        ~Leave() { lock.exit(); }
    } leave { exclusive };

    // A free lock is taken without entering the loop above, so the cancel is checked once more
    // here.
    if (cancelRequested)
    {
        error = cancelledError;
        return false;
    }

    const auto [ran, path] = currentSeparator();
    const auto& description = ran->getDescription();
    const int chunks = countSeparationChunks (input.empty() ? 0 : (int) input.front().size(), description);
    const auto label = juce::String (ran->deviceName()) + " | " + juce::File (path).getFileName();
    const double estimate = loadSeparationTime (label);
    {
        const juce::ScopedLock sl (statusLock);
        statusText = "Separating " + formatSeconds (inputSeconds) + " of audio on " + juce::String (ran->deviceName());
        progress = 0.0;
        failed = false;
        progressDisplay = ProgressDisplay::Chunks;
        phaseStartMs = chunkStartMs = nowMs();
        // At least 1, because the progress is divided by it and getStatus skips the chunk display
        // at 0.
        chunkCount = std::max (chunks, 1);
        chunksDone = 0;
        secondsPerChunk = estimate;
        secondsAfterPhase = finishingEstimate ((int) description.stems.size());
        shownProgress = 0.0;
    }
    reach (Checkpoint::runStarted);

    stems.clear();
    error.clear();
    const double startMs = nowMs();
    const bool ok = ran->separate (input, stems, [this] (double fraction) { onChunkProgress (fraction); }, &stopper, error);
    runSeconds = (nowMs() - startMs) / 1000.0;
    reach (Checkpoint::runEnded);

    // Only a complete run is saved, as a stopped one would give too short a time. 60 s for 20
    // chunks is kept as 3 s per chunk and serves as the next run's first estimate.
    if (ok && chunks > 0)
        saveSeparationTime (label, runSeconds / chunks);
    return ok;
}

void SeparationJob::onChunkProgress (double fraction)
{
    {
        const juce::ScopedLock sl (statusLock);
        // Rounded, not cut off, because the fraction for 7 of 20 chunks can come back a hair under
        // 7 when multiplied.
        const auto done = std::lround (fraction * chunkCount);
        if (done < 0)
        {
            chunksDone = 0;
        }
        else
        {
            chunksDone = (int) std::min<long> (done, chunkCount);
            // From the first finished chunk on, this run's own average replaces the saved
            // estimate: 7 chunks in 21 s give 3 s each. At 0 chunks the saved one stays.
            if (chunksDone > 0)
                secondsPerChunk = (nowMs() - phaseStartMs) / 1000.0 / chunksDone;
        }
        // The current chunk's clock starts again, so getStatus measures only the time since the
        // last report.
        chunkStartMs = nowMs();
    }
    reach (Checkpoint::chunkDone);
}
} // namespace vt
