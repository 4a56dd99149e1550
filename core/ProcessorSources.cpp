// The processor's recording: import, reload, clear, reverse and normalise, tempo and key from the name.
#include "core/FileNameHints.h"
#include "core/SnippetList.h"
#include "core/SoundXml.h"
#include "core/SourceProcessing.h"
#include "core/VizidazoziProcessor.h"
#include "platform/OrdinaryFile.h"
#include "platform/SndfileAudioFormat.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <thread>

namespace
{
constexpr double longestImportSeconds = 60.0;
constexpr int mostImportChannels = 2;
// Rates outside this range come from damaged or hostile headers, not from recordings.
constexpr double lowestImportRate = 8000.0, highestImportRate = 768000.0;

// Passes reads through and counts what the file really delivered, so a header that claims more
// audio than an uncompressed file holds is read for what is there, not padded with silence.
class DeliveryCount : public juce::InputStream
{
public:
    explicit DeliveryCount (std::unique_ptr<juce::InputStream> s) : source (std::move (s)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    int read (void* destination, int bytes) override
    {
        const int got = source->read (destination, bytes);
        delivered += std::max (got, 0);
        ranShort = ranShort || got < bytes;
        return got;
    }

    void restart() noexcept
    {
        delivered = 0;
        ranShort = false;
    }

    juce::int64 delivered = 0;
    bool ranShort = false;

private:
    std::unique_ptr<juce::InputStream> source;
};

struct OpenedRecording
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioFormat* format = nullptr;
    DeliveryCount* stream = nullptr; // owned by the reader
};

OpenedRecording openRecording (juce::AudioFormatManager& formats, const juce::File& file)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;

        auto opened = vt::openOrdinaryFile (file);
        if (opened == nullptr)
            continue;

        // The format deletes the stream when it cannot read it and owns it otherwise.
        auto* stream = new DeliveryCount (std::move (opened));
        if (auto* reader = format->createReaderFor (stream, true))
            return { std::unique_ptr<juce::AudioFormatReader> (reader), format, stream };
    }
    return {};
}

juce::int64 bytesPerFrame (const juce::AudioFormatReader& reader) noexcept
{
    return (juce::int64) reader.numChannels * (juce::int64) ((reader.bitsPerSample + 7) / 8);
}

// The sample count a header claims, capped for uncompressed formats at what the file's bytes can
// hold, so a lying header cannot make a huge buffer.
juce::int64 samplesInFile (const juce::AudioFormatReader& reader, juce::AudioFormat& format, const juce::File& file)
{
    const juce::int64 claimed = reader.lengthInSamples;
    const juce::int64 frameBytes = bytesPerFrame (reader);
    if (format.isCompressed() || frameBytes <= 0)
        return claimed;
    return std::min (claimed, file.getSize() / frameBytes);
}

bool isSilentFrame (const juce::AudioBuffer<float>& audio, int index) noexcept
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        if (audio.getSample (ch, index) != 0.0f)
            return false;
    return true;
}

// Reads the file's first channel (and its second into a stereo buffer) from the start, block by
// block. The MP3 reader estimates its length and fails past the real end, filling the rest with
// silence: the blocks before that and the sound of the failing block are kept. Returns the samples read,
// or 0 once stop says the result is no longer wanted.
int readFromStart (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& audio, const std::function<bool()>& stop)
{
    constexpr int block = 4096;
    const int total = audio.getNumSamples();
    const bool stereo = audio.getNumChannels() == 2;
    for (int done = 0; done < total; done += block)
    {
        if (stop != nullptr && stop())
            return 0;
        const int n = std::min (block, total - done);
        if (reader.read (&audio, done, n, done, true, stereo))
            continue;

        int end = done + n;
        while (end > done && isSilentFrame (audio, end - 1))
            --end;
        return end;
    }
    return total;
}

