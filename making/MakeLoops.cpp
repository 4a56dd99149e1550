/*
 * Turns a recorded snippet into a playable sound: an attack model plus up to four loop methods,
 * each built on the part after the attack. The calling thread first checks the input, finds the
 * attack and measures the character, because the pitch and the cut decide what the later stages
 * do. Movement, attack and methods then run as parallel tasks that share one source, with a latch
 * holding back the finishing steps until the movement is known. Exceptions are kept per stage and
 * rethrown once the tasks are back, and the public entry turns them into an error text and an
 * empty pointer.
 */
#include "making/MakeLoops.h"

#include "making/AttackDetection.h"
#include "making/BandAnalysis.h"
#include "making/CharacterMeasurement.h"
#include "making/FrozenToneMethods.h"
#include "making/HarmonicMethods.h"
#include "making/MethodDisplay.h"
#include "making/MovementAnalysis.h"
#include "making/OnsetModel.h"
#include "making/RunTasks.h"
#include "making/LoopBuildingBlocks.h"
#include "making/ToneChecks.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>

namespace vt
{
namespace
{
constexpr double shortestSnippetSeconds = 0.02;
constexpr double shortestAttackSeconds = 0.01;
// At least min(half the snippet, this long) is left for the loop after a hand-set attack.
constexpr double longestKeptTailSeconds = 0.5;
// A measured pitch outside these two limits counts as no pitch, which switches both harmonic
// methods off.
constexpr double lowestHarmonicHz = 30.0;
constexpr double highestHarmonicHz = 2000.0;
constexpr double lowestSampleRate = 8000.0;
constexpr double highestSampleRate = 768000.0;

// Once the harmonic methods are known to be skipped, what was left for them is stretched over the rest.
constexpr double characterProgressShare = 0.2;
// Equal to the character stage's share, so the stretched progress carries on from 0.2 without a
// jump.
constexpr double unpitchedStretchFrom = 0.2;
constexpr double unpitchedStretchTo = 0.6;

const char* const tooShortText = "The snippet is too short. Please choose at least 0.02 s.";
const char* const noPitchText = "No pitch could be measured in this snippet, and the harmonic methods need one.";
const char* const cancelledText = "cancelled";
const char* const noMemoryText = "There is not enough memory to make this sound.";
const char* const invalidSamplesText = "The snippet holds samples that are not numbers, so no sound can be made from it.";
const char* const invalidResultText = "The sound could not be made: its analysis gave numbers out of range.";
const char* const tooLongText = "The snippet is too long to make into a sound.";

// The progress value, the stage clock and the cancel flag of one run.
class RunState
{
public:
    // Each of the three pointers may be null, which turns that service off. They are not owned and
    // must outlive the run.
    RunState (std::atomic<float>* progressValue, const std::atomic<bool>* cancelFlag, MakeWatch* watchedBy)
        : progress (progressValue), cancel (cancelFlag), watch (watchedBy)
    {
    }

    void setProgressDirectly (double v) { store ((float) v); }

    void setMakeProgress (double v)
    {
        // Without a pitch the span 0.2 to 0.6 is spread over 0.2 to 1. For example, 0.4 becomes
        // 0.2 + 0.2 x 0.8 / 0.4 = 0.6.
        double mapped = v;
        if (unpitched && v > unpitchedStretchFrom)
            mapped = unpitchedStretchFrom + (v - unpitchedStretchFrom) * (1.0 - unpitchedStretchFrom)
                                                / (unpitchedStretchTo - unpitchedStretchFrom);
        // Values past the stretched span would overshoot: a final 1.0 maps to 1.8 and is held at
        // 1.
        store ((float) std::min (mapped, 1.0));
    }

    // Relaxed: the flag carries no data, and a late look only costs one more stage.
    bool cancelled() const noexcept { return cancel != nullptr && cancel->load (std::memory_order_relaxed); }

