/*
 * Checks what three operations of the processor clear and what they leave: resetToDefaults,
 * clearMadeSound and newProject. Each test moves a processor away from its starting state by
 * writing its fields and calling its methods, runs one operation, and compares both the dropped
 * and the kept parts. Recordings, sounds and settings objects are compared by identity or value
 * taken beforehand, so a silent rebuild or change would show. The per-computer settings are one
 * object for the process; the fixture therefore deletes their file and reloads them after every
 * test.
 */
#include "core/GlobalSettings.h"
#include "core/VizidazoziProcessor.h"
#include "making/ShapeSettings.h"
#include <gtest/gtest.h>
#include <map>

namespace
{
// A recording small enough to make in code; only its identity matters here.
std::shared_ptr<vt::SourceSet> tinyRecording()
{
    auto set = std::make_shared<vt::SourceSet>();
    set->name = "/recordings/take.wav";
    set->sampleRate = 48000.0;
    // 480 samples at 48 kHz last 0.01 s, so the snippet and audition times used below, up to
    // 0.009, lie inside the recording.
    set->length = 480;
    // A fresh serial for each call, so that two of these recordings are not taken for the same
    // one.
    set->serial = vt::nextSourceSerial();
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (2, set->length);
    // A new AudioBuffer does not clear its memory; without this the samples would be undefined.
    buffer->clear();
    // The entry name is the one auditionRange asks for in the last test.
    set->entries.push_back ({ "original", std::move (buffer) });
    return set;
}

// The processor hands out base class pointers; the id is reached through RangedAudioParameter, so
// parameters of another kind are left out.
std::vector<juce::RangedAudioParameter*> rangedParameters (VizidazoziProcessor& p)
{
    std::vector<juce::RangedAudioParameter*> ranged;
    for (auto* parameter : p.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ranged.push_back (r);
    return ranged;
}

juce::String idOf (const juce::RangedAudioParameter& parameter) { return parameter.getParameterID(); }

// Sets every parameter as far from its default as its range allows.
void moveEveryParameterOffItsDefault (VizidazoziProcessor& p)
{
    for (auto* parameter : rangedParameters (p))
    {
        // Values here are normalised to 0 to 1. A default of 0.3 goes to 1 and one of 0.5 goes to
        // 0, so each moves by at least half its range.
        parameter->setValueNotifyingHost (parameter->getDefaultValue() < 0.5f ? 1.0f : 0.0f);
        // An ASSERT ends just this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE: otherwise a test would go on with parameters still at their
        // defaults.
        ASSERT_NE (parameter->getValue(), parameter->getDefaultValue()) << idOf (*parameter);
    }
}

// What the host hears about each parameter index.
struct HostWatch : juce::AudioProcessorListener
{
    // Reading an index never heard of gives 0, so a parameter the host was not told about fails
    // the count instead of needing its own case.
    std::map<int, int> changes, gestureBegins, gestureEnds;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++gestureBegins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++gestureEnds[index]; }
};

// Every test leaves the per-computer settings as it found them: no file, defaults.
class ProcessorReset : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The file goes first; reloading before the deletion would read the test's values back in.
        vt::GlobalSettings::settingsFile().deleteFile();
        settings.reloadForTesting();
    }

    vt::GlobalSettings& settings = vt::GlobalSettings::instance();
};
} // namespace

