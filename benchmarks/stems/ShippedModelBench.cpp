// The shipped four-stem model through the real separation job.
//  - Scores: every song of the held-out set (songs the training never heard: their own seeds, tempos and
//    soundfont), each stem's signal-to-distortion ratio, and the same score of the unseparated mix as the
//    baseline. The set is the generator's "test" split, int16 [stems, channels, samples] arrays in
//    build-stem-model/test (tools/stem-model/train.py makes it), or the folder in VT_STEM_TEST_SET.
//  - Speed: a 60 s stereo recording (held-out songs end to end) at 44.1 and 48 kHz, wall time from start to
//    stems over the recording's length; the fastest of three runs.
#include "stems/StemModelFiles.h"
#include "support/ShippedStemModel.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace
{
using vt::test::shippedStemNames;

// Reads a NumPy array of int16 [4, 2, samples] as a song whose mix is the sum of the stems.
bool readSong (const juce::File& file, vt::test::StemSong& song)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() < 10 || std::memcmp (data.getData(), "\x93NUMPY", 6) != 0)
        return false;
    const auto* bytes = static_cast<const unsigned char*> (data.getData());
    const size_t headerLength = bytes[8] | (size_t) bytes[9] << 8;
    const juce::String header ((const char*) bytes + 10, headerLength);
    if (! header.contains ("'<i2'") || ! header.contains ("'fortran_order': False"))
        return false;
    const auto shape = header.fromFirstOccurrenceOf ("(", false, false).upToFirstOccurrenceOf (")", false, false);
    juce::StringArray dims;
    dims.addTokens (shape, ",", "");
    dims.removeEmptyStrings();
    if (dims.size() != 3 || dims[0].trim().getIntValue() != 4 || dims[1].trim().getIntValue() != 2)
        return false;
    const int length = dims[2].trim().getIntValue();
    const auto* samples = reinterpret_cast<const juce::int16*> (bytes + 10 + headerLength);
    if (data.getSize() < 10 + headerLength + (size_t) 8 * (size_t) length * 2)
        return false;
    song.mix.setSize (2, length);
    song.mix.clear();
    song.stems.assign (4, juce::AudioBuffer<float> (2, length));
    for (int s = 0; s < 4; ++s)
        for (int c = 0; c < 2; ++c)
        {
            auto* out = song.stems[(size_t) s].getWritePointer (c);
            const auto* in = samples + ((size_t) s * 2 + (size_t) c) * (size_t) length;
            for (int i = 0; i < length; ++i)
                out[i] = (float) in[i] / 32767.0f;
            song.mix.addFrom (c, 0, out, length);
        }
    return true;
}

std::vector<vt::test::StemSong> heldOutSongs()
{
    const char* folder = std::getenv ("VT_STEM_TEST_SET");
    const auto dir = folder != nullptr ? juce::File (folder) : vt::test::repositoryRoot().getChildFile ("build-stem-model/test");
    auto files = dir.findChildFiles (juce::File::findFiles, false, "*.npy");
    files.sort();
    std::vector<vt::test::StemSong> songs;
    for (const auto& f : files)
    {
        vt::test::StemSong song;
        if (readSong (f, song))
            songs.push_back (std::move (song));
    }
    return songs;
}

// A private per-computer folder holding only the shipped model, for the scope.
struct ShippedModelFolder
{
    ShippedModelFolder()
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-shipped-bench", "");
        root.createDirectory();
        setenv ("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8(), 1);
        error = vt::installStemModelFile (vt::test::shippedStemModel().getFullPathName());
    }
    ~ShippedModelFolder() { root.deleteRecursively(); }

    juce::File root;
    juce::String error;
};

void shippedModelHeldOutScores (benchmark::State& state)
{
    ShippedModelFolder folder;
    const auto songs = heldOutSongs();
    if (songs.empty() || folder.error.isNotEmpty())
    {
        state.SkipWithError (songs.empty() ? "no held-out songs: run tools/stem-model/train.py or set VT_STEM_TEST_SET"
                                           : folder.error.toRawUTF8());
        return;
    }
    vt::SeparationJob job;
    std::vector<std::vector<double>> scores (4), baselines (4);
    for (auto _ : state)
        for (const auto& song : songs)
        {
            juce::String error;
            const auto stems = vt::test::separateWithJob (job, vt::test::songRecording (song.mix, 44100.0), error);
            if (stems == nullptr || stems->entries.size() != 5)
            {
                state.SkipWithError (error.toRawUTF8());
                return;
            }
            for (size_t s = 0; s < 4; ++s)
            {
                const auto score = vt::test::signalToDistortion (song.stems[s], *stems->entries[s + 1].buffer);
                const auto baseline = vt::test::signalToDistortion (song.stems[s], song.mix);
                if (! std::isnan (score) && ! std::isnan (baseline))
                {
                    scores[s].push_back (score);
                    baselines[s].push_back (baseline);
                }
            }
        }
    auto median = [] (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v.empty() ? std::nan ("") : (v.size() % 2 == 1 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]));
    };
    state.counters["songs"] = (double) songs.size();
    for (size_t s = 0; s < 4; ++s)
    {
        const std::string name = shippedStemNames[s];
        state.counters[name + "_sdr_dB"] = median (scores[s]);
        state.counters[name + "_mix_dB"] = median (baselines[s]);
        state.counters[name + "_gain_dB"] = median (scores[s]) - median (baselines[s]);
    }
}

void shippedModelSixtySeconds (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    ShippedModelFolder folder;
    const auto songs = heldOutSongs();
    if (songs.empty() || folder.error.isNotEmpty())
    {
        state.SkipWithError ("no held-out songs or no model");
        return;
    }
    // Held-out songs end to end; at 48 kHz the same samples stand for 60 s at that rate (the job resamples).
    const int length = (int) (60.0 * rate);
    juce::AudioBuffer<float> audio (2, length);
    for (int filled = 0, n = 0; filled < length; ++n)
    {
        const auto& mix = songs[(size_t) n % songs.size()].mix;
        const int take = std::min (mix.getNumSamples(), length - filled);
        for (int c = 0; c < 2; ++c)
            audio.copyFrom (c, filled, mix, c, 0, take);
        filled += take;
    }
    const auto recording = vt::test::songRecording (audio, rate);
    vt::SeparationJob job;
    double wall = 1e30, run = 1e30;
    for (auto _ : state)
    {
        juce::String error;
        const auto start = std::chrono::steady_clock::now();
        const auto stems = vt::test::separateWithJob (job, recording, error);
        if (stems == nullptr)
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
        wall = std::min (wall, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        run = std::min (run, stems->separationSeconds);
    }
    state.counters["rate_Hz"] = rate;
    state.counters["wall_s"] = wall;
    state.counters["realtime_factor"] = wall / 60.0;
    state.counters["model_run_s"] = run;
}
} // namespace

BENCHMARK (shippedModelHeldOutScores)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK (shippedModelSixtySeconds)->Arg (44100)->Arg (48000)->Unit (benchmark::kSecond)->Iterations (3)->UseRealTime();
