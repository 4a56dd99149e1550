// A stem model on music it never heard, through the plug-in's separation job (the path vt_separate takes), one line
// per case:
//  - Held-out songs with known stems (a folder of <song>/{mix,bass,drums,vocals,other}.wav; a missing stem is
//    silence): per stem the median signal-to-distortion ratio of the model, of silence, of the unseparated mix, of
//    the plain filters (150 Hz low-pass for bass, the percussive part of a median-filter split for drums, the
//    remainder for other; for vocals the better of the mix and silence, song by song) and of the ideal ratio mask
//    on the model's 2048/441 spectrogram; how often the model beats the filter; whether its median gain over the
//    better of silence and mix reaches half the ideal mask's. Vocals: the share of the true vocals the vocals stem
//    carries on songs with vocals (goal >= 70 %) and its share of the mix energy on songs without (goal < 2 %).
//  - Recordings without known stems (Debian's game music, a distorted guitar alone): the drums stem's share of
//    the mix (its inner product with the mix over the mix's energy: the four shares add up to 100 %), the bass
//    stem's share of the non-percussive power below 150 Hz, the vocals stem's share of the power below 30 Hz;
//    the guitar's share going to other.
//  - Speed and memory: 60 s of stereo (held-out mixes end to end) at 44.1 and 48 kHz, wall time over 60 s (goal
//    <= 0.3 on 8 cores) and the process's peak resident memory during the run (goal <= 1536 MB).
// vt_bench_stem_heldout [--model M.onnx] [--songs DIR] [--recordings DIR] [--guitar FILE] [--per-song]
//                       [--no-speed] [--no-songs] [--no-recordings]
#include "benchmarks/support/PrivateHome.h"
#include "benchmarks/support/ResidentMemory.h"
#include "support/ShippedStemModel.h"
#include "support/StemScores.h"
#include "tools/separate/SeparateFile.h"

#include <chrono>
#include <cstdio>
#include <numeric>

namespace
{
using namespace vt;
using vt::test::shippedStemNames;

constexpr int stemCount = 4;
constexpr int bassIndex = 0, drumsIndex = 1, vocalsIndex = 2, otherIndex = 3;
constexpr double vocalsPresentBelowMix = 1.0e-4; // a song whose true vocals hold less of its energy has none
constexpr double vocalShareGoal = 0.70, vocalLeakGoal = 0.02;
constexpr double rtfGoal = 0.3, memoryGoalMb = 1536.0;

juce::File defaultSongs()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache/vizidazozi/stem-eval/heldout");
}

// Band pieces (drum kit, bass, dense guitars) from Debian's game music packages, which tools/deps.sh installs with
// the test packages.
const char* const debianRecordings[] {
    "/usr/share/games/etr/music/race1-jt.ogg",
    "/usr/share/games/etr/music/credits1-cp.ogg",
    "/usr/share/games/etr/music/spunkyrace-ks.ogg",
    "/usr/share/games/xmoto/Textures/Musics/speeditup.ogg",
};

