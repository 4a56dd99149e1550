/*
 * Opens a stem model in an ONNX Runtime session and runs audio through it in chunks to fill the
 * caller's stems. create hands the work to open, which reads the file's bytes, its metadata and
 * its graph in that order and makes a session only once they pass, on the graphics card first
 * unless told otherwise, then on the main processor. separate drives separateInChunks, whose
 * callback goes through runChunk to runModel, where a mutex lets one run at a time use the
 * session. Each separation has its own pair of run options, and both the caller's stopper and a
 * memory watching thread end it by setting their terminate flag.
 */
#include "stems/OnnxStemSeparator.h"

#include "stems/ChunkedSeparation.h"
#include "stems/ModelGraphCheck.h"
#include "platform/OrdinaryFile.h"
#include "platform/ProcessMemory.h"
#include "platform/SharedLibrary.h"
#include "platform/XmlParsing.h"
#include "platform/ZeroedMemory.h"
#include <algorithm>
#include <cctype>
#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif
#include <atomic>
#include <condition_variable>
#include <thread>

namespace vt
{
namespace
{
// Only these keys are asked of readModelMetadata, so a key that readDescription looks up must also
// stand here; otherwise it would look absent and its fallback would be used even when the file
// gives a value.
constexpr const char* metadataKeys[] {
    "vizidazozi.format", "vizidazozi.name", "vizidazozi.stems", "vizidazozi.sample_rate", "vizidazozi.chunk_samples",
    "vizidazozi.n_fft", "vizidazozi.hop", "vizidazozi.channels", "vizidazozi.overlap", "vizidazozi.zero_dc",
};

// "Lead: detail", or "Lead." when the runtime gave no detail, so no sentence ends in a colon.
juce::String sentence (const juce::String& lead, const std::string& detail)
{
    // The detail is the runtime's own UTF-8 text, so it is converted explicitly instead of through
    // the plain char constructor.
    return detail.empty() ? lead + "." : lead + ": " + juce::String::fromUTF8 (detail.c_str());
}

// A note that also serves as an error: capitalised and closed.
juce::String asSentence (const juce::String& note)
{
    // For example "the session options could not be made" becomes "The session options could not
    // be made.", while a note that already ends in a full stop keeps just the one.
    auto text = note.substring (0, 1).toUpperCase() + note.substring (1);
    return text.endsWithChar ('.') ? text : text + ".";
}

// Anything but a folder: what is not an ordinary file is refused when it is read, with its own sentence.
bool isExistingFile (const juce::String& path)
{
   #if JUCE_WINDOWS
    return sharedLibrary::isFile (path);
   #else
    struct stat info {};
    // stat follows symbolic links, so a link to a folder counts as a folder and a dangling link as
    // not existing. An empty path is turned away before the call.
    return path.isNotEmpty() && stat (path.toRawUTF8(), &info) == 0 && ! S_ISDIR (info.st_mode);
   #endif
}

// A zero byte is valid UTF-8 but would cut the value short wherever it is later converted through
// c_str(), so it is refused as well.
bool isText (const std::string& value)
{
    return isValidUtf8 (value.data(), value.size()) && value.find ('\0') == std::string::npos;
}

// A power of two has one bit set, which v - 1 clears: 2048 & 2047 is 0, but 12 & 11 is 8. Zero
// would pass that test too, hence the v > 0.
bool isPowerOfTwo (long long v) { return v > 0 && (v & (v - 1)) == 0; }

// Stems become source names looked up by name beside "original".
bool stemNamesUsable (const std::vector<std::string>& stems)
{
    for (size_t i = 0; i < stems.size(); ++i)
    {
        // Names are compared as juce strings without regard to case, so "Original" clashes with
        // the reserved name and "Drums" with "drums".
        const juce::String name (juce::CharPointer_UTF8 (stems[i].c_str()));
        if (name.equalsIgnoreCase ("original"))
            return false;
        // Looking only at earlier names compares each pair once. The quadratic cost stays small
        // because readDescription calls this last in its chain of conditions, after the list is
        // known to hold at most 16 names.
        for (size_t j = 0; j < i; ++j)
            if (name.equalsIgnoreCase (juce::String (juce::CharPointer_UTF8 (stems[j].c_str()))))
                return false;
    }
    return true;
}
} // namespace

// The fallback is for an absent key only. A key that is present without a leading number gives 0,
// so "abc" is 0 and " -12x" is -12.
long long OnnxStemSeparator::metadataInt (const FoundKeys& found, const std::string& key, long long fallback)
{
    const auto entry = found.find (key);
    if (entry == found.end())
        return fallback;

    // The ceiling leaves room for the next step: 2^53 * 10 + 9 is about 9 * 10^16, far below the
    // 64-bit limit, so the multiplication cannot overflow before std::min cuts it back. A value of
    // twenty nines therefore ends as 9007199254740992.
    constexpr long long ceiling = 1LL << 53;
    const char* p = entry->second.c_str();
    // The casts to unsigned char matter, since isspace and isdigit are undefined for negative char
    // values, which bytes above 127 can be. The terminating zero is neither a blank nor a digit,
    // so both loops stop there.
    while (std::isspace ((unsigned char) *p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long value = 0;
    for (; std::isdigit ((unsigned char) *p); ++p)
        value = std::min (ceiling, value * 10 + (*p - '0'));
    return negative ? -value : value;
}

// "drums, bass,,other" gives drums, bass and other: blanks around a name are trimmed and empty
// pieces dropped. Duplicates are kept here and refused later by stemNamesUsable.
std::vector<std::string> OnnxStemSeparator::parseStemNames (const std::string& value)
{
    std::vector<std::string> names;
    if (value.size() > maxMetadataValueBytes || ! isText (value))
        return names;
    juce::StringArray pieces;
    pieces.addTokens (juce::String::fromUTF8 (value.c_str()), ",", {});
    for (const auto& piece : pieces)
    {
        const auto trimmed = piece.trim();
        if (trimmed.isNotEmpty())
            names.push_back (trimmed.toStdString());
    }
    return names;
}

// Writes to d only after every check has passed, so on a returned sentence the caller's
// description is as it was before.
juce::String OnnxStemSeparator::readDescription (const FoundKeys& found, const juce::String& path,
                                                 StemModelDescription& d)
{
    // Every value becomes text the window shows, so none may be other than UTF-8; none is parsed at a length
    // that only a crafted file has.
    for (const auto& entry : found)
        if (entry.second.size() > maxMetadataValueBytes)
            return "The stem model's description is too long, so it is not a stem model Vizidazozi can use.";
    // Runs after the length loop, so the scan of each value is bounded.
    for (const auto& entry : found)
        if (! isText (entry.second))
            return "The stem model's description is not readable text, so it is not a stem model Vizidazozi can use.";

    // The format must match exactly and is tested before the other keys are interpreted, so an
    // unrelated ONNX file gets this sentence and not the one about an inconsistent description.
    const auto format = found.find ("vizidazozi.format");
    if (format == found.end() || format->second != "stem-mask-v1")
        return "This file is not a Vizidazozi stem model. The stem model VizidazoziStems.onnx comes with Vizidazozi: "
              #if JUCE_WINDOWS
               "run the Vizidazozi installer again and choose to use the stem model that comes with it.";
              #else
               "running its installer (tools/install.sh) again puts it back in the Models folder.";
              #endif

    // A missing number takes the default given here, and these defaults agree with each other:
    // 485100 is 1100 hops of 441. A key that is present but not a number reads as 0, which the
    // ranges below refuse for all of these except zero_dc, where 0 is a valid "off".
    const auto sampleRate = metadataInt (found, "vizidazozi.sample_rate", 44100);
    const auto chunk = metadataInt (found, "vizidazozi.chunk_samples", 485100);
    const auto nFft = metadataInt (found, "vizidazozi.n_fft", 2048);
    const auto hop = metadataInt (found, "vizidazozi.hop", 441);
    const auto channels = metadataInt (found, "vizidazozi.channels", 2);
    const auto overlap = metadataInt (found, "vizidazozi.overlap", 2);
    const auto zeroDc = metadataInt (found, "vizidazozi.zero_dc", 1);
    // A model without the stems key gets an empty list, which the check below refuses. The name is
    // optional and falls back to the file's name without its extension.
    const auto stemsEntry = found.find ("vizidazozi.stems");
    auto stems = stemsEntry != found.end() ? parseStemNames (stemsEntry->second) : std::vector<std::string>();
    const auto nameEntry = found.find ("vizidazozi.name");
    auto name = nameEntry != found.end() ? nameEntry->second : juce::File (path).getFileNameWithoutExtension().toStdString();

    // The metadata comes from outside: every bound is checked before any size is computed from it.
    bool consistent = nFft >= 8 && nFft <= 65536 && isPowerOfTwo (nFft) && hop >= 1 && hop <= nFft && chunk > nFft
                      && chunk <= (1LL << 24) && chunk % hop == 0 && (channels == 1 || channels == 2) && overlap >= 1
                      && overlap <= chunk / hop && ! stems.empty() && stems.size() <= 16 && sampleRate >= 8000
                      && sampleRate <= 384000 && stemNamesUsable (stems);
    // The size is worked out only once the ranges hold: hop is then at least 1, so the division is
    // defined, and the largest product they allow, about 1.4 * 10^14 bytes, fits in 64 bits.
    // Inside the condition above, the order matters likewise, as hop >= 1 must be tested before
    // chunk % hop.
    if (consistent)
    {
        // With the defaults there are 1025 * 2 = 2050 rows and 1100 + 1 = 1101 frames, each
        // holding two floats, which makes 18,056,400 bytes per stem. Four stems take about 72 MB
        // of the 1 GB allowed.
        const long long rows = (nFft / 2 + 1) * channels;
        const long long maskBytes = (long long) stems.size() * rows * (chunk / hop + 1) * 2 * (long long) sizeof (float);
        consistent = maskBytes <= maxTensorBytes;
    }
    if (! consistent)
        return "The stem model's description is incomplete or inconsistent.";

    // The narrowing casts lose nothing, because the ranges above keep each of these values well
    // inside an int.
    d.sampleRate = (int) sampleRate;
    d.chunkSamples = (int) chunk;
    d.nFft = (int) nFft;
    d.hop = (int) hop;
    d.channels = (int) channels;
    d.overlap = (int) overlap;
    d.zeroFirstBin = zeroDc != 0;
    d.stems = std::move (stems);
    d.name = std::move (name);
    return {};
}

std::unique_ptr<OnnxStemSeparator> OnnxStemSeparator::create (const juce::String& path, const juce::File&,
                                                              bool cpuOnly, juce::String* error)
{
    // The constructor is private, so std::make_unique cannot be used. When open fails part way,
    // the unique_ptr destroys the object and the destructor releases whatever open had already
    // made.
    std::unique_ptr<OnnxStemSeparator> separator (new OnnxStemSeparator());
    const auto failure = separator->open (path, cpuOnly);
    if (failure.isEmpty())
        return separator;
    if (error != nullptr)
        *error = failure;
    return nullptr;
}

juce::String OnnxStemSeparator::open (const juce::String& path, bool cpuOnly)
{
    // Holding a shared reference keeps the runtime alive as long as this object, which the
    // destructor relies on to release the session.
    runtime = OrtRuntime::instance();
    if (! runtime->usable())
        return runtime->error;
    const auto& api = runtime->calls;

    if (! isExistingFile (path))
        return sentence ("The stem model file was not found", path.toStdString());
    modelPath = path;
    std::string model;
    if (juce::String problem; ! readModelFile (path, model, problem))
        return problem;

    // The description and the graph are read from the file before the runtime sees it: making a session
    // already parses every part of the file and makes its sparse tensors dense.
    FoundKeys found;
    if (auto problem = readModelMetadata (model, maxMetadataValueBytes, { std::begin (metadataKeys), std::end (metadataKeys) },
                                          found); problem.isNotEmpty())
        return problem;
    if (auto problem = readDescription (found, path, description); problem.isNotEmpty())
        return problem;
    // Computed from the description, so readDescription must have succeeded first. It serves
    // twice: as the input size the graph check assumes, and as the size the session's input must
    // report below.
    const std::vector<int64_t> expected { 1, (int64_t) description.bins() * description.channels, description.frames(), 2 };
    // Shapes computed from constants are run again in every model call: none may pass the tensor bound.
    if (auto problem = checkModelGraph (model, expected, (double) maxTensorBytes); problem.isNotEmpty())
        return problem;

    if (cpuOnly)
    {
        gpuNote = "the main processor was chosen";
    }
    else
    {
        // Trouble with the graphics card is not an error. Whether the options or the session could
        // not be made, the reason ends in gpuNote, session stays null and the block below tries
        // the main processor.
        juce::String reason;
        if (auto* options = makeSessionOptions (true, reason))
        {
            std::string text;
            session = createSession (options, model, text);
            if (session == nullptr)
                reason = juce::String (gpuDevice) + " could not load the model: " + juce::String::fromUTF8 (text.c_str());
        }
        if (session != nullptr)
        {
            device = gpuDevice;
            onGpu = true;
        }
        else
        {
            gpuNote = reason;
        }
    }

    // Reached with a null session when the main processor was chosen or the graphics card failed.
    // Here a failure is final and is returned to the caller.
    if (session == nullptr)
    {
        juce::String reason;
        auto* options = makeSessionOptions (false, reason);
        if (options == nullptr)
            return asSentence (reason);
        std::string text;
        session = createSession (options, model, text);
        if (session == nullptr)
            return sentence ("The stem model could not be loaded", text);
        device = cpuDevice;
    }

    ort::Allocator* allocator = nullptr;
    runtime->statusText (api.GetAllocatorWithDefaultOptions (&allocator));

    // The same steps serve the input and the output name: each pair joins the runtime call with
    // the member it fills. Only index 0 is asked for, because runModel passes one input and one
    // output.
    for (auto [getName, target] : { std::pair { api.SessionGetInputName, &inputName },
                                    std::pair { api.SessionGetOutputName, &outputName } })
    {
        char* name = nullptr;
        const auto text = runtime->statusText (getName (session, 0, allocator, &name));
        // The runtime allocated this string, so it is copied into the member and given back to the
        // same allocator, even when the call also reported an error.
        if (name != nullptr)
        {
            *target = name;
            runtime->statusText (api.AllocatorFree (allocator, name));
        }
        if (! text.empty() || name == nullptr)
            return sentence ("The stem model's inputs could not be read", text);
    }

    std::vector<int64_t> dimensions;
    // Starts as float so that a failure to get any type information falls through to the dimension
    // check: dimensions is then still empty, differs from the expected four numbers and the model
    // is refused. A failed element type query sets 0 instead, which the type check refuses.
    int elementType = ort::elementTypeFloat;
    ort::TypeInfo* typeInfo = nullptr;
    runtime->statusText (api.SessionGetInputTypeInfo (session, 0, &typeInfo));
    if (typeInfo != nullptr)
    {
        // This is a view into typeInfo and is not released by itself, so everything needed is read
        // from it before ReleaseTypeInfo.
        const ort::TensorInfo* tensorInfo = nullptr;
        runtime->statusText (api.CastTypeInfoToTensorInfo (typeInfo, &tensorInfo));
        if (tensorInfo != nullptr)
        {
            if (! runtime->statusText (api.GetTensorElementType (tensorInfo, &elementType)).empty())
                elementType = 0;
            size_t count = 0;
            if (runtime->statusText (api.GetDimensionsCount (tensorInfo, &count)).empty())
            {
                // The runtime reports a dimension without a fixed size as -1, so a model with a
                // variable chunk length or batch size does not equal the expected shape and is
                // refused.
                dimensions.resize (count);
                runtime->statusText (api.GetDimensions (tensorInfo, dimensions.data(), count));
            }
        }
        api.ReleaseTypeInfo (typeInfo);
    }
    if (elementType != ort::elementTypeFloat)
        return "The stem model's input is not made of 32-bit floating-point numbers.";
    // The graph check took the spectrum to be of this size.
    if (dimensions != expected)
        return "The stem model expects a different spectrum size from the one its description gives.";

    // runModel uses this to describe the caller's buffers as ordinary processor memory, whichever
    // device the session runs on. It is made once here and released by the destructor.
    const auto memoryText = runtime->statusText (api.CreateCpuMemoryInfo (ort::allocatorArena, ort::memoryDefault,
                                                                          &memoryInfo));
    if (! memoryText.empty() || memoryInfo == nullptr)
        return sentence ("ONNX Runtime memory could not be set up", memoryText);
    return {};
}

bool OnnxStemSeparator::readModelFile (const juce::String& path, std::string& bytes, juce::String& error)
{
    switch (readOrdinaryFile (path, maxModelBytes, bytes))
    {
        case OrdinaryFileRead::ok:
            return true;
        case OrdinaryFileRead::notOpened:
            error = "The stem model file could not be opened: " + path;
            break;
        case OrdinaryFileRead::notOrdinary:
            error = "The stem model is not an ordinary file: " + path;
            break;
        case OrdinaryFileRead::tooLarge:
            // The shift turns bytes into megabytes: 1 << 30 shown as 1024 MB.
            error = "The stem model file is larger than " + juce::String (maxModelBytes >> 20)
                    + " MB, so it is not a stem model Vizidazozi can use.";
            break;
        case OrdinaryFileRead::notRead:
            error = "The stem model file could not be read: " + path;
            break;
    }
    return false;
}

// Both pointers are checked because open can return before making either. The runtime member is
// destroyed only after this body, so its calls are still valid here.
OnnxStemSeparator::~OnnxStemSeparator()
{
    if (runtime != nullptr && runtime->api != nullptr)
    {
        if (session != nullptr)
            runtime->calls.ReleaseSession (session);
        if (memoryInfo != nullptr)
            runtime->calls.ReleaseMemoryInfo (memoryInfo);
    }
}

// The caller owns the returned options and passes them to createSession, which releases them. On
// null, reason says why and the options have already been released.
ort::SessionOptions* OnnxStemSeparator::makeSessionOptions (bool useDirectML, juce::String& reason)
{
    const auto& api = runtime->calls;
    ort::SessionOptions* options = nullptr;
    const auto text = runtime->statusText (api.CreateSessionOptions (&options));
    if (! text.empty() || options == nullptr)
    {
        reason = "the session options could not be made";
        if (! text.empty())
            reason << ": " << juce::String::fromUTF8 (text.c_str());
        return nullptr;
    }

    // hardware_concurrency may return 0 when the count is unknown, which the clamp raises to 1. A
    // computer with 8 hardware threads gets 2.
    const int threads = std::clamp ((int) std::thread::hardware_concurrency(), 1, maxIntraOpThreads);
    runtime->statusText (api.SetSessionGraphOptimizationLevel (options, graphOptimisationLevel));
    // Tensors come from the runtime's bounded arena (which each separation gives back when it ends); a session that
    // cannot use it is not made.
    if (const auto text = runtime->statusText (api.AddSessionConfigEntry (options, OrtRuntime::useSharedArenaKey, "1"));
        ! text.empty())
    {
        reason = "the session's memory could not be bounded: " + juce::String::fromUTF8 (text.c_str());
        api.ReleaseSessionOptions (options);
        return nullptr;
    }
    runtime->statusText (api.SetIntraOpNumThreads (options, threads));
    // Idle worker threads sleep instead of spinning between operators, which leaves the processor
    // to other work.
    runtime->statusText (api.AddSessionConfigEntry (options, "session.intra_op.allow_spinning", "0"));
    if (! useDirectML)
        return options;

    // DirectML supports neither memory patterns nor parallel execution, so both settings must be
    // in place before a session is made with it.
    runtime->statusText (api.DisableMemPattern (options));
    runtime->statusText (api.SetSessionExecutionMode (options, ort::executionSequential));
    // Looked up by name at run time because only builds of the runtime with DirectML export it; a
    // null result is an expected case with its own note.
    const auto appendDirectML = reinterpret_cast<ort::AppendDirectMLFunction> (
        runtime->getProc ("OrtSessionOptionsAppendExecutionProvider_DML"));
    if (appendDirectML == nullptr)
        reason = noDirectMLNote;
    else if (! runtime->ownsLoadedDirectML())
        reason = "another program has already loaded a different copy of DirectML";
    else if (const auto dmlText = runtime->statusText (appendDirectML (options, 0)); ! dmlText.empty())
        reason = "DirectML could not be set up: " + juce::String::fromUTF8 (dmlText.c_str());

    // A filled reason is the only sign that one of the steps above failed, so reason has to be
    // empty when this method is called for DirectML.
    if (reason.isNotEmpty())
    {
        api.ReleaseSessionOptions (options);
        return nullptr;
    }
    return options;
}

// Takes over the options and releases them on success and failure alike, so the caller must not
// use them afterwards. The returned session belongs to the caller; null comes with the runtime's
// text in error, which may be empty if the runtime gave none.
ort::Session* OnnxStemSeparator::createSession (ort::SessionOptions* options, const std::string& model, std::string& error)
{
    ort::Session* made = nullptr;
    error = runtime->statusText (runtime->calls.CreateSessionFromArray (runtime->env, model.data(), model.size(), options, &made));
    runtime->calls.ReleaseSessionOptions (options);
    if (! error.empty())
    {
        if (made != nullptr)
            runtime->calls.ReleaseSession (made);
        return nullptr;
    }
    return made;
}

bool OnnxStemSeparator::runChunk (ort::RunOptions* runOptions, float* input, float* masks, std::string& error)
{
    // Announced, so modelCallHook fires for real chunks but not for the terminated run that
    // giveBackWorkingMemory makes.
    return runModel (runOptions, input, masks, true, error);
}

void OnnxStemSeparator::giveBackWorkingMemory (ort::RunOptions* releasing)
{
    // A run whose options are terminated stops before its first operator and then shrinks the arena as its
    // options ask. Its tensors are never read or written, so their pages are never touched.
    runtime->statusText (runtime->calls.RunOptionsSetTerminate (releasing));
    // Counted in floats, the final 2 being the last dimension of the tensor. The buffers must have
    // the full size even though they go unused, because runModel describes them to the runtime
    // with the same shapes as a real chunk.
    const auto values = (size_t) description.bins() * (size_t) description.channels * (size_t) description.frames() * 2;
    ZeroedArray<float> input (values), masks (values * description.stems.size());
    std::string ignored;
    runModel (releasing, input.data(), masks.data(), false, ignored);
}

// input must hold rows * frames * 2 floats and masks that many for each stem. The runtime works
// directly on these buffers, so the result is in masks when this returns true, with no copy step.
bool OnnxStemSeparator::runModel (ort::RunOptions* runOptions, float* input, float* masks, bool announce,
                                  std::string& error)
{
    const auto& api = runtime->calls;
    const auto& d = description;
    const int64_t rows = (int64_t) d.bins() * d.channels;
    const int64_t frames = d.frames();
    const int64_t stemCount = (int64_t) d.stems.size();
    const int64_t inputShape[] { 1, rows, frames, 2 };
    const int64_t maskShape[] { 1, stemCount, rows, frames, 2 };
    const auto inputBytes = (size_t) (rows * frames * 2) * sizeof (float);

    ort::Value* inputValue = nullptr;
    ort::Value* maskValue = nullptr;
    auto text = runtime->statusText (api.CreateTensorWithDataAsOrtValue (memoryInfo, input, inputBytes, inputShape, 4,
                                                                         ort::elementTypeFloat, &inputValue));
    // Each step runs only while text is empty, so the first failure skips the rest, yet control
    // still reaches the releases below with whichever values were made.
    if (text.empty())
        text = runtime->statusText (api.CreateTensorWithDataAsOrtValue (memoryInfo, masks, inputBytes * (size_t) stemCount,
                                                                        maskShape, 5, ort::elementTypeFloat, &maskValue));
    if (text.empty())
    {
        const char* inputNames[] { inputName.c_str() };
        const char* outputNames[] { outputName.c_str() };
        const ort::Value* inputs[] { inputValue };
        // Separations on several threads may share this session, and the lock makes their model
        // calls take turns. The hook is called with the lock held, so it must not start a model
        // call itself: the mutex is not recursive.
        std::lock_guard<std::mutex> running (runMutex);
        if (announce && modelCallHook)
            modelCallHook();
        // maskValue is not null on entry, which tells the runtime to write into that tensor
        // instead of allocating an output.
        text = runtime->statusText (api.Run (session, runOptions, inputNames, inputs, 1, outputNames, 1, &maskValue));
    }
    // Releasing a value frees only the runtime's wrapper; the float buffers stay with the caller.
    if (inputValue != nullptr)
        api.ReleaseValue (inputValue);
    if (maskValue != nullptr)
        api.ReleaseValue (maskValue);

    if (text.empty())
        return true;
    // The runtime's arena refused a tensor past the process's working memory (its own words, in every release).
    if (text.find ("Available memory of") != std::string::npos || text.find ("Failed to allocate memory") != std::string::npos)
        error = "The stem model needed more than " + std::to_string (OrtRuntime::workingMemoryBytes >> 20)
                + " MB of memory while separating, so it was stopped.";
    else
        error = "The stem model failed while running: " + text;
    return false;
}

bool OnnxStemSeparator::separate (const std::vector<std::vector<float>>& input, StemAudio& stems,
                                  const std::function<void (double)>& progress, RunStopper* stopper, std::string& error)
{
    if (stopper != nullptr && stopper->isStopped())
    {
        error = "cancelled";
        return false;
    }

    // Run options of this separation alone: the stopper that started it ends its model calls, and a stop
    // of another separation on the shared session never reaches them. The arena keeps its memory from one model
    // call to the next (touching hundreds of megabytes afresh for every chunk took longer than the model itself
    // on a busy computer); the separation's last call, or a terminated call when it ends early, gives it back
    // to the system, so the plug-in never holds it between separations.
    const auto& api = runtime->calls;
    ort::RunOptions* keeping = nullptr;
    ort::RunOptions* releasing = nullptr;
    std::string setUp;
    // Once one creation fails the other is skipped and its pointer stays null, which Release
    // allows for.
    for (auto* options : { &keeping, &releasing })
        if (setUp.empty())
        {
            setUp = runtime->statusText (api.CreateRunOptions (options));
            if (setUp.empty() && *options == nullptr)
                setUp = "no run options";
        }
    if (setUp.empty())
        setUp = runtime->statusText (api.AddRunConfigEntry (releasing, OrtRuntime::shrinkArenaKey, OrtRuntime::shrinkArenaValue));
    // Declared before the first early return so that each way out frees the options. The stopper
    // is detached first, because its callback holds these same pointers and must not run once they
    // are released.
    struct Release
    {
        OnnxStemSeparator& owner;
        ort::RunOptions* keeping;
        ort::RunOptions* releasing;
        RunStopper* stopper;
        ~Release()
        {
            if (stopper != nullptr)
                stopper->detach();
            for (auto* options : { keeping, releasing })
                if (options != nullptr)
                    owner.runtime->calls.ReleaseRunOptions (options);
        }
    } release { *this, keeping, releasing, stopper };
    if (! setUp.empty())
    {
        error = "ONNX Runtime could not be set up: " + setUp;
        return false;
    }
    // Both options are marked since either may be in use at that moment. The flag stays set, so a
    // chunk started afterwards with either of them ends at once too.
    const auto terminate = [this, keeping, releasing]
    {
        for (auto* options : { keeping, releasing })
            runtime->statusText (runtime->calls.RunOptionsSetTerminate (options));
    };
    if (stopper != nullptr)
        stopper->attach (terminate);

    // The process's memory is watched while the model runs: a graph can make tensors of sizes it computes,
    // which no check before the run can bound. Past the limit the run is ended as a stop would end it.
    std::atomic<bool> outgrown { false };
    std::mutex watchMutex;
    std::condition_variable watchWake;
    bool watchEnds = false;
    // A negative reading means the memory use is unknown. The watch then keeps waiting without
    // ever ending the run.
    const auto startBytes = residentMemoryBytes();
    std::thread watch ([&] {
        std::unique_lock<std::mutex> lock (watchMutex);
        // wait_for returns false when the interval passes and true once watchEnds is set, so the
        // loop takes one reading every 10 ms until endWatch. With 500 MB at the start and the
        // default limit of 1536 MB, it ends the run at the first reading above 2036 MB.
        while (! watchWake.wait_for (lock, std::chrono::milliseconds (memoryWatchMs), [&] { return watchEnds; }))
        {
            const auto now = residentMemoryBytes();
            if (startBytes >= 0 && now >= 0 && now - startBytes > memoryGrowthLimit)
            {
                outgrown = true;
                terminate();
                return;
            }
        }
    });
    // Must run before this method returns, because destroying a thread that was not joined ends
    // the process. Setting the flag under the mutex keeps the wake from slipping in between the
    // watch's test and its wait.
    const auto endWatch = [&] {
        {
            const std::lock_guard<std::mutex> lock (watchMutex);
            watchEnds = true;
        }
        watchWake.notify_all();
        watch.join();
    };

    // The number of model calls is needed in advance to know which one is the last. An empty input
    // has no first channel to measure, so it counts as none.
    const auto calls = input.empty() ? 0 : chunkedSeparationCalls (description, (long long) input.front().size());
    long long made = 0;
    // True until a call is made, as there is no memory to give back before that.
    bool released = true;
    bool ran = false;
    // A standard exception becomes an error text here so that control still reaches endWatch and
    // the release of the arena's memory.
    try
    {
        ran = separateInChunks (
            description, input, stems,
            [&] (float* in, float* out, std::string& e)
            {
                // With 3 calls expected, the first two use keeping and leave released false, and
                // the third uses releasing, which shrinks the arena as it ends. A stop after the
                // second leaves released false, so the extra terminated run below does it instead.
                released = ++made >= calls;
                return runChunk (released ? releasing : keeping, in, out, e);
            },
            progress, stopper != nullptr ? stopper->flag() : nullptr, error);
    }
    catch (const std::exception& e)
    {
        error = std::string ("The separation failed: ") + e.what();
    }
    // The watch is joined first, so outgrown is final when it is read below and the watch does not
    // measure the run that gives memory back.
    endWatch();
    if (! released)
        giveBackWorkingMemory (releasing);
    // Takes precedence over the result and error of the run: even if the last chunk finished just
    // as the limit was passed, the stems are emptied and the separation counts as failed.
    if (outgrown)
    {
        stems = {};
        error = "The stem model took more than " + std::to_string (memoryGrowthLimit >> 20)
                + " MB of memory while separating, so it was stopped.";
        return false;
    }
    return ran;
}
} // namespace vt