    // Closes the stage that began at the previous call, or at construction for the first one. The
    // start time has no lock, so this belongs on the calling thread between parallel sections;
    // work inside the tasks is timed by StageRecord instead.
    void endStage (const char* name)
    {
        const auto now = std::chrono::steady_clock::now();
        if (watch != nullptr)
            watch->stageSeconds.emplace_back (name, std::chrono::duration<double> (now - stageStart).count());
        stageStart = now;
    }

    // A stage that ran beside others, with the seconds it took on its own threads.
    void addStage (const char* name, double seconds)
    {
        if (watch != nullptr)
            watch->stageSeconds.emplace_back (name, seconds);
    }

    // Written once the pitch is known and before the parallel tasks start, so they can read it
    // without a lock.
    bool unpitched = false;

private:
    void store (float v)
    {
        if (progress != nullptr)
            progress->exchange (v);
        // The callback runs on whichever thread stored the value. For ladder steps that is with
        // the ladder's lock held, so a callback that waits holds up the other stages.
        if (watch != nullptr && watch->progressStored)
            watch->progressStored (v);
    }

    std::atomic<float>* progress;
    const std::atomic<bool>* cancel;
    MakeWatch* watch;
    std::chrono::steady_clock::time_point stageStart = std::chrono::steady_clock::now();
};

// Stores the progress of the stages that run side by side in their pipeline order, whichever ends first: a
// step's value is stored once it and every step before it are reached.
class ProgressLadder
{
public:
    enum Step { movementDone, frozenToneDone, movingSpectraDone, movingFrozenToneDone, harmonicsDone,
                movingHarmonicsSpectraDone, stepCount };

    ProgressLadder (RunState& state, bool harmonic) : run (state)
    {
        // Without a pitch the moving harmonics are skipped, and so is their step.
        if (! harmonic)
            silent[movingHarmonicsSpectraDone] = reached[movingHarmonicsSpectraDone] = true;
    }

    // Called from several threads. A step that arrives early is only marked: if the harmonics end
    // first, nothing is stored until the four steps before them are reached, and then the waiting
    // values go out in one sweep. A stage that fails never reaches its step, so progress stops
    // below it.
    void reach (Step step)
    {
        // Held while storing too, otherwise two threads could store their values in the wrong
        // order and progress would step back.
        const std::lock_guard<std::mutex> guard (lock);
        reached[step] = true;
        for (; next < stepCount && reached[next]; ++next)
            if (! silent[next])
                run.setMakeProgress (values[next]);
    }

private:
    // One value per Step, in the same order and rising, so the stored progress never falls.
    static constexpr double values[stepCount] { 0.36, 0.4, 0.58, 0.6, 0.65, 0.97 };
    RunState& run;
    std::mutex lock;
    bool reached[stepCount] {};
    bool silent[stepCount] {};
    int next = 0;
};

// Lets the methods wait for the movement, which they need only to finish.
class MovementLatch
{
public:
    // Has to be called on every path of the movement task, cancelled and failed ones included,
    // because the waiting methods have no timeout. The mutex also makes whatever the movement task
    // wrote before this call visible to the threads it releases.
    void open (bool measured)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            isOpen = true;
            wasMeasured = measured;
        }
        opened.notify_all();
    }

    // False when the movement failed or was cancelled.
    bool waitUntilMeasured()
    {
        std::unique_lock<std::mutex> guard (lock);
        // The predicate covers both a spurious wake-up and a latch opened before the wait began.
        opened.wait (guard, [this] { return isOpen; });
        return wasMeasured;
    }

private:
    std::mutex lock;
    std::condition_variable opened;
    bool isOpen = false;
    bool wasMeasured = false;
};

// The seconds each stage that runs beside others took, summed over its parts, and what each threw, so the
// failure reported is the one of the earliest stage in the pipeline, whatever the timing.
class StageRecord
{
public:
    // The order matters twice: it decides which failure is reported when several stages threw, and
    // it indexes the names in report().
    enum Stage { onset, movement, method0, method1, method2, method3, display, stageCount };

