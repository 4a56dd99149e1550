// SHAPE: the 30 ms step that decides whether the shaped snippet is out of date, the job that shapes it on
// shapePool, the published result and the preview's root note.
#include "core/GlobalSettings.h"
#include "core/ParameterLayout.h"
#include "core/VizidazoziProcessor.h"
#include "making/PitchDetection.h"
#include "making/AnalysisWorkers.h"
#include "making/ShapeChain.h"
#include <algorithm>
#include <cmath>

namespace
{
constexpr double leadSeconds = 0.25;
constexpr double quietestPeak = 1e-9;
// end - start of a 20 s join may land a rounding step above 20.
constexpr double lengthRounding = 1e-9;

float rawValue (const juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    const auto* value = parameters.getRawParameterValue (id);
    return value != nullptr ? value->load() : 0.0f;
}

juce::String tooLongToShapeSentence (double seconds)
{
    return "The snippets joined are " + vt::formatSeconds (seconds) + " long. SHAPE and MAKE take up to "
           + vt::formatSeconds (VizidazoziProcessor::longestMakeSeconds) + ".";
}
} // namespace

//==============================================================================
// Everything the job reads, captured when it is posted: the message thread may change any of it meanwhile.
struct VizidazoziProcessor::ShapeJob
{
    VizidazoziProcessor* processor;
    std::shared_ptr<std::atomic<bool>> alive;
    std::shared_ptr<vt::SourceSet> sources; // keeps the recording alive for the job
    vt::ShapeRequest request;
    std::vector<vt::Snippet> spans; // play order
    int generation;
    double sampleRate;
    vt::ShapeRootChoice root;

    bool isCurrent() const { return alive->load() && processor->shapeGeneration.load() == generation; }

    void reach (ShapeJobStage stage) const
    {
        if (processor->shapeJobHook)
            processor->shapeJobHook (generation, stage);
    }

    void run()
    {
        // Queued behind a newer request, or the processor is going.
        if (! isCurrent())
            return;
        reach (ShapeJobStage::started);

        const auto entry = sources->find (request.sourceName);
        if (entry == nullptr)
            return;

        const auto* input = entry.get();
        int start = std::clamp (request.spanStart, 0, entry->getNumSamples());
        int end = std::clamp (request.spanEnd, start, entry->getNumSamples());
        std::vector<vt::ShapedPart> parts { { start / sampleRate, 0, end - start, 1.0 } };

        juce::AudioBuffer<float> joinedInput;
        const bool joined = spans.size() >= 2;
        if (joined)
        {
            auto join = vt::joinSnippetParts (*entry, sampleRate, spans, request.samePitch);
            const int length = join.audio.getNumSamples();
            if (request.normaliseJoined)
            {
                const float peak = join.audio.getMagnitude (0, length);
                if (peak > quietestPeak)
                    join.audio.applyGain (1.0f / peak);
            }

            // The cards settle on the source before the first part, as they do for a single snippet.
            const int lead = std::min ((int) std::lround (sampleRate * leadSeconds), start);
            joinedInput.setSize (entry->getNumChannels(), lead + length);
            for (int ch = 0; ch < entry->getNumChannels(); ++ch)
            {
                joinedInput.copyFrom (ch, 0, *entry, ch, start - lead, lead);
                joinedInput.copyFrom (ch, lead, join.audio, ch, 0, length);
            }

            parts.clear();
            for (size_t i = 0; i < join.parts.size(); ++i)
            {
                const auto& part = join.parts[i];
                const int shapedStart = (int) std::lround (part.offset * sampleRate);
                const int nextStart = i + 1 < join.parts.size() ? (int) std::lround (join.parts[i + 1].offset * sampleRate) : length;
                parts.push_back ({ part.start, shapedStart, std::max (0, nextStart - shapedStart), part.ratio });
            }
            input = &joinedInput;
            start = lead;
            end = lead + length;
        }

        auto& memo = processor->shapePitchMemo;
        if (joined || memo.source.lock() != sources || memo.sourceName != request.sourceName || memo.start != start
            || memo.end != end)
        {
            memo = { sources, request.sourceName, start, end, vt::measureSnippetPitch (*input, start, end, sampleRate) };
            reach (ShapeJobStage::pitchMeasured);
        }
        processor->shapeInputPitch.store (memo.hz);

        // The chain stops as soon as a newer request arrives, and a knob moved on one card starts from that
        // card's input; the samples are those of one plain pass either way.
        const int cores = vt::GlobalSettings::instance().makeCores();
        vt::AnalysisWorkers workers (cores <= 0 ? 1 : std::min (cores, std::max (1, vt::GlobalSettings::processorCount())));
        const vt::ShapeRunner runner { &workers, [this] { return ! isCurrent(); } };
        const vt::ShapeChainOptions options { &runner, joined ? nullptr : &processor->shapeChainMemo,
                                              joined ? nullptr : entry };
        auto shaped = vt::applyShapeChain (*input, start, end, sampleRate, request.settings, memo.hz, request.tempo, options);
        if (! isCurrent())
            return;
        reach (ShapeJobStage::shaped);

        vt::ShapeResult result;
        if (request.settings.anyProcessOn())
        {
            result.audio = std::make_shared<const juce::AudioBuffer<float>> (shaped);
            result.parts = std::move (parts);
            result.sampleRate = sampleRate;
            result.source = sources.get();
            result.sourceName = request.sourceName;
        }
        if (! alive->load() || ! processor->publishShapeResultIfCurrent (std::move (result), generation))
            return;

        // With every card off the keys play the snippet as it is.
        processor->shapePreview.addSound (
            vt::ShapePreview::makeSound (std::move (shaped), sampleRate, vt::shapePreviewRoot (memo.hz, root)));
        processor->shapeFinishedGeneration.store (generation);
        reach (ShapeJobStage::finished);
    }
};