TEST_F (ProcessorReset, EveryParameterReturnsToItsDefaultAndVoicesFollowTheSetting)
{
    // Three limits, so that a voice count fixed in the code could not pass by chance.
    for (const int maxVoices : { 24, 16, 1 })
    {
        SCOPED_TRACE ("maxVoices " + juce::String (maxVoices));
        VizidazoziProcessor p;
        ASSERT_NO_FATAL_FAILURE (moveEveryParameterOffItsDefault (p));
        // Set after the processor exists, so the reset has to read the setting when it runs.
        settings.setMaxVoices (maxVoices);

        HostWatch host;
        // Added after the parameters were moved, so that the counts cover the reset alone, and
        // removed before the watcher goes out of scope.
        p.addListener (&host);
        p.resetToDefaults();
        p.removeListener (&host);

        for (auto* parameter : rangedParameters (p))
        {
            const int index = parameter->getParameterIndex();
            // The voice count follows the setting and not the parameter's default, so it is
            // checked separately below.
            if (idOf (*parameter) != "voices")
            {
                EXPECT_FLOAT_EQ (parameter->getValue(), parameter->getDefaultValue()) << idOf (*parameter);
            }
            EXPECT_GE (host.changes[index], 1) << idOf (*parameter) << ": the host hears of every change";
            // Exactly one begin and one end for each parameter: an unpaired or repeated gesture
            // would leave a host's automation recording in a wrong state.
            EXPECT_EQ (host.gestureBegins[index], 1) << idOf (*parameter);
            EXPECT_EQ (host.gestureEnds[index], 1) << idOf (*parameter);
        }
        // The raw value is in the parameter's own units, not 0 to 1, so it compares directly with
        // the setting.
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("voices")->load(), (float) maxVoices);
        EXPECT_EQ (settings.maxVoices(), maxVoices) << "a reset leaves the per-computer settings alone";
    }
}

TEST_F (ProcessorReset, RoutesShapeOrderLfoTabAndPresetIdentityAreCleared)
{
    VizidazoziProcessor p;
    // The reverse order differs from the default in every place, as does any order that could pass
    // unnoticed only if the reset did nothing.
    vt::writeShapeOrder (p.parameters, { 7, 6, 5, 4, 3, 2, 1, 0 });
    p.parameters.state.setProperty ("shapeRecall", "0,1,2", nullptr);
    // An empty string means that the route was taken.
    ASSERT_EQ (p.modulation.addRoute (0, 0), "");
    ASSERT_EQ (p.modulation.addRoute (1, 5), "");
    // Read after both routes were added, so a higher number later can only come from the reset.
    const int routeVersion = p.modulation.getVersion();
    p.lfoTab = 2;
    p.presetName = "Glass Pad";
    p.presetFile = juce::File ("/presets/Glass Pad.vtpreset");
    p.presetAuthor = "someone";
    p.presetNotes = "notes";
    p.presetTags = { "PAD", "GLASSY" };

    p.resetToDefaults();

    // The properties must be gone, not rewritten with default values; reading an absent order then
    // has to yield the default one.
    EXPECT_FALSE (p.parameters.state.hasProperty ("shapeOrder"));
    EXPECT_FALSE (p.parameters.state.hasProperty ("shapeRecall"));
    EXPECT_EQ (vt::readShapeOrder (p.parameters), vt::defaultShapeOrder);
    EXPECT_EQ (p.modulation.getNumRoutes(), 0);
    EXPECT_GT (p.modulation.getVersion(), routeVersion) << "the audio thread drops the routes at its next copy";
    EXPECT_EQ (p.lfoTab, 0);
    EXPECT_EQ (p.presetName, "Untitled");
    EXPECT_EQ (p.presetFile.getFullPathName(), "");
    EXPECT_EQ (p.presetAuthor, "");
    EXPECT_EQ (p.presetNotes, "");
    EXPECT_TRUE (p.presetTags.isEmpty());
}

