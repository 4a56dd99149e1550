// Loads the built bundle by its path through JUCE's VST3 hosting and uses it as a DAW would.
#include "RoundTripNotes.h"
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <set>
#include <vector>
#if JUCE_WINDOWS
 #include <windows.h>
 #include <shlobj.h>
#endif
#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
 #include <X11/extensions/XTest.h>
#endif

namespace
{
constexpr double hostRate = 48000.0;
constexpr int hostBlock = 512;

juce::String bundlePath()
{
    const char* path = std::getenv ("VT_BUNDLE");
    return path != nullptr ? juce::String (path) : juce::String();
}

// The file the host opens: this JUCE's Windows host takes a VST3 by the DLL inside its bundle.
juce::String moduleFile()
{
   #if JUCE_WINDOWS
    const juce::File bundle (bundlePath());
    return bundle.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (bundle.getFileName()).getFullPathName();
   #else
    return bundlePath();
   #endif
}

struct LoadedPlugin
{
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

LoadedPlugin load()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, moduleFile());
    LoadedPlugin loaded;
    if (types.isEmpty())
        return loaded;
    loaded.description = *types[0];
    juce::String error;
    loaded.instance = format.createInstanceFromDescription (loaded.description, hostRate, hostBlock, error);
    return loaded;
}

// The VST3 wrapper publishes each parameter under the hash of its string ID.
juce::String vst3IdFor (const juce::String& id)
{
    return juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
}

juce::AudioProcessorParameter* findById (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    const auto wanted = vst3IdFor (id);
    for (auto* p : plugin.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (withId->getParameterID() == wanted)
                return p;
    return nullptr;
}

// Runs the message loop until the condition holds, looking every pollMs (a costly look, such as saving the
// whole project, takes longer steps).
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs, int pollMs = 10)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (pollMs);
    }
    return true;
}

struct ExpectedParameter
{
    const char* id;
    const char* name;
    float defaultNormalised;
};

// A cross-section of the processor's parameters with their normalised defaults.
const ExpectedParameter expectedParameters[] {
    { "method", "Method", 1.0f / 3.0f },
    { "speed", "Movement speed", 0.5f },
    { "onset", "Onset", 1.0f },
    { "rootAuto", "Root auto", 1.0f },
    { "rootNote", "Root note", 60.0f / 127.0f },
    { "sustain", "Sustain", 0.8f },
    { "pan", "Pan", 0.5f },
    { "cutoff", "Cutoff", 1.0f },
    { "filterSlope", "Filter slope", 1.0f },
    { "keyTrack", "Key track", 0.5f },
    { "syncLength", "Movement sync length", 4.0f / 16.0f },
    { "eqTreble", "EQ treble", 0.5f },
    { "lfo1Wave", "LFO 1 wave", 0.0f },
    { "lfo2Div", "LFO 2 sync rate", 11.0f / 22.0f },
    { "lfo3Retrig", "LFO 3 retrig", 0.0f },
    { "shapeEqOn", "Shape EQ", 0.0f },
    { "shapeTilt", "Shape tilt", 0.75f },
    { "shapeVowel", "Shape vowel", 0.0f },
    { "shapeRate", "Shape rate", 0.45558f }, // ln (4000 / 500) / ln (48000 / 500)
    { "shapeShift", "Shape shift", 0.0f },
    { "shapeChopRate", "Shape chop rate", 5.0f / 7.0f },
    { "shapeChopDepth", "Shape chop depth", 1.0f },
};
// Every on/off parameter.
const char* const switchIds[] {
    "snap", "rootAuto", "filterOn", "sync", "syncEven",
    "lfo1Retrig", "lfo1Sync", "lfo2Retrig", "lfo2Sync", "lfo3Retrig", "lfo3Sync",
    "shapeEqOn", "shapeDriveOn", "shapeFoldOn", "shapeCrushOn", "shapeExciteOn", "shapeCombOn", "shapeBellOn", "shapeChopOn",
};
} // namespace

TEST (HostView, IdentityAndCategory)
{
    ASSERT_TRUE (juce::File (bundlePath()).isDirectory()) << bundlePath();
    auto loaded = load();
    ASSERT_NE (loaded.instance, nullptr);
    EXPECT_EQ (loaded.description.name, "Vizidazozi");
    EXPECT_EQ (loaded.description.manufacturerName, "Ravedavev");
    EXPECT_EQ (loaded.description.version, "0.3.65");
    EXPECT_TRUE (loaded.description.isInstrument);
    EXPECT_TRUE (loaded.description.category.contains ("Instrument")) << loaded.description.category;
    EXPECT_TRUE (loaded.description.category.contains ("Sampler")) << loaded.description.category;
    EXPECT_EQ (loaded.description.numInputChannels, 0);
    EXPECT_EQ (loaded.description.numOutputChannels, 2);
}