//==============================================================================
void VizidazoziProcessor::updateShapePreview()
{
    vt::ShapeSettings settings;
    std::shared_ptr<vt::SourceSet> set;
    std::vector<vt::Snippet> ordered;
    juce::String source;
    bool joinedAtSamePitch = false;
    {
        // One copy of what a host's restore may rewrite on its own thread.
        const juce::ScopedLock sl (stateLock);
        settings = readShapeSettings();
        set = currentSource;
        ordered = getOrderedSnippets();
        source = sourceName;
        joinedAtSamePitch = samePitch;
    }

    const bool wanted = shapeMode.load() || settings.anyProcessOn();
    const bool active = wanted && set != nullptr && set->find (source) != nullptr && ! ordered.empty();
    // Shaping minutes of joined audio four times oversampled on every knob move is refused, as MAKE refuses it.
    const double joinedSeconds = ordered.size() > 1 ? vt::joinedLength (ordered) : 0.0;
    const bool tooLong = active && joinedSeconds > longestMakeSeconds + lengthRounding;

    if (! active || tooLong)
    {
        if (tooLong && ! shapeRefused)
            setStatus (tooLongToShapeSentence (joinedSeconds), true);
        shapeRefused = tooLong;

        bool hasAudio = false;
        {
            const std::lock_guard<std::mutex> lock (shapeMutex);
            hasAudio = shapeResult.audio != nullptr;
        }
        // A job still running must not bring the result back.
        if (hasAudio || lastShapeRequest != vt::ShapeRequest {})
            shapeGeneration.fetch_add (1);
        if (hasAudio)
            publishShapeResult ({});
        lastShapeRequest = {};
        lastShapeSource.reset();
        return;
    }
    shapeRefused = false;

    if (ordered.size() == 1)
        ordered[0].end = std::min (ordered[0].end, ordered[0].start + longestMakeSeconds);

    vt::ShapeRequest request;
    request.settings = settings;
    request.source = set.get();
    request.sourceName = source;
    request.spanStart = (int) std::trunc (set->sampleRate * ordered[0].start);
    request.spanEnd = (int) std::trunc (set->sampleRate * ordered[0].end);
    request.rootStamp = rawValue (parameters, "rootAuto") * 1000.0 + rawValue (parameters, "rootNote")
                        + rawValue (parameters, "snap") * 100000.0;
    // Only CHOP follows the tempo; a tempo change with it off would shape the same snippet again.
    request.tempo = settings.chopOn ? hostTiming.bpm.load() : 0.0;
    for (const auto& snippet : ordered)
    {
        request.spanTimes.push_back (snippet.start);
        request.spanTimes.push_back (snippet.end);
    }
    request.samePitch = joinedAtSamePitch;
    request.normaliseJoined = settings.normaliseSelection;

    if (request == lastShapeRequest && lastShapeSource.lock() == set)
        return;

    lastShapeRequest = request;
    lastShapeSource = set;
    const int generation = shapeGeneration.fetch_add (1) + 1;
    const double rate = set->sampleRate;
    auto job = std::make_shared<ShapeJob> (
        ShapeJob { this, alive, std::move (set), std::move (request), std::move (ordered), generation, rate, readShapeRootChoice() });
    shapePool.addJob ([job] { job->run(); });
}

void VizidazoziProcessor::setShapeMode (bool on)
{
    if (shapeMode.load() == on)
        return;
    if (! on)
    {
        shapeMode.store (false);
        shapePreview.releaseAll.store (true);
        return;
    }

    pendingAllNotesOff.store (true);
    stopAudition();
    lastShapeRequest = {};
    lastShapeSource.reset();
    shapeMode.store (true);
    updateShapePreview();
}

void VizidazoziProcessor::publishShapeResult (vt::ShapeResult result)
{
    {
        const std::lock_guard<std::mutex> lock (shapeMutex);
        std::swap (shapeResult, result);
    }
    shapeResultCounter.fetch_add (1);
    // result now holds the replaced one, freed outside the mutex
}

bool VizidazoziProcessor::publishShapeResultIfCurrent (vt::ShapeResult result, int generation)
{
    {
        const std::lock_guard<std::mutex> lock (shapeMutex);
        // Compared under the mutex: a clearing bumps the generation before it publishes, so it either sees
        // this result and replaces it, or this job sees the bump.
        if (shapeGeneration.load() != generation)
            return false;
        std::swap (shapeResult, result);
    }
    shapeResultCounter.fetch_add (1);
    return true;
}

vt::ShapeResult VizidazoziProcessor::getShapeResult() const
{
    const std::lock_guard<std::mutex> lock (shapeMutex);
    return shapeResult;
}

vt::ShapeRootChoice VizidazoziProcessor::readShapeRootChoice() const
{
    return { namePitchClass, nameOctave, rawValue (parameters, "rootAuto"), rawValue (parameters, "rootNote"),
             rawValue (parameters, "snap") };
}

double VizidazoziProcessor::shapePreviewRootNote (double pitchHz) const
{
    return vt::shapePreviewRoot (pitchHz, readShapeRootChoice());
}
