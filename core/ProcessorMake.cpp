// MAKE: the command that checks and gathers the snippet, the job that makes the sound on filesPool, the
// hand-back that installs it, and the report of what was measured.
#include "core/GlobalSettings.h"
#include "core/ParameterLayout.h"
#include "core/SnippetList.h"
#include "core/SoundXml.h"
#include "core/VizidazoziProcessor.h"
#include "making/MakeLoops.h"
#include "making/PitchDetection.h"
#include "making/ShapeChain.h"
#include <algorithm>
#include <cmath>
#include <new>

namespace
{
constexpr double shapePreRollSeconds = 0.25;
constexpr double sameSpanSeconds = 1e-6;
constexpr double quietestPeak = 1e-9;
// end - start of a 20 s snippet may land a rounding step above 20.
constexpr double lengthRounding = 1e-9;
// A minute of stems is copied in well under a second even on a busy machine.
constexpr int askedProcessingWaitMs = 5000;
constexpr double lowestReportedHz = 30.0, highestReportedHz = 2000.0;

const char* const tooShortSentence = "The snippet is too short. Please choose at least 0.02 s.";

// Whole sample index of a time, truncated and kept within 0..length.
int sampleAt (double seconds, double sampleRate, int length) noexcept
{
    const double position = std::trunc (sampleRate * seconds);
    if (! (position > 0.0))
        return 0;
    return position >= (double) length ? length : (int) position;
}

juce::AudioBuffer<float> cutRange (const juce::AudioBuffer<float>& source, int first, int end)
{
    juce::AudioBuffer<float> cut (source.getNumChannels(), end - first);
    for (int ch = 0; ch < source.getNumChannels(); ++ch)
        cut.copyFrom (ch, 0, source, ch, first, end - first);
    return cut;
}

juce::String tooLongSentence (double seconds, bool joined)
{
    return juce::String (joined ? "The snippets joined are " : "The snippet is ") + vt::formatSeconds (seconds)
           + " long. MAKE takes up to " + vt::formatSeconds (VizidazoziProcessor::longestMakeSeconds) + ".";
}

juce::String makingSentence (const VizidazoziProcessor::MakeInput& input, int snippets, int samples)
{
    if (snippets < 2)
        return "Making the loops from the " + input.sourceName + " snippet, "
               + vt::formatSeconds (input.snippetEnd - input.snippetStart) + " long";

    const double seconds = input.sampleRate > 0.0 ? samples / input.sampleRate : 0.0;
    return "Making the loops from " + juce::String (snippets) + " " + input.sourceName + " snippets joined, "
           + vt::formatSeconds (seconds) + " long";
}

// The snippets joined as MAKE takes them: parts matched to the first part's level can exceed the peak the
// selection was normalised to, so joined ones are brought back to a peak of 1 then.
vt::JoinedSnippet joinForMake (const juce::AudioBuffer<float>& recording, double rate,
                               const std::vector<vt::Snippet>& ordered, bool samePitch, bool selectionNormalised)
{
    auto joined = vt::joinSnippetParts (recording, rate, ordered, samePitch);
    if (joined.parts.size() >= 2 && selectionNormalised)
    {
        const float peak = joined.audio.getMagnitude (0, joined.audio.getNumSamples());
        if (peak > quietestPeak)
            joined.audio.applyGain (1.0f / peak);
    }
    return joined;
}
} // namespace

//==============================================================================
struct VizidazoziProcessor::MakeJob
{
    // What travels back to the message thread; it touches the processor only while the liveness copy holds.
    struct Result
    {
        VizidazoziProcessor* processor = nullptr;
        std::shared_ptr<std::atomic<bool>> liveness;
        std::shared_ptr<vt::LoopSet> sound;
        juce::String error;
        double recordingBpm = 0.0;
        int recordingBpmFrom = 0;
        int namePitchClass = -1, nameOctave = -1;
        int generation = 0;
        // The sound's saved form, made here so the message thread and the host's next save only copy it.
        std::shared_ptr<SavedSoundForm> saved;
    };