TEST_F (ProcessorReset, KeepsTheRecordingSnippetsMadeSoundAndLooks)
{
    VizidazoziProcessor p;
    {
        // installLoadedSource is called with the state lock held; the block releases it before the
        // processor is used further.
        const juce::ScopedLock sl (p.stateLock);
        p.installLoadedSource (tinyRecording());
    }
    // Kept as shared pointers, so the comparisons at the end prove that it is the same recording
    // and not an equal copy.
    const auto loaded = p.loadedSource;
    const auto current = p.getCurrentSource();
    p.sourceName = "vocals";
    p.recordingReversed = true;
    p.normaliseSettings = { true, 0.0, 0.0 };
    p.resetSnippets (0.001, 0.005);
    ASSERT_TRUE (p.addSnippet());
    const auto snippets = p.snippets;
    const auto order = p.snippetOrder;

    // An empty set is enough, as only its identity is compared.
    auto sound = std::make_shared<const vt::LoopSet>();
    p.installSound (sound);
    p.savedSound = std::make_unique<juce::XmlElement> ("Sound");
    p.savedSoundBlobs.blobs["loops"] = juce::MemoryBlock (16, true);
    p.setStatus ("Made.", true);
    // Two values that differ from the colours a new processor starts with.
    p.colours = { 0xff000001u, 0xff000002u };
    p.stageView = 2;
    p.stage3D = true;

    p.resetToDefaults();

    EXPECT_EQ (p.loadedSource, loaded);
    EXPECT_EQ (p.getCurrentSource(), current);
    EXPECT_EQ (p.sourceName, "vocals");
    EXPECT_TRUE (p.recordingReversed);
    EXPECT_EQ (p.normaliseSettings, (vt::NormaliseSettings { true, 0.0, 0.0 }));
    EXPECT_EQ (p.snippets, snippets);
    EXPECT_EQ (p.snippetOrder, order);
    EXPECT_EQ (p.getCurrentSound(), sound);
    // No audio block has run, so the engine has not taken the sound over yet; a reset must not
    // withdraw it from there.
    EXPECT_EQ (p.engine.getPendingSound(), sound.get());
    EXPECT_NE (p.savedSound, nullptr);
    // The saved form has two parts, the XML and its blobs, and both must survive together.
    EXPECT_FALSE (p.savedSoundBlobs.empty());
    EXPECT_EQ (p.getStatusText(), "Made.");
    EXPECT_TRUE (p.statusIsWarning());
    EXPECT_EQ (p.colours[0], 0xff000001u);
    EXPECT_EQ (p.colours[1], 0xff000002u);
    EXPECT_EQ (p.stageView, 2);
    EXPECT_TRUE (p.stage3D);
}

