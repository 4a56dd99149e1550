#pragma once

#include "core/AuditionPlayer.h"
#include "core/BlobMap.h"
#include "making/Snippet.h"
#include "core/SourceSet.h"
#include "engine/EngineParams.h"
#include "engine/Limiter.h"
#include "engine/ModulationModel.h"
#include "engine/OutputEq.h"
#include "engine/RouteTable.h"
#include "engine/VoiceEngine.h"
#include "engine/ZavikWorkerPool.h"
#include "making/LoopSet.h"
#include "making/ShapeChain.h"
#include "making/ShapePreview.h"
#include "making/ShapeSettings.h"
#include "making/ShapeTypes.h"
#include "making/SnippetJoining.h"
#include "platform/AudioWorkgroup.h"
#include "platform/NamedThreadPool.h"
#include "stems/SeparationJob.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vt
{
// Raw (atomic float) values of the parameters the engine snapshot and the editor read, in lookup order.
struct ParameterPointers
{
    static constexpr int count = 62;
    std::array<std::atomic<float>*, count> values {};
    std::array<juce::String, count> ids;

    std::atomic<float>* get (const juce::String& id) const noexcept;
};

// Host tempo and metre, written by the audio thread each block.
struct HostTiming
{
    std::atomic<double> bpm { 120.0 };
    std::atomic<double> barQuarters { 4.0 };
    std::atomic<int> numerator { 4 };
    std::atomic<int> denominator { 4 };
};

// What the window shows of the project, copied in one step under stateLock: a host may rewrite any of
// it on its own thread between two reads.
struct ProjectView
{
    std::vector<vt::Snippet> snippets; // the selected one carrying the live span
    std::vector<int> order;
    int selected = 0;
    bool samePitch = false;
    std::array<double, 2> liveSpan { 0.0, 0.0 };
    double handAttackEnd = -1.0;
    int stageView = 0;
    bool stage3D = false;
    vt::Snippet lead;
    double joinedSeconds = 0.0;
};

struct MakeWatch;

// What a recording read off the message thread was started against: a newer recording, or a host's restore of the
// project (which the user sees as the project they opened), supersedes it.
struct ImportTicket
{
    int sourceGeneration = 0;
    int hostStateSerial = 0;
};

// One MAKE job's own cancel flag and progress: a job that was cancelled stays cancelled when the next one
// starts, and the next one's progress starts from 0 whatever the old one still writes.
struct MakeRun
{
    std::atomic<bool> cancel { false };
    std::atomic<float> progress { 0.0f }; // 0..1
};

struct MakeState
{
    std::atomic<bool> running { false };
    std::atomic<int> generation { 0 };
    // Shared with the latest job, so it can be cancelled; null when none may still run. Under latestMutex:
    // a host's restore cancels it from the host's own thread.
    std::shared_ptr<MakeRun> latest;
    mutable std::mutex latestMutex;
    MakeWatch* watch = nullptr; // tests watch every job's progress and stages here

    // The latest job's result will be dropped: stop its analysis at the next stage.
    void cancelLatest() { replaceLatest (nullptr); }

    // The next job becomes the latest; the one it replaces stops.
    void replaceLatest (std::shared_ptr<MakeRun> next)
    {
        std::shared_ptr<MakeRun> previous;
        {
            const std::lock_guard<std::mutex> lock (latestMutex);
            previous = std::exchange (latest, std::move (next));
        }
        if (previous != nullptr)
            previous->cancel.store (true);
    }

    float latestProgress() const
    {
        const std::lock_guard<std::mutex> lock (latestMutex);
        return latest != nullptr ? latest->progress.load() : 0.0f;
    }
};
} // namespace vt