double median (std::vector<double> v)
{
    v.erase (std::remove_if (v.begin(), v.end(), [] (double x) { return std::isnan (x); }), v.end());
    if (v.empty())
        return std::nan ("");
    std::sort (v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

struct Song
{
    juce::String name;
    juce::AudioBuffer<float> mix;
    std::vector<juce::AudioBuffer<float>> stems;
};

bool readSong (const juce::File& folder, Song& song)
{
    song.name = folder.getFileName();
    if (! test::readWav (folder.getChildFile ("mix.wav"), song.mix))
        return false;
    song.stems.clear();
    for (const auto* name : shippedStemNames)
    {
        juce::AudioBuffer<float> stem;
        if (! test::readWav (folder.getChildFile (juce::String (name) + ".wav"), stem))
        {
            stem.setSize (song.mix.getNumChannels(), song.mix.getNumSamples());
            stem.clear();
        }
        song.stems.push_back (std::move (stem));
    }
    return true;
}

std::shared_ptr<SourceSet> separateOrSay (SeparationJob& job, const juce::AudioBuffer<float>& audio, double rate,
                                          const juce::String& what)
{
    juce::String error;
    auto stems = separate::separateRecording (job, separate::recordingOf (audio, rate), error);
    if (stems == nullptr || stems->entries.size() != stemCount + 1)
    {
        std::printf ("%s: the separation failed: %s\n", what.toRawUTF8(), error.toRawUTF8());
        return nullptr;
    }
    return stems;
}

// Per stem, per song: the scores of the model and of each stand-in.
struct StemScores
{
    std::vector<double> model, silence, mix, filter, irm, baseline, modelGain, irmGain;
    int beatsFilter = 0, compared = 0;
};

void scoreSongs (SeparationJob& job, const juce::File& folder, bool perSong)
{
    auto folders = folder.findChildFiles (juce::File::findDirectories, false);
    folders.sort();
    std::vector<StemScores> scores (stemCount);
    std::vector<double> vocalShares, vocalLeaks;
    int songs = 0;
    for (const auto& dir : folders)
    {
        Song song;
        if (! readSong (dir, song))
            continue;
        const double rate = 44100.0;
        const auto separated = separateOrSay (job, song.mix, rate, "song " + song.name);
        if (separated == nullptr)
            continue;
        ++songs;
        const int length = song.mix.getNumSamples();
        const auto spectra = test::spectrogramsOf (song.mix);
        const auto filters = test::simpleFilterStems (song.mix, rate, spectra, test::percussiveMasks (spectra));
        const auto ideal = test::idealRatioMaskStems (spectra, length, song.stems);
        juce::AudioBuffer<float> silence (song.mix.getNumChannels(), length);
        silence.clear();
        juce::String line = "song " + song.name + ":";
        for (int s = 0; s < stemCount; ++s)
        {
            const auto& truth = song.stems[(size_t) s];
            const auto& estimate = *separated->entries[(size_t) s + 1].buffer;
            const double model = test::signalToDistortion (truth, estimate);
            const double quiet = test::signalToDistortion (truth, silence);
            const double mix = test::signalToDistortion (truth, song.mix);
            const double filter = s == vocalsIndex ? std::max (mix, quiet) : test::signalToDistortion (truth, filters[(size_t) s]);
            const double irm = test::signalToDistortion (truth, ideal[(size_t) s]);
            auto& sc = scores[(size_t) s];
            sc.model.push_back (model);
            sc.silence.push_back (quiet);
            sc.mix.push_back (mix);
            sc.filter.push_back (filter);
            sc.irm.push_back (irm);
            const double baseline = std::max (quiet, mix);
            sc.baseline.push_back (baseline);
            sc.modelGain.push_back (model - baseline);
            sc.irmGain.push_back (irm - baseline);
            if (! std::isnan (model) && ! std::isnan (filter))
            {
                ++sc.compared;
                sc.beatsFilter += model > filter ? 1 : 0;
            }
            line << juce::String::formatted ("  %s %.1f dB (filter %.1f, irm %.1f, mix %.1f)", shippedStemNames[s], model, filter,
                                             irm, mix);
        }
        const auto& vocals = *separated->entries[vocalsIndex + 1].buffer;
        const double trueVocals = test::energyOf (song.stems[vocalsIndex]), mixEnergy = test::energyOf (song.mix);
        if (trueVocals > vocalsPresentBelowMix * mixEnergy)
        {
            vocalShares.push_back (test::shareCarried (song.stems[vocalsIndex], vocals));
            line << juce::String::formatted ("  vocals carried %.1f %%", 100.0 * vocalShares.back());
        }
        else if (mixEnergy > 0.0)
        {
            vocalLeaks.push_back (test::energyOf (vocals) / mixEnergy);
            line << juce::String::formatted ("  no vocals, vocals stem %.2f %% of the mix", 100.0 * vocalLeaks.back());
        }
        if (perSong)
            std::printf ("%s\n", line.toRawUTF8());
    }
    if (songs == 0)
    {
        std::printf ("held-out songs: none could be read or separated in %s\n", folder.getFullPathName().toRawUTF8());
        return;
    }
    std::printf ("held-out songs: %d in %s (median SDR over songs, dB)\n", songs, folder.getFullPathName().toRawUTF8());
    for (int s = 0; s < stemCount; ++s)
    {
        const auto& sc = scores[(size_t) s];
        const double gain = median (sc.modelGain), irmGain = median (sc.irmGain);
        std::printf ("%-6s model %6.2f dB  silence %6.2f dB  mix %6.2f dB  %s %6.2f dB  irm %6.2f dB  | beats %s on %d/%d "
                     "songs (%.0f %%)  | gain over max(silence, mix) %5.2f dB, half irm gain %5.2f dB: %s\n",
                     shippedStemNames[s], median (sc.model), median (sc.silence), median (sc.mix),
                     s == vocalsIndex ? "mix|silence" : "filter     ", median (sc.filter), median (sc.irm),
                     s == vocalsIndex ? "mix|silence" : "filter", sc.beatsFilter, sc.compared,
                     sc.compared > 0 ? 100.0 * sc.beatsFilter / sc.compared : 0.0, gain, 0.5 * irmGain,
                     gain >= 0.5 * irmGain ? "goal met" : "goal missed");
    }
    if (! vocalShares.empty())
        std::printf ("vocals on %zu songs with vocals: the vocals stem carries %.1f %% of the true vocals (median; mean %.1f %%), "
                     "goal >= %.0f %%: %s\n",
                     vocalShares.size(), 100.0 * median (vocalShares),
                     100.0 * std::accumulate (vocalShares.begin(), vocalShares.end(), 0.0) / (double) vocalShares.size(),
                     100.0 * vocalShareGoal, median (vocalShares) >= vocalShareGoal ? "goal met" : "goal missed");
    if (! vocalLeaks.empty())
        std::printf ("vocals on %zu songs without vocals: the vocals stem holds %.2f %% of the mix energy (median; worst %.2f %%), "
                     "goal < %.0f %%: %s\n",
                     vocalLeaks.size(), 100.0 * median (vocalLeaks), 100.0 * *std::max_element (vocalLeaks.begin(), vocalLeaks.end()),
                     100.0 * vocalLeakGoal, median (vocalLeaks) < vocalLeakGoal ? "goal met" : "goal missed");
}

//==============================================================================
// A clean electric guitar riff rendered from the held-out soundfont (program 28, "Electric Guitar (clean)", or
// program 31, "Distortion Guitar"), as fluidsynth plays it; empty on failure.
juce::AudioBuffer<float> renderGuitar (const juce::File& folder, int program)
{
    juce::MidiMessageSequence track;
    const double beat = 0.5; // 120 beats a minute
    track.addEvent (juce::MidiMessage::programChange (1, program - 1), 0.0);
    const int roots[] { 40, 40, 43, 45, 40, 40, 47, 45 }; // E2 E2 G2 A2 E2 E2 B2 A2, power chords in eighths
    double t = 0.0;
    for (int bar = 0; bar < 10; ++bar)
        for (int n = 0; n < 8; ++n, t += beat / 2.0)
            for (int interval : { 0, 7, 12 })
            {
                const int key = roots[n] + interval;
                track.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), t * 960.0 / beat);
                track.addEvent (juce::MidiMessage::noteOff (1, key), (t + beat / 2.0 * 0.9) * 960.0 / beat);
            }
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (track);
    const auto midiFile = folder.getChildFile ("guitar" + juce::String (program) + ".mid");
    const auto wavFile = folder.getChildFile ("guitar" + juce::String (program) + ".wav");
    {
        juce::FileOutputStream out (midiFile);
        if (! out.openedOk() || ! midi.writeTo (out))
            return {};
    }
    juce::ChildProcess synth;
    if (! synth.start (juce::StringArray { "fluidsynth", "-ni", "-q", "-g", "0.8", "-r", "44100", "-F", wavFile.getFullPathName(),
                                           "/usr/share/sounds/sf2/TimGM6mb.sf2", midiFile.getFullPathName() }))
        return {};
    synth.readAllProcessOutput();
    juce::AudioBuffer<float> audio;
    if (! test::readWav (wavFile, audio))
        return {};
    return audio;
}