TEST (HostView, OutputBusAcceptsStereoAndMonoOnly)
{
    auto loaded = load();
    ASSERT_NE (loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    EXPECT_EQ (plugin.getBusCount (true), 0);
    ASSERT_EQ (plugin.getBusCount (false), 1);
    EXPECT_EQ (plugin.getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());

    for (auto [set, accepted] : { std::pair { juce::AudioChannelSet::stereo(), true },
                                  std::pair { juce::AudioChannelSet::mono(), true },
                                  std::pair { juce::AudioChannelSet::create5point1(), false },
                                  std::pair { juce::AudioChannelSet::quadraphonic(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        EXPECT_EQ (plugin.checkBusesLayoutSupported (layout), accepted) << set.getDescription();
    }
}

TEST (HostView, ParametersByIdWithDefaultsAndAutomation)
{
    auto loaded = load();
    ASSERT_NE (loaded.instance, nullptr);
    auto& plugin = *loaded.instance;

    for (const auto& expected : expectedParameters)
    {
        auto* p = findById (plugin, expected.id);
        ASSERT_NE (p, nullptr) << expected.id;
        EXPECT_EQ (p->getName (100), expected.name) << expected.id;
        EXPECT_NEAR (p->getDefaultValue(), expected.defaultNormalised, 1e-4) << expected.id;
        EXPECT_TRUE (p->isAutomatable()) << expected.id;
    }

    auto* voices = findById (plugin, "voices");
    ASSERT_NE (voices, nullptr);
    EXPECT_FALSE (voices->isAutomatable());

    // Every processor parameter, the 62 core and the 25 SHAPE ones, has a VST3 id from its string id;
    // the rest are the wrapper's own.
    int own = 0;
    for (auto* p : plugin.getParameters())
    {
        const auto name = p->getName (100);
        if (name != "Bypass" && ! name.startsWith ("MIDI CC "))
            ++own;
    }
    EXPECT_EQ (own, 87);
}

TEST (HostView, LatencyIsTenMillisecondsAfterPrepare)
{
    auto loaded = load();
    ASSERT_NE (loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    plugin.prepareToPlay (hostRate, hostBlock);
    EXPECT_TRUE (pumpUntil ([&] { return plugin.getLatencySamples() == 480; }, 3000)) << plugin.getLatencySamples();
    plugin.releaseResources();
}

#if JUCE_WINDOWS
// Preparing starts the plug-in's real-time workers; a plug-in must never change its host's priority class.
TEST (HostView, PreparingLeavesTheHostsPriorityClassAlone)
{
    const auto before = GetPriorityClass (GetCurrentProcess());
    ASSERT_NE (before, 0u);
    auto loaded = load();
    ASSERT_NE (loaded.instance, nullptr);
    loaded.instance->prepareToPlay (hostRate, hostBlock);
    pumpUntil ([&] { return loaded.instance->getLatencySamples() == 480; }, 3000);
    EXPECT_EQ (GetPriorityClass (GetCurrentProcess()), before);
    loaded.instance->releaseResources();
    EXPECT_EQ (GetPriorityClass (GetCurrentProcess()), before);
}
#endif

TEST (HostView, RendersFiniteAudioWithMidi)
{
    auto loaded = load();
    ASSERT_NE (loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    plugin.prepareToPlay (hostRate, hostBlock);

    juce::AudioBuffer<float> buffer (2, hostBlock);
    for (int block = 0; block < 20; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
        if (block == 10)
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
        buffer.clear();
        plugin.processBlock (buffer, midi);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    }
    plugin.releaseResources();
}

TEST (HostView, StateRestoresOnAnotherInstance)
{
    auto first = load();
    ASSERT_NE (first.instance, nullptr);
    auto* volume = findById (*first.instance, "volume");
    auto* cutoff = findById (*first.instance, "cutoff");
    ASSERT_NE (volume, nullptr);
    ASSERT_NE (cutoff, nullptr);
    volume->setValueNotifyingHost (0.25f);
    cutoff->setValueNotifyingHost (0.4f);

    juce::MemoryBlock state;
    first.instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto second = load();
    ASSERT_NE (second.instance, nullptr);
    second.instance->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (findById (*second.instance, "volume")->getValue(), 0.25f, 1e-3);
    EXPECT_NEAR (findById (*second.instance, "cutoff")->getValue(), 0.4f, 1e-3);
}

TEST (HostView, SwitchesRestoreToExactlyOffOrOn)
{
    auto loaded = load();
    ASSERT_NE (loaded.instance, nullptr);
    auto& plugin = *loaded.instance;

    // The wrapper's own bypass switch aside.
    int switchesShown = 0;
    for (auto* p : plugin.getParameters())
        if (p->getText (0.0f, 100) == "Off" && p->getText (1.0f, 100) == "On" && p->getName (100) != "Bypass")
            ++switchesShown;
    EXPECT_EQ (switchesShown, (int) std::size (switchIds)) << "a switch is missing from the list";

    // A host may leave a switch anywhere between its ends; the state holds it snapped.
    for (auto [given, restored] : { std::pair { 0.41f, 0.0f }, std::pair { 0.59f, 1.0f } })
    {
        for (auto* id : switchIds)
        {
            auto* p = findById (plugin, id);
            ASSERT_NE (p, nullptr) << id;
            p->setValueNotifyingHost (given);
        }
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        plugin.setStateInformation (state.getData(), (int) state.getSize());
        for (auto* id : switchIds)
            EXPECT_EQ (findById (plugin, id)->getValue(), restored) << id << " given " << given;
    }
}

namespace
{
// The plug-in's own bytes inside the state JUCE's VST3 hosting keeps: its component state, base64 encoded.
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock bytes;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            bytes.fromBase64Encoding (component->getAllSubText());
    return bytes;
}

juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& bytes)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock result;
    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return result;
    auto* component = xml->getChildByName ("IComponent");
    component->deleteAllChildElements();
    component->addTextElement (bytes.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}
} // namespace

TEST (HostView, ProjectStateIsStableAndDamagedStateChangesNothing)
{
    auto first = load();
    ASSERT_NE (first.instance, nullptr);
    findById (*first.instance, "volume")->setValueNotifyingHost (0.25f);
    findById (*first.instance, "cutoff")->setValueNotifyingHost (0.4f);
    juce::MemoryBlock state;
    first.instance->getStateInformation (state);
    const auto bytes = componentState (state);
    ASSERT_GT (bytes.getSize(), 10u);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), 10), "VTPRESET\n\n");

    // Restored on another instance and saved again, the plug-in's bytes are the same.
    auto second = load();
    ASSERT_NE (second.instance, nullptr);
    second.instance->setStateInformation (state.getData(), (int) state.getSize());
    juce::MemoryBlock again;
    second.instance->getStateInformation (again);
    EXPECT_EQ (componentState (again), bytes);

    // An XML length past the end: the instance keeps what it had.
    auto damaged = bytes;
    static_cast<char*> (damaged.getData())[17] = 0x7f;
    auto third = load();
    ASSERT_NE (third.instance, nullptr);
    findById (*third.instance, "cutoff")->setValueNotifyingHost (0.7f);
    const auto hostDamaged = withComponentState (state, damaged);
    ASSERT_GT (hostDamaged.getSize(), 0u);
    third.instance->setStateInformation (hostDamaged.getData(), (int) hostDamaged.getSize());
    EXPECT_NEAR (findById (*third.instance, "cutoff")->getValue(), 0.7f, 1e-3);
    EXPECT_NEAR (findById (*third.instance, "volume")->getValue(),
                 findById (*second.instance, "volume")->getDefaultValue(), 1e-3);
}

// Text beside elements in a restored project: the host's next save wrote it back single-line, which JUCE
// cannot do, and crashed the host. The crafted state restores and saves.
TEST (HostView, SavesAfterRestoringTextBesideElements)
{
    auto plugin = load();
    ASSERT_NE (plugin.instance, nullptr);
    juce::MemoryBlock state;
    plugin.instance->getStateInformation (state);

    const juce::String xml = "<VizidazoziPreset kind=\"project\"><Sound>t<a><b/></a></Sound></VizidazoziPreset>";
    juce::MemoryBlock crafted ("VTPRESET\n\n", 10);
    juce::MemoryOutputStream (crafted, true).writeInt (1);
    juce::MemoryOutputStream (crafted, true).writeInt ((int) xml.getNumBytesAsUTF8());
    crafted.append (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    const auto hostState = withComponentState (state, crafted);
    ASSERT_GT (hostState.getSize(), 0u);

    plugin.instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock saved;
    plugin.instance->getStateInformation (saved);
    const auto bytes = componentState (saved);
    ASSERT_GT (bytes.getSize(), 10u);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), 10), "VTPRESET\n\n");
}

