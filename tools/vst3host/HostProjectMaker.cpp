// Makes a project as a user would, for the host test to carry through the built bundle:
//   vt_host_project_maker <folder>
// writes <folder>/Tone.wav (the recording), imports it, marks three snippets, sets routes and a few
// parameters, runs MAKE, writes the instance's saved state to <folder>/project.state and the notes it then
// plays to <folder>/notes.raw (32-bit floats, the left channel, then the right).
// Exit code 0 on success; otherwise the sentence that went wrong on stderr.
#include "RoundTripNotes.h"
#include "core/VizidazoziProcessor.h"
#include "support/MakeFixtures.h"
#include "support/MessagePump.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <cstdio>
#include <thread>
#if JUCE_WINDOWS
 #include <windows.h>
 #include <shellapi.h>
#endif

namespace
{
using vt::roundtrip::rate;
constexpr int makeTimeoutMs = 300000;
constexpr int restoreTimeoutMs = 120000;

// A plucked note settling into a tone with tremolo: an attack, movement, and a steady part to loop.
juce::String writeRecording (const juce::File& file)
{
    const auto pluck = vt::test::pluckedNote (220.0, 2.0, rate);
    const auto tone = vt::test::tremoloTone (220.0, 7.0, 3.0, rate);
    juce::AudioBuffer<float> audio (2, pluck.getNumSamples() + tone.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
    {
        audio.copyFrom (ch, 0, pluck, ch, 0, pluck.getNumSamples());
        audio.copyFrom (ch, pluck.getNumSamples(), tone, ch, 0, tone.getNumSamples());
    }
    file.deleteFile();
    auto stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr ? wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0) : nullptr);
    if (writer == nullptr)
        return "The recording could not be written.";
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) ? juce::String()
                                                                                 : "The recording could not be written.";
}

juce::AudioBuffer<float> playNotes (VizidazoziProcessor& p)
{
    using namespace vt::roundtrip;
    p.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> played (2, blocks * blockSize), block (2, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        addEvents (b, midi);
        block.clear();
        p.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            played.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
    }
    p.releaseResources();
    return played;
}

// MAKE hands its result to the message thread. Where the system cannot make the message thread's hidden
// window (Wine on a display that has gone) what workers post is lost, and MAKE would be waited for in vain.
juce::String checkMessagesArrive()
{
    constexpr int arrivalTimeoutMs = 10000;
    std::atomic<bool> arrived { false };
    std::thread ([&] { juce::MessageManager::callAsync ([&] { arrived = true; }); }).join();
    return vt::test::pumpMessagesUntil ([&] { return arrived.load(); }, arrivalTimeoutMs)
               ? juce::String()
               : "What another thread posts never reaches the message thread (no window could be made).";
}

juce::String makeProject (const juce::File& folder)
{
    if (auto failure = checkMessagesArrive(); failure.isNotEmpty())
        return failure;
    const auto recording = folder.getChildFile ("Tone.wav");
    if (auto failure = writeRecording (recording); failure.isNotEmpty())
        return failure;

    VizidazoziProcessor p;
    if (auto failure = p.importAndReset (recording, true); failure.isNotEmpty())
        return failure;
    p.resetSnippets (0.05, 1.6);
    if (! p.addSnippet())
        return "The second snippet could not be added.";
    p.liveSpan = { 2.3, 5.0 };
    if (! p.addSnippet())
        return "The third snippet could not be added.";
    p.liveSpan = { 5.5, 8.8 };

    // Ten routes across sources and targets, with depths of both signs. Spread, analog and fluctuations are left
    // alone: their per-voice random draws are each instance's own, so with them two instances never play alike.
    constexpr int firstRandomTarget = (int) vt::ModTarget::spread;
    for (int i = 0; i < 10; ++i)
    {
        if (auto failure = p.modulation.addRoute (i % vt::numModSources, (3 * i) % firstRandomTarget); failure.isNotEmpty())
            return failure;
        p.modulation.setRouteDepth (i, -0.45f + 0.1f * (float) i);
    }
    p.parameters.getParameter ("cutoff")->setValueNotifyingHost (0.6f);
    p.parameters.getParameter ("lfo1Rate")->setValueNotifyingHost (0.7f);
    p.presetName = "Host round trip";

    if (auto failure = p.startMake(); failure.isNotEmpty())
        return failure;
    if (! vt::test::pumpMessagesUntil ([&] { return ! p.makeState.running.load(); }, makeTimeoutMs))
        return "MAKE did not finish.";
    if (p.getCurrentSound() == nullptr)
        return "MAKE made no sound: " + p.getStatusText();

    juce::MemoryBlock state;
    p.getStateInformation (state);
    if (! folder.getChildFile ("project.state").replaceWithData (state.getData(), state.getSize()))
        return "The state could not be written.";

    // The notes the host plays, as this instance plays them: what a restored one must play too.
    const auto played = playNotes (p);
    juce::MemoryBlock samples;
    for (int ch = 0; ch < played.getNumChannels(); ++ch)
        samples.append (played.getReadPointer (ch), sizeof (float) * (size_t) played.getNumSamples());
    if (! folder.getChildFile ("notes.raw").replaceWithData (samples.getData(), samples.getSize()))
        return "The notes could not be written.";

    // Nothing of the project may still be working when the instance goes.
    vt::test::pumpMessagesUntil ([&] { return ! p.restoreRunning.load(); }, restoreTimeoutMs);
    return {};
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs ("usage: vt_host_project_maker <folder>\n", stderr);
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
   #if JUCE_WINDOWS
    // Windows passes narrow arguments in the ANSI code page, not UTF-8, and that cannot hold every user's name:
    // the folder is taken from the wide command line.
    int count = 0;
    auto** wide = CommandLineToArgvW (GetCommandLineW(), &count);
    const juce::String folder = wide != nullptr && count == 2 ? juce::String (wide[1]) : juce::String();
    LocalFree (wide);
   #else
    const juce::String folder = juce::CharPointer_UTF8 (argv[1]);
   #endif
    const auto failure = makeProject (juce::File (folder));
    if (failure.isNotEmpty())
    {
        std::fputs ((failure + "\n").toRawUTF8(), stderr);
        return 1;
    }
    return 0;
}