// A hard-clipping amplifier: 30 dB of drive into tanh, then a one-pole 5 kHz low-pass as a speaker would, at -6 dB.
void distort (juce::AudioBuffer<float>& audio, double rate)
{
    const float peak = audio.getMagnitude (0, audio.getNumSamples());
    if (peak <= 0.0f)
        return;
    const float drive = 31.6f / peak;
    const float a = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * 5000.0 / rate);
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        float state = 0.0f;
        auto* x = audio.getWritePointer (c);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            state = (1.0f - a) * std::tanh (drive * x[i]) + a * state;
            x[i] = state;
        }
    }
    audio.applyGain (0.5f / std::max (1.0e-6f, audio.getMagnitude (0, audio.getNumSamples())));
}

// Each stem's share of the recording: its inner product with the recording over the recording's energy. The stems
// add up to the recording, so the four shares add up to 100 %.
std::vector<double> energySharesOf (const SourceSet& separated, const juce::AudioBuffer<float>& mix)
{
    std::vector<double> shares;
    for (int s = 0; s < stemCount; ++s)
        shares.push_back (test::shareCarried (mix, *separated.entries[(size_t) s + 1].buffer));
    return shares;
}

juce::String sharesText (const std::vector<double>& shares)
{
    juce::String text;
    for (int s = 0; s < stemCount; ++s)
        text << (s == 0 ? "" : " ") << shippedStemNames[s] << " " << juce::String (100.0 * shares[(size_t) s], 1) << " %";
    return text;
}