int rootNoteFromName (int pitchClass, int octave) noexcept
{
    constexpr int middleOctaveBase = 60, octaveZeroBase = 24;
    if (pitchClass < 0)
        return -1;
    return std::clamp (pitchClass + (octave < 0 ? middleOctaveBase : 12 * octave + octaveZeroBase), 0, 127);
}

// Paths a stored project names may come from anyone: only a local file is ever opened.
bool isNetworkOrDevicePath (const juce::String& path)
{
    if (path.startsWith ("//") || path.startsWith ("\\\\") || path.contains ("://"))
        return true;
    for (const char* prefix : { "/dev/", "/proc/", "/sys/" })
        if (path.startsWith (prefix))
            return true;
    return false;
}

// A recording is opened only from an ordinary file on this computer: a named pipe or a device would hold the
// thread reading it, and a path from elsewhere may name anything.
juce::String notLocalSentence (const juce::String& path)
{
    return "Vizidazozi opens recordings only from files on this computer, so it will not open " + path + ".";
}

// The kind of audio a file's first bytes announce, with the name ending that kind is read under; empty when
// they announce none of the kinds read here.
std::pair<juce::String, juce::String> announcedKind (const juce::File& file)
{
    char head[12] {};
    if (auto in = vt::openOrdinaryFile (file); in == nullptr || in->read (head, sizeof (head)) != (int) sizeof (head))
        return {};
    const auto at = [&head] (int offset, const char* tag) { return std::memcmp (head + offset, tag, 4) == 0; };
    if ((at (0, "RIFF") && at (8, "WAVE")) || (at (0, "RF64") && at (8, "WAVE")) || at (0, "riff"))
        return { "WAV", ".wav" };
    if (at (0, "FORM") && (at (8, "AIFF") || at (8, "AIFC")))
        return { "AIFF", ".aiff" };
    if (at (0, "fLaC"))
        return { "FLAC", ".flac" };
    if (at (0, "OggS"))
        return { "Ogg", ".ogg" };
    return {};
}

// What is wrong with a file that no format gave a reader for, in words about that file.
juce::String unreadableFileSentence (juce::AudioFormatManager& formats, const juce::File& file)
{
    const auto fileName = file.getFileName();
    bool nameIsKnown = false;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        nameIsKnown = nameIsKnown || formats.getKnownFormat (i)->canHandleFile (file);
    if (! nameIsKnown)
        return "Vizidazozi cannot read " + fileName + ". WAV, AIFF and FLAC files work on every computer.";
    if (! file.existsAsFile())
        return fileName + " was not found.";
    if (file.getSize() == 0)
        return fileName + " is empty (0 bytes), so it has no audio in it.";

    const auto [kind, ending] = announcedKind (file);
    const auto own = file.getFileExtension().toLowerCase();
    const bool sameKind = own == ending || (ending == ".aiff" && own == ".aif") || (ending == ".ogg" && own == ".oga");
    if (kind.isNotEmpty() && ! sameKind)
        return fileName + " holds " + kind + " audio, but its name ends in " + file.getFileExtension()
               + ". Renamed to end in " + ending + ", it can be loaded.";
    return "Vizidazozi cannot read " + fileName + ": the file is damaged, or its audio is not of the kind its name ("
           + file.getFileExtension() + ") says.";
}
} // namespace

bool VizidazoziProcessor::isLocalRecordingFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    return path.isNotEmpty() && ! isNetworkOrDevicePath (path) && file.existsAsFile() && vt::isOrdinaryFile (file);
}

