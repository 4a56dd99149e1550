// The host's saved state, in the container and in the older binary form: a refused block changes no
// parameter and no route; an accepted one leaves every parameter finite, and the starting state always
// restores. Seeds include a real project holding a made sound, so the sound reader and its rebuild run.
#include "core/PresetContainer.h"
#include "core/VizidazoziProcessor.h"
#include "platform/XmlParsing.h"
#include "tests/fuzz/FuzzSupport.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>
#include <cstring>
#include <limits>

namespace juce
{
// The message loop's single step (see the tests' message pump): posted results are handled between inputs.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Remade whenever an input leaves work running, so that no MAKE or rebuild outlives the input: one left
// running when libFuzzer exits would meet the static destructors.
VizidazoziProcessor* processor = nullptr;
juce::MemoryBlock startingState;
std::vector<float> startingValues;

std::vector<float> parameterValues()
{
    std::vector<float> values;
    for (auto* parameter : processor->getParameters())
        values.push_back (parameter->getValue());
    return values;
}

// JUCE's parameter tree skips a stored value within float rounding of the live one, so a restore is
// exact only to that.
bool nearlyEqual (const std::vector<float>& a, const std::vector<float>& b)
{
    constexpr float tolerance = 1.0e-6f;
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (! (std::abs (a[i] - b[i]) <= tolerance))
            return false;
    return true;
}

void handlePostedMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

void handleWaitingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

juce::MemoryBlock binaryXmlOf (const void* text, size_t size)
{
    juce::MemoryBlock block;
    const juce::uint32 header[] { juce::ByteOrder::swapIfBigEndian (0x21324356u),
                                  juce::ByteOrder::swapIfBigEndian ((juce::uint32) size) };
    block.append (header, sizeof (header));
    block.append (text, size);
    return block;
}

juce::MemoryBlock containerOf (const juce::XmlElement& root, const vt::BlobMap& blobs)
{
    juce::MemoryOutputStream out;
    if (! vt::writePresetContainer (out, root, blobs))
        vt::fuzz::fail ("the seed container could be written", __FILE__, __LINE__);
    return out.getMemoryBlock();
}

juce::MemoryBlock stateOf (VizidazoziProcessor& source)
{
    juce::MemoryBlock state;
    source.getStateInformation (state);
    return state;
}

// The processor's own state with one parameter's stored value replaced by text, in both forms.
std::pair<juce::MemoryBlock, juce::MemoryBlock> statesWithValue (VizidazoziProcessor& source, const juce::String& id,
                                                                 const juce::String& value)
{
    vt::BlobMap blobs;
    auto root = source.createStateXml (VizidazoziProcessor::StateKind::project, blobs);
    if (auto* params = root->getChildByName (source.parameters.state.getType()))
        for (auto* param : params->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == id)
                param->setAttribute ("value", value);

    juce::XmlElement older ("Vizidazozi");
    older.addChildElement (new juce::XmlElement (*root->getChildByName (source.parameters.state.getType())));
    juce::MemoryBlock olderBlock;
    juce::AudioProcessor::copyXmlToBinary (older, olderBlock);
    return { containerOf (*root, blobs), olderBlock };
}

// A short tone written as a WAV file, made into a sound, saved as a project.
juce::MemoryBlock stateWithMadeSound()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-fuzz-seed", {});
    folder.createDirectory();
    const auto file = folder.getChildFile ("Tone.wav");
    {
        constexpr double rate = 48000.0;
        juce::AudioBuffer<float> tone (1, (int) rate);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.4f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / rate)
                                      * (float) std::exp (-2.0 * i / rate));
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
        if (writer == nullptr)
            vt::fuzz::fail ("the seed recording could be written", __FILE__, __LINE__);
        stream.release();
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }

    VizidazoziProcessor source;
    if (source.importAndReset (file, true).isNotEmpty())
        vt::fuzz::fail ("the seed recording imports", __FILE__, __LINE__);
    source.resetSnippets (0.0, 0.6);
    source.modulation.addRoute (0, 0);
    if (source.startMake().isNotEmpty())
        vt::fuzz::fail ("the seed sound can be made", __FILE__, __LINE__);
    const auto end = juce::Time::getMillisecondCounterHiRes() + 120000.0;
    while (source.makeState.running.load() && juce::Time::getMillisecondCounterHiRes() < end)
        handlePostedMessages (10);
    if (source.getCurrentSound() == nullptr || ! source.hasSavedSound())
        vt::fuzz::fail ("the seed sound was made", __FILE__, __LINE__);
    auto state = stateOf (source);
    folder.deleteRecursively();
    return state;
}

// The older form with the snippet's audio packed in "MadeFrom"; claimed counts larger than the packed
// audio (or the reverse) must be refused without inflating past the claim.
juce::MemoryBlock olderStateWithMadeFrom (int channels, int samples, int packedSamples)
{
    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zip (compressed, 9);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < packedSamples; ++i)
                zip.writeFloat (0.5f * std::sin (0.01f * (float) i + (float) c));
    }
    juce::XmlElement root ("Vizidazozi");
    root.setAttribute ("source", "original");
    root.setAttribute ("snippetStart", 0.0);
    root.setAttribute ("snippetEnd", 0.05);
    auto* made = root.createNewChildElement ("MadeFrom");
    made->setAttribute ("channels", channels);
    made->setAttribute ("samples", samples);
    made->setAttribute ("rate", 48000.0);
    made->setAttribute ("source", "original");
    made->setAttribute ("start", 0.0);
    made->setAttribute ("end", 0.05);
    made->addTextElement (compressed.getMemoryBlock().toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

// What the processor's reader takes: a whole container, or the older binary XML with its root.
bool isAcceptedState (const uint8_t* data, size_t size)
{
    if (size >= (size_t) vt::presetContainerMagicBytes
        && std::memcmp (data, vt::presetContainerMagic, (size_t) vt::presetContainerMagicBytes) == 0)
    {
        juce::MemoryInputStream in (data, size, false);
        vt::BlobMap blobs;
        return vt::readPresetContainer (in, &blobs, false) != nullptr;
    }
    const auto xml = vt::xmlFromBinary (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));
    return xml != nullptr && xml->hasTagName ("Vizidazozi");
}