//==================================================================================================
// A project as a user makes it, with a recording, three snippets joined, routes and a made sound, carried
// through the wrapper: written by the plug-in's own code in another process, loaded into one instance of the
// bundle, saved there and loaded into a second.
namespace
{
constexpr int makerTimeoutMs = 300000;
constexpr int makeTimeoutMs = 300000;
constexpr int soundTimeoutMs = 120000;
constexpr size_t fewestProjectBytes = 10u << 20, mostProjectBytes = 30u << 20;

// Runs the project maker into the folder; empty on success, else what it said.
juce::String makeProjectIn (const juce::File& folder)
{
    const auto maker = juce::SystemStats::getEnvironmentVariable ("VT_PROJECT_MAKER", {});
    if (maker.isEmpty())
        return "VT_PROJECT_MAKER names no project maker";
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { maker, folder.getFullPathName() }))
        return "the project maker could not be started";
    const auto output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (makerTimeoutMs))
    {
        process.kill();
        return "the project maker did not finish";
    }
    return process.getExitCode() == 0 ? juce::String() : "the project maker failed: " + output;
}

juce::AudioBuffer<float> renderBlocks (juce::AudioPluginInstance& plugin, int blocks,
                                       const std::function<void (int, juce::MidiBuffer&)>& events)
{
    plugin.prepareToPlay (hostRate, hostBlock);
    juce::AudioBuffer<float> played (2, blocks * hostBlock), block (2, hostBlock);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        events (b, midi);
        block.clear();
        plugin.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            played.copyFrom (ch, b * hostBlock, block, ch, 0, hostBlock);
    }
    plugin.releaseResources();
    return played;
}