std::optional<vt::DecodedRecording>
VizidazoziProcessor::decodeRecording (juce::AudioFormatManager& formats, const juce::File& file,
                                      const std::function<bool()>& stop)
{
    const auto fileName = file.getFileName();
    const auto failed = [] (juce::String sentence) { return vt::DecodedRecording { {}, 0, std::move (sentence) }; };
    const auto stopped = [&stop] { return stop != nullptr && stop(); };

    // A dropped name is checked as a stored one is; a missing file is said as such below.
    if (file.existsAsFile() && ! isLocalRecordingFile (file))
        return failed (notLocalSentence (file.getFullPathName()));
    auto opened = openRecording (formats, file);
    if (opened.reader == nullptr)
        return failed (unreadableFileSentence (formats, file));

    auto& reader = *opened.reader;
    const double rate = reader.sampleRate;
    if (reader.lengthInSamples < 1 || ! (rate > 0.0))
        return failed (fileName + " has no audio in it.");
    if (! (rate >= lowestImportRate && rate <= highestImportRate))
        return failed (fileName + " has a sample rate outside 8000 to 768000 Hz, so Vizidazozi cannot use it.");

    juce::int64 fileLength = samplesInFile (reader, *opened.format, file);
    if (fileLength < 1)
        return failed (fileName + " has no audio in it.");

    const auto longest = (juce::int64) (rate * longestImportSeconds);
    auto samples = (int) std::min (longest, fileLength);
    const int channels = reader.numChannels == 0 ? 1 : std::min ((int) reader.numChannels, mostImportChannels);

    std::shared_ptr<juce::AudioBuffer<float>> audio;
    int read = 0;
    try
    {
        audio = std::make_shared<juce::AudioBuffer<float>> (channels, samples);
        if (reader.numChannels == 0)
            audio->clear();
        opened.stream->restart();
        read = readFromStart (reader, *audio, stop);
    }
    catch (const std::bad_alloc&)
    {
        return failed ("There is not enough memory to load " + fileName + ".");
    }
    if (stopped())
        return std::nullopt;
    if (read < 1)
        return failed ("Vizidazozi could not read the audio in " + fileName + ".");
    // Loud audio is kept as it is; samples that are not numbers only come from damage.
    if (vt::readerMetNonFiniteSamples (reader))
        return failed (fileName + " is damaged: some of its samples are not numbers.");

    // An uncompressed reader makes up silence past the end of the file's bytes: leave it out.
    juce::int64 held = read;
    if (! opened.format->isCompressed() && opened.stream->ranShort && bytesPerFrame (reader) > 0)
        held = std::min (held, opened.stream->delivered / bytesPerFrame (reader));
    if (held < 1)
        return failed (fileName + " has no audio in it.");
    if (held < samples)
    {
        // The file ended early, so what was read is all of it.
        samples = (int) held;
        fileLength = held;
        audio->setSize (channels, samples, true, false, true);
    }
    opened.reader.reset();

    auto set = std::make_shared<vt::SourceSet>();
    set->name = file.getFullPathName();
    set->sampleRate = rate;
    set->length = samples;
    set->truncated = longest < fileLength;
    set->serial = vt::nextSourceSerial();
    set->entries.push_back ({ "original", std::move (audio) });
    return vt::DecodedRecording { std::move (set), fileLength, {} };
}

juce::String VizidazoziProcessor::installRecording (const vt::DecodedRecording& decoded)
{
    if (decoded.set == nullptr)
        return decoded.failure;

    replaceRecording (decoded.set);

    const juce::File file (decoded.set->name);
    const auto nameOnly = file.getFileNameWithoutExtension();
    const double rate = decoded.set->sampleRate;
    const auto tempo = vt::tempoFromFileName (nameOnly, (double) decoded.fileLength / rate, hostTiming.bpm.load());
    sourceBpm = tempo.bpm;
    sourceBpmFrom = tempo.from;
    const auto pitch = vt::pitchFromFileName (nameOnly);
    namePitchClass = pitch.pitchClass;
    nameOctave = pitch.octave;
    reloadNotice.clear();
    return {};
}

juce::String VizidazoziProcessor::importRecording (const juce::File& file)
{
    // Without a stop the decode always ends with a result.
    return installRecording (*decodeRecording (formatManager, file));
}