    VizidazoziProcessor* processor;
    std::shared_ptr<std::atomic<bool>> liveness;
    MakeInput input;
    int generation;
    std::shared_ptr<vt::MakeRun> control;
    vt::MakeWatch* watch;

    bool isCurrent() const
    {
        return liveness->load() && processor->makeState.generation.load() == generation;
    }

    void run()
    {
        // A newer MAKE or a clearing of the sound superseded a job that has not started.
        if (! isCurrent())
            return;

        processor->waitForSoundSwitch();
        if (! isCurrent())
            return;

        Result result { processor, liveness, nullptr, {}, input.recordingBpm, input.recordingBpmFrom,
                        input.namePitchClass, input.nameOctave, generation };
        try
        {
            result.sound = make (result.error);
            if (result.sound != nullptr && isCurrent())
                result.saved = std::make_shared<SavedSoundForm> (formOf (result));
        }
        catch (const std::bad_alloc&)
        {
            result.error = "There is not enough memory to make a sound from this snippet.";
        }
        catch (...)
        {
            // running must still be cleared, or no MAKE could start again.
            result.error = "The sound could not be made from this snippet.";
        }

        juce::MessageManager::callAsync ([result = std::move (result)] { finish (result); });
    }

    // The snippet out of the shared recording, as MAKE pressed asked for it: one snippet cut, several joined, and
    // SHAPE's pre-roll. False with error set when what came out cannot be made (SAME PITCH may stretch parts).
    bool cutSnippet (juce::String& error)
    {
        const auto& recording = *input.recordingAudio;
        const double rate = input.sampleRate;
        const int length = recording.getNumSamples();
        const int firstSample = sampleAt (input.snippets.front().start, rate, length);
        const bool joined = input.snippets.size() > 1;
        if (joined)
        {
            auto joinedSnippet = joinForMake (recording, rate, input.snippets, input.samePitch,
                                              input.normalisation.selectionInForce());
            input.snippetAudio = std::move (joinedSnippet.audio);
            input.parts = std::move (joinedSnippet.parts);
        }
        else
        {
            const int end = std::max (firstSample, sampleAt (input.snippets.front().end, rate, length));
            input.snippetAudio = cutRange (recording, firstSample, end);
        }

        const int cutLength = input.snippetAudio.getNumSamples();
        if (input.snippetAudio.getNumChannels() < 1 || cutLength < (int) std::trunc (rate * vt::shortestSnippetSeconds))
        {
            error = tooShortSentence;
            return false;
        }
        // Cutting each part at whole samples may add one sample per part, which is no reason to refuse.
        if (joined && cutLength > rate * longestMakeSeconds + (double) input.parts.size())
        {
            error = tooLongSentence (cutLength / rate, true);
            return false;
        }
        if (joined && cutLength != input.announcedSamples)
            announceLength (cutLength);

        if (input.shapeSettings.anyProcessOn())
        {
            // The processes start up to 0.25 s early, so filters and delays have settled when the snippet begins.
            const int preRoll = std::min ((int) std::lround (rate * shapePreRollSeconds), firstSample);
            auto shaping = std::make_shared<juce::AudioBuffer<float>> (recording.getNumChannels(), preRoll + cutLength);
            for (int ch = 0; ch < recording.getNumChannels(); ++ch)
            {
                shaping->copyFrom (ch, 0, recording, ch, firstSample - preRoll, preRoll);
                shaping->copyFrom (ch, preRoll, input.snippetAudio, ch, 0, cutLength);
            }
            input.shapeInput = std::move (shaping);
            input.shapePreRoll = preRoll;
        }
        return true;
    }

    // SAME PITCH retuned the parts: the making sentence names the length they joined to, as long as this job is
    // still the one making.
    void announceLength (int samples)
    {
        auto sentence = makingSentence (input, (int) input.snippets.size(), samples);
        juce::MessageManager::callAsync ([p = processor, l = liveness, g = generation, sentence]
        {
            if (l->load() && p->makeState.generation.load() == g && p->makeState.running.load())
                p->setStatus (sentence, false);
        });
    }