    // Runs the work, timing it; false when it threw.
    template <typename Work>
    bool run (Stage stage, Work&& work) noexcept
    {
        // A stage may run in several pieces, even at the same time on different threads, as the
        // display does for each method. Their seconds add up and the first exception of the stage
        // is the one kept.
        const auto start = std::chrono::steady_clock::now();
        std::exception_ptr failure;
        try
        {
            work();
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        // Taken before the lock, so waiting for another thread's record is not counted as work.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const std::lock_guard<std::mutex> guard (lock);
        seconds[stage] += took.count();
        if (failure != nullptr && failures[stage] == nullptr)
            failures[stage] = failure;
        return failure == nullptr;
    }

    // Reads without the lock, so it may run only after the tasks have returned. Scanning in enum
    // order makes a movement failure win over a method 1 failure, even if method 1 threw first.
    void rethrowFirstFailure() const
    {
        for (const auto& failure : failures)
            if (failure != nullptr)
                std::rethrow_exception (failure);
    }

    // Ends the wall-clock stage of the whole parallel section, then lists its parts. The parts
    // overlap in time and lie inside "side by side", so they must not be added to it.
    void report (RunState& state) const
    {
        static constexpr const char* names[stageCount] { "onset", "movement", "method 0", "method 1",
                                                         "method 2", "method 3", "display" };
        state.endStage ("side by side");
        for (int i = 0; i < stageCount; ++i)
            state.addStage (names[i], seconds[i]);
    }

private:
    std::mutex lock;
    double seconds[stageCount] {};
    std::exception_ptr failures[stageCount];
};

// Adds 0 for every finite value and NaN for any other, so one test at the end covers a whole array.
struct FiniteCheck
{
    float sum = 0.0f;
    double wideSum = 0.0;

    // Infinity times 0 is NaN just as NaN times 0 is, and a NaN in the sum stays there whatever is
    // added later. This rests on IEEE arithmetic; a fast-math build may fold the product to 0 and
    // pass everything.
    void add (float x) noexcept { sum += x * 0.0f; }
    void add (double x) noexcept { wideSum += x * 0.0; }
    void add (const float* x, int count) noexcept
    {
        // Eight lanes, so the scan is not one long chain of dependent adds.
        float lanes[8] {};
        int i = 0;
        // Whole blocks of eight go to the lanes and the rest to the sum directly: 19 samples make
        // two blocks and a tail of 3.
        for (; i + 8 <= count; i += 8)
            for (int lane = 0; lane < 8; ++lane)
                lanes[lane] += x[i + lane] * 0.0f;
        for (; i < count; ++i)
            sum += x[i] * 0.0f;
        for (float lane : lanes)
            sum += lane;
    }
    template <typename T>
    void add (const std::vector<T>& values) noexcept
    {
        for (const auto& v : values)
            add (v);
    }
    void add (const std::vector<std::complex<float>>& values) noexcept
    {
        // The standard lays a complex float out as two adjacent floats, real then imaginary, so K
        // bins can be read as 2K floats.
        add (reinterpret_cast<const float*> (values.data()), 2 * (int) values.size());
    }
    void add (const Recipe& recipe) noexcept
    {
        add (recipe.mid);
        add (recipe.side);
        add (recipe.phaseMid);
        add (recipe.phaseSide);
    }

