/*
 * Drives the shared model holder through its real loading thread, with a fake opener in place of
 * the slow model load. A test can hold an open halfway, make further requests or destroy the
 * holder, then release it and check the state, the paths opened and the separators destroyed.
 * Waiting for an open to begin comes before anything that relies on a load being in progress, and
 * a held open has to be released before the test waits for a result. The last test uses the
 * process-wide instance instead of the fake.
 */
#include "stems/SharedStemModel.h"

#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vt
{
namespace
{
using State = SharedStemModel::State;

// Stands in for ONNX Runtime: each open is recorded and can be held until the test lets it finish. The
// separators it gives are tokens the holder only passes around, never calls; each counts its destruction.
class FakeOpener
{
public:
    // The function captures this, so the opener has to outlive every model built with it. The
    // tests declare the opener first, and locals are destroyed in reverse order.
    SharedStemModel::Loader loader()
    {
        SharedStemModel::Loader l;
        l.open = [this] (const juce::String& path, const juce::File&, bool cpuOnly, juce::String& error)
        { return open (path, cpuOnly, error); };
        return l;
    }

    void hold()
    {
        const std::lock_guard<std::mutex> sl (lock);
        held = true;
    }

    void release()
    {
        {
            const std::lock_guard<std::mutex> sl (lock);
            held = false;
        }
        // Wakes all waiters because held opens and waitForOpens share this one condition variable;
        // waking a single one could pick the wrong one.
        changed.notify_all();
    }

    // Waits until the given number of opens has begun.
    void waitForOpens (size_t count)
    {
        std::unique_lock<std::mutex> sl (lock);
        ASSERT_TRUE (changed.wait_for (sl, std::chrono::seconds (10), [&] { return opened.size() >= count; }));
    }

    // Returns a copy made under the lock, as the loading thread may append while the caller
    // compares.
    std::vector<std::pair<juce::String, bool>> opens()
    {
        const std::lock_guard<std::mutex> sl (lock);
        return opened;
    }

    int destroyed() const { return destroyedCount.load(); }
    // Counts opens that got past the hold, including those that then fail or throw, whereas
    // opens() counts them as they begin.
    std::atomic<int> finishedOpens { 0 };

private:
    // Refers to the opener's counter, so no separator may outlive the opener.
    struct Token
    {
        explicit Token (std::atomic<int>& count) : destroyed (count) {}
        ~Token() { ++destroyed; }
        std::atomic<int>& destroyed;
    };

    // A word in the path picks the outcome: "throws" raises an exception, "quiet" gives null with
    // no reason, "broken" gives null with a reason, and other paths succeed.
    std::shared_ptr<OnnxStemSeparator> open (const juce::String& path, bool cpuOnly, juce::String& error)
    {
        {
            std::unique_lock<std::mutex> sl (lock);
            opened.emplace_back (path, cpuOnly);
            changed.notify_all();
            // Waiting lets go of the mutex, so hold, release and opens can still be called while
            // this open is blocked.
            changed.wait (sl, [&] { return ! held; });
        }
        ++finishedOpens;
        if (path.contains ("throws"))
            throw std::runtime_error ("bad file");
        if (path.contains ("quiet"))
            return nullptr;
        if (path.contains ("broken"))
        {
            error = "The stem model file was not found: " + path;
            return nullptr;
        }
        static char address;
        // This shared_ptr owns the Token but points at the static char: a non-null address that
        // must not be dereferenced. When the last copy goes, the Token's destructor counts it.
        return { std::make_shared<Token> (destroyedCount), reinterpret_cast<OnnxStemSeparator*> (&address) };
    }

    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    std::vector<std::pair<juce::String, bool>> opened;
    std::atomic<int> destroyedCount { 0 };
};

// Asks for a stopped thread as well as the state, so the next step does not overlap with the end
// of the last load. Gives up after 5000 rounds of 2 ms, about ten seconds.
bool waitForState (const SharedStemModel& model, State wanted)
{
    for (int i = 0; i < 5000; ++i)
    {
        if (model.getState() == wanted && ! model.isThreadRunning())
            return true;
        juce::Thread::sleep (2);
    }
    return false;
}
} // namespace

TEST (SharedStemModel, RequestsDuringALoadGiveOneMoreAttemptForTheLast)
{
    FakeOpener opener;
    SharedStemModel model (opener.loader());
    opener.hold();
    model.request ("/m/a.onnx", false, false);
    // Without this wait, b could arrive before a's open has begun, and the list of opens would
    // depend on timing.
    opener.waitForOpens (1);
    model.request ("/m/b.onnx", false, false);
    model.request ("/m/c.onnx", true, true);
    // Each request replaces the one waiting: b gives way to c and c to d. Only a and d are opened,
    // and c's processor choice and force flag leave no trace.
    model.request ("/m/d.onnx", false, false);
    EXPECT_EQ (model.getState(), State::Loading);
    EXPECT_EQ (model.getModelPath(), "/m/a.onnx") << "the running attempt's path stays until it ends";
    opener.release();

    ASSERT_TRUE (waitForState (model, State::Ready));
    const std::vector<std::pair<juce::String, bool>> expected { { "/m/a.onnx", false }, { "/m/d.onnx", false } };
    EXPECT_EQ (opener.opens(), expected);
    EXPECT_EQ (model.getModelPath(), "/m/d.onnx");
    EXPECT_NE (model.getSeparator(), nullptr);
    EXPECT_EQ (opener.destroyed(), 1) << "the superseded attempt's separator is gone";
}

// If the third request were compared with the running load of a, it would look like a repeat and
// be dropped, and b would end up loaded.
TEST (SharedStemModel, ARequestWhileAReloadWaitsComparesWithTheWaitingOne)
{
    FakeOpener opener;
    SharedStemModel model (opener.loader());
    opener.hold();
    model.request ("/m/a.onnx", false, false);
    opener.waitForOpens (1);
    model.request ("/m/b.onnx", false, false);
    // Back to the model that is loading now: it must still win over the waiting one.
    model.request ("/m/a.onnx", false, false);
    opener.release();

    ASSERT_TRUE (waitForState (model, State::Ready));
    EXPECT_EQ (model.getModelPath(), "/m/a.onnx");
}

TEST (SharedStemModel, SameRequestsAreAbsorbedAndForcedOnesReload)
{
    FakeOpener opener;
    SharedStemModel model (opener.loader());
    model.request ("/m/a.onnx", false, false);
    ASSERT_TRUE (waitForState (model, State::Ready));
    const auto first = model.getSeparator();
    ASSERT_NE (first, nullptr);

    // Checked without waiting: an absorbed request starts no load, so the state stays Ready and
    // the count of opens stays at 1.
    model.request ("/m/a.onnx", false, false);
    EXPECT_EQ (model.getState(), State::Ready);
    EXPECT_EQ (opener.opens().size(), 1u);
    // Letter case names another file here.
    model.request ("/m/A.onnx", false, false);
    ASSERT_TRUE (waitForState (model, State::Ready));
    EXPECT_EQ (opener.opens().size(), 2u);

    // Holding the opener keeps the reload in progress while Loading and the null separator are
    // checked.
    opener.hold();
    model.request ("/m/A.onnx", false, true);
    EXPECT_EQ (model.getState(), State::Loading);
    EXPECT_EQ (model.getSeparator(), nullptr) << "a forced reload lets go of the separator at once";
    opener.release();
    ASSERT_TRUE (waitForState (model, State::Ready));
    EXPECT_EQ (opener.opens().size(), 3u);

    // After a fall-back to the main processor, a request for the graphics processor loads again.
    model.request ("/m/A.onnx", true, true);
    ASSERT_TRUE (waitForState (model, State::Ready));
    EXPECT_TRUE (model.isCpuOnly());
    model.request ("/m/A.onnx", false, false);
    ASSERT_TRUE (waitForState (model, State::Ready));
    EXPECT_FALSE (model.isCpuOnly());
    // The five opens are a, A, A forced, A on the main processor and A without that limit.
    EXPECT_EQ (opener.opens().size(), 5u);
}

// Covers three ways to fail: a reason given by the opener, an exception whose text is added to a
// general message, and a null result with no reason, which leaves the general message alone.
TEST (SharedStemModel, FailedLoadsKeepTheirReasonAndAreTriedAgain)
{
    struct Row { const char* path; const char* expected; };
    const std::vector<Row> rows {
        { "/m/broken.onnx", "The stem model file was not found: /m/broken.onnx" },
        { "/m/throws.onnx", "The stem model could not be opened: bad file" },
        { "/m/quiet.onnx", "The stem model could not be opened." },
    };
    FakeOpener opener;
    SharedStemModel model (opener.loader());
    size_t opens = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.path);
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            // A failed model is tried again at the next request, forced or not.
            model.request (row.path, false, false);
            ASSERT_TRUE (waitForState (model, State::Failed));
            EXPECT_EQ (model.getErrorText(), row.expected);
            EXPECT_EQ (model.getSeparator(), nullptr);
            // The expected count grows by one per attempt, up to 6 after three paths tried twice,
            // so a failed load that was absorbed as a repeat would show here.
            EXPECT_EQ (opener.opens().size(), ++opens);
        }
    }
    model.request ("/m/good.onnx", false, false);
    ASSERT_TRUE (waitForState (model, State::Ready));
    EXPECT_EQ (model.getErrorText(), "");
}