// The audio processor of one plug-in instance and the hub every other part of the system talks to.
class VizidazoziProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    VizidazoziProcessor();
    ~VizidazoziProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    juce::ValueTree migrateParameterState (juce::ValueTree stored) const;
    // Makes a stored parameter tree, migrated, the parameter state, and leaves every switch exactly off or on.
    void restoreParameterState (const juce::ValueTree& stored);

    //==============================================================================
    const juce::String getName() const override { return "Vizidazozi"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // VST3 conformance rejects a program without a name.
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Stands in for the host's audio workgroup hand-over, which this JUCE lacks.
    void audioWorkgroupContextChanged (const vt::AudioWorkgroup& workgroup);

    void applyDefaultVoices();

    // Made-sound hand-over and status
    void installSound (std::shared_ptr<const vt::LoopSet> sound);
    // Called by installSound under stateLock once the engine has the sound. Tests save the state here.
    std::function<void()> soundInstalledHook;
    void retireCurrentSound();
    void freeRetiredSounds();
    void waitForSoundSwitch();
    std::shared_ptr<const vt::LoopSet> getCurrentSound() const;
    void setStatus (const juce::String& text, bool isWarning);
    juce::String getStatusText() const;
    bool statusIsWarning() const;
    void markAdviceShown (int kind);
    bool wasAdviceShown (int kind) const;

    // Fills and returns a plain copy of the sound parameters; reads only atomics, so any thread may call it.
    vt::EngineParams& snapshotEngineParams (vt::EngineParams& params) const noexcept;

    // Audio block
    // Everything of a block before the output stage: the snapshot, host timing, routes, MIDI and the
    // audition. Audio thread only.
    void renderSynth (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;
    // Publishes the host's tempo and metre and copies them, the transport and the position into params.
    void publishHostTiming (vt::EngineParams& params) noexcept;
    // When SHAPE needs the keys (mode on, preview voices ringing or an all-notes-off pending) fills
    // engineMidi and previewMidi and returns true; otherwise returns false and the engine plays midi as is.
    bool splitBlockMidi (const juce::MidiBuffer& midi) noexcept;
    std::array<std::atomic<float>*, vt::OutputEq::numBands> eqGainValues {}; // "eqBass", "eqMid", "eqTreble"
    int midiSplitCapacity = 0; // bytes each split buffer holds without growing

    //==============================================================================
    // MAKE. All on the message thread; only MakeJob::run runs on filesPool.
    // What one MAKE works from, all copies, so the job reads nothing of the processor's message-side state.
    struct MakeInput
    {
        juce::AudioBuffer<float> snippetAudio; // the single snippet's cut, or the snippets joined
        // From MAKE: the job cuts or joins `snippets` (play order) out of this recording into snippetAudio and parts,
        // and takes SHAPE's pre-roll from it, so the message thread copies no audio. Owner: the source set MAKE found
        // it in, which never changes a buffer it has shared. Null when snippetAudio is given as it is.
        std::shared_ptr<const juce::AudioBuffer<float>> recordingAudio;
        std::vector<vt::Snippet> snippets;
        int announcedSamples = 0; // the length the making sentence names, counted without retuning
        double sampleRate = 44100.0;
        juce::String sourceName { "original" };
        double snippetStart = 0.0, snippetEnd = 0.0; // the first snippet in play order, seconds in the recording
        juce::String recording;
        double handAttackEnd = -1.0; // seconds in the recording; below 0 automatic
        double recordingBpm = 0.0;
        int recordingBpmFrom = 0;
        int namePitchClass = -1, nameOctave = -1;
        bool reversed = false;
        vt::NormaliseSettings normalisation;
        std::shared_ptr<const juce::AudioBuffer<float>> shapeInput; // pre-roll then the snippet; null without SHAPE
        int shapePreRoll = 0;
        vt::ShapeSettings shapeSettings;
        double hostTempo = 120.0;
        std::vector<vt::SnippetPart> parts; // empty for a single snippet
        bool samePitch = false;
    };
    struct MakeJob;

    juce::String startMake();
    void launchMake (MakeInput input);
    vt::JoinedSnippet joinSelectedSnippets (const vt::SourceSet& set) const;
    // The join of the snippets as selected now, to run on any thread; null when the set lacks the source shown.
    std::function<vt::JoinedSnippet()> selectedSnippetsJoin (const vt::SourceSet& set) const;
    double joinedSnippetSeconds() const;
    bool soundMatchesSnippets() const;
    vt::ShapeSettings readShapeSettings() const;
    bool anyShapeProcessOn() const;
    static juce::String buildMakeReport (const vt::LoopSet& sound);
    // What the MAKE key shows: the latest job's progress, 0 when there is none.
    float getMakeProgress() const;

    static constexpr double longestMakeSeconds = 20.0;

    //==============================================================================
    // Recording and sources. All on the message thread except installLoadedSource, which the
    // separation thread also reaches through installSeparatedStems.
    juce::String importRecording (const juce::File& file);
    vt::ImportTicket importTicket() const;
    bool importSuperseded (const vt::ImportTicket& ticket) const;
    // Runs the read of a dropped or reloaded file on a thread of its own that nobody waits for without a bound: a
    // file that never opens (a pipe, a stalled mount) holds only its own thread, never a later drop or the window's
    // close. The job must own what it reads (sharedFormats, the file); the destructor waits a bounded time for it.
    void runImport (std::function<void()> job);
    static constexpr int importWaitOnCloseMs = 3000;
    juce::String importAndReset (const juce::File& file, bool resetParameters);
    // The import in two halves, for a caller that reads the file on another thread: the decode touches nothing of
    // the processor but the formats it is given and may run on any thread; the install runs on the message thread.
    // Nothing once stop (checked between blocks of the file) says the result is no longer wanted.
    static std::optional<vt::DecodedRecording> decodeRecording (juce::AudioFormatManager& formats, const juce::File& file,
                                                            const std::function<bool()>& stop = nullptr);
    // importRecording and importAndReset after their decode: the same steps and the same sentences.
    juce::String installRecording (const vt::DecodedRecording& decoded);
    juce::String installAndReset (const vt::DecodedRecording& decoded, bool resetParameters);
    juce::String reloadRecording();
    // The reload in the same halves around decodeRecording: what the saved sound asks for, taken on the message
    // thread (file empty and failure set when there is nothing to read), and its install once the file is read.
    struct RecordingReload
    {
        juce::File file;
        juce::String failure;
        std::shared_ptr<const juce::XmlElement> sound;
        juce::String sourceId;
        double attackEnd = -1.0;
        bool reversed = false;
        vt::NormaliseSettings normalise;
        double bpm = 0.0;
        int bpmFrom = 0;
    };
    RecordingReload prepareReload() const;
    juce::String finishReload (const RecordingReload& reload, const vt::DecodedRecording& decoded);
    juce::String getRecordingPath() const;
    void clearRecording();
    // REV and NORM keys: they ask for a processed copy, which a job on sourcesPool builds and swaps in, with
    // the snippets mirrored when the reversal changes. A newer ask, a new recording or setRecordingProcessing
    // overtakes a job still on its way, whose result is then dropped.
    void setRecordingReversed (bool reversed);
    void setNormaliseMode (int mode);
    // Processes on the calling thread at once and drops any asked processing on its way. For presets and
    // reloads, which set the snippets themselves afterwards.
    void setRecordingProcessing (bool reversed, vt::NormaliseSettings settings);
    // What the keys show: the processing asked for last, which the current set may not have caught up with.
    vt::SourceProcessing askedProcessing() const;
    bool sourceProcessingPending() const;
    // Waits until no asked processing is on its way; false when it took longer than timeoutMs.
    bool waitForSourceProcessing (int timeoutMs);
    static std::shared_ptr<vt::SourceSet> makeProcessedSource (std::shared_ptr<vt::SourceSet> loaded, bool reversed,
                                                               const vt::NormaliseSettings& settings);
    void installLoadedSource (std::shared_ptr<vt::SourceSet> set);    // the caller holds stateLock
    void installProcessedSource (std::shared_ptr<vt::SourceSet> set); // the caller holds stateLock
    bool installSeparatedStems (std::shared_ptr<vt::SourceSet> stems, int generation);
    // Drops a replaced set's reference on sourcesPool: freeing a minute of stems costs the message thread
    // milliseconds. Dropped on the destroying thread when the processor goes first.
    void releaseOnSourcesPool (std::shared_ptr<vt::SourceSet> set);
    // Called on the separation thread after the stems were reversed and normalised, outside stateLock and
    // before they are swapped in. Tests change the recording's processing here; set it before separating.
    std::function<void()> stemsProcessedHook;
    // Called on sourcesPool after an asked REV or NORM copy was built, outside stateLock and before it is
    // swapped in. Tests hold the job here; set it before asking.
    std::function<void()> sourceProcessedHook;
    // Called under stateLock when a processed copy is about to be swapped in. Tests race another change of
    // the recording against the swap here.
    std::function<void()> sourceSwapHook;

    //==============================================================================
    // SEPARATE and the stem model install. Message thread; the install's file work runs on filesPool.
    // False when there is no recording or the last separation is still stopping; the status stays as it was.
    bool startSeparation();
    // Copies a chosen model file into place and has the newest model loaded; done receives the sentence
    // (empty on success) on the message thread. A request while an install runs is ignored, done never called.
    void installStemModel (const juce::String& path, std::function<void (const juce::String&)> done);
    struct ModelInstallJob;
    std::shared_ptr<vt::SourceSet> getCurrentSource() const;
    bool setSourceTempo (double bpm);
    void storeSourceTempo (double bpm, int from);

    //==============================================================================
    // Saved-sound restore. restoreSavedSound runs on the thread applying the state; the rebuild on filesPool.
    struct RestoreResult;
    // Takes over a sound read back from a saved state, silences the old one and rebuilds the loops from the
    // recipes; the sound plays once the rebuild's result reaches the message thread, unless superseded.
    void restoreSavedSound (std::shared_ptr<vt::LoopSet> sound, std::unique_ptr<juce::XmlElement> soundElement,
                            vt::BlobMap blobs);
    // The same from the sound's element and its arrays still as the container's chunks, which the rebuild job reads:
    // the thread applying the state only keeps them, and the host's next save copies them as they are.
    void restoreSavedSound (std::unique_ptr<juce::XmlElement> soundElement, std::shared_ptr<const juce::MemoryBlock> chunks);
    // Called on filesPool just before a rebuild, with the thread count it will use. Tests hold or fail the
    // rebuild here; set it before restoring.
    std::function<void (int threads)> restoreRebuildHook;
    // A block the host renders offline (isNonRealtime) that finds a restore's rebuild running waits this
    // long for it and installs the result itself, so the render starts with the restored sound; then it
    // plays as a real-time block does. Once per restore: after one wait ran out, later blocks only install the
    // result when it is there. Tests shorten it.
    int offlineRestoreWaitMs = 30000;

    // Made-sound hand-over, reset and audition entry points the import relies on.
    void clearMadeSound();
    void resetToDefaults();
    bool stopAudition();

    //==============================================================================
    // Audition and a new project. Message thread only.
    // The snippets are joined on the sources' thread and start playing on the message thread once joined, unless
    // another audition, a stop or another set of sources came first.
    void auditionSnippets();
    // A joined audition asked for and not yet started (nor given up).
    std::atomic<bool> auditionJoinPending { false };
    // Called on the sources' thread once a joined audition's join is made, before it is handed over (tests).
    std::function<void()> auditionJoinedHook;
    void auditionRange (const juce::String& entry, double fromSeconds, double toSeconds);
    void newProject();

    //==============================================================================
    // Preset files. Message thread only; each returns an empty text on success, else a sentence.
    juce::String savePreset (const juce::String& name, const juce::String& author, const juce::String& notes,
                             const juce::StringArray& tags);
    juce::String loadPreset (const juce::File& file);

    //==============================================================================
    // Snippets. Message thread only; the list always holds 1 to 8 snippets.
    void resetSnippets (double start, double end);
    std::vector<vt::Snippet> getSnippetsWithLiveSpan() const;
    std::vector<vt::Snippet> getOrderedSnippets() const;
    vt::Snippet getLeadSnippet() const;
    bool addSnippet();
    void removeSnippet (int index);
    void selectSnippet (int index);
    void setSnippetOrder (const std::vector<int>& order);
    void validateHandAttackEnd();
    void writeSnippetsXml (juce::XmlElement& project) const;
    void readSnippetsXml (const juce::XmlElement& project);
    void readSoundSnippetsXml (const juce::XmlElement& sound);

    vt::ProjectView copyProjectView() const;

    //==============================================================================
    // Project and preset state. A host may call on any thread: the members the editor reads change under
    // stateLock, and the older state form, which starts MAKE, is posted to the message thread.
    enum class StateKind { project, preset };
    // The made sound's arrays go into blobs unless copyBlobs is false (the host's save uses them encoded).
    std::unique_ptr<juce::XmlElement> createStateXml (StateKind kind, vt::BlobMap& blobs, bool copyBlobs = true);
    // With chunks (the state's container chunks), the sound's arrays are read from them by the rebuild job.
    void applyStateXml (const juce::XmlElement& root, vt::BlobMap blobs, bool applyProject,
                        std::shared_ptr<const juce::MemoryBlock> chunks = nullptr);
    // A made sound's saved form: its element, its arrays and those arrays as the container's chunks. Made off the
    // message thread (MAKE's job), so that storing it and every later host save only copy.
    struct SavedSoundForm
    {
        std::unique_ptr<juce::XmlElement> element;
        vt::BlobMap blobs;
        std::shared_ptr<const juce::MemoryBlock> chunks;
    };
    static SavedSoundForm savedFormOf (const vt::LoopSet& sound);
    void storeMadeSound (const vt::LoopSet& sound);
    void storeMadeSound (SavedSoundForm form);
    // The saved sound's arrays; read from its chunks when only those are kept (a host's restore).
    vt::BlobMap savedBlobs() const;
    bool hasSavedSound() const;
    // The older binary form's made-from audio as a MAKE request; none when it is missing or damaged.
    static std::optional<MakeInput> madeFromInput (const juce::XmlElement& olderRoot);
    // True for an existing regular file on this computer, never a network share or a device.
    static bool isLocalRecordingFile (const juce::File& file);
    // Called by applyStateXml under stateLock with the span and source written and the snippet list and view
    // not yet. Tests hold a restore half-written here; set it before restoring.
    std::function<void()> restoreMidwayHook;
    // Called by createStateXml under stateLock with the parameters and modulation copied and the rest not yet.
    // Tests race a restore against a save held here.
    std::function<void()> saveMidwayHook;
    // An older-form state posted to the message thread, until it is applied; both under stateLock.
    juce::MemoryBlock pendingHostState;
    int hostStateSerial = 0;

    //==============================================================================
    juce::String sourceName { "original" };
    std::array<double, 2> liveSpan { 0.0, 0.0 };
    int lfoTab = 0;
    juce::String reloadNotice;
    double handAttackEnd = -1.0;
    std::array<juce::uint32, 2> colours { 0xff7a2cffu, 0xffff2bd6u };
    int stageView = 0;
    bool stage3D = false;
    double sourceBpm = 0.0;
    int sourceBpmFrom = 0;
    int namePitchClass = -1, nameOctave = -1;
    juce::AudioProcessorValueTreeState parameters;
    juce::String presetName { "Untitled" };
    juce::File presetFile;
    juce::String presetAuthor, presetNotes;
    juce::StringArray presetTags;
    vt::ModulationModel modulation;
    std::vector<vt::Snippet> snippets { vt::Snippet {} };
    std::vector<int> snippetOrder { 0 };
    int selectedSnippet = 0;
    bool samePitch = false;
    // Shared with reads still running on threads of their own, which may outlive the processor.
    std::shared_ptr<juce::AudioFormatManager> sharedFormats = std::make_shared<juce::AudioFormatManager>();
    juce::AudioFormatManager& formatManager = *sharedFormats;
    // How many runImport threads are still running; shared with them.
    struct ImportThreads
    {
        std::mutex mutex;
        std::condition_variable ended;
        int running = 0;
    };
    std::shared_ptr<ImportThreads> importThreads = std::make_shared<ImportThreads>();
    juce::CriticalSection stateLock;
    std::shared_ptr<vt::SourceSet> currentSource;
    std::shared_ptr<vt::SourceSet> loadedSource;
    // What currentSource was made with; the snippets are on its timeline.
    bool recordingReversed = false;
    vt::NormaliseSettings normaliseSettings;
    int sourceGeneration = 0;
    // Set while an asked processing is on its way; the job that swaps it in clears it.
    std::optional<vt::SourceProcessing> pendingProcessing;
    int processingGeneration = 0; // a job whose number is no longer this one drops its result
    vt::AuditionPlayer audition;
    // Counts the joined auditions asked for, stops and range auditions: a join whose number is no longer this one
    // never starts.
    std::atomic<int> auditionJoinGeneration { 0 };
    void startJoinedAudition (const std::shared_ptr<vt::SourceSet>& set, vt::JoinedSnippet joined, int generation);
    std::array<std::atomic<float>, 2> outputPeaks { 0.0f, 0.0f };
    vt::ZavikWorkerPool workerPool;
    vt::AudioWorkgroup audioWorkgroup;
    vt::VoiceEngine engine;
    std::shared_ptr<const vt::LoopSet> currentSound; // kept alive here while the engine may read it
    std::vector<std::shared_ptr<const vt::LoopSet>> retiredSounds;
    std::unique_ptr<juce::XmlElement> savedSound;
    vt::BlobMap savedSoundBlobs;
    // savedSoundBlobs as the container's chunks, made at the first save after they change; null until then.
    // Whoever replaces savedSoundBlobs resets it (under stateLock). A host's restore keeps only these.
    std::shared_ptr<const juce::MemoryBlock> savedSoundChunks;
    std::atomic<bool> restoreRunning { false };
    std::atomic<int> restoreGeneration { 0 };
    // The newest finished rebuild not yet installed, for whichever comes first: its posted message or an
    // offline block waiting for it. Guarded by restoreMutex; the rebuild signals restoreFinished.
    std::mutex restoreMutex;
    std::condition_variable restoreFinished;
    std::shared_ptr<RestoreResult> finishedRestore;
    std::atomic<bool> offlineBlockWaiting { false };
    // The restore generation whose offline wait ran out; audio thread only.
    int offlineWaitSpent = 0;
    vt::MakeState makeState;
    juce::String statusText;
    bool statusWarning = false;
    std::array<int, 3> adviceShownSerials { 0, 0, 0 };
    std::shared_ptr<std::atomic<bool>> alive;
    vt::ParameterPointers parameterPointers;
    float auditionGain = 1.0f;
    std::atomic<double> soundSourceBpm { 0.0 };
    std::atomic<int> soundSourceBpmFrom { 0 };
    vt::HostTiming hostTiming;
    std::atomic<int> suggestedRootNote { -1 };
    vt::Limiter limiter;
    vt::OutputEq outputEq;
    vt::RouteTable routeTable;
    std::atomic<bool> resetControllers { false };
    std::atomic<bool> installingModel { false }; // from posting a model install until its file work is done
    vt::NamedThreadPool filesPool { "VT-Files" };
    vt::NamedThreadPool sourcesPool { "VT-Sources" }; // REV and NORM copies
    vt::ShapePreview shapePreview;
    std::atomic<bool> shapeMode { false };
    std::atomic<bool> pendingAllNotesOff { false };
    juce::MidiBuffer engineMidi, previewMidi;

    //==============================================================================
    // SHAPE. updateShapePreview, setShapeMode and the watch run on the message thread; ShapeJob::run on shapePool.
    struct ShapeJob;
    enum class ShapeJobStage
    {
        started,       // passed its first generation check
        pitchMeasured, // measured the pitch before shaping (not called when the memo held it)
        shaped,        // the chain ran; the result is not published yet
        finished       // published and handed the preview its sound
    };

    void updateShapePreview();
    void setShapeMode (bool on);
    void publishShapeResult (vt::ShapeResult result);
    // Publishes only while generation is still the SHAPE generation, checked under the SHAPE mutex.
    bool publishShapeResultIfCurrent (vt::ShapeResult result, int generation);
    vt::ShapeResult getShapeResult() const;
    double shapePreviewRootNote (double pitchHz) const;
    vt::ShapeRootChoice readShapeRootChoice() const;

    std::atomic<double> shapeInputPitch { 0.0 }; // Hz before shaping, 0 when none; written by the job
    std::atomic<int> shapeGeneration { 0 };
    std::atomic<int> shapeFinishedGeneration { 0 };
    mutable std::mutex shapeMutex;
    vt::ShapeResult shapeResult; // under shapeMutex
    std::atomic<int> shapeResultCounter { 0 };
    vt::ShapeRequest lastShapeRequest;
    // The last request's source set: a freed set's address may come back as a new set's.
    std::weak_ptr<vt::SourceSet> lastShapeSource;
    bool shapeRefused = false; // the joined snippets were too long at the last step

    // The job's memo of the last pitch measured before shaping; the job thread only.
    struct ShapePitchMemo
    {
        std::weak_ptr<vt::SourceSet> source;
        juce::String sourceName;
        int start = 0, end = 0;
        double hz = 0.0;
    } shapePitchMemo;
    vt::ShapeChainMemo shapeChainMemo; // the job thread only

    // Called on the SHAPE thread at each stage of a job, with its generation. Tests hold jobs here; set it
    // before the job is posted.
    std::function<void (int generation, ShapeJobStage stage)> shapeJobHook;

    class ShapeWatch : public juce::Timer
    {
    public:
        explicit ShapeWatch (VizidazoziProcessor& p) : owner (p) {}
        void timerCallback() override { owner.updateShapePreview(); }
        VizidazoziProcessor& owner;
    };

    ShapeWatch shapeWatch { *this };
    vt::NamedThreadPool shapePool { "VT-Shape" };
    std::unique_ptr<vt::SeparationJob> separationJob;

    static constexpr int housekeepingIntervalMs = 500;
    static constexpr int shapeWatchIntervalMs = 30;
    static constexpr int midiSplitReserveBytes = 8192;

private:
    void timerCallback() override;
    // A restore's saved form for the rebuild job to read the sound from; both null when the sound was read already.
    struct StoredForm
    {
        std::shared_ptr<const juce::XmlElement> element;
        std::shared_ptr<const juce::MemoryBlock> chunks;
    };
    // Starts a restore's generation and keeps its saved form; returns the generation.
    int beginRestore (std::unique_ptr<juce::XmlElement> soundElement, vt::BlobMap blobs,
                      std::shared_ptr<const juce::MemoryBlock> chunks);
    void suggestRootNote (const vt::LoopSet* sound); // the caller holds stateLock
    std::shared_ptr<vt::LoopSet> readStoredSound (const juce::XmlElement& element,
                                                  std::shared_ptr<const juce::MemoryBlock> chunks, int generation);
    void restoreSoundJob (std::shared_ptr<vt::LoopSet> sound, StoredForm stored, int generation);
    static void onSoundRestored (const RestoreResult& result);
    // Installs the finished rebuild of that restore generation, when it is there and nobody installed it yet.
    void installFinishedRestore (int generation);
    // Offline, on the audio thread before a block: waits for a running restore and installs its sound.
    void finishRestoreForOfflineBlock();
    bool onStemsReady (std::shared_ptr<vt::SourceSet> stems, int generation);
    static std::vector<juce::String> parameterPointerIds();
    void replaceRecording (std::shared_ptr<vt::SourceSet> set);
    // A loaded set and the processing to apply to it.
    struct ProcessingTarget
    {
        std::shared_ptr<vt::SourceSet> loaded;
        vt::SourceProcessing processing;
        bool operator== (const ProcessingTarget&) const = default;
    };
    // Builds processed copies outside stateLock and swaps one in under it. wanted, called under stateLock,
    // says what to build now, or false when the result is no longer wanted; a copy that no longer matches it
    // is built again. adopt, called under stateLock, swaps the copy in.
    bool processOutsideLock (const std::function<bool (ProcessingTarget&)>& wanted,
                             const std::function<void (std::shared_ptr<vt::SourceSet>, const ProcessingTarget&)>& adopt,
                             const std::function<void()>& hook);
    void askProcessing (vt::SourceProcessing asked);
    void runProcessingJob (int generation);
    void mirrorSnippets (const vt::SourceSet& set); // the caller holds stateLock
    void applyOlderState (const juce::XmlElement& root);
    void applyViewAttributes (const juce::XmlElement& element);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VizidazoziProcessor)
};