bool workRunning()
{
    return processor->makeState.running.load() || processor->restoreRunning.load();
}

// Deleting the processor cancels its MAKE and joins its pools.
void remakeProcessor()
{
    delete processor;
    processor = new VizidazoziProcessor();
    processor->setStateInformation (startingState.getData(), (int) startingState.getSize());
    handleWaitingMessages();
}
} // namespace

namespace vt::fuzz
{
void setUp()
{
    processor = new VizidazoziProcessor();
    processor->modulation.addRoute (0, 0);
    processor->modulation.addRoute (5, 3);
    processor->getStateInformation (startingState);
    // Values as a restore gives them, since the stored text may round the live ones.
    processor->setStateInformation (startingState.getData(), (int) startingState.getSize());
    startingValues = parameterValues();
}

void writeSeeds (const juce::File& folder)
{
    VizidazoziProcessor source;
    writeSeed (folder, "default", stateOf (source));

    if (auto* bass = source.parameters.getParameter ("eqBass"))
        bass->setValueNotifyingHost (0.9f);
    source.modulation.addRoute (2, 1);
    const auto changed = stateOf (source);
    writeSeed (folder, "changed", changed);
    writeSeed (folder, "cut-short", changed.getData(), changed.getSize() / 2);

    for (const char* value : { "nan", "inf", "-inf", "1e999", "" })
    {
        const auto [container, older] = statesWithValue (source, "eqBass", value);
        const juce::String name = *value == 0 ? "empty" : value;
        writeSeed (folder, "value-" + name, container);
        writeSeed (folder, "older-value-" + name, older);
    }

    const auto made = stateWithMadeSound();
    writeSeed (folder, "made-sound", made);
    writeSeed (folder, "made-sound-cut", made.getData(), made.getSize() - 7);

    writeSeed (folder, "older-made-from", olderStateWithMadeFrom (2, 2400, 2400));
    writeSeed (folder, "older-made-from-short", olderStateWithMadeFrom (1, 2400, 1200));
    writeSeed (folder, "older-made-from-long", olderStateWithMadeFrom (1, 2400, 480000));

    for (const auto& [name, text] : hostileXmlTexts())
    {
        writeSeed (folder, name, binaryXmlOf (text.data(), text.size()));
        juce::MemoryOutputStream container;
        container.write (presetContainerMagic, (size_t) presetContainerMagicBytes);
        container.writeInt (1);
        container.writeInt ((int) text.size());
        container.write (text.data(), text.size());
        writeSeed (folder, "container-" + name, container.getMemoryBlock());
    }

    // Text beside elements, which JUCE's single-line writer cannot write back.
    const std::string mixed = "<VizidazoziPreset kind=\"project\"><Sound>t<a><b/></a></Sound></VizidazoziPreset>";
    juce::MemoryOutputStream mixedContainer;
    mixedContainer.write (presetContainerMagic, (size_t) presetContainerMagicBytes);
    mixedContainer.writeInt (1);
    mixedContainer.writeInt ((int) mixed.size());
    mixedContainer.write (mixed.data(), mixed.size());
    writeSeed (folder, "text-beside-elements", mixedContainer.getMemoryBlock());

    auto lying = binaryXmlOf ("<Vizidazozi/>", 13);
    static_cast<juce::uint32*> (lying.getData())[1] = 0xffffffffu;
    writeSeed (folder, "length-past-end", lying);
}

void run (const uint8_t* data, size_t size)
{
    const auto valuesBefore = parameterValues();
    const auto routesBefore = processor->modulation.copyRoutes();

    processor->setStateInformation (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));
    handleWaitingMessages();

    const bool accepted = isAcceptedState (data, size);
    const auto valuesAfter = parameterValues();
    // Whatever was restored saves again, and the save reads back.
    {
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        juce::MemoryInputStream in (saved, false);
        vt::BlobMap blobs;
        VT_FUZZ_CHECK (vt::readPresetContainer (in, &blobs, false) != nullptr);
    }
    if (! accepted)
    {
        VT_FUZZ_CHECK (valuesAfter == valuesBefore);
        VT_FUZZ_CHECK (processor->modulation.copyRoutes() == routesBefore);
    }
    for (const float value : valuesAfter)
        VT_FUZZ_CHECK (std::isfinite (value) && value >= 0.0f && value <= 1.0f);

    if (accepted)
    {
        processor->setStateInformation (startingState.getData(), (int) startingState.getSize());
        handleWaitingMessages();
        VT_FUZZ_CHECK (nearlyEqual (parameterValues(), startingValues));
        VT_FUZZ_CHECK (processor->modulation.copyRoutes().size() == 2);
    }

    if (workRunning())
        remakeProcessor();
    VT_FUZZ_CHECK (! workRunning());
}
} // namespace vt::fuzz