vt::ImportTicket VizidazoziProcessor::importTicket() const
{
    const juce::ScopedLock sl (stateLock);
    return { sourceGeneration, hostStateSerial };
}

bool VizidazoziProcessor::importSuperseded (const vt::ImportTicket& ticket) const
{
    const juce::ScopedLock sl (stateLock);
    return ticket.sourceGeneration != sourceGeneration || ticket.hostStateSerial != hostStateSerial;
}

void VizidazoziProcessor::runImport (std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> lock (importThreads->mutex);
        ++importThreads->running;
    }
    std::thread ([threads = importThreads, job = std::move (job)]() mutable
                 {
                     juce::Thread::setCurrentThreadName ("Vizidazozi read");
                     job();
                     job = nullptr;
                     const std::lock_guard<std::mutex> lock (threads->mutex);
                     --threads->running;
                     threads->ended.notify_all();
                 })
        .detach();
}

juce::String VizidazoziProcessor::importAndReset (const juce::File& file, bool resetParameters)
{
    return installAndReset (*decodeRecording (formatManager, file), resetParameters);
}

juce::String VizidazoziProcessor::installAndReset (const vt::DecodedRecording& decoded, bool resetParameters)
{
    if (auto failure = installRecording (decoded); failure.isNotEmpty())
        return failure;

    // The import alone keeps the made sound, since a reload of a saved project uses it too.
    clearMadeSound();
    if (resetParameters)
        resetToDefaults();
    suggestedRootNote.store (rootNoteFromName (namePitchClass, nameOctave));
    return {};
}

juce::String VizidazoziProcessor::reloadRecording()
{
    const auto reload = prepareReload();
    if (reload.failure.isNotEmpty())
        return reload.failure;
    // Without a stop the decode always ends with a result.
    return finishReload (reload, *decodeRecording (formatManager, reload.file));
}

VizidazoziProcessor::RecordingReload VizidazoziProcessor::prepareReload() const
{
    RecordingReload reload;
    juce::String path;
    {
        const juce::ScopedLock sl (stateLock);
        if (savedSound == nullptr)
        {
            reload.failure = "There is no sound, so no recording to reload.";
            return reload;
        }

        path = savedSound->getStringAttribute ("recording");
        reload.sourceId = savedSound->getStringAttribute ("sourceId", "original");
        reload.sound = std::make_shared<const juce::XmlElement> (*savedSound);
        reload.attackEnd = vt::hexToDouble (*savedSound, "attackEndByHand", -1.0);
        reload.reversed = savedSound->getBoolAttribute ("recordingReversed");
        reload.normalise = { savedSound->getBoolAttribute ("recordingNormalised"),
                             vt::readDecimalDoubleAttribute (*savedSound, "normaliseFrom", 0.0),
                             vt::readDecimalDoubleAttribute (*savedSound, "normaliseTo", 0.0) };
    }
    reload.bpm = soundSourceBpm.load();
    reload.bpmFrom = soundSourceBpmFrom.load();

    const juce::String notFound = "The recording this sound was made from can't be found";
    const auto notLocal = notLocalSentence (path);
    if (path.isEmpty())
        reload.failure = notFound + ".";
    else if (isNetworkOrDevicePath (path) || ! juce::File::isAbsolutePath (path))
        reload.failure = notLocal;
    else if (const juce::File file (path); ! file.existsAsFile())
        reload.failure = notFound + ": " + path;
    else if (! vt::isOrdinaryFile (file))
        reload.failure = notLocal;
    else
        reload.file = file;
    return reload;
}