void scoreRecording (SeparationJob& job, const juce::String& name, const SourceSet& recording)
{
    const auto& mix = *recording.entries[0].buffer;
    const double rate = recording.sampleRate;
    const auto separated = separateOrSay (job, mix, rate, "recording " + name);
    if (separated == nullptr)
        return;
    const auto spectra = test::spectrogramsOf (mix);
    const auto percussive = test::percussiveMasks (spectra);
    const auto harmonic = [&] (int c, size_t i) { return 1.0 - percussive[(size_t) c][i]; };
    const auto bass = test::spectrogramsOf (*separated->entries[bassIndex + 1].buffer);
    const auto vocals = test::spectrogramsOf (*separated->entries[vocalsIndex + 1].buffer);
    const double lowMix = test::bandPower (spectra, rate, 0.0, test::bassCutoffHz, harmonic);
    const double lowBass = test::bandPower (bass, rate, 0.0, test::bassCutoffHz, harmonic);
    const double rumbleMix = test::bandPower (spectra, rate, 0.0, 30.0), rumbleVocals = test::bandPower (vocals, rate, 0.0, 30.0);
    const auto shares = energySharesOf (*separated, mix);
    std::printf ("recording %-18s %5.1f s: drums %5.1f %% of the mix, bass %5.1f %% of the non-percussive power below "
                 "150 Hz, vocals %5.2f %% of the power below 30 Hz (shares of the mix: %s)\n",
                 name.toRawUTF8(), mix.getNumSamples() / rate, 100.0 * shares[drumsIndex],
                 lowMix > 0.0 ? 100.0 * lowBass / lowMix : 0.0, rumbleMix > 0.0 ? 100.0 * rumbleVocals / rumbleMix : 0.0,
                 sharesText (shares).toRawUTF8());
}

void scoreGuitar (SeparationJob& job, const juce::String& name, const juce::AudioBuffer<float>& guitar, double rate)
{
    const auto separated = separateOrSay (job, guitar, rate, "guitar " + name);
    if (separated == nullptr)
        return;
    const auto shares = energySharesOf (*separated, guitar);
    std::printf ("guitar alone %-26s %5.1f s: %5.1f %% of it goes to other (shares: %s)\n", name.toRawUTF8(),
                 guitar.getNumSamples() / rate, 100.0 * shares[otherIndex], sharesText (shares).toRawUTF8());
}

void scoreRecordings (SeparationJob& job, const juce::String& recordingsFolder, const juce::String& guitarFile)
{
    juce::Array<juce::File> files;
    if (recordingsFolder.isNotEmpty())
    {
        for (const auto& f : juce::File (recordingsFolder).findChildFiles (juce::File::findFiles, false))
            if (f.hasFileExtension ("wav;flac;ogg;aif;aiff"))
                files.add (f);
        files.sort();
    }
    else
        for (const auto* path : debianRecordings)
            if (juce::File (path).existsAsFile())
                files.add (juce::File (path));
    if (files.isEmpty())
        std::printf ("recordings: none found (tools/deps.sh installs extremetuxracer-data and xmoto-data)\n");
    for (const auto& f : files)
    {
        juce::String error;
        const auto recording = separate::readRecording (f, error);
        if (recording == nullptr)
            std::printf ("recording %s: %s\n", f.getFileName().toRawUTF8(), error.toRawUTF8());
        else
            scoreRecording (job, f.getFileName(), *recording);
    }

    if (guitarFile.isNotEmpty())
    {
        juce::String error;
        const auto recording = separate::readRecording (juce::File (guitarFile), error);
        if (recording == nullptr)
            std::printf ("guitar %s: %s\n", guitarFile.toRawUTF8(), error.toRawUTF8());
        else
            scoreGuitar (job, juce::File (guitarFile).getFileName(), *recording->entries[0].buffer, recording->sampleRate);
        return;
    }
    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-guitar", "");
    scratch.createDirectory();
    auto clean = renderGuitar (scratch, 28);
    if (clean.getNumSamples() > 0)
    {
        distort (clean, 44100.0);
        scoreGuitar (job, "(clean guitar, clipped)", clean, 44100.0);
    }
    const auto sampled = renderGuitar (scratch, 31);
    if (sampled.getNumSamples() > 0)
        scoreGuitar (job, "(soundfont distortion)", sampled, 44100.0);
    if (clean.getNumSamples() == 0 && sampled.getNumSamples() == 0)
        std::printf ("guitar alone: fluidsynth and timgm6mb-soundfont are needed to render one\n");
    scratch.deleteRecursively();
}