// The restored sound's loops are rebuilt in the background; a host sees only that a note starts to sound.
// Each try starts from a fresh prepare, which clears the voices the try left.
bool waitUntilANoteSounds (juce::AudioPluginInstance& plugin)
{
    return pumpUntil ([&] {
        const auto probe = renderBlocks (plugin, 8, [] (int b, juce::MidiBuffer& midi) {
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        });
        return probe.getMagnitude (0, probe.getNumSamples()) > 1e-4f;
    }, soundTimeoutMs);
}

juce::AudioBuffer<float> playNotes (juce::AudioPluginInstance& plugin)
{
    static_assert (vt::roundtrip::rate == hostRate && vt::roundtrip::blockSize == hostBlock);
    return renderBlocks (plugin, vt::roundtrip::blocks, vt::roundtrip::addEvents);
}

// The wrapper keeps the plug-in's own bytes and appends a small block of its own (its bypass switch).
bool holdsProject (const juce::MemoryBlock& component, const juce::MemoryBlock& project)
{
    constexpr size_t wrapperBlockBytes = 256;
    return component.getSize() >= project.getSize() && component.getSize() - project.getSize() < wrapperBlockBytes
           && std::memcmp (component.getData(), project.getData(), project.getSize()) == 0;
}

int firstDifferentSample (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (std::memcmp (a.getReadPointer (ch, i), b.getReadPointer (ch, i), sizeof (float)) != 0)
                return i;
    return -1;
}
} // namespace

TEST (HostView, MadeProjectRoundTripsThroughTheBundle)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-host-project", {});
    ASSERT_TRUE (folder.createDirectory());
    const juce::ScopeGuard removeFolder { [&] { folder.deleteRecursively(); } };
    ASSERT_EQ (makeProjectIn (folder), "");
    juce::MemoryBlock project;
    ASSERT_TRUE (folder.getChildFile ("project.state").loadFileAsData (project));
    EXPECT_GE (project.getSize(), fewestProjectBytes);
    EXPECT_LE (project.getSize(), mostProjectBytes);

    auto first = load();
    ASSERT_NE (first.instance, nullptr);
    juce::MemoryBlock fresh;
    first.instance->getStateInformation (fresh);
    const auto given = withComponentState (fresh, project);
    ASSERT_GT (given.getSize(), project.getSize());
    first.instance->setStateInformation (given.getData(), (int) given.getSize());

    // Saved at once, while the loops are still being rebuilt, the project is what was given.
    juce::MemoryBlock saved;
    first.instance->getStateInformation (saved);
    EXPECT_TRUE (holdsProject (componentState (saved), project)) << "the first instance saves another project";
    EXPECT_NEAR (findById (*first.instance, "cutoff")->getValue(), 0.6f, 1e-3);

    auto second = load();
    ASSERT_NE (second.instance, nullptr);
    second.instance->setStateInformation (saved.getData(), (int) saved.getSize());

    ASSERT_TRUE (waitUntilANoteSounds (*first.instance)) << "the given project's sound never plays";
    ASSERT_TRUE (waitUntilANoteSounds (*second.instance)) << "the restored project's sound never plays";

    // Spread, analog and fluctuations are at 0 and unrouted in this project, so the voices' random draws, which
    // are each instance's own, leave no mark on the audio: the same notes are the same bits.
    const auto played = playNotes (*first.instance);
    const auto restored = playNotes (*second.instance);
    juce::MemoryBlock madeBytes;
    ASSERT_TRUE (folder.getChildFile ("notes.raw").loadFileAsData (madeBytes));
    ASSERT_EQ (madeBytes.getSize(), sizeof (float) * 2 * (size_t) played.getNumSamples());
    juce::AudioBuffer<float> made (2, played.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        std::memcpy (made.getWritePointer (ch), static_cast<const float*> (madeBytes.getData()) + ch * played.getNumSamples(),
                     sizeof (float) * (size_t) played.getNumSamples());
    EXPECT_GT (made.getMagnitude (0, made.getNumSamples()), 1e-3f) << "the made sound plays no note";
    EXPECT_EQ (firstDifferentSample (made, played), -1) << "the bundle plays the given project differently from its maker";
    EXPECT_EQ (firstDifferentSample (made, restored), -1) << "the restored instance plays differently";

    juce::MemoryBlock savedAgain;
    second.instance->getStateInformation (savedAgain);
    EXPECT_TRUE (holdsProject (componentState (savedAgain), project)) << "the restored instance saves another project";
}

