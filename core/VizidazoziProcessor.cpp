/*
 * Sets up and tears down one plug-in instance, prepares its audio path and restores stored
 * parameters. The constructor fills the lookup tables before it starts the two timers; the
 * destructor stops timers, jobs and threads while the members they use still exist. A restore
 * first repairs the stored tree, then replaces the parameter state under stateLock, then settles
 * the switches. The engine is detached from the worker pool whenever the pool is restarted or
 * stopped.
 */
#include "core/VizidazoziProcessor.h"
#include "core/GlobalSettings.h"
#include "core/ParameterLayout.h"
#include "making/ShapeSettings.h"
#include "platform/NumberReading.h"
#include "platform/SndfileAudioFormat.h"
#include "platform/XmlParsing.h"
#include "editor/VizidazoziWindow.h"
#include <cmath>
#include <limits>
#include <optional>

namespace vt
{
// A linear search comparing text, so prepareToPlay keeps the pointers it finds for the equaliser.
// An unknown id gives null.
std::atomic<float>* ParameterPointers::get (const juce::String& id) const noexcept
{
    for (size_t i = 0; i < values.size(); ++i)
        if (id == ids[i])
            return values[i];
    return nullptr;
}
} // namespace vt


VizidazoziProcessor::VizidazoziProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "VizidazoziParams", createParameterLayout()),
      alive (std::make_shared<std::atomic<bool>> (true)),
      separationJob (std::make_unique<vt::SeparationJob>())
{
    vt::registerRecordingFormats (formatManager);

    // The callback holds a bare this, so the destructor has to end separationJob before the other
    // members go.
    separationJob->setStemsReadyCallback ([this] (vt::SeparatedStems stems, int generation)
                                          { return onStemsReady (vt::sourceSetOf (std::move (stems)), generation); });

    // The list needs exactly count entries, because the loop indexes both fixed-size arrays with
    // it.
    static const auto ids = parameterPointerIds();
    jassert ((int) ids.size() == vt::ParameterPointers::count);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        parameterPointers.ids[i] = ids[i];
        parameterPointers.values[i] = parameters.getRawParameterValue (ids[i]);
        if (ids[i] == "voices")
            applyDefaultVoices();
    }

    // An id without a parameter leaves its slot as it was. The range pointers point into the
    // parameter objects, so they hold for as long as those live.
    for (size_t t = 0; t < vt::modTargetIds.size(); ++t)
        if (auto* target = parameters.getParameter (vt::modTargetIds[t]))
        {
            routeTable.parameters[t] = target;
            routeTable.ranges[t] = &target->getNormalisableRange();
        }

    startTimer (housekeepingIntervalMs);
    shapeWatch.startTimer (shapeWatchIntervalMs);
}

VizidazoziProcessor::~VizidazoziProcessor()
{
    // The flag lives in shared memory, so whoever holds a reference can still read false after
    // this object is gone.
    alive->store (false);
    makeState.cancelLatest();
    stopTimer();
    shapeWatch.stopTimer();
    shapePool.removeAllJobs (true);
    sourcesPool.removeAllJobs (true);
    filesPool.removeAllJobs (true);
    separationJob->cancel();
    {
        // A read told to stop ends at its next block; one stuck opening its file is left to finish on its own.
        std::unique_lock<std::mutex> lock (importThreads->mutex);
        // The condition is tested before sleeping and after each wake-up, so with no thread
        // running there is no wait. A thread that outlasts the limit still has the counter through
        // its own shared reference.
        importThreads->ended.wait_for (lock, std::chrono::milliseconds (importWaitOnCloseMs),
                                       [&] { return importThreads->running == 0; });
    }
    separationJob.reset();
    engine.setWorkerPool (nullptr);
}

// Being static, it can run in the constructor's initialiser list, before the object is complete.
juce::AudioProcessorValueTreeState::ParameterLayout VizidazoziProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    vt::addCoreParameters (layout);
    vt::addShapeParameters (layout);
    return layout;
}

namespace
{
// The framework keeps the default as 0..1; this gives it in the parameter's own units, so 0.5 on a
// linear range of 20 to 40 becomes 30.
float plainDefault (const juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter.getDefaultValue()));
}

// The number a stored "value" holds, read whole; text with anything else in it holds none.
std::optional<float> storedNumber (const juce::var& value)
{
    double number = 0.0;
    if (value.isDouble() || value.isInt() || value.isInt64() || value.isBool())
    {
        number = (double) value;
    }
    else if (value.isString())
    {
        const auto read = vt::readWholeNumber (value.toString());
        if (! read)
            return {};
        number = *read;
    }
    else
    {
        return {};
    }
    // Tested as a double, before the cast: 1e39 is finite here but does not fit a float.
    if (! std::isfinite (number) || std::abs (number) > (double) std::numeric_limits<float>::max())
        return {};
    return (float) number;
}

// The framework would hand NaN or an out-of-range value straight to the parameter and the host.
std::optional<float> legalValue (const juce::ValueTree& child, const juce::RangedAudioParameter& parameter)
{
    const auto number = storedNumber (child.getProperty ("value"));
    const auto& range = parameter.getNormalisableRange();
    // An out-of-range number is refused, not clamped: on a range of 0 to 1 a stored 1.2 gives
    // nothing, and migrateParameterState then writes the default.
    if (number && *number >= range.start && *number <= range.end)
        return number;
    return {};
}
} // namespace