    std::shared_ptr<vt::LoopSet> make (juce::String& error)
    {
        if (input.recordingAudio != nullptr)
        {
            if (! cutSnippet (error))
                return nullptr;
            if (watch != nullptr && watch->snippetCut)
                watch->snippetCut (input.snippetAudio, input.shapeInput.get());
            // A clearing or a newer MAKE while the snippet was cut: its analysis is not wanted.
            if (control->cancel.load() || ! isCurrent())
            {
                error = "cancelled";
                return nullptr;
            }
        }

        const juce::AudioBuffer<float>* analysis = &input.snippetAudio;
        const juce::AudioBuffer<float>* measuring = nullptr;
        juce::AudioBuffer<float> shaped;
        if (input.shapeInput != nullptr && input.shapeSettings.anyProcessOn())
        {
            const double pitch = vt::measureSnippetPitch (input.snippetAudio, 0, input.snippetAudio.getNumSamples(),
                                                          input.sampleRate);
            shaped = vt::applyShapeChain (*input.shapeInput, input.shapePreRoll, input.shapeInput->getNumSamples(),
                                          input.sampleRate, input.shapeSettings, pitch, input.hostTempo);
            if (watch != nullptr && watch->shaped)
                watch->shaped (shaped, pitch);
            // Pitch and attack are measured on the snippet as it was.
            analysis = &shaped;
            measuring = &input.snippetAudio;
        }

        const double attackEnd = input.handAttackEnd >= 0.0 ? input.handAttackEnd - input.snippetStart : -1.0;
        const int cores = vt::GlobalSettings::instance().makeCores();
        const int threads = cores <= 0 ? 1 : std::min (cores, std::max (1, vt::GlobalSettings::processorCount()));

        auto sound = vt::makeLoops (*analysis, input.sampleRate, &control->cancel, &error, &control->progress, threads,
                                    attackEnd, measuring, watch);
        if (sound == nullptr)
            return nullptr;

        sound->sourceId = input.sourceName;
        sound->snippetStart = input.snippetStart;
        sound->snippetEnd = input.snippetEnd;
        sound->recording = input.recording;
        sound->attackEndByHand = input.handAttackEnd;
        sound->recordingReversed = input.reversed;
        sound->recordingNormalised = input.normalisation.whole;
        sound->normaliseFrom = input.normalisation.from;
        sound->normaliseTo = input.normalisation.to;
        sound->parts = input.parts;
        sound->samePitch = input.samePitch;
        return sound;
    }

    // The sound's saved form with the name's pitch it was made under.
    static SavedSoundForm formOf (const Result& result)
    {
        auto form = savedFormOf (*result.sound);
        if (form.element != nullptr)
        {
            form.element->setAttribute ("namePitchClass", result.namePitchClass);
            form.element->setAttribute ("nameOctave", result.nameOctave);
        }
        return form;
    }

    static void finish (const Result& result)
    {
        // The processor may be gone, or a newer MAKE or a clearing may own the MAKE state now.
        if (! result.liveness->load() || result.processor->makeState.generation.load() != result.generation)
            return;

        auto& p = *result.processor;
        p.makeState.running.store (false);
        if (result.sound == nullptr)
        {
            p.setStatus (result.error, true);
            return;
        }

        const auto& measured = result.sound->measured;
        {
            // The sound and its saved form change in one step, so a host's save never pairs the new sound with
            // the old form or with a form still missing its attributes.
            const juce::ScopedLock sl (p.stateLock);
            p.storeMadeSound (result.saved != nullptr ? std::move (*result.saved) : formOf (result));
            p.storeSourceTempo (result.recordingBpm, result.recordingBpmFrom);
            p.suggestedRootNote.store (vt::chooseRootNote (result.namePitchClass, result.nameOctave, measured.pitched,
                                                           measured.pitchHz));
            p.installSound (result.sound);
        }
        p.setStatus (buildMakeReport (*result.sound), false);
    }
};