TEST_F (ProcessorReset, ClearingTheMadeSoundOrphansJobsAndKeepsTheSettings)
{
    // Every combination of a running or idle MAKE with and without a made sound, since clearing
    // has to work when there is nothing to stop or nothing to free.
    const struct
    {
        bool makeRunning, withSound;
    } rows[] { { false, true }, { true, true }, { false, false }, { true, false } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String ("MAKE ") + (row.makeRunning ? "running" : "idle")
                      + (row.withSound ? ", a made sound" : ", no made sound"));
        VizidazoziProcessor p;
        {
            const juce::ScopedLock sl (p.stateLock);
            p.installLoadedSource (tinyRecording());
        }
        const auto recording = p.getCurrentSource();
        p.resetSnippets (0.001, 0.005);
        const auto snippets = p.snippets;
        auto* volume = p.parameters.getParameter ("volume");
        volume->setValueNotifyingHost (volume->getDefaultValue() < 0.5f ? 0.9f : 0.1f);
        // Read back from the parameter, as its range may snap 0.9 or 0.1 to a nearby step.
        const float volumeValue = volume->getValue();
        ASSERT_EQ (p.modulation.addRoute (0, 0), "");
        p.presetName = "Mine";

        // Watches the sound's lifetime without extending it. The pointer is moved into the
        // processor below, so the test itself keeps no owner.
        std::weak_ptr<const vt::LoopSet> watch;
        if (row.withSound)
        {
            auto sound = std::make_shared<const vt::LoopSet>();
            watch = sound;
            p.installSound (std::move (sound));
            // Without this step the sound would still be waiting, and the case of an engine
            // reading it while it is cleared would not arise.
            p.engine.adoptPendingSound(); // the engine plays it
        }
        p.savedSound = std::make_unique<juce::XmlElement> ("Sound");
        p.savedSoundBlobs.blobs["loops"] = juce::MemoryBlock (16, true);
        p.setStatus ("Made.", true);
        p.soundSourceBpm.store (128.0);
        p.soundSourceBpmFrom.store (1);
        p.makeState.running.store (row.makeRunning);
        // Made in every row but registered as the latest only when MAKE runs, so in the idle rows
        // its cancel flag must stay false.
        const auto run = std::make_shared<vt::MakeRun>();
        if (row.makeRunning)
            p.makeState.latest = run;
        p.restoreRunning.store (true);
        // Clearing raises each generation by exactly one. A job that noted the old number can tell
        // from the difference that its result is no longer wanted.
        const int makeGeneration = p.makeState.generation.load();
        const int restoreGeneration = p.restoreGeneration.load();

        p.clearMadeSound();

        EXPECT_EQ (p.makeState.generation.load(), makeGeneration + 1);
        EXPECT_EQ (run->cancel.load(), row.makeRunning) << "only a running MAKE is told to stop";
        EXPECT_EQ (p.makeState.latest, nullptr) << "no job is left to cancel";
        EXPECT_FALSE (p.makeState.running.load());
        EXPECT_EQ (p.restoreGeneration.load(), restoreGeneration + 1);
        EXPECT_FALSE (p.restoreRunning.load());

        EXPECT_EQ (p.getCurrentSound(), nullptr);
        EXPECT_EQ (p.engine.getPendingSound(), nullptr) << "the engine releases its voices";
        // The cleared sound moves to this list and is not freed on the spot; with no made sound
        // nothing may be added.
        EXPECT_EQ (p.retiredSounds.size(), row.withSound ? 1u : 0u);
        if (row.withSound)
        {
            EXPECT_FALSE (watch.expired()) << "the engine may still read the sound until it switched";
        }
        EXPECT_EQ (p.savedSound, nullptr);
        EXPECT_TRUE (p.savedSoundBlobs.empty());
        EXPECT_EQ (p.getStatusText(), "");
        EXPECT_FALSE (p.statusIsWarning());
        EXPECT_EQ (p.soundSourceBpm.load(), 0.0);
        EXPECT_EQ (p.soundSourceBpmFrom.load(), 0);

        // From here on, what clearing must not touch: the recording, snippets, parameters, routes
        // and preset name.
        EXPECT_EQ (p.getCurrentSource(), recording);
        EXPECT_EQ (p.snippets, snippets);
        EXPECT_FLOAT_EQ (volume->getValue(), volumeValue);
        EXPECT_EQ (p.modulation.getNumRoutes(), 1);
        EXPECT_EQ (p.presetName, "Mine");

        // Once the engine has let go, the housekeeping frees the sound.
        p.engine.adoptPendingSound();
        // Hands the freeing to a pool job, so the sound has expired for certain only after the
        // pool is idle.
        p.freeRetiredSounds();
        ASSERT_TRUE (p.sourcesPool.waitForIdle (10000)); // the message thread hands the freeing to a job
        EXPECT_TRUE (watch.expired());
    }
}

