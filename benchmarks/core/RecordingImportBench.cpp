// Import speed of a full 60 s stereo recording in each format JUCE can write.
#include "core/VizidazoziProcessor.h"
#include "support/AudioFixtures.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace
{
// The processor needs a message manager; settings go to a private home folder. JUCE is never shut
// down here: its own statics are gone by the time a static of ours would do it at exit.
struct Environment
{
    Environment()
    {
        home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-bench", "", false);
        home.createDirectory();
        // Both variables are set before JUCE starts and before a processor exists, so paths
        // derived from them already point into the private folder.
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

        // The exit handler captures nothing, so the path needs static storage. Being constructed
        // before the handler is registered, the string is destroyed only after the handler has
        // run.
        static std::string folder = home.getFullPathName().toStdString();
        std::atexit ([] { std::filesystem::remove_all (folder); });
    }

    juce::File home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

Environment& environment()
{
    // Built on the first call and never deleted, so the JUCE initialiser it holds is never
    // destroyed.
    static auto* e = new Environment();
    return *e;
}

juce::File recording (const juce::String& extension, int rate)
{
    // The library may call a benchmark function several times while it settles on an iteration
    // count; this map keeps each format and rate, such as "48000.wav", from being written again. A
    // failed write is not stored, so the next call tries again.
    static std::map<juce::String, juce::File> made;
    const auto name = juce::String (rate) + "." + extension;
    if (auto found = made.find (name); found != made.end())
        return found->second;

    const auto file = environment().home.getChildFile (name);
    if (! vt::test::writeFixture (file, rate, 2, (juce::int64) rate * 60))
        return {};
    made[name] = file;
    return file;
}

void importSixtySeconds (benchmark::State& state, const char* extension)
{
    const int rate = (int) state.range (0);
    const auto file = recording (extension, rate);
    if (file == juce::File())
    {
        state.SkipWithError ("this format cannot write the fixture");
        return;
    }

    // Must follow recording(), whose use of environment() sets up the message manager and private
    // home. Construction stays outside the timed loop.
    VizidazoziProcessor p;
    for (auto _ : state)
    {
        const auto failure = p.importRecording (file);
        if (failure.isNotEmpty())
        {
            state.SkipWithError (failure.toRawUTF8());
            return;
        }
    }
    state.counters["file_MB"] = (double) file.getSize() / 1.0e6;
    // kIsRate divides by the elapsed time: 10 imports in 2 s give 600 / 2 = 300 seconds of audio
    // per second.
    state.counters["audio_s_per_s"] = benchmark::Counter (60.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}

void wav (benchmark::State& state) { importSixtySeconds (state, "wav"); }
void aiff (benchmark::State& state) { importSixtySeconds (state, "aiff"); }
void flac (benchmark::State& state) { importSixtySeconds (state, "flac"); }
void ogg (benchmark::State& state) { importSixtySeconds (state, "ogg"); }
} // namespace

// UseRealTime bases the rate on wall time, so waiting for the disk counts too.
BENCHMARK (wav)->Name ("import_60s_stereo/wav")->Arg (48000)->Arg (192000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (aiff)->Name ("import_60s_stereo/aiff")->Arg (48000)->Arg (192000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (flac)->Name ("import_60s_stereo/flac")->Arg (48000)->Arg (192000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (ogg)->Name ("import_60s_stereo/ogg")->Arg (48000)->Arg (192000)->Unit (benchmark::kMillisecond)->UseRealTime();
