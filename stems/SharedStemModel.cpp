/*
 * Loads one stem model on a background thread and hands it out as a shared pointer. request()
 * records what to load and starts the thread; run() opens the model without holding stateLock,
 * then publishes the result under it, where the getters read it. A request that arrives during a
 * load only fills the pending fields, and run() takes them up before it ends.
 */
#include "stems/SharedStemModel.h"
#include "stems/OnnxStemSeparator.h"
#include "stems/StemModelFiles.h"

namespace vt
{
namespace
{
constexpr const char* couldNotOpen = "The stem model could not be opened.";
constexpr const char* couldNotStart = "The stem model could not be loaded: its loading thread did not start.";
} // namespace

std::shared_ptr<SharedStemModel> SharedStemModel::instance()
{
    // Only a weak pointer is kept, so the holder goes with its last user. The lock gives two
    // callers that arrive together the same holder instead of one each.
    static juce::SpinLock holderLock;
    static std::weak_ptr<SharedStemModel> holder;

    const juce::SpinLock::ScopedLockType sl (holderLock);
    if (auto live = holder.lock())
        return live;
    auto made = std::make_shared<SharedStemModel>();
    holder = made;
    return made;
}

std::shared_ptr<OnnxStemSeparator> SharedStemModel::openSeparator (const juce::String& path, const juce::File& cacheFolder,
                                                                   bool cpuOnly, juce::String& error)
{
    return OnnxStemSeparator::create (path, cacheFolder, cpuOnly, &error);
}

SharedStemModel::Loader SharedStemModel::realLoader()
{
    return { openSeparator, [] (juce::Thread& thread) { return thread.startThread (juce::Thread::Priority::low); } };
}

SharedStemModel::SharedStemModel() : SharedStemModel (realLoader())
{
}

SharedStemModel::SharedStemModel (Loader l) : juce::Thread ("VT-Stem-Model", stackBytes), loader (std::move (l))
{
    const auto real = realLoader();
    if (! loader.open)
        loader.open = real.open;
    if (! loader.start)
        loader.start = real.start;
}

SharedStemModel::~SharedStemModel()
{
    // run() uses loader, stateLock and the fields almost to its end, so the wait has to be here,
    // before they are destroyed. It lasts as long as the open call takes.
    while (isThreadRunning())
        juce::Thread::sleep (2);
}

void SharedStemModel::request (const juce::String& path, bool useCpuOnly, bool force)
{
    const juce::ScopedLock sl (stateLock);
    // While a reload waits, the model that will end up loaded is the pending one.
    const bool same = reloadPending ? (path == pendingPath && useCpuOnly == pendingCpuOnly)
                                    : (path == modelPath && useCpuOnly == cpuOnly);
    // A repeated request for a model that is loading or ready changes nothing. After a failure the
    // same path is tried again, and force reloads even a ready model.
    if (! force && same && (state == State::Loading || state == State::Ready))
        return;

    if (loading)
    {
        // The open call is not interrupted. A later request overwrites the pending pair: if B and
        // then C arrive while A loads, run() opens C next and never B.
        reloadPending = true;
        pendingPath = path;
        pendingCpuOnly = useCpuOnly;
        state = State::Loading;
        return;
    }

    // Waiting below with stateLock held cannot block the old run: it cleared loading in its last
    // hold of the lock and does not take it again.
    beginLoad (path, useCpuOnly);
    // A cleared loading flag means the last run is returning, so this wait is short.
    const bool started = waitForThreadToExit (previousRunWaitMs) && loader.start (*this);
    if (started)
    {
        loading = true;
        return;
    }
    // No thread will ever end this attempt, so it ends here.
    lastLoadSeconds = (juce::Time::getMillisecondCounterHiRes() - loadStartMs) / 1000.0;
    errorText = couldNotStart;
    state = State::Failed;
}

void SharedStemModel::beginLoad (const juce::String& path, bool useCpuOnly)
{
    modelPath = path;
    cpuOnly = useCpuOnly;
    state = State::Loading;
    errorText.clear();
    separator.reset();
    loadStartMs = juce::Time::getMillisecondCounterHiRes();
}

void SharedStemModel::run()
{
    for (;;)
    {
        juce::String path;
        bool useCpuOnly = false;
        {
            const juce::ScopedLock sl (stateLock);
            path = modelPath;
            useCpuOnly = cpuOnly;
        }

        juce::String error;
        std::shared_ptr<OnnxStemSeparator> made;
        // An exception must not skip the code below: loading would stay true, and later requests
        // would only queue behind a run that is gone.
        try
        {
            made = loader.open (path, modelCacheFolder(), useCpuOnly, error);
        }
        catch (const std::exception& e)
        {
            made.reset();
            error = juce::String ("The stem model could not be opened: ") + e.what();
        }
        catch (...)
        {
            made.reset();
            error = couldNotOpen;
        }

        const juce::ScopedLock sl (stateLock);
        // Checked in the same lock hold that clears loading, so a request comes either before it
        // and is picked up here, or after it and starts a new run.
        if (reloadPending)
        {
            reloadPending = false;
            beginLoad (pendingPath, pendingCpuOnly);
            // The superseded separator goes outside the lock.
            const juce::ScopedUnlock unlocked (stateLock);
            made.reset();
            continue;
        }

        loading = false;
        lastLoadSeconds = (juce::Time::getMillisecondCounterHiRes() - loadStartMs) / 1000.0;
        if (made != nullptr)
        {
            separator = std::move (made);
            state = State::Ready;
        }
        else
        {
            errorText = error.isNotEmpty() ? error : juce::String (couldNotOpen);
            state = State::Failed;
        }
        return;
    }
}

SharedStemModel::State SharedStemModel::getState() const
{
    const juce::ScopedLock sl (stateLock);
    return state;
}

std::shared_ptr<OnnxStemSeparator> SharedStemModel::getSeparator() const
{
    const juce::ScopedLock sl (stateLock);
    return state == State::Ready ? separator : nullptr;
}

double SharedStemModel::loadingSecondsLocked() const
{
    return state == State::Loading ? (juce::Time::getMillisecondCounterHiRes() - loadStartMs) / 1000.0 : 0.0;
}

double SharedStemModel::loadingSeconds() const
{
    const juce::ScopedLock sl (stateLock);
    return loadingSecondsLocked();
}

juce::String SharedStemModel::getModelPath() const
{
    const juce::ScopedLock sl (stateLock);
    return modelPath;
}

bool SharedStemModel::isCpuOnly() const
{
    const juce::ScopedLock sl (stateLock);
    return cpuOnly;
}

juce::String SharedStemModel::getErrorText() const
{
    const juce::ScopedLock sl (stateLock);
    return errorText;
}

double SharedStemModel::getLastLoadSeconds() const
{
    const juce::ScopedLock sl (stateLock);
    return lastLoadSeconds;
}

SharedStemModel::Snapshot SharedStemModel::snapshot() const
{
    const juce::ScopedLock sl (stateLock);
    // Separate getter calls could pair a Ready state with the path of a later request; one hold
    // keeps the fields matched.
    return { state, state == State::Ready ? separator : nullptr, modelPath, cpuOnly, errorText, lastLoadSeconds,
             loadingSecondsLocked() };
}
} // namespace vt