// What a reset and a new project leave, side by side: both return every parameter to its default with the voice
// count from "maxVoices", drop the routes, SHAPE order and recall, the shown LFO and the preset identity, and
// keep the colours and the 3D flag; only a new project also drops the recording, snippets, made sound and
// audition, shows the source view and forgets the suggested root note.
TEST_F (ProcessorReset, ResetAndNewProjectEndStates)
{
    const struct
    {
        const char* operation;
        bool newProject;
    } rows[] { { "resetToDefaults", false }, { "newProject", true } };

    // Set once for both rows, since neither operation is expected to change it.
    settings.setMaxVoices (24);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.operation);
        VizidazoziProcessor p;
        {
            const juce::ScopedLock sl (p.stateLock);
            p.installLoadedSource (tinyRecording());
        }
        const auto recording = p.getCurrentSource();
        ASSERT_NO_FATAL_FAILURE (moveEveryParameterOffItsDefault (p));
        vt::writeShapeOrder (p.parameters, { 7, 6, 5, 4, 3, 2, 1, 0 });
        p.parameters.state.setProperty ("shapeRecall", "0,1,2", nullptr);
        ASSERT_EQ (p.modulation.addRoute (0, 0), "");
        p.lfoTab = 2;
        // This snippet, the added one and the live span of 0.005 to 0.009 all fit into the 0.01 s
        // recording.
        p.resetSnippets (0.001, 0.004);
        ASSERT_TRUE (p.addSnippet());
        p.liveSpan = { 0.005, 0.009 };
        // Taken with the live span merged in, the same view that is counted after the operation.
        const auto snippets = p.getSnippetsWithLiveSpan();
        auto sound = std::make_shared<const vt::LoopSet>();
        p.installSound (sound);
        p.savedSound = std::make_unique<juce::XmlElement> ("Sound");
        p.presetName = "Glass Pad";
        p.presetFile = juce::File ("/presets/Glass Pad.vtpreset");
        p.presetAuthor = "someone";
        p.presetNotes = "notes";
        p.presetTags = { "PAD" };
        p.colours = { 0xff000001u, 0xff000002u };
        p.stage3D = true;
        p.stageView = 2;
        // Any value other than -1 would do: -1 is what a new project must leave, so 57 tells the
        // two outcomes apart.
        p.suggestedRootNote.store (57);
        p.auditionRange ("original", 0.0, 0.009);
        // Without a running audition beforehand, finding none after a new project would prove
        // nothing.
        ASSERT_TRUE (p.audition.publishedPlaying.load());

        if (row.newProject)
            p.newProject();
        else
            p.resetToDefaults();

        for (auto* parameter : rangedParameters (p))
            if (idOf (*parameter) != "voices")
                EXPECT_FLOAT_EQ (parameter->getValue(), parameter->getDefaultValue()) << idOf (*parameter);
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("voices")->load(), 24.0f);
        EXPECT_FALSE (p.parameters.state.hasProperty ("shapeOrder"));
        EXPECT_FALSE (p.parameters.state.hasProperty ("shapeRecall"));
        EXPECT_EQ (p.modulation.getNumRoutes(), 0);
        EXPECT_EQ (p.lfoTab, 0);
        EXPECT_EQ (p.presetName, "Untitled");
        EXPECT_EQ (p.presetFile, juce::File());
        EXPECT_EQ (p.presetAuthor + p.presetNotes + p.presetTags.joinIntoString (","), "");
        EXPECT_EQ (p.colours[0], 0xff000001u);
        EXPECT_EQ (p.colours[1], 0xff000002u);
        EXPECT_TRUE (p.stage3D);

        // One line serves both rows: the pointer must be null exactly when a new project was made,
        // so a reset that dropped the recording fails as well.
        EXPECT_EQ (p.getCurrentSource() == nullptr, row.newProject);
        EXPECT_EQ (p.loadedSource == nullptr, row.newProject);
        if (! row.newProject)
        {
            EXPECT_EQ (p.getCurrentSource(), recording);
        }
        // A new project ends with one snippet and not with none; a reset keeps the number counted
        // before.
        EXPECT_EQ (p.getSnippetsWithLiveSpan().size(), row.newProject ? 1u : snippets.size());
        EXPECT_EQ (p.getCurrentSound() == nullptr, row.newProject);
        EXPECT_EQ (p.hasSavedSound(), ! row.newProject);
        EXPECT_EQ (p.audition.publishedPlaying.load(), ! row.newProject);
        // A new project goes back to view 0, while a reset leaves the 2 set above.
        EXPECT_EQ (p.stageView, row.newProject ? 0 : 2);
        EXPECT_EQ (p.suggestedRootNote.load(), row.newProject ? -1 : 57);
    }
}