    // A NaN compares unequal to 0, so a single bad value in either sum gives false.
    bool allFinite() const noexcept { return sum == 0.0f && wideSum == 0.0; }
};

// Every number the sound would publish: a NaN would play as noise or silence the voice, and could not be
// saved. The loops, by far the most numbers, are scanned on the workers, one loop version per task.
bool isFinite (const LoopSet& sound, AnalysisWorkers& workers)
{
    FiniteCheck check;
    const auto& m = sound.measured;
    for (double v : { m.pitchHz, m.aperiodicity, m.pitchSpreadCents, m.movementRateHz, m.harmonicPercent,
                      m.onsetSeconds, m.steadyStart, m.steadyEnd, m.toneChangeDb, m.fundamentalDropDb, m.trebleLossDb,
                      m.loopDropDb })
        check.add (v);

    // Only pointers are gathered here, so the sound must not change until the tasks below have
    // finished.
    std::vector<const juce::AudioBuffer<float>*> loops;
    auto addLoops = [&loops] (const BandLoopTable& table)
    {
        for (const auto& band : table)
            for (const auto& version : band)
                loops.push_back (&version);
    };

    for (const auto& method : sound.methods)
    {
        check.add (method.rootHz);
        check.add (method.gain);
        check.add (method.frameSeconds);
        check.add (method.wobbleCents);
        check.add (method.bandLowHz);
        check.add (method.envelope);
        check.add (method.pitchCents);
        check.add (method.envelopeLeft);
        check.add (method.envelopeRight);
        check.add (method.bandLevelDb);
        check.add (method.spectrumDb);
        check.add (method.harmonicDb);
        check.add (method.recipe);
        addLoops (method.bandLoops);
        addLoops (method.phaseBandLoops);
    }

    const auto& o = sound.onset;
    check.add (o.seconds);
    check.add (o.frameSeconds);
    check.add (o.maxCents);
    check.add (o.shape);
    check.add (o.gains);
    check.add (o.cents);
    check.add (o.bandLowHz);
    check.add (o.recipe);
    addLoops (o.bandLoops);

    // One char per loop, so tasks can write neighbouring entries at the same time. A vector of
    // bool packs its flags into shared words, and those writes would race.
    std::vector<char> loopFinite (loops.size(), 0);
    runTasks (workers, (int) loops.size(), [&] (int i, RealFFT&)
    {
        FiniteCheck loopCheck;
        const auto& loop = *loops[(size_t) i];
        for (int ch = 0; ch < loop.getNumChannels(); ++ch)
            loopCheck.add (loop.getReadPointer (ch), loop.getNumSamples());
        loopFinite[(size_t) i] = loopCheck.allFinite() ? 1 : 0;
    });
    return check.allFinite() && std::all_of (loopFinite.begin(), loopFinite.end(), [] (char ok) { return ok != 0; });
}

bool isFinite (const juce::AudioBuffer<float>& buffer)
{
    FiniteCheck check;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        check.add (buffer.getReadPointer (ch), buffer.getNumSamples());
    return check.allFinite();
}

// Copies the rest of every channel and leaves the source as it is. The number of samples cut must
// not exceed the buffer's length, or the new length would be negative.
juce::AudioBuffer<float> withoutFirst (const juce::AudioBuffer<float>& buffer, int samples)
{
    const int length = buffer.getNumSamples() - samples;
    juce::AudioBuffer<float> cut (buffer.getNumChannels(), length);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        cut.copyFrom (ch, 0, buffer, ch, samples, length);
    return cut;
}

// The one exit for refusals, cancellation and caught exceptions: the text is written only if the
// caller gave a place for it, and the empty pointer marks the failure.
std::shared_ptr<LoopSet> fail (juce::String* error, const juce::String& text)
{
    if (error != nullptr)
        *error = text;
    return {};
}

// Works through checks, band analysis, attack, character and the parallel stages in that order,
// since each needs results of the one before. The cancel flag is looked at between stages, and the
// sound is returned only after the final number check, so a caller never receives a half-made one.
std::shared_ptr<LoopSet> runMake (const juce::AudioBuffer<float>& snippet, double sampleRate,
                                  const std::atomic<bool>* cancel, juce::String* error, std::atomic<float>* progress,
                                  int workerCount, double attackEndByHand,
                                  const juce::AudioBuffer<float>* measuringBuffer, MakeWatch* watch)
{
    const int length = snippet.getNumSamples();
    const int channels = snippet.getNumChannels();
    const double sr = sampleRate;

    // The measuring buffer stands in for the snippet when finding the attack and measuring
    // character and level drop; the loops and the attack model are still made from the snippet. It
    // has to match in channels and length because the cut found on one is applied to the other. A
    // mismatch is ignored without an error.
    const bool measuring = measuringBuffer != nullptr && measuringBuffer->getNumChannels() == channels
                           && measuringBuffer->getNumSamples() == length;
    AnalysisWorkers workers (workerCount);
    RunState run (progress, cancel, watch);
    run.setProgressDirectly (0.0);
    run.unpitched = false;

    // Written as a negated range so that a NaN rate, which fails both comparisons, is refused too.
    if (! (sr >= lowestSampleRate && sr <= highestSampleRate))
        return fail (error, "The sample rate of " + juce::String (sr) + " Hz is not one a sound can be made at.");
    // At 48000 Hz the shortest accepted snippet has 960 samples. The rate was checked first, so
    // the conversion to int cannot overflow.
    if (length < (int) (sr * shortestSnippetSeconds) || channels < 1)
        return fail (error, tooShortText);
    if (length > Recipe::maxLength)
        return fail (error, tooLongText);
    // A NaN would reach the sorts and medians of the analysis, not only the sound.
    if (! isFinite (snippet) || (measuring && ! isFinite (*measuringBuffer)))
        return fail (error, invalidSamplesText);

    const auto edges = makeBandEdges (sr);

    std::vector<float> mid, side;
    splitMidSide (snippet, mid, side);
    // These frames always come from the snippet itself and are kept for the attack stage, even
    // when the attack is found on the measuring buffer.
    const auto frames = analyseBandFrames (mid.data(), side.data(), length, sr, edges, workers);
    BandFrames measuringFrames;
    if (measuring)
    {
        std::vector<float> measuringMid, measuringSide;
        splitMidSide (*measuringBuffer, measuringMid, measuringSide);
        measuringFrames = analyseBandFrames (measuringMid.data(), measuringSide.data(), length, sr, edges, workers);
    }
    run.endStage ("bands");

    const auto detected = findAttackAndSteady (measuring ? measuringFrames : frames, length, sr);
    // Nothing further down reads these frames, so their memory is released before the heavy
    // stages.
    measuringFrames = {};
    const int hop = frames.hop;
    int attackFrames = detected.attackFrames;
    bool settled = detected.onsetSettled;
    if (attackEndByHand >= 0.0)
    {
        // Two seconds at 48000 Hz are 96000 samples, of which min(48000, 24000) = 24000 are
        // reserved for the loop. With a hop of 256, say, the attack may then take at most 72000 /
        // 256, cut down to 281 frames.
        const int longestAttack = std::max (0, (length - std::min (length / 2, (int) (sr * longestKeptTailSeconds))) / hop);
        // Rounded halves away from zero, and compared before converting so any length asked for is safe.
        const double requested = std::round (sr * attackEndByHand / hop);
        // Continuing that example, a hand-set end of 0.5 s is 93.75 hops, rounded to 94 frames, so
        // the attack lasts 24064 samples.
        attackFrames = requested < 0.0 ? 0 : (int) std::min ((double) longestAttack, requested);
        // An end set by hand counts as settled, which also skips the tone-change check in the
        // attack stage.
        settled = true;
        // An attack under 0.01 s is dropped altogether. At 48000 Hz the limit is 480 samples, so
        // with a hop of 256 one frame is dropped and two are kept.
        if (attackFrames * hop < (int) (sr * shortestAttackSeconds))
            attackFrames = 0;
    }
    const double steadyStart = hop * (double) detected.steadyStartFrame / sr;
    const double steadyEnd = hop * (double) detected.steadyEndFrame / sr;

    const int attackLength = attackFrames * hop;
    juce::AudioBuffer<float> cutRemainder;
    if (attackFrames > 0)
        cutRemainder = withoutFirst (snippet, attackLength);
    // Binds to one of two existing buffers without copying, so an attack of zero costs nothing.
    // The later stages hold on to this reference, and cutRemainder must live as long as they do.
    const auto& remainder = attackFrames > 0 ? cutRemainder : snippet;
    run.endStage ("attack");

    if (run.cancelled())
        return fail (error, cancelledText);

    juce::AudioBuffer<float> measuringRemainder;
    if (measuring && attackFrames > 0)
        measuringRemainder = withoutFirst (*measuringBuffer, attackLength);
    // Picks the measuring counterpart of the remainder, cut at the same sample, so character is
    // measured over the same stretch of time that the loops are made from.
    const auto& measuredRemainder = ! measuring ? remainder : attackFrames > 0 ? measuringRemainder : *measuringBuffer;

    auto sound = std::make_shared<LoopSet>();
    auto& measured = sound->measured;
    measured = measureCharacter (measuredRemainder, sr, [&run] (double done)
    {
        run.setMakeProgress (done * characterProgressShare);
    }, workers);
    // Takes the whole buffer and the cut position, unlike the character measurement above, which
    // sees only what follows the attack.
    measured.loopDropDb = levelDropAfter (measuring ? *measuringBuffer : snippet, attackLength, sr);
    measuringRemainder = {};
    run.endStage ("character");

    if (run.cancelled())
        return fail (error, cancelledText);

    // A pitch of 25 Hz or a NaN both fail this test. From here on an f0 of 0 stands for "no pitch"
    // in every stage that receives it.
    const bool harmonic = measured.pitchHz >= lowestHarmonicHz && measured.pitchHz <= highestHarmonicHz;
    const double f0 = harmonic ? measured.pitchHz : 0.0;
    run.unpitched = ! harmonic;
    run.setProgressDirectly (characterProgressShare);

    std::vector<float> remainderMid, remainderSide;
    splitMidSide (remainder, remainderMid, remainderSide);
    const int remainderLength = remainder.getNumSamples();

    // The random stream is taken by the attack, then by methods 0 to 3. Each stage starts from its own place
    // in it, so the stages can run side by side and still make the same sound.
    uint64_t onsetRandom = makeRandomSeed;
    // Each entry is where the stream stands after the stages before it took their draws, found by
    // jumping ahead instead of drawing. A stage whose number of draws changes needs the same
    // change here, or its numbers would overlap the next stage's. The harmonic methods' places are
    // set even without a pitch.
    uint64_t methodRandom[numLoopMethods] {};
    methodRandom[0] = attackFrames > 0 ? stepRandom48 (onsetRandom, (uint64_t) onsetNoiseLength (std::min (attackLength, length)))
                                       : onsetRandom;
    const auto staticLength = (uint64_t) staticLoopLength (remainderLength);
    methodRandom[1] = stepRandom48 (methodRandom[0], staticLength);
    methodRandom[2] = stepRandom48 (methodRandom[1], (uint64_t) movingLoopLength);
    methodRandom[3] = stepRandom48 (methodRandom[2], staticLength);

    // Still empty when the source below is built; the movement task fills it. Only code that has
    // passed the latch may read it.
    MovementAnalysis movement;
    MovementLatch movementLatch;
    const MethodSource source { remainder, remainderMid, remainderSide, sr, edges, f0, movement, workers };
    auto& methods = sound->methods;
    ProgressLadder ladder (run, harmonic);
    StageRecord record;

    // Methods 0 and 2: their spectra, then, once the movement is known, their loops and display.
    auto makeStaticMethod = [&] (LoopMethod index, StageRecord::Stage stage, auto makeSpectra, auto finish,
                                 ProgressLadder::Step done, RealFFT& fft)
    {
        auto& method = methods[(size_t) index];
        LoopSpectra spectra;
        // The spectra do not need the movement, so they are made before waiting and overlap with
        // its analysis.
        const bool made = record.run (stage, [&]
        {
            // Draws from a copy, so the table of starting places stays as computed.
            auto random = methodRandom[(size_t) index];
            spectra = makeSpectra (source, random);
        });
        // Each link runs only if the one before succeeded, and the step is reached only after the
        // display is built. After a failure or a cancel the method stays unfinished, which is
        // harmless because runMake then returns no sound.
        if (made && movementLatch.waitUntilMeasured() && ! run.cancelled()
            && record.run (stage, [&] { finish (method, std::move (spectra), source); })
            && record.run (StageRecord::display, [&] { buildMethodDisplay (method, fft, workers); }))
            ladder.reach (done);
    };

    // Every stage that follows the pitch, side by side, the longest first; each spreads its own tasks over
    // the same workers. The calling thread always takes task 0, so the movement, which the methods wait for
    // before they finish, is under way from the start.
    enum Task { movementTask, frozenToneTask, harmonicsTask, movingTask, onsetTask, taskCount };
    // The movement must remain task 0. Methods block their thread at the latch, so if it were
    // queued behind them, every thread could end up waiting for a task that none had started.
    runTasks (workers, taskCount, [&] (int task, RealFFT& fft)
    {
        if (run.cancelled())
        {
            // Without this a method already waiting at the latch would never wake and the run
            // would hang on cancel.
            if (task == movementTask)
                movementLatch.open (false);
            return;
        }

        switch (task)
        {
            case movementTask:
            {
                // The record catches whatever the analysis throws, so the latch below is opened
                // after a failure as well, with false.
                const bool measuredMovement = record.run (StageRecord::movement, [&]
                {
                    if (watch != nullptr && watch->movementStarts)
                        watch->movementStarts();
                    movement = analyseMovement (remainderMid.data(), remainderSide.data(), remainderLength, sr, edges,
                                                f0, workers);
                    // The attack task works on the same struct at this time. That is sound only
                    // while the tasks write different fields.
                    measured.movementRateHz = movement.movementRateHz;
                });
                movementLatch.open (measuredMovement);
                if (measuredMovement)
                    ladder.reach (ProgressLadder::movementDone);
                break;
            }

            case frozenToneTask:
                makeStaticMethod (LoopMethod::FrozenTone, StageRecord::method0, makeFrozenToneSpectra, finishFrozenTone,
                                  ProgressLadder::frozenToneDone, fft);
                break;

            case harmonicsTask:
                if (harmonic)
                {
                    makeStaticMethod (LoopMethod::HarmonicsPlusRemainder, StageRecord::method2,
                                      makeHarmonicsPlusRemainderSpectra, finishHarmonicsPlusRemainder,
                                      ProgressLadder::harmonicsDone, fft);
                }
                else
                {
                    // The skipped method carries its reason, and its step is still reached so the
                    // ladder can move past it.
                    methods[(size_t) LoopMethod::HarmonicsPlusRemainder].whyNot = noPitchText;
                    ladder.reach (ProgressLadder::harmonicsDone);
                }
                break;

            case movingTask:
            {
                // Method 3 reuses method 1's analysis, so both come from one task, finished side by side.
                FoldedAnalysis folded;
                LoopSpectra spectra1;
                HarmonicSpectra spectra3;
                // Method 1 fills the folded analysis that method 3 reads, so method 3 cannot go on
                // if this throws. Leaving early loses no error: the record has it and it is
                // rethrown after the tasks.
                if (! record.run (StageRecord::method1, [&]
                    {
                        auto random = methodRandom[1];
                        spectra1 = makeMovingFrozenToneSpectra (source, random, folded);
                    }))
                    return;
                ladder.reach (ProgressLadder::movingSpectraDone);
                if (harmonic)
                {
                    if (run.cancelled() || ! record.run (StageRecord::method3, [&]
                        {
                            auto random = methodRandom[3];
                            spectra3 = makeMovingHarmonicsSpectra (source, folded, random);
                        }))
                        return;
                    // Reached once the spectra are there, not when the method is finished, so
                    // finishing method 3 moves progress no further.
                    ladder.reach (ProgressLadder::movingHarmonicsSpectraDone);
                }
                // Both spectra are done with it, so its memory goes before the thread may have to
                // wait at the latch.
                folded = {};
                if (! movementLatch.waitUntilMeasured() || run.cancelled())
                    return;

                // Each of the two tasks moves out its own spectra and writes its own method, so
                // they need no lock between them.
                runTasks (workers, 2, [&] (int which, RealFFT& ownFFT)
                {
                    if (which == 0)
                    {
                        auto& method = methods[(size_t) LoopMethod::MovingFrozenTone];
                        if (record.run (StageRecord::method1, [&] { finishMovingFrozenTone (method, std::move (spectra1), source); })
                            && record.run (StageRecord::display, [&] { buildMethodDisplay (method, ownFFT, workers); }))
                            ladder.reach (ProgressLadder::movingFrozenToneDone);
                        return;
                    }
                    auto& method = methods[(size_t) LoopMethod::MovingHarmonics];
                    if (! harmonic)
                    {
                        method.whyNot = noPitchText;
                        return;
                    }
                    if (record.run (StageRecord::method3, [&] { finishMovingHarmonics (method, std::move (spectra3), source); }))
                        record.run (StageRecord::display, [&] { buildMethodDisplay (method, ownFFT, workers); });
                });
                break;
            }

            case onsetTask:
                record.run (StageRecord::onset, [&]
                {
                    if (attackFrames > 0)
                    {
                        RealFFT onsetFFT;
                        // Also a copy; the attack's draws must end exactly where method 0 starts,
                        // which the assertion below checks in debug builds.
                        auto random = onsetRandom;
                        sound->onset = buildOnsetModel (attackFrames, frames, mid.data(), side.data(), length, sr, edges,
                                                        f0, onsetFFT, random, workers);
                        jassert (random == methodRandom[0]);
                        measured.onsetSeconds = sound->onset.seconds;
                        measured.onsetSettled = settled;
                        measureTrebleLoss (frames, edges, attackFrames, measured);
                        // Only an attack end that the detection left unsettled is checked for a
                        // change of tone.
                        if (! settled)
                            checkToneChange (frames, attackFrames, sr, edges, f0, measured);
                    }
                    // Outside the branch, so the steady range is filled in for a sound without an
                    // attack too.
                    measured.steadyStart = steadyStart;
                    measured.steadyEnd = steadyEnd;
                    // These cover the whole snippet and only this task reads them by now; the
                    // other tasks use the remainder's mid and side. A new reader in another task
                    // would race with this release.
                    mid = {};
                    side = {};
                });
                break;

            default:
                break;
        }
    });
    // Comes before the cancel test, so a stage that threw is reported as a failure even if the run
    // was cancelled as well. The stage times are then not reported.
    record.rethrowFirstFailure();
    record.report (run);

    // Cancelled tasks simply return and leave methods empty or half filled, so the sound has to be
    // dropped here.
    if (run.cancelled())
        return fail (error, cancelledText);

    if (! isFinite (*sound, workers))
        return fail (error, invalidResultText);
    run.endStage ("checks");

    run.setMakeProgress (1.0);
    return sound;
}
} // namespace