// Leaves the tree with a child for every parameter that has an id, adding those it lacks. A
// ValueTree passed by value still refers to the same data, so the caller's tree is edited too.
juce::ValueTree VizidazoziProcessor::migrateParameterState (juce::ValueTree stored) const
{
    for (auto* parameter : getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        if (withId == nullptr)
            continue;
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        const auto id = withId->getParameterID();
        bool found = false;
        // The loop goes on after a match, so duplicates of an id are all corrected and it does not
        // matter which one the framework picks.
        for (auto child : stored)
            if (child.hasProperty ("id") && child.getProperty ("id").toString() == id)
            {
                found = true;
                // Stored as the number read here, so the framework never reads the text with its own reader.
                if (ranged != nullptr)
                    child.setProperty ("value", legalValue (child, *ranged).value_or (plainDefault (*ranged)), nullptr);
            }
        if (found)
            continue;

        // Projects stored before these two existed played with neither, so they are completed at 0.
        float value = 0.0f;
        if (id != "keyTrack" && id != "filterVelocity" && ranged != nullptr)
            value = plainDefault (*ranged);

        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", value, nullptr);
        stored.appendChild (child, nullptr);
    }
    return stored;
}

void VizidazoziProcessor::applyDefaultVoices()
{
    if (auto* voices = parameters.getParameter ("voices"))
    {
        auto* ranged = static_cast<juce::RangedAudioParameter*> (voices);
        // Snapped in plain units first, then converted, because setValueNotifyingHost takes 0..1.
        const float plain = ranged->getNormalisableRange().snapToLegalValue ((float) vt::GlobalSettings::instance().maxVoices());
        voices->setValueNotifyingHost (ranged->convertTo0to1 (plain));
    }
}

void VizidazoziProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A zero, negative or NaN rate becomes 44100, and everything prepared below gets this same
    // rate.
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    const int block = juce::jmax (1, maximumExpectedSamplesPerBlock);

    audition.setOutputRate (rate);
    engine.prepare (rate);
    // The engine must not dispatch to workers that are about to be replaced.
    engine.setWorkerPool (nullptr);
    workerPool.start (block, rate);
    engine.setWorkerPool (&workerPool);
    limiter.prepare (rate);
    if (getLatencySamples() != limiter.getLatencySamples())
        setLatencySamples (limiter.getLatencySamples());
    outputEq.prepare (rate);
    eqGainValues = { parameterPointers.get ("eqBass"), parameterPointers.get ("eqMid"), parameterPointers.get ("eqTreble") };
    shapePreview.setSampleRate (rate);
    // Reserved here so that splitting a block's MIDI on the audio thread needs no allocation up to
    // this size.
    engineMidi.ensureSize (midiSplitReserveBytes);
    previewMidi.ensureSize (midiSplitReserveBytes);
    midiSplitCapacity = midiSplitReserveBytes;
}

void VizidazoziProcessor::releaseResources()
{
    // Detached before the stop, so the engine has no stopped pool to hand work to.
    engine.setWorkerPool (nullptr);
    workerPool.stop();
}

bool VizidazoziProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // A host may list an input bus as long as the main one is disabled.
    if (! layouts.inputBuses.isEmpty() && ! layouts.getMainInputChannelSet().isDisabled())
        return false;
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

juce::AudioProcessorEditor* VizidazoziProcessor::createEditor()
{
    return new VizidazoziWindow (*this, vt::GlobalSettings::instance().windowScaleFactor());
}

void VizidazoziProcessor::restoreParameterState (const juce::ValueTree& stored)
{
    auto migrated = migrateParameterState (stored);
    {
        // The window reads the tree's own properties (the SHAPE card order) under stateLock.
        const juce::ScopedLock sl (stateLock);
        parameters.replaceState (migrated);
    }

    // A switch keeps the exact position a host gave it, 0.41 say, and replaceState leaves a parameter
    // alone when its stored plain value already matches; hosts must not see "off" as 0.41 after a restore.
    for (auto* parameter : getParameters())
        if (auto* onOff = dynamic_cast<juce::AudioParameterBool*> (parameter))
        {
            // get() reads 0.41 as off, so settled is 0 and the host is told; a switch already at
            // exactly 0 or 1 sends nothing.
            const float settled = onOff->get() ? 1.0f : 0.0f;
            if (parameter->getValue() != settled)
                parameter->setValueNotifyingHost (settled);
        }
}

void VizidazoziProcessor::audioWorkgroupContextChanged (const vt::AudioWorkgroup& workgroup)
{
    audioWorkgroup = workgroup;
    workerPool.setWorkgroup (workgroup);
}

// Called on the message thread about every 500 ms.
void VizidazoziProcessor::timerCallback()
{
    freeRetiredSounds();
}

// The answer goes back through the constructor's callback to separationJob, with the generation
// passed on unchanged.
bool VizidazoziProcessor::onStemsReady (std::shared_ptr<vt::SourceSet> stems, int generation)
{
    return installSeparatedStems (std::move (stems), generation);
}

// The entry point JUCE's plug-in wrappers call for each new instance, which the caller then owns.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VizidazoziProcessor();
}