#if JUCE_WINDOWS
//==================================================================================================
// SEPARATE pressed with the mouse in the plug-in's own window, with the model the installer put in place and
// nothing else done: the separation stores its measured time under that model's name, the stems it made can
// then be chosen with their keys, which the saved project shows, and MAKE makes a sound from the chosen stem
// that the host then plays. tools/test-windows.sh runs it on the installed bundle; the window may be scaled
// down to fit the screen, so points are scaled from the canvas.
namespace
{
// The plug-in's own window inside the host's: the one whose window class the plug-in's module registered.
HWND pluginWindowIn (HWND host, HMODULE plugin)
{
    struct Search { HMODULE module; HWND found; } search { plugin, nullptr };
    EnumChildWindows (host, [] (HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*> (data);
        if (reinterpret_cast<HMODULE> (GetClassLongPtrW (window, GCLP_HMODULE)) != s.module)
            return TRUE;
        s.found = window;
        return FALSE;
    }, reinterpret_cast<LPARAM> (&search));
    return search.found;
}

constexpr int inputTimeoutMs = 5000;

// Until the windows of this thread have taken every mouse message the system queued for them.
bool pumpMouseMessages()
{
    return pumpUntil ([] { return HIWORD (GetQueueStatus (QS_MOUSE)) == 0; }, inputTimeoutMs);
}

// A left click through the system's input queue at a point of the 1280-wide canvas: the pointer is moved
// there first, since a button asks the system where the pointer is when it is released and takes the click
// only if it still lies over it.
bool clickCanvas (HWND window, int x, int y)
{
    RECT area {};
    GetClientRect (window, &area);
    const double scale = area.right / 1280.0;
    POINT at { (int) std::lround (x * scale), (int) std::lround (y * scale) };
    ClientToScreen (window, &at);
    if (! SetCursorPos (at.x, at.y))
        return false;
    const bool moved = pumpUntil ([&] {
        POINT now {};
        return GetCursorPos (&now) && now.x == at.x && now.y == at.y;
    }, inputTimeoutMs);
    if (! moved || ! pumpMouseMessages())
        return false;
    INPUT press[2] {};
    for (auto& input : press)
        input.type = INPUT_MOUSE;
    press[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    press[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    // The button is held for a tenth of a second, as a hand holds it. Under Wine a press released at once, while
    // the window is still busy with what the press started (the stage's reload), was now and then never seen
    // released by the plug-in, which then took the next click for a drag of this press (6 of 38 runs; held,
    // 0 of 14).
    constexpr int holdMs = 100;
    for (auto& input : press)
    {
        if (SendInput (1, &input, sizeof (INPUT)) != 1 || ! pumpMouseMessages())
            return false;
        pumpUntil ([] { return false; }, holdMs);
    }
    return true;
}

// A key of the canvas, (x, y, width, height) at the canvas' 1280-wide scale.
struct CanvasBox
{
    int x, y, width, height;
};
constexpr CanvasBox separateBox { 280, 575, 114, 34 }, bassBox { 157, 532, 114, 34 };
// The middle of each key, where its caption lies, clear of its edge and shadow.
constexpr CanvasBox separateMiddle { 300, 584, 74, 16 }, bassMiddle { 177, 541, 74, 16 };

// The pixels of a rectangle of the window in device pixels, row by row; empty when they cannot be read.
std::vector<std::uint32_t> windowPixels (HWND window, int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    std::vector<std::uint32_t> pixels ((size_t) (width * height));
    HDC screen = GetDC (window);
    HDC memory = CreateCompatibleDC (screen);
    HBITMAP bitmap = CreateCompatibleBitmap (screen, width, height);
    auto* previous = SelectObject (memory, bitmap);
    const bool copied = BitBlt (memory, 0, 0, width, height, screen, x, y, SRCCOPY);
    SelectObject (memory, previous);
    BITMAPINFO info {};
    info.bmiHeader = { sizeof (BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0 };
    const bool read = copied && GetDIBits (memory, bitmap, 0, (UINT) height, pixels.data(), &info, DIB_RGB_COLORS) == height;
    DeleteObject (bitmap);
    DeleteDC (memory);
    ReleaseDC (window, screen);
    return read ? pixels : std::vector<std::uint32_t> {};
}

// The pixels of a box of the canvas as the plug-in's window shows it now; empty when they cannot be read.
std::vector<std::uint32_t> canvasPixels (HWND window, CanvasBox box)
{
    RECT area {};
    GetClientRect (window, &area);
    const double scale = area.right / 1280.0;
    return windowPixels (window, (int) std::lround (box.x * scale), (int) std::lround (box.y * scale),
                         (int) std::lround (box.width * scale), (int) std::lround (box.height * scale));
}

// The darkest pixel of a box, as light (0 to 255). A greyed-out key's caption is faint; a lit key's caption,
// or its dark fill, is far darker, while a panel or glow changing behind it leaves its darkest pixel alone.
int darkest (const std::vector<std::uint32_t>& pixels)
{
    int least = 256;
    for (const auto p : pixels)
        least = std::min (least, (int) ((((p >> 16) & 0xff) * 2 + ((p >> 8) & 0xff) * 5 + (p & 0xff)) / 8));
    return least;
}

// Whether a key greyed out when greyed was read is lit now.
bool lit (HWND window, CanvasBox box, const std::vector<std::uint32_t>& greyed)
{
    const auto now = canvasPixels (window, box);
    constexpr int darker = 60;
    return ! now.empty() && ! greyed.empty() && darkest (now) + darker < darkest (greyed);
}

// The whole plug-in window as it shows now, written beside the test program for a reviewer: what a failed step
// left on the screen (a message line, a key's caption) says more than the step's own text.
juce::String saveWindowSnapshot (HWND window, const juce::String& name)
{
    RECT area {};
    GetClientRect (window, &area);
    const int width = area.right, height = area.bottom;
    const auto pixels = windowPixels (window, 0, 0, width, height);
    if (pixels.empty())
        return "no snapshot: the window's pixels could not be read";
    juce::Image image (juce::Image::RGB, width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto p = pixels[(size_t) (y * width + x)];
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff), (juce::uint8) (p & 0xff)));
        }
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("snapshots");
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out) ? "the window then: " + file.getFullPathName()
                                                                 : "no snapshot: " + file.getFullPathName() + " could not be written";
}