juce::String VizidazoziProcessor::finishReload (const RecordingReload& reload, const vt::DecodedRecording& decoded)
{
    if (auto failure = installRecording (decoded); failure.isNotEmpty())
        return failure;

    setRecordingProcessing (reload.reversed, reload.normalise);
    {
        const juce::ScopedLock sl (stateLock);
        sourceName = "original";
        readSoundSnippetsXml (*reload.sound);
        handAttackEnd = reload.attackEnd;
    }
    if (reload.bpm > 0.0)
    {
        sourceBpm = reload.bpm;
        sourceBpmFrom = reload.bpmFrom;
    }
    if (reload.sourceId != "original")
        reloadNotice = "This sound was made from the " + reload.sourceId + " stem. Press SEPARATE to make the stems again.";
    return {};
}

juce::String VizidazoziProcessor::getRecordingPath() const
{
    const juce::ScopedLock sl (stateLock);
    return savedSound != nullptr ? savedSound->getStringAttribute ("recording") : juce::String();
}

void VizidazoziProcessor::replaceRecording (std::shared_ptr<vt::SourceSet> set)
{
    // A separation still running belongs to the old recording.
    separationJob->cancel();
    {
        const juce::ScopedLock sl (stateLock);
        ++sourceGeneration;
        // So does a REV or NORM copy on its way.
        ++processingGeneration;
        pendingProcessing.reset();
        audition.stopAndForget();
        recordingReversed = false;
        normaliseSettings = {};
        installLoadedSource (std::move (set));
        sourceName = "original";
        resetSnippets (0.0, 0.0);
        handAttackEnd = -1.0;
    }
}

void VizidazoziProcessor::clearRecording()
{
    replaceRecording (nullptr);
    sourceBpm = 0.0;
    sourceBpmFrom = vt::tempoNone;
    namePitchClass = nameOctave = -1;
    reloadNotice.clear();
}

vt::SourceProcessing VizidazoziProcessor::askedProcessing() const
{
    const juce::ScopedLock sl (stateLock);
    return pendingProcessing.value_or (vt::SourceProcessing { recordingReversed, normaliseSettings });
}

bool VizidazoziProcessor::sourceProcessingPending() const
{
    const juce::ScopedLock sl (stateLock);
    return pendingProcessing.has_value();
}

bool VizidazoziProcessor::waitForSourceProcessing (int timeoutMs)
{
    // A job overtaken before it ran returns at once, so an empty pool means nothing is on its way.
    return sourcesPool.waitForIdle (timeoutMs);
}

void VizidazoziProcessor::setRecordingReversed (bool reversed)
{
    auto asked = askedProcessing();
    if (reversed == asked.reversed)
        return;
    stopAudition();
    asked.reversed = reversed;
    askProcessing (asked);
}

void VizidazoziProcessor::setNormaliseMode (int mode)
{
    auto asked = askedProcessing();
    if (mode == 1)
    {
        asked.normalise = { true, 0.0, 0.0 };
    }
    else if (mode == 2)
    {
        const auto set = getCurrentSource();
        std::array<double, 2> span;
        bool reversed = false;
        {
            const juce::ScopedLock sl (stateLock);
            span = liveSpan;
            reversed = recordingReversed; // the timeline the span is on
        }
        if (set == nullptr || span[0] >= span[1])
            return;
        const double seconds = set->sampleRate > 0.0 ? set->length / set->sampleRate : 0.0;
        // The normalised span is kept on the un-reversed timeline.
        asked.normalise = reversed ? vt::NormaliseSettings { false, seconds - span[1], seconds - span[0] }
                                   : vt::NormaliseSettings { false, span[0], span[1] };
    }
    else
    {
        asked.normalise = {};
    }
    askProcessing (asked);
}

void VizidazoziProcessor::askProcessing (vt::SourceProcessing asked)
{
    int generation = 0;
    {
        const juce::ScopedLock sl (stateLock);
        if (asked == askedProcessing())
            return;
        // Whatever is on its way is overtaken, even when the ask goes back to what is in place.
        generation = ++processingGeneration;
        if (asked == vt::SourceProcessing { recordingReversed, normaliseSettings })
        {
            pendingProcessing.reset();
            return;
        }
        pendingProcessing = asked;
    }
    sourcesPool.addJob ([this, generation] { runProcessingJob (generation); });
}