// The same run without a watch: the null turns off the stage times and the progress callbacks.
std::shared_ptr<LoopSet> makeLoops (const juce::AudioBuffer<float>& snippet, double sampleRate,
                                    const std::atomic<bool>* cancel, juce::String* error,
                                    std::atomic<float>* progress, int workers, double attackEndByHand,
                                    const juce::AudioBuffer<float>* measuringBuffer)
{
    return makeLoops (snippet, sampleRate, cancel, error, progress, workers, attackEndByHand, measuringBuffer, nullptr);
}

// No exception from the run gets past this function. Out of memory is caught ahead of the general
// handler because it is a standard exception too and would otherwise get the generic text.
std::shared_ptr<LoopSet> makeLoops (const juce::AudioBuffer<float>& snippet, double sampleRate,
                                    const std::atomic<bool>* cancel, juce::String* error,
                                    std::atomic<float>* progress, int workers, double attackEndByHand,
                                    const juce::AudioBuffer<float>* measuringBuffer, MakeWatch* watch)
{
    // The same denormal handling as the analysis threads, whatever the caller's, so every number comes out
    // the same on any thread.
    const juce::ScopedNoDenormals sameDenormalsEverywhere;
    try
    {
        return runMake (snippet, sampleRate, cancel, error, progress, workers, attackEndByHand, measuringBuffer, watch);
    }
    catch (const std::bad_alloc&)
    {
        return fail (error, noMemoryText);
    }
    catch (const MakeFailure& failure)
    {
        return fail (error, juce::String (failure.what()));
    }
    catch (const std::exception& e)
    {
        // Trailing full stops are trimmed before one is added, so "bad size." and "bad size" both
        // end in a single stop.
        return fail (error, "The sound could not be made: " + juce::String (e.what()).trimCharactersAtEnd (".") + ".");
    }
    catch (...)
    {
        return fail (error, "The sound could not be made because of an unexpected error.");
    }
}
} // namespace vt