//==============================================================================
void timeSixtySeconds (SeparationJob& job, const juce::File& songsFolder)
{
    auto folders = songsFolder.findChildFiles (juce::File::findDirectories, false);
    folders.sort();
    std::vector<juce::AudioBuffer<float>> mixes;
    for (const auto& dir : folders)
    {
        juce::AudioBuffer<float> mix;
        if (test::readWav (dir.getChildFile ("mix.wav"), mix) && mix.getNumChannels() == 2)
            mixes.push_back (std::move (mix));
    }
    if (mixes.empty())
    {
        std::printf ("speed: no held-out mixes to time\n");
        return;
    }
    for (const double rate : { 44100.0, 48000.0 })
    {
        // Held-out mixes end to end; at 48 kHz the same samples stand for 60 s at that rate (the job resamples).
        const int length = (int) (60.0 * rate);
        juce::AudioBuffer<float> audio (2, length);
        for (int filled = 0, n = 0; filled < length; ++n)
        {
            const auto& mix = mixes[(size_t) n % mixes.size()];
            const int take = std::min (mix.getNumSamples(), length - filled);
            for (int c = 0; c < 2; ++c)
                audio.copyFrom (c, filled, mix, c, 0, take);
            filled += take;
        }
        double wall = 1e30, run = 1e30, peak = 0.0;
        const double before = bench::residentBytes ("VmRSS:");
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            bench::resetPeakResident();
            const auto start = std::chrono::steady_clock::now();
            const auto stems = separateOrSay (job, audio, rate, "speed");
            if (stems == nullptr)
                return;
            wall = std::min (wall, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
            run = std::min (run, stems->separationSeconds);
            peak = std::max (peak, bench::residentBytes ("VmHWM:"));
        }
        // Other work on the machine slows the model down: the load is printed with the time.
        const auto load = juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false);
        std::printf ("speed 60 s stereo at %.0f Hz on %d cores (load %s): %.2f s wall (model run %.2f s), real-time factor %.3f "
                     "(goal <= %.1f: %s); peak resident %.0f MB (%.0f MB before the run; goal <= %.0f MB: %s)\n",
                     rate, juce::SystemStats::getNumCpus(), load.toRawUTF8(), wall, run, wall / 60.0, rtfGoal,
                     wall / 60.0 <= rtfGoal ? "met" : "missed",
                     peak / 1048576.0, before / 1048576.0, memoryGoalMb, peak / 1048576.0 <= memoryGoalMb ? "met" : "missed");
    }
}
} // namespace

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0); // each line as soon as its case ends
    juce::String model = test::shippedStemModel().getFullPathName(), songs = defaultSongs().getFullPathName(), recordings, guitar;
    bool perSong = false, speed = true, withSongs = true, withRecordings = true;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--model" && hasValue)
            model = argv[++i];
        else if (arg == "--songs" && hasValue)
            songs = argv[++i];
        else if (arg == "--recordings" && hasValue)
            recordings = argv[++i];
        else if (arg == "--guitar" && hasValue)
            guitar = argv[++i];
        else if (arg == "--per-song")
            perSong = true;
        else if (arg == "--no-speed")
            speed = false;
        else if (arg == "--no-songs")
            withSongs = false;
        else if (arg == "--no-recordings")
            withRecordings = false;
        else
        {
            std::fprintf (stderr, "usage: %s [--model M.onnx] [--songs DIR] [--recordings DIR] [--guitar FILE] [--per-song] "
                                  "[--no-speed] [--no-songs] [--no-recordings]\n",
                          argv[0]);
            return 2;
        }
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    model = cwd.getChildFile (model).getFullPathName();

    bench::PrivateHome home;
    separate::PrivateModelFolder folder (model);
    if (folder.error.isNotEmpty())
    {
        std::fprintf (stderr, "The model %s could not be used: %s\n", model.toRawUTF8(), folder.error.toRawUTF8());
        return 1;
    }
    std::printf ("model %s\n", model.toRawUTF8());
    SeparationJob job;
    const auto songsFolder = cwd.getChildFile (songs);
    if (speed)
        timeSixtySeconds (job, songsFolder);
    if (withSongs)
        scoreSongs (job, songsFolder, perSong);
    if (withRecordings)
        scoreRecordings (job, recordings, guitar);
    return 0;
}