TEST (SharedStemModel, LoadingSecondsCountOnlyWhileLoading)
{
    FakeOpener opener;
    SharedStemModel model (opener.loader());
    EXPECT_EQ (model.loadingSeconds(), 0.0) << "idle";
    opener.hold();
    model.request ("/m/a.onnx", false, false);
    // The open has begun before the sleep, so the whole 300 ms fall within the load.
    opener.waitForOpens (1);
    juce::Thread::sleep (300);
    EXPECT_GE (model.loadingSeconds(), 0.3);
    EXPECT_GE (model.snapshot().loadingSeconds, 0.3);
    opener.release();
    ASSERT_TRUE (waitForState (model, State::Ready));
    EXPECT_EQ (model.loadingSeconds(), 0.0) << "ready";
    EXPECT_GE (model.getLastLoadSeconds(), 0.3);

    model.request ("/m/broken.onnx", false, false);
    ASSERT_TRUE (waitForState (model, State::Failed));
    EXPECT_EQ (model.loadingSeconds(), 0.0) << "failed";
    // The opener is no longer held, so this load fails quickly. The limit lies below the 0.3
    // seconds of the load before, so a value left over or added up would exceed it.
    EXPECT_LT (model.getLastLoadSeconds(), 0.25) << "only the last attempt is measured";
}