void VizidazoziProcessor::runProcessingJob (int generation)
{
    processOutsideLock (
        [this, generation] (ProcessingTarget& target)
        {
            if (! alive->load() || generation != processingGeneration || ! pendingProcessing.has_value())
                return false;
            target = { loadedSource, *pendingProcessing };
            return true;
        },
        [this] (std::shared_ptr<vt::SourceSet> processed, const ProcessingTarget& target)
        {
            if (target.processing.reversed != recordingReversed)
            {
                if (processed != nullptr)
                    mirrorSnippets (*processed);
                handAttackEnd = -1.0;
            }
            recordingReversed = target.processing.reversed;
            normaliseSettings = target.processing.normalise;
            pendingProcessing.reset();
            installProcessedSource (std::move (processed));
        },
        sourceProcessedHook);
}

void VizidazoziProcessor::mirrorSnippets (const vt::SourceSet& set)
{
    const juce::ScopedLock sl (stateLock);
    const double seconds = set.sampleRate > 0.0 ? set.length / set.sampleRate : 0.0;
    auto list = getSnippetsWithLiveSpan();
    for (auto& snippet : list)
        if (snippet.end > snippet.start)
        {
            const double start = std::clamp (seconds - snippet.end, 0.0, seconds);
            const double end = std::clamp (seconds - snippet.start, 0.0, seconds);
            snippet.start = start;
            snippet.end = end;
        }
    snippets = list;
    if (selectedSnippet >= 0 && selectedSnippet < (int) snippets.size())
        liveSpan = { snippets[(size_t) selectedSnippet].start, snippets[(size_t) selectedSnippet].end };
}

void VizidazoziProcessor::setRecordingProcessing (bool reversed, vt::NormaliseSettings settings)
{
    const vt::SourceProcessing processing { reversed, settings };
    int generation = 0;
    {
        const juce::ScopedLock sl (stateLock);
        generation = ++processingGeneration;
        pendingProcessing.reset();
        if (processing == vt::SourceProcessing { recordingReversed, normaliseSettings })
            return;
    }

    processOutsideLock (
        [this, generation, processing] (ProcessingTarget& target)
        {
            if (generation != processingGeneration)
                return false;
            target = { loadedSource, processing };
            return true;
        },
        [this] (std::shared_ptr<vt::SourceSet> processed, const ProcessingTarget& target)
        {
            recordingReversed = target.processing.reversed;
            normaliseSettings = target.processing.normalise;
            installProcessedSource (std::move (processed));
        },
        nullptr);
}

bool VizidazoziProcessor::processOutsideLock (
    const std::function<bool (ProcessingTarget&)>& wanted,
    const std::function<void (std::shared_ptr<vt::SourceSet>, const ProcessingTarget&)>& adopt,
    const std::function<void()>& hook)
{
    ProcessingTarget target;
    {
        const juce::ScopedLock sl (stateLock);
        if (! wanted (target))
            return false;
    }

    // Reversing and normalising a minute of stems takes long enough to stall the window's tick, so only the
    // swap is made under the lock.
    for (;;)
    {
        auto processed = makeProcessedSource (target.loaded, target.processing.reversed, target.processing.normalise);
        if (hook != nullptr)
            hook();

        std::shared_ptr<vt::SourceSet> replaced; // a minute of stems is freed after the lock is released
        const juce::ScopedLock sl (stateLock);
        ProcessingTarget now;
        if (! wanted (now))
            return false;
        if (now == target)
        {
            if (sourceSwapHook != nullptr)
                sourceSwapHook();
            replaced = currentSource;
            adopt (std::move (processed), target);
            return true;
        }
        target = std::move (now);
    }
}