//==============================================================================
juce::String VizidazoziProcessor::startMake()
{
    if (makeState.running.load())
        return "MAKE is already running.";
    // REV or NORM pressed just before: make from the recording as the keys show it.
    waitForSourceProcessing (askedProcessingWaitMs);

    std::shared_ptr<vt::SourceSet> set;
    bool reversed = false;
    vt::NormaliseSettings normalisation;
    juce::String source;
    std::vector<vt::Snippet> ordered;
    double attackEnd = -1.0;
    bool joinedAtSamePitch = false;
    {
        // One copy of the project, which a host's restore may rewrite on its own thread.
        const juce::ScopedLock sl (stateLock);
        set = currentSource;
        reversed = recordingReversed;
        normalisation = normaliseSettings;
        source = sourceName;
        ordered = getOrderedSnippets();
        joinedAtSamePitch = samePitch;
    }

    const auto refuse = [this] (const juce::String& reason)
    {
        setStatus (reason, true);
        return reason;
    };

    if (set == nullptr)
        return refuse ("Drag a recording onto Vizidazozi first.");
    const auto entry = set->find (source);
    if (entry == nullptr)
        return refuse ("That source is not available. Press SEPARATE to make the stems.");
    if (ordered.empty())
        return refuse ("Drag across the waveform to choose a snippet first.");

    const bool joined = ordered.size() > 1;
    const double estimate = vt::joinedLength (ordered);
    if (estimate > longestMakeSeconds + lengthRounding)
        return refuse (tooLongSentence (estimate, joined));

    const double rate = set->sampleRate;
    const int sourceLength = entry->getNumSamples();
    const auto& first = ordered.front();

    // What the cut or the join will hold, counted from the snippets' bounds alone: the job copies the audio, and
    // a snippet that runs past the recording's end or loses a sample to truncation is refused here at once.
    const int firstSample = sampleAt (first.start, rate, sourceLength);
    const int cutLength = joined ? vt::joinedSampleCount (sourceLength, rate, ordered)
                                 : std::max (firstSample, sampleAt (first.end, rate, sourceLength)) - firstSample;
    if (entry->getNumChannels() < 1 || cutLength < (int) std::trunc (rate * vt::shortestSnippetSeconds))
        return refuse (tooShortSentence);

    MakeInput input;
    input.recordingAudio = entry;
    input.snippets = ordered;
    input.announcedSamples = cutLength;

    {
        // Only a MAKE that goes ahead drops a hand-set attack end its lead snippet no longer holds.
        const juce::ScopedLock sl (stateLock);
        validateHandAttackEnd();
        attackEnd = handAttackEnd;
    }
    input.shapeSettings = readShapeSettings();

    input.sampleRate = rate;
    input.sourceName = source;
    input.snippetStart = first.start;
    input.snippetEnd = first.end;
    input.recording = set->name;
    input.handAttackEnd = attackEnd;
    input.recordingBpm = sourceBpm;
    input.recordingBpmFrom = sourceBpmFrom;
    input.namePitchClass = namePitchClass;
    input.nameOctave = nameOctave;
    input.reversed = reversed;
    input.normalisation = normalisation;
    input.hostTempo = hostTiming.bpm.load();
    input.samePitch = joinedAtSamePitch;

    launchMake (std::move (input));
    return {};
}

void VizidazoziProcessor::launchMake (MakeInput input)
{
    // A restore still rebuilding is void now; its result will never clear the flag.
    restoreGeneration.fetch_add (1);
    restoreRunning.store (false);
    engine.setSoundExpected (false);
    // A job launched over leaves its result to be dropped, so it stops too: only the latest may still need a cancel.
    auto control = std::make_shared<vt::MakeRun>();
    makeState.replaceLatest (control);
    makeState.running.store (true);
    const int generation = makeState.generation.fetch_add (1) + 1;

    const bool given = input.recordingAudio == nullptr;
    setStatus (makingSentence (input, given ? (int) input.parts.size() : (int) input.snippets.size(),
                               given ? input.snippetAudio.getNumSamples() : input.announcedSamples),
               false);
    retireCurrentSound();

    auto job = std::make_shared<MakeJob> (
        MakeJob { this, alive, std::move (input), generation, std::move (control), makeState.watch });
    filesPool.addJob ([job] { job->run(); });
}