TEST (SharedStemModel, DestructionWaitsForTheLoadInProgress)
{
    FakeOpener opener;
    auto model = std::make_unique<SharedStemModel> (opener.loader());
    opener.hold();
    model->request ("/m/a.onnx", false, false);
    opener.waitForOpens (1);

    std::atomic<bool> gone { false };
    // The holder is destroyed on a second thread because its destructor blocks until the open
    // returns; here it would block the test before release could be called. The flag is set only
    // after reset has returned.
    std::thread last ([&] { model.reset(); gone = true; });
    juce::Thread::sleep (50);
    EXPECT_FALSE (gone.load()) << "returned while the loader still ran";
    EXPECT_EQ (opener.finishedOpens.load(), 0);
    // Has to come before the join, which would otherwise wait forever for a held open.
    opener.release();
    last.join();
    EXPECT_TRUE (gone.load());
    EXPECT_EQ (opener.finishedOpens.load(), 1);
    EXPECT_EQ (opener.destroyed(), 1) << "the finished load's separator went with the holder";
}

TEST (SharedStemModel, ALoaderThatCannotStartEndsFailed)
{
    FakeOpener opener;
    auto loader = opener.loader();
    bool refuse = true;
    // While refuse is true, the && stops before startThread, so no thread runs. It is captured by
    // reference so that the model's loader sees the later change to false.
    loader.start = [&refuse] (juce::Thread& thread) { return ! refuse && thread.startThread (juce::Thread::Priority::low); };
    SharedStemModel model (loader);

    model.request ("/m/a.onnx", false, false);
    // Needs no wait: with no thread started, the failure is set within the request call itself.
    EXPECT_EQ (model.getState(), State::Failed);
    EXPECT_EQ (model.getErrorText(), "The stem model could not be loaded: its loading thread did not start.");
    EXPECT_TRUE (opener.opens().empty());

    refuse = false;
    model.request ("/m/a.onnx", false, false);
    ASSERT_TRUE (waitForState (model, State::Ready));
    EXPECT_EQ (model.getErrorText(), "");
}

TEST (SharedStemModel, OneHolderPerProcessWhileItIsUsed)
{
    auto first = SharedStemModel::instance();
    auto second = SharedStemModel::instance();
    EXPECT_EQ (first, second);
    first->request ("/m/none.onnx", false, false);
    ASSERT_TRUE (waitForState (*first, State::Failed));

    // A weak pointer does not keep the holder alive, so its expiry after both resets shows that
    // instance() keeps no owning pointer of its own.
    const std::weak_ptr<SharedStemModel> watched = first;
    first.reset();
    second.reset();
    EXPECT_TRUE (watched.expired());
    const auto fresh = SharedStemModel::instance();
    // The first holder ended Failed with a path set, so Idle and an empty path show that a new one
    // was built.
    EXPECT_EQ (fresh->getState(), State::Idle);
    EXPECT_EQ (fresh->getModelPath(), "");
}
} // namespace vt