std::shared_ptr<vt::SourceSet> VizidazoziProcessor::makeProcessedSource (std::shared_ptr<vt::SourceSet> loaded,
                                                                         bool reversed,
                                                                         const vt::NormaliseSettings& settings)
{
    return vt::makeProcessedSource (std::move (loaded), reversed, settings);
}

void VizidazoziProcessor::installLoadedSource (std::shared_ptr<vt::SourceSet> set)
{
    const juce::ScopedLock sl (stateLock);
    loadedSource = set;
    installProcessedSource (makeProcessedSource (std::move (set), recordingReversed, normaliseSettings));
}

void VizidazoziProcessor::installProcessedSource (std::shared_ptr<vt::SourceSet> set)
{
    const juce::ScopedLock sl (stateLock);
    // The audition lets go of the old set's buffers before the set can go.
    audition.handOver (set.get());
    currentSource = std::move (set);
}

void VizidazoziProcessor::releaseOnSourcesPool (std::shared_ptr<vt::SourceSet> set)
{
    if (set != nullptr)
        sourcesPool.addJob ([set = std::move (set)]() mutable { set.reset(); });
}

bool VizidazoziProcessor::installSeparatedStems (std::shared_ptr<vt::SourceSet> stems, int generation)
{
    if (stems == nullptr || stems->entries.empty())
        return false;

    std::shared_ptr<vt::SourceSet> loaded;
    {
        const juce::ScopedLock sl (stateLock);
        if (loadedSource == nullptr || loadedSource->entries.empty() || generation != sourceGeneration)
            return false;
        loaded = loadedSource;
    }
    stems->entries.front() = loaded->entries.front();

    // The stems take the processing in place; an asked one on its way follows them once they are in.
    return processOutsideLock (
        [&] (ProcessingTarget& target)
        {
            if (loadedSource != loaded || generation != sourceGeneration)
                return false;
            target = { stems, { recordingReversed, normaliseSettings } };
            return true;
        },
        [this] (std::shared_ptr<vt::SourceSet> processed, const ProcessingTarget& target)
        {
            loadedSource = target.loaded;
            installProcessedSource (std::move (processed));
        },
        stemsProcessedHook);
}

std::shared_ptr<vt::SourceSet> VizidazoziProcessor::getCurrentSource() const
{
    const juce::ScopedLock sl (stateLock);
    return currentSource;
}

bool VizidazoziProcessor::setSourceTempo (double bpm)
{
    constexpr double lowestTypedTempo = 15.0, highestTypedTempo = 240.0;
    if (! (bpm >= lowestTypedTempo && bpm <= highestTypedTempo))
        return false;
    const auto set = getCurrentSource();
    if (set == nullptr)
        return false;

    sourceBpm = bpm;
    sourceBpmFrom = vt::tempoTyped;

    bool madeFromThisRecording = false;
    {
        const juce::ScopedLock sl (stateLock);
        madeFromThisRecording = savedSound != nullptr
                                && savedSound->getStringAttribute ("recording").equalsIgnoreCase (set->name);
    }
    if (madeFromThisRecording)
        storeSourceTempo (bpm, vt::tempoTyped);
    return true;
}

void VizidazoziProcessor::storeSourceTempo (double bpm, int from)
{
    const double stored = std::isfinite (bpm) ? std::max (bpm, 0.0) : 0.0;
    soundSourceBpm.store (stored);
    soundSourceBpmFrom.store (stored > 0.0 ? from : vt::tempoNone);

    const juce::ScopedLock sl (stateLock);
    if (savedSound != nullptr)
    {
        savedSound->setAttribute ("sourceBpm", stored);
        savedSound->setAttribute ("sourceBpmFrom", soundSourceBpmFrom.load());
    }
}

bool VizidazoziProcessor::stopAudition()
{
    // A joined audition still being joined is stopped too: it never starts.
    ++auditionJoinGeneration;
    auditionJoinPending = false;
    return audition.stop();
}