float VizidazoziProcessor::getMakeProgress() const
{
    return makeState.latestProgress();
}

std::function<vt::JoinedSnippet()> VizidazoziProcessor::selectedSnippetsJoin (const vt::SourceSet& set) const
{
    juce::String name;
    std::vector<vt::Snippet> ordered;
    bool joinedAtSamePitch = false;
    vt::NormaliseSettings normalisation;
    {
        const juce::ScopedLock sl (stateLock);
        name = sourceName;
        ordered = getOrderedSnippets();
        joinedAtSamePitch = samePitch;
        normalisation = normaliseSettings;
    }
    auto source = set.find (name);
    if (source == nullptr)
        return {};

    return [source = std::move (source), rate = set.sampleRate, ordered = std::move (ordered), joinedAtSamePitch,
            normalised = normalisation.selectionInForce()]
    { return joinForMake (*source, rate, ordered, joinedAtSamePitch, normalised); };
}

vt::JoinedSnippet VizidazoziProcessor::joinSelectedSnippets (const vt::SourceSet& set) const
{
    const auto join = selectedSnippetsJoin (set);
    return join != nullptr ? join() : vt::JoinedSnippet {};
}

double VizidazoziProcessor::joinedSnippetSeconds() const
{
    const juce::ScopedLock sl (stateLock);
    return vt::joinedSnippetSeconds (getSnippetsWithLiveSpan(), snippetOrder);
}

bool VizidazoziProcessor::soundMatchesSnippets() const
{
    const auto sound = getCurrentSound();
    if (sound == nullptr)
        return false;
    std::vector<vt::Snippet> ordered;
    bool joinedAtSamePitch = false;
    {
        const juce::ScopedLock sl (stateLock);
        ordered = getOrderedSnippets();
        joinedAtSamePitch = samePitch;
    }
    if (ordered.empty())
        return false;

    const auto near = [] (double a, double b) { return std::abs (a - b) <= sameSpanSeconds; };
    if (sound->parts.empty())
        return ordered.size() == 1 && std::abs (ordered[0].start - sound->snippetStart) < sameSpanSeconds
               && std::abs (ordered[0].end - sound->snippetEnd) < sameSpanSeconds;

    if (ordered.size() != sound->parts.size() || joinedAtSamePitch != sound->samePitch)
        return false;
    for (size_t i = 0; i < ordered.size(); ++i)
        if (! near (ordered[i].start, sound->parts[i].start) || ! near (ordered[i].end, sound->parts[i].end))
            return false;
    return true;
}

// The card order is a property of the parameter tree, which a host's restore replaces under stateLock.
vt::ShapeSettings VizidazoziProcessor::readShapeSettings() const
{
    const juce::ScopedLock sl (stateLock);
    auto settings = vt::shapeSettingsFromParameters (parameters);
    settings.normaliseSelection = normaliseSettings.selectionInForce();
    return settings;
}

bool VizidazoziProcessor::anyShapeProcessOn() const
{
    const juce::ScopedLock sl (stateLock);
    return vt::shapeSettingsFromParameters (parameters).anyProcessOn();
}

juce::String VizidazoziProcessor::buildMakeReport (const vt::LoopSet& sound)
{
    const auto& m = sound.measured;
    juce::String report;
    if (m.pitchHz >= lowestReportedHz && m.pitchHz <= highestReportedHz)
    {
        const int note = (int) std::lround (12.0 * std::log2 (m.pitchHz / 440.0) + 69.0);
        report << "Measured pitch " << vt::noteName (juce::jlimit (0, 127, note)) << " (" << juce::String (m.pitchHz, 2)
               << " Hz)" << (m.pitched ? ". " : ", not steady. ");
    }
    else
    {
        report << "No pitch measured, so set the root note yourself. ";
    }

    if (m.onsetSeconds > 0.0)
    {
        report << "Attack found, " << juce::String (m.onsetSeconds, 2) << " s. ";
        if (! m.onsetSettled)
            report << (m.toneWarning == 1 ? "No steady part: the loop is made from the fading end. "
                                          : "No steady part: a longer snippet gives a truer loop. ");
    }
    return report;
}