// A key painted at all: more than one colour in its box.
bool painted (HWND window, CanvasBox box)
{
    const auto pixels = canvasPixels (window, box);
    return std::any_of (pixels.begin(), pixels.end(), [&] (std::uint32_t p) { return (p & 0xffffffu) != (pixels[0] & 0xffffffu); });
}

// Whether the window under the pointer is the plug-in's own.
bool pointerOver (HWND plugin)
{
    POINT at {};
    return GetCursorPos (&at) && WindowFromPoint (at) == plugin;
}

// An attribute of one element of the project the plug-in saves now; empty when it has none.
juce::String savedAttribute (juce::AudioPluginInstance& plugin, const char* element, const char* attribute)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    const auto bytes = componentState (state);
    juce::MemoryInputStream in (bytes, false);
    in.skipNextBytes (10 + 4); // "VTPRESET\n\n" and the container's version
    const auto length = in.readInt();
    juce::MemoryBlock xmlText;
    if (length <= 0 || in.readIntoMemoryBlock (xmlText, length) != (size_t) length)
        return {};
    if (auto xml = juce::parseXML (xmlText.toString()))
        if (auto* child = xml->getChildByName (element))
            return child->getStringAttribute (attribute);
    return {};
}

// The source the keys have chosen.
juce::String sourceInProject (juce::AudioPluginInstance& plugin)
{
    return savedAttribute (plugin, "Project", "source");
}

// The source the made sound was made from.
juce::String madeFromInProject (juce::AudioPluginInstance& plugin)
{
    return savedAttribute (plugin, "Sound", "sourceId");
}
} // namespace

