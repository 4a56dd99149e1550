// vt_separate: separates one recording into its stems with the plug-in's own separation job and writes one WAV
// per stem. The model is the one the plug-in would use, or the file named by --model; ONNX Runtime is found as
// the plug-in finds it (VIZIDAZOZI_ORT_LIBRARY), else the copy inside the installed plug-in.
#include "tools/separate/SeparateFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

const char* const usage = "Usage: vt_separate [--model MODEL.onnx] RECORDING OUT-FOLDER\n"
                          "Separates RECORDING (WAV, AIFF, FLAC, Ogg or MP3) into one 32-bit float WAV per stem in\n"
                          "OUT-FOLDER. Without --model it uses the newest model installed for the plug-in. ONNX Runtime is\n"
                          "the library named by VIZIDAZOZI_ORT_LIBRARY, else the one inside ~/.vst3/Vizidazozi.vst3.\n"
                          "Exit status: 0 done, 1 the separation or a file failed, 2 wrong use.\n";

// Returns the exit code it was given, so main can print the sentence and leave in one return
// statement. It goes to stderr, apart from the progress and result lines on stdout.
int fail (const juce::String& sentence, int code = exitFailed)
{
    std::fprintf (stderr, "vt_separate: %s\n", sentence.toRawUTF8());
    return code;
}

// One line each time the job's sentence changes or the bar moves by a whole 10 %.
struct ProgressPrinter
{
    void operator() (const vt::SeparationStatus& status)
    {
        // The phase is the text before the first colon and before the first double space, so a
        // detail changing after either mark does not count as a new sentence. Text with neither
        // mark is kept whole.
        const auto phase = status.text.upToFirstOccurrenceOf (":", false, false).upToFirstOccurrenceOf ("  ", false, false);
        // A negative progress becomes step -1, the case without a percentage; otherwise the cast
        // cuts down to whole tenths: 0.37 gives 3, 1.0 gives 10.
        const int step = status.progress < 0.0 ? -1 : (int) (status.progress * 10.0);
        if (phase == lastPhase && step == lastStep)
            return;
        lastPhase = phase;
        lastStep = step;
        if (step < 0)
            std::printf ("%s\n", status.text.toRawUTF8());
        else
            std::printf ("%3d %%  %s\n", (int) (status.progress * 100.0), status.text.toRawUTF8());
        // Output sent to a pipe or file is buffered in blocks, so without the flush progress would
        // show up late.
        std::fflush (stdout);
    }

    juce::String lastPhase;
    // No status with progress up to 1.0 gives -2, so the first one is printed even if its phase is
    // empty.
    int lastStep = -2;
};
} // namespace

int main (int argc, char** argv)
{
    juce::String model;
    juce::StringArray paths;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--help" || arg == "-h")
        {
            std::printf ("%s", usage);
            return 0;
        }
        if (arg == "--model")
        {
            // The increment also consumes the value, so the loop does not take it for a path. If
            // the option is repeated, the last value wins.
            if (++i >= argc)
                return fail ("--model needs the path of a .onnx file.\n" + juce::String (usage), exitUsage);
            model = argv[i];
        }
        else if (arg.startsWith ("--"))
            return fail ("unknown option " + arg + ".\n" + usage, exitUsage);
        else
            paths.add (arg);
    }
    if (paths.size() != 2)
        return fail ("give one recording and one output folder.\n" + juce::String (usage), exitUsage);

    // The plug-in opens the runtime beside its own library; this program is not inside the bundle.
    const auto bundled = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                             .getChildFile (".vst3/Vizidazozi.vst3/Contents/x86_64-linux/libonnxruntime.so.1");
    const char* named = std::getenv ("VIZIDAZOZI_ORT_LIBRARY");
    // A variable set to an empty string counts as unset. This has to run before the job below is
    // made, and it changes the environment of this process only.
    if ((named == nullptr || *named == 0) && bundled.existsAsFile())
        setenv ("VIZIDAZOZI_ORT_LIBRARY", bundled.getFullPathName().toRawUTF8(), 1);

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // getChildFile returns an absolute path as it stands and resolves a relative one against the
    // working directory.
    const auto input = cwd.getChildFile (paths[0]);
    const auto output = cwd.getChildFile (paths[1]);

    // Declared outside the branch so that it lives until main returns; the job, declared later, is
    // destroyed before it. It stays null without --model.
    std::unique_ptr<vt::separate::PrivateModelFolder> chosen;
    if (model.isNotEmpty())
    {
        chosen = std::make_unique<vt::separate::PrivateModelFolder> (model);
        if (chosen->error.isNotEmpty())
            return fail ("the model " + model + " could not be used: " + chosen->error);
        std::printf ("Model: %s\n", cwd.getChildFile (model).getFullPathName().toRawUTF8());
    }
    else
    {
        // The path is only tested and printed here; it is not handed to the job.
        const auto installed = vt::findInstalledStemModel();
        if (installed.isEmpty())
            return fail ("no stem model is installed in " + vt::stemModelsFolder().getFullPathName()
                         + "; name one with --model MODEL.onnx.");
        std::printf ("Model: %s\n", installed.toRawUTF8());
    }

    juce::String error;
    const auto readStart = std::chrono::steady_clock::now();
    const auto recording = vt::separate::readRecording (input, error);
    if (recording == nullptr)
        return fail (error);
    const double seconds = recording->length / recording->sampleRate;
    std::printf ("Recording: %s, %.2f s, %d channel(s) at %.0f Hz\n", input.getFullPathName().toRawUTF8(), seconds,
                 recording->entries[0].buffer->getNumChannels(), recording->sampleRate);

    // The job asks for the model when it is made, as an instance of the plug-in does.
    vt::SeparationJob job;
    // Passed below by std::ref, so the last phase and step stay in this one object even if the
    // callable is copied.
    ProgressPrinter printer;
    const auto start = std::chrono::steady_clock::now();
    // The product is 86,400,000, which fits a 32-bit int.
    const auto separated = vt::separate::separateRecording (job, recording, error, std::ref (printer), 24 * 3600 * 1000, 100);
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    // A null result may come with an empty error, hence the general sentence.
    if (separated == nullptr)
        return fail (error.isNotEmpty() ? error : juce::String ("the separation failed."));
    std::printf ("%s\n", job.getStatus().text.toRawUTF8());

    // An empty string means success; anything else is the sentence to report.
    const auto written = vt::separate::writeStems (*separated, output);
    if (written.isNotEmpty())
        return fail (written);
    // Starts at 1, so entry 0 gets no line, and a list with fewer than two entries prints nothing.
    for (size_t i = 1; i < separated->entries.size(); ++i)
        std::printf ("Wrote %s\n", output.getChildFile (separated->entries[i].name + ".wav").getFullPathName().toRawUTF8());
    // The factor is wall time over audio length: 30 s spent on 120 s of audio gives 0.250, and
    // below 1 is faster than real time. A zero-length recording prints 0 instead of dividing by
    // zero.
    std::printf ("Model %s on %s: %.2f s of audio in %.2f s (model run %.2f s), real-time factor %.3f; reading took %.2f s\n",
                 separated->modelName.toRawUTF8(), separated->deviceName.toRawUTF8(), seconds, wall, separated->separationSeconds,
                 seconds > 0.0 ? wall / seconds : 0.0,
                 std::chrono::duration<double> (start - readStart).count());
    return 0;
}