TEST (HostView, SeparatesAndMakesWithTheInstalledModelFromItsOwnWindow)
{
    wchar_t appData[MAX_PATH] {};
    ASSERT_TRUE (SHGetSpecialFolderPathW (nullptr, appData, CSIDL_APPDATA, FALSE));
    const auto folder = juce::File (juce::String (appData)).getChildFile ("Ravedavev").getChildFile ("Vizidazozi");
    const auto model = folder.getChildFile ("Models").getChildFile ("VizidazoziStems.onnx");
    ASSERT_TRUE (model.existsAsFile()) << "no installed model at " << model.getFullPathName();
    const auto times = folder.getChildFile ("SeparationTimes.txt");
    times.deleteFile();

    const auto projectFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getNonexistentChildFile ("vt-host-separate", {});
    ASSERT_TRUE (projectFolder.createDirectory());
    const juce::ScopeGuard removeFolder { [&] { projectFolder.deleteRecursively(); } };
    ASSERT_EQ (makeProjectIn (projectFolder), "");
    juce::MemoryBlock project;
    ASSERT_TRUE (projectFolder.getChildFile ("project.state").loadFileAsData (project));

    auto loaded = load();
    ASSERT_NE (loaded.instance, nullptr);
    juce::MemoryBlock fresh;
    loaded.instance->getStateInformation (fresh);
    const auto given = withComponentState (fresh, project);
    loaded.instance->setStateInformation (given.getData(), (int) given.getSize());
    ASSERT_TRUE (waitUntilANoteSounds (*loaded.instance)) << "the given project never finished restoring";
    ASSERT_EQ (sourceInProject (*loaded.instance), "original");
    ASSERT_EQ (madeFromInProject (*loaded.instance), "original");
    const auto notesBefore = playNotes (*loaded.instance);

    std::unique_ptr<juce::AudioProcessorEditor> editor (loaded.instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->setVisible (true);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    ASSERT_TRUE (pumpUntil ([&] { return editor->isShowing(); }, 2000));
    const auto host = static_cast<HWND> (editor->getPeer()->getNativeHandle());
    HWND plugin = nullptr;
    const bool shown = pumpUntil ([&] {
        plugin = pluginWindowIn (host, GetModuleHandleW (L"Vizidazozi.vst3"));
        return plugin != nullptr && painted (plugin, separateBox) && painted (plugin, bassBox);
    }, 30000);
    ASSERT_TRUE (shown) << (plugin == nullptr ? "the plug-in's window is not inside the host's"
                                              : "the plug-in's window never painted its keys");

    // A restored project brings back its made sound but not its recording, so SEPARATE is greyed out until a
    // click on the empty stage, (20, 66, 1240, 368) on the canvas, reloads the recording from its file on the
    // imports thread; SEPARATE lights up once the recording is there. Each click waits for the look it needs.
    const auto separateGreyed = canvasPixels (plugin, separateMiddle);
    ASSERT_TRUE (clickCanvas (plugin, 640, 250)) << "the click on the empty stage could not be made: " << GetLastError();
    const bool reloaded = pumpUntil ([&] { return lit (plugin, separateMiddle, separateGreyed); }, 120000);
    ASSERT_TRUE (reloaded) << "the click on the empty stage did not reload the recording: SEPARATE stayed greyed out";

    const auto bassGreyed = canvasPixels (plugin, bassMiddle);
    const auto separateLit = canvasPixels (plugin, separateMiddle);
    ASSERT_TRUE (clickCanvas (plugin, 337, 592)) << "the click on SEPARATE could not be made: " << GetLastError();
    const auto measured = [&] { return times.loadFileAsString().contains (model.getFileName()); };
    // While it separates the key reads CANCEL, so its caption changes; a short separation may be over before
    // the key is read, so the stored time counts too.
    const bool started = pumpUntil ([&] { return measured() || canvasPixels (plugin, separateMiddle) != separateLit; }, 30000);
    ASSERT_TRUE (started) << "the click on the lit SEPARATE started nothing within 30 s: its key still reads SEPARATE; "
                          << "the pointer " << (pointerOver (plugin) ? "is" : "is not") << " over the plug-in's window; "
                          << saveWindowSnapshot (plugin, "host-separate-not-started");
    const bool separated = pumpUntil (measured, 300000);
    ASSERT_TRUE (separated) << "SEPARATE was clicked while lit and started, but no separation with " << model.getFileName()
                            << " was measured within 300 s: " << times.loadFileAsString() << "; "
                            << saveWindowSnapshot (plugin, "host-separate-not-measured");

    // BASS chooses the bass stem once the stems have reached the plug-in, a moment after the time is stored.
    const bool stemsShown = pumpUntil ([&] { return lit (plugin, bassMiddle, bassGreyed); }, 60000);
    ASSERT_TRUE (stemsShown) << "the separated stems never reached the window: BASS stayed greyed out";
    ASSERT_TRUE (clickCanvas (plugin, 214, 549)) << "the click on BASS could not be made: " << GetLastError();
    const bool bassChosen = pumpUntil ([&] { return sourceInProject (*loaded.instance) == "bass"; }, 10000, 100);
    ASSERT_TRUE (bassChosen) << "the click on the lit BASS did not choose the bass: " << sourceInProject (*loaded.instance);

    // MAKE, at (417, 620, 446, 56), makes a new sound from the bass; the project then saves it as made from
    // the bass stem, and the same notes sound, though not as they did from the whole recording.
    ASSERT_TRUE (clickCanvas (plugin, 640, 648)) << "the click on MAKE could not be made: " << GetLastError();
    const auto makeStarted = juce::Time::getMillisecondCounterHiRes();
    const bool made = pumpUntil ([&] { return madeFromInProject (*loaded.instance) == "bass"; }, makeTimeoutMs, 500);
    ASSERT_TRUE (made) << "MAKE made no sound from the bass; the sound is made from: " << madeFromInProject (*loaded.instance);
    std::cout << "make_from_bass seconds=" << (juce::Time::getMillisecondCounterHiRes() - makeStarted) / 1000.0 << std::endl;
    ASSERT_TRUE (waitUntilANoteSounds (*loaded.instance)) << "the sound made from the bass never plays";
    const auto notesAfter = playNotes (*loaded.instance);
    EXPECT_GT (notesAfter.getMagnitude (0, notesAfter.getNumSamples()), 1e-3f) << "the sound made from the bass is silent";
    EXPECT_NE (firstDifferentSample (notesAfter, notesBefore), -1) << "the notes sound as they did before MAKE";

    editor->removeFromDesktop();
    editor.reset();
}
#endif

#if JUCE_LINUX || JUCE_BSD
//==================================================================================================
// The editor in a real window: the host opens it on the desktop and reads back the window's pixels from
// the X server, the plug-in's own embedded window included, for a reviewer to look at.
namespace
{
juce::Image grabWindowPixels (juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return {};
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    XWindowAttributes attributes {};
    XGetWindowAttributes (display, handle, &attributes);
    // Without backing store only the part of the window on the screen can be read.
    int rootX = 0, rootY = 0;
    ::Window child {};
    XTranslateCoordinates (display, handle, attributes.root, 0, 0, &rootX, &rootY, &child);
    const int width = std::min (attributes.width, WidthOfScreen (attributes.screen) - rootX);
    const int height = std::min (attributes.height, HeightOfScreen (attributes.screen) - rootY);
    juce::Image image;
    if (width <= 0 || height <= 0)
        return image;
    if (auto* grabbed = XGetImage (display, handle, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap))
    {
        image = juce::Image (juce::Image::RGB, width, height, false);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto p = XGetPixel (grabbed, x, y);
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff),
                                                      (juce::uint8) (p & 0xff)));
            }
        XDestroyImage (grabbed);
    }
    XCloseDisplay (display);
    return image;
}

// Xvfb runs no window manager, so some window hints fail; Xlib's default handler would end the process.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

juce::File snapshotFile (const juce::String& name)
{
    auto dir = juce::SystemStats::getEnvironmentVariable ("VT_SNAPSHOT_DIR", {});
    const auto folder = dir.isNotEmpty()
                            ? juce::File (dir)
                            : juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("snapshots");
    folder.createDirectory();
    return folder.getChildFile (name + ".png");
}
} // namespace

TEST (HostView, EditorOpensInARealWindow)
{
    XSetErrorHandler (ignoreXError);
    auto loaded = load();
    ASSERT_NE (loaded.instance, nullptr);
    ASSERT_TRUE (loaded.instance->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (loaded.instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    // A fresh settings file: the default scale.
    EXPECT_EQ (editor->getWidth(), 1280);
    EXPECT_EQ (editor->getHeight(), 1080);

    editor->setVisible (true);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    ASSERT_TRUE (pumpUntil ([&] { return editor->isShowing(); }, 2000));
    pumpUntil ([] { return false; }, 700); // the plug-in's window maps and paints

    const auto image = grabWindowPixels (*editor);
    ASSERT_TRUE (image.isValid());
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight() && colours.size() < 64; y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            colours.insert (image.getPixelAt (x, y).getARGB());
    EXPECT_GE (colours.size(), 16u) << "the window shows no controls";

    const auto file = snapshotFile ("host-editor-window");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat().writeImageToStream (image, out);
    std::cout << "window snapshot: " << file.getFullPathName() << std::endl;

    editor->removeFromDesktop();
    editor.reset();
}

//==================================================================================================
// A knob turned with the mouse in the plug-in's own window reaches the host as one automation gesture.
namespace
{
// Every begin ('b'), value ('v') and end ('e') the host sees of one parameter, in order.
struct EditTrail : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override { trail += 'v'; }
    void parameterGestureChanged (int, bool starting) override { trail += starting ? 'b' : 'e'; }
    std::string trail;
};

// The pointer moved by the X server itself, so the event reaches whichever window lies under it.
struct FakePointer
{
    FakePointer (juce::Component& window) : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr || window.getPeer() == nullptr)
            return;
        const auto handle = (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
        ::Window child {};
        XTranslateCoordinates (display, handle, DefaultRootWindow (display), 0, 0, &originX, &originY, &child);
    }
    ~FakePointer()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    void moveTo (int x, int y)
    {
        XTestFakeMotionEvent (display, -1, originX + x, originY + y, CurrentTime);
        settle();
    }
    void button (bool down)
    {
        XTestFakeButtonEvent (display, 1, down ? True : False, CurrentTime);
        settle();
    }
    void settle()
    {
        XFlush (display);
        pumpUntil ([] { return false; }, 40);
    }

    Display* display;
    int originX = 0, originY = 0;
};
} // namespace

TEST (HostView, KnobTurnedInTheEditorIsOneAutomationGesture)
{
    XSetErrorHandler (ignoreXError);
    auto loaded = load();
    ASSERT_NE (loaded.instance, nullptr);
    auto* speed = findById (*loaded.instance, "speed");
    ASSERT_NE (speed, nullptr);
    const float before = speed->getValue();

    std::unique_ptr<juce::AudioProcessorEditor> editor (loaded.instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    ASSERT_EQ (editor->getWidth(), 1280) << "the canvas coordinates below assume the default scale";
    editor->setVisible (true);
    editor->addToDesktop (0);
    ASSERT_TRUE (pumpUntil ([&] { return editor->isShowing(); }, 2000));
    pumpUntil ([] { return false; }, 700);

    EditTrail edits;
    speed->addListener (&edits);
    {
        FakePointer pointer (*editor);
        ASSERT_NE (pointer.display, nullptr);
        // The face of the MOVEMENT knob, whose box is (890, 532, 176, 216) on the canvas: a drag upwards.
        constexpr int x = 978, y = 620;
        pointer.moveTo (x, y);
        pointer.button (true);
        for (int step = 1; step <= 6; ++step)
            pointer.moveTo (x, y - 8 * step);
        pointer.button (false);
        pointer.moveTo (x + 300, y + 300);
    }
    pumpUntil ([&] { return ! edits.trail.empty() && edits.trail.back() == 'e'; }, 1000);
    speed->removeListener (&edits);

    EXPECT_GT (speed->getValue(), before) << "the drag turned nothing up: " << edits.trail;
    ASSERT_GE (edits.trail.size(), 3u) << edits.trail;
    EXPECT_EQ (edits.trail.front(), 'b') << edits.trail;
    EXPECT_EQ (edits.trail.back(), 'e') << edits.trail;
    const auto middle = edits.trail.substr (1, edits.trail.size() - 2);
    EXPECT_EQ (middle.find_first_not_of ('v'), std::string::npos) << "one gesture around all values: " << edits.trail;

    editor->removeFromDesktop();
    editor.reset();
}
#endif
