/*
 * Checks what the processor writes for the host and what it does when such bytes come back. The
 * helpers turn a processor into bytes (stateOf), read bytes in (restore) and print its members as
 * text, so two instances can be compared. makeProject moves an instance off its defaults first;
 * without that, a value that was never restored could pass unseen. Later tests feed older, damaged
 * or oversized states, and states from another thread. Those that start a MAKE or rebuild a sound
 * must pump the message queue before they look at the outcome.
 */
#include "core/PresetContainer.h"
#include "core/VizidazoziProcessor.h"
#include "making/BandLoops.h"
#include "making/LoopFixtures.h"
#include "making/MakeLoops.h"
#include "platform/XmlParsing.h"
#include "support/AudioFixtures.h"
#include "support/MakeFixtures.h"
#include "support/MessagePump.h"
#include "support/OlderStateBlock.h"
#include "support/ProcessorPlayback.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace
{
// Joins the names in the order the element holds them, so a test that compares this text pins the
// order of the attributes as well as their presence.
juce::String attributeNames (const juce::XmlElement& element)
{
    juce::StringArray names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.add (element.getAttributeName (i));
    return names.joinIntoString (",");
}

juce::MemoryBlock stateOf (VizidazoziProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The host interface takes a plain pointer and an int size, hence the cast. The block only has to
// live until the call returns as far as this helper is concerned, so callers may pass a temporary.
void restore (VizidazoziProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// Values are the normalised 0 to 1 ones in the processor's own parameter order, so two lists can
// be compared element by element with exact equality.
std::vector<float> parameterValues (VizidazoziProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

// The value is normalised, from 0 to 1, and not in the parameter's own unit. The id has to exist,
// because getParameter gives null for an unknown one and the result is used unchecked.
void setParameter (VizidazoziProcessor& processor, const char* id, float value)
{
    processor.parameters.getParameter (id)->setValueNotifyingHost (value);
}

juce::String routesText (const VizidazoziProcessor& processor)
{
    return processor.modulation.writeXml()->toString (juce::XmlElement::TextFormat().singleLine());
}

// The project block's members, as text, so a difference shows which part moved.
juce::String projectBlockText (VizidazoziProcessor& p)
{
    // Times are printed with 17 decimals so that a small drift in a double, such as 1/3 stored
    // with too few digits, changes the text. A field added to the project block belongs here too,
    // or the round trip tests will not compare it through this text.
    juce::String text;
    text << p.presetFile.getFullPathName() << "|" << juce::String::toHexString ((int) p.colours[0]) << "|"
         << juce::String::toHexString ((int) p.colours[1]) << "|" << p.stageView << "|" << (int) p.stage3D << "|"
         << p.sourceName << "|" << juce::String (p.liveSpan[0], 17) << "|" << juce::String (p.liveSpan[1], 17) << "|"
         << juce::String (p.handAttackEnd, 17) << "|order";
    for (int i : p.snippetOrder)
        text << " " << i;
    text << "|selected " << p.selectedSnippet << "|samePitch " << (int) p.samePitch;
    for (const auto& s : p.getSnippetsWithLiveSpan())
        text << "|" << juce::String (s.start, 17) << ".." << juce::String (s.end, 17);
    return text;
}

// Puts the metadata that presets also carry in front of the project block. Tests that expect only
// the project block to stay put use projectBlockText instead.
juce::String projectText (VizidazoziProcessor& p)
{
    return p.presetName + "|" + p.presetAuthor + "|" + p.presetNotes + "|" + p.presetTags.joinIntoString (",") + "|"
           + projectBlockText (p);
}

// Ten routes across sources and targets, with depths of both signs.
void addRoutes (VizidazoziProcessor& p)
{
    // Depths run from -0.45 for route 0 to 0.45 for route 9 in steps of 0.1. They cross from -0.05
    // to 0.05 between routes 4 and 5, so no route has a depth of zero.
    for (int i = 0; i < 10; ++i)
    {
        // setRouteDepth is given the loop index, so the routes must have been empty before. A
        // failed ASSERT leaves only this helper and the calling test goes on, which is why a test
        // that depends on the routes should check their number itself.
        ASSERT_EQ (p.modulation.addRoute (i % vt::numModSources, (3 * i) % vt::numModTargets), "");
        p.modulation.setRouteDepth (i, -0.45f + 0.1f * (float) i);
    }
}

// An instance moved away from a fresh one in every part a project stores.
void makeProject (VizidazoziProcessor& p)
{
    setParameter (p, "cutoff", 0.3f);
    setParameter (p, "eqBass", 0.8f);
    setParameter (p, "voices", 0.25f);
    addRoutes (p);
    // Quotes, an ampersand, angle brackets and a letter outside ASCII have to be escaped in XML or
    // encoded as UTF-8. The line break in the notes is a similar trial, as a parser may turn a raw
    // one in an attribute into a space.
    p.presetName = juce::String::fromUTF8 ("Glass \"pad\" & <bells> ü");
    p.presetAuthor = "Someone";
    p.presetNotes = "two\nlines";
    p.presetTags = { "BASS", "DARK" };
    p.presetFile = juce::File ("/tmp/presets/Glass pad.vtpreset");
    // The two colours differ in their alpha byte and the first has its top bit set, so a reader
    // that goes through a signed int or drops the alpha would show.
    p.colours = { 0x80102030u, 0xff00ff01u };
    p.stageView = 2;
    p.stage3D = true;
    p.sourceName = "vocals";
    // 1/3 and 2.7182818284590451 have no short decimal form, so they come back equal only if the
    // text keeps the full precision of a double.
    p.snippets = { { 0.1, 0.6, 0 }, { 1.0 / 3.0, 1.25, 1 }, { 2.0, 2.7182818284590451, 2 } };
    p.snippetOrder = { 2, 0, 1 };
    p.selectedSnippet = 1;
    // The live span repeats the start and end of snippet 1, the selected one, so the list and the
    // span being edited agree with each other.
    p.liveSpan = { 1.0 / 3.0, 1.25 };
    p.samePitch = true;
    p.handAttackEnd = 2.1;
}

TEST (ProjectState, RoundTripOnAFreshInstance)
{
    VizidazoziProcessor saved;
    makeProject (saved);
    // The assertions inside addRoutes cannot stop this test, so the count is checked here before
    // any comparison relies on the routes.
    ASSERT_EQ (saved.modulation.getNumRoutes(), 10);
    const auto block = stateOf (saved);

    VizidazoziProcessor restored;
    restore (restored, block);
    EXPECT_EQ (parameterValues (restored), parameterValues (saved));
    EXPECT_EQ (routesText (restored), routesText (saved));
    EXPECT_EQ (projectText (restored), projectText (saved));
    // A project restore also raises this flag. The tests for refused and older states lower it
    // first and then expect it to stay down.
    EXPECT_TRUE (restored.resetControllers.load());
    // Saving again gives the very same bytes: nothing is lost or reordered on the way.
    EXPECT_EQ (stateOf (restored), block);
}

// The common case: one snippet, which travels in the project block's own start and end, not in a list.
TEST (ProjectState, OneSnippetRoundTrip)
{
    VizidazoziProcessor saved;
    makeProject (saved);
    // Replaces the three snippets from makeProject with one from 0.25 to 1.75. Both numbers are
    // exact in binary, so the plain equality checks further down are sound.
    saved.resetSnippets (0.25, 1.75);
    saved.handAttackEnd = 0.5;
    const auto block = stateOf (saved);
    {
        // The stream reads the block in place, without a copy, so the block must outlive it. The
        // second argument of the reader is null because only the XML matters here.
        juce::MemoryInputStream in (block, false);
        const auto root = vt::readPresetContainer (in, nullptr, false);
        ASSERT_NE (root, nullptr);
        ASSERT_NE (root->getChildByName ("Project"), nullptr);
        EXPECT_EQ (root->getChildByName ("Project")->getChildByName ("Snippets"), nullptr);
    }

    VizidazoziProcessor restored;
    // The target starts with two snippets of its own. Restoring a state without a list must
    // therefore shrink it to one, not just overwrite the first.
    restored.resetSnippets (3.0, 4.0);
    ASSERT_TRUE (restored.addSnippet());
    restore (restored, block);
    EXPECT_EQ (projectText (restored), projectText (saved));
    const auto snippets = restored.getSnippetsWithLiveSpan();
    ASSERT_EQ (snippets.size(), 1u);
    EXPECT_EQ (snippets[0].start, 0.25);
    EXPECT_EQ (snippets[0].end, 1.75);
    EXPECT_EQ (stateOf (restored), block);
}

// Pins the layout of the saved bytes: attribute names, their order, the order of the children and
// the version text. A deliberate change of format or version has to be made here as well.
TEST (ProjectState, HostStateIsOneProjectContainer)
{
    VizidazoziProcessor p;
    makeProject (p);
    const auto block = stateOf (p);
    juce::MemoryInputStream in (block, false);
    vt::BlobMap blobs;
    const auto root = vt::readPresetContainer (in, &blobs, false);
    ASSERT_NE (root, nullptr);
    // Nothing may follow the container, since a state with trailing bytes is refused when it is
    // read back.
    EXPECT_TRUE (in.isExhausted());
    EXPECT_EQ (root->getTagName(), "VizidazoziPreset");
    // A project has no "saved" time, unlike a preset. With one, two saves of an unchanged instance
    // would differ, and the tests that compare whole blocks byte for byte could not hold.
    EXPECT_EQ (attributeNames (*root), "version,kind,name,author,notes,tags");
    EXPECT_EQ (root->getStringAttribute ("version"), "0.3.65");
    EXPECT_EQ (root->getStringAttribute ("kind"), "project");
    // No made sound: no sound element and no chunk.
    EXPECT_EQ (root->getChildByName ("Sound"), nullptr);
    EXPECT_TRUE (blobs.empty());

    juce::StringArray children;
    for (auto* child : root->getChildIterator())
        children.add (child->getTagName());
    EXPECT_EQ (children.joinIntoString (","), "VizidazoziParams,Modulation,Project");
    const auto* project = root->getChildByName ("Project");
    EXPECT_EQ (attributeNames (*project),
               "presetFile,colour1,colour2,stageView,stage3D,source,snippetStart,snippetEnd,attackEnd");
    EXPECT_EQ (project->getStringAttribute ("colour1"), "80102030");
    EXPECT_EQ (project->getStringAttribute ("colour2"), "FF00FF01");
    EXPECT_NE (project->getChildByName ("Snippets"), nullptr);
}

TEST (ProjectState, PresetTreeCarriesTimeAndNoProject)
{
    VizidazoziProcessor p;
    makeProject (p);
    vt::BlobMap blobs;
    const auto root = p.createStateXml (VizidazoziProcessor::StateKind::preset, blobs);
    EXPECT_EQ (attributeNames (*root), "version,kind,name,author,notes,tags,saved");
    EXPECT_EQ (root->getStringAttribute ("kind"), "preset");
    EXPECT_EQ (root->getChildByName ("Project"), nullptr);
    EXPECT_EQ (root->getStringAttribute ("tags"), "BASS,DARK");

    // 2026-12-14T13:05:09.123+01:00 or ...Z, whatever the locale's decimal point.
    const auto saved = root->getStringAttribute ("saved");
    // In the pattern a "d" stands for any digit and each other character for itself. It is 23
    // characters long, so the zone starts at index 23.
    const auto pattern = juce::String ("dddd-dd-ddTdd:dd:dd.ddd");
    // The extra one is the shortest zone, "Z". The check also stops the test before the loop could
    // index past the end of a shorter text.
    ASSERT_GE (saved.length(), pattern.length() + 1) << saved;
    for (int i = 0; i < pattern.length(); ++i)
        EXPECT_TRUE (pattern[i] == 'd' ? juce::CharacterFunctions::isDigit (saved[i]) : saved[i] == pattern[i]) << saved;
    const auto zone = saved.substring (pattern.length());
    EXPECT_TRUE (zone == "Z" || (zone.length() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':')) << saved;
    // A wrong sign or a missing zone offset would move the parsed time by the offset, often whole
    // hours, which the limit of 60 seconds catches wherever local time is not UTC.
    const auto parsed = juce::Time::fromISO8601 (saved);
    EXPECT_LT (std::abs ((parsed - juce::Time::getCurrentTime()).inSeconds()), 60.0) << saved;
}

// A tree with a "Project" element holding the given attributes.
std::unique_ptr<juce::XmlElement> treeWithProject (std::initializer_list<std::pair<const char*, const char*>> attributes)
{
    // The root has no metadata and no other children, so whatever applyStateXml sets beyond the
    // given attributes comes from its defaults.
    auto root = std::make_unique<juce::XmlElement> ("VizidazoziPreset");
    auto* project = root->createNewChildElement ("Project");
    for (const auto& [name, value] : attributes)
        project->setAttribute (name, value);
    return root;
}

TEST (ProjectState, ProjectBlockDefaultsAndLimits)
{
    // Each row pairs stored attributes with a condition on the processor afterwards. The arrays
    // behind the initializer lists live as long as the rows array they are written in. A Row
    // copied out of it would be left pointing at ended storage.
    struct Row
    {
        const char* what;
        std::initializer_list<std::pair<const char*, const char*>> attributes;
        std::function<bool (const VizidazoziProcessor&)> holds;
    };
    // In the colour row only hex digits count: "#zz10x2030ff" loses "#", "z", "z" and "x" and
    // leaves 102030ff. In the exponent row 4294967297 is 2^32 + 1, which would wrap to an exponent
    // of 1. Numbers that cannot be represented fall back to the default and are not clamped,
    // whereas stageView is clamped to 0 to 2.
    const Row rows[] = {
        { "nothing stored gives the defaults", {},
          [] (const VizidazoziProcessor& p) {
              return p.colours[0] == 0xff7a2cffu && p.colours[1] == 0xffff2bd6u && p.stageView == 0 && ! p.stage3D
                     && p.sourceName == "original" && p.liveSpan == std::array<double, 2> { 0.0, 0.0 }
                     && p.handAttackEnd == -1.0 && p.presetFile == juce::File() && p.presetName == "Untitled";
          } },
        { "view past the last", { { "stageView", "7" } }, [] (const VizidazoziProcessor& p) { return p.stageView == 2; } },
        { "view below the first", { { "stageView", "-3" } }, [] (const VizidazoziProcessor& p) { return p.stageView == 0; } },
        { "colour with stray characters", { { "colour1", "#zz10x2030ff" } },
          [] (const VizidazoziProcessor& p) { return p.colours[0] == 0x102030ffu && p.colours[1] == 0xffff2bd6u; } },
        { "numbers that are not finite", { { "snippetStart", "inf" }, { "snippetEnd", "nan" }, { "attackEnd", "-inf" } },
          [] (const VizidazoziProcessor& p) {
              return p.liveSpan == std::array<double, 2> { 0.0, 0.0 } && p.handAttackEnd == -1.0;
          } },
        { "exact numbers", { { "snippetStart", "0.1" }, { "snippetEnd", "0.30000000000000004" }, { "attackEnd", "0.2" } },
          [] (const VizidazoziProcessor& p) {
              return p.liveSpan == std::array<double, 2> { 0.1, 0.1 + 0.2 } && p.handAttackEnd == 0.2;
          } },
        // A reader that wraps the exponent in an int takes these as 10 and 0.5.
        { "exponents past the int range", { { "snippetStart", "+1e4294967297" }, { "snippetEnd", "0.5e4294967296" } },
          [] (const VizidazoziProcessor& p) { return p.liveSpan == std::array<double, 2> { 0.0, 0.0 }; } },
        { "relative preset path", { { "presetFile", "presets/Glass.vtpreset" } },
          [] (const VizidazoziProcessor& p) { return p.presetFile == juce::File(); } },
        { "absolute preset path", { { "presetFile", "/tmp/x/../Glass.vtpreset" } },
          [] (const VizidazoziProcessor& p) { return p.presetFile == juce::File ("/tmp/Glass.vtpreset"); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        VizidazoziProcessor p;
        // The instance holds other values beforehand, so a default passes only if the missing
        // attribute really resets the member. On a fresh instance, doing nothing would pass too.
        makeProject (p);
        // The empty braces are the arrays, as there is no sound, and true asks for the "Project"
        // element to be applied.
        p.applyStateXml (*treeWithProject (row.attributes), {}, true);
        EXPECT_TRUE (row.holds (p)) << projectText (p);
    }
}

TEST (ProjectState, OnlyVocabularyTagsAreKept)
{
    // Split at every comma without trimming; known tags matched ignoring case, in vocabulary order.
    const struct { const char* stored; const char* kept; } rows[] {
        { "dark, FOO,bass", "BASS,DARK" }, { "warm,BASS,noise,BASS", "BASS,WARM" }, { "FOO", "" }, { "", "" },
    };
    for (const auto& row : rows)
    {
        // The first row splits into "dark", " FOO" and "bass". FOO is not a known tag, and the
        // other two come out as BASS,DARK, whatever order they were stored in. In the second row
        // BASS is stored twice and kept once.
        VizidazoziProcessor p;
        auto tree = treeWithProject ({});
        tree->setAttribute ("tags", row.stored);
        p.applyStateXml (*tree, {}, true);
        EXPECT_EQ (p.presetTags.joinIntoString (","), row.kept) << row.stored;
        vt::BlobMap blobs;
        // Saves again as well, so the filtered list is what gets written and the stored text does
        // not come back through the next save.
        EXPECT_EQ (p.createStateXml (VizidazoziProcessor::StateKind::project, blobs)->getStringAttribute ("tags"), row.kept)
            << row.stored;
    }
}

TEST (ProjectState, PresetIgnoresTheProjectBlock)
{
    VizidazoziProcessor p;
    makeProject (p);
    const auto before = projectBlockText (p);
    auto tree = treeWithProject ({ { "stageView", "0" }, { "colour1", "00000000" }, { "source", "drums" } });
    tree->setAttribute ("name", "Other");
    // With false as the last argument only the preset's part is applied. The "Project" element in
    // the tree disagrees with the instance in view, colour and source, so reading any of the three
    // would change the text taken before.
    p.applyStateXml (*tree, {}, false);
    EXPECT_EQ (p.presetName, "Other");
    // Metadata is replaced as a whole: the tree has a name but no author, so the author from
    // makeProject is emptied and not kept.
    EXPECT_EQ (p.presetAuthor, "");
    EXPECT_EQ (projectBlockText (p), before);
    EXPECT_EQ (p.modulation.getNumRoutes(), 0); // no "Modulation" element empties the routes
}

// Wraps the XML in the framework's own binary form, which starts with "VC2!" and a length. That is
// how these tests produce a state that is not a preset container.
juce::MemoryBlock olderForm (const juce::XmlElement& root)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

TEST (ProjectState, RefusedStateChangesNothing)
{
    VizidazoziProcessor source;
    makeProject (source);
    const auto good = stateOf (source);

    // Copies the good block first, so each row starts from the same bytes and differs from them in
    // one respect only.
    auto withTail = [&] (const char* tail) {
        auto block = good;
        block.append (tail, std::strlen (tail));
        return block;
    };
    juce::XmlElement otherRoot ("Vizidazozo");
    // addChildElement takes ownership, so the pointer is released from its unique_ptr. The
    // parameters inside are genuine, which leaves the root's name as the reason for refusal.
    otherRoot.addChildElement (source.parameters.copyState().createXml().release());

    // Sizes are given explicitly because some literals contain zero bytes. "VC2!", the four length
    // bytes and "<Viz" make 12, and the length of 4 matches the text after it, so that row gets
    // past the framing and fails as XML.
    const std::pair<const char*, juce::MemoryBlock> rows[] = {
        { "cut short", juce::MemoryBlock (good.getData(), good.getSize() - 1) },
        { "trailing bytes", withTail ("BLO") },
        { "nine bytes of the magic", juce::MemoryBlock ("VTPRESET\n", 9) },
        { "older form, other root", olderForm (otherRoot) },
        { "older form, not XML", juce::MemoryBlock ("VC2!\x04\0\0\0<Viz", 12) },
        { "noise", juce::MemoryBlock ("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b", 11) },
    };

    for (const auto& [what, block] : rows)
    {
        SCOPED_TRACE (what);
        VizidazoziProcessor p;
        makeProject (p);
        p.setStatus ("", false);
        // This instance holds the same project as the source, so wrongly accepting the row with
        // trailing bytes would leave the saved bytes equal. The flag gives it away, since applying
        // a project raises it.
        p.resetControllers.store (false);
        const auto before = stateOf (p);
        restore (p, block);
        EXPECT_EQ (stateOf (p), before);
        EXPECT_FALSE (p.resetControllers.load());
        EXPECT_EQ (p.getStatusText(), "");
    }
}
// Audio packed as the older form packed it: little-endian floats, channel after channel, deflated with a
// zlib header, then the framework's memory-block text.
juce::String packedAudio (const juce::AudioBuffer<float>& audio, int samplesWritten)
{
    juce::MemoryOutputStream compressed;
    {
        // The inner scope matters: the compressor writes the last of its data when it is
        // destroyed, and the buffer must not be read before that.
        juce::GZIPCompressorOutputStream zip (compressed, 9);
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < samplesWritten; ++i)
                zip.writeFloat (audio.getSample (c, i));
    }
    // This text begins with the number of bytes in decimal and a dot, followed by the encoded
    // characters. The refused rows with a count of 2000000000 or -5 imitate that form.
    return compressed.getMemoryBlock().toBase64Encoding();
}

// The pitch rises along the buffer and each channel starts at another phase, so shifted samples or
// swapped channels do not compare equal. The result depends only on the arguments, so a test can
// build the expected audio with a second call.
juce::AudioBuffer<float> chirp (int channels, int samples)
{
    juce::AudioBuffer<float> audio (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            audio.setSample (c, i, 0.5f * std::sin (0.01f * (float) i * (1.0f + 0.001f * (float) i) + (float) c));
    return audio;
}

// Describes one "MadeFrom" element for olderRoot. The first three fields go into its attributes as
// they are, while the others make the packed audio disagree with them. The defaults are a
// well-formed stereo element of 4800 samples, a tenth of a second at 48 kHz.
struct MadeFrom
{
    MadeFrom() = default;
    MadeFrom (int c, int s, double r, int written = -1, float bad = 0.0f, juce::String replacement = {})
        : channels (c), samples (s), rate (r), samplesWritten (written), poison (bad), text (std::move (replacement))
    {
    }

    int channels = 2;
    int samples = 4800;
    double rate = 48000.0;
    int samplesWritten = -1; // per channel; -1 for as many as the header says
    float poison = 0.0f;     // put into the first sample when not 0
    juce::String text;       // replaces the packed audio when set
};

std::unique_ptr<juce::XmlElement> olderRoot (const MadeFrom& made, const juce::String& file)
{
    auto root = std::make_unique<juce::XmlElement> ("Vizidazozi");
    root->setAttribute ("file", file);
    root->setAttribute ("source", "bass");
    root->setAttribute ("snippetStart", 1.5);
    root->setAttribute ("snippetEnd", 2.0);
    root->setAttribute ("colour1", "FF112233");
    root->setAttribute ("stageView", 1);
    root->setAttribute ("stage3D", 1);

    auto* element = root->createNewChildElement ("MadeFrom");
    element->setAttribute ("channels", made.channels);
    element->setAttribute ("samples", made.samples);
    element->setAttribute ("rate", made.rate);
    element->setAttribute ("source", "bass");
    element->setAttribute ("start", 1.5);
    element->setAttribute ("end", 2.0);
    // The header keeps the 0 of the rows without channels or samples, but the buffer gets at least
    // one of each, so there is always a first sample to overwrite.
    auto audio = chirp (juce::jmax (1, made.channels), juce::jmax (1, made.samples));
    // A NaN is unequal to everything, 0 included, so the row that asks for one does reach this
    // assignment.
    if (made.poison != 0.0f)
        audio.setSample (0, 0, made.poison);
    // The space in front and the line break behind are there on purpose, as the reader has to cope
    // with white space around the packed text.
    element->addTextElement (made.text.isNotEmpty() ? made.text
                                                    : " " + packedAudio (audio, made.samplesWritten < 0 ? made.samples
                                                                                                       : made.samplesWritten) + "\n");
    return root;
}

TEST (ProjectState, OlderMadeFromBecomesAMakeRequest)
{
    const auto root = olderRoot ({}, "/music/take 3.wav");
    const auto input = VizidazoziProcessor::madeFromInput (*root);
    ASSERT_TRUE (input.has_value());
    const auto expected = chirp (2, 4800);
    ASSERT_EQ (input->snippetAudio.getNumChannels(), 2);
    ASSERT_EQ (input->snippetAudio.getNumSamples(), 4800);
    // memcmp compares the floats bit for bit, so packing and unpacking must not round or rescale
    // the samples.
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (input->snippetAudio.getReadPointer (c), expected.getReadPointer (c), 4800 * sizeof (float)), 0);
    EXPECT_EQ (input->sampleRate, 48000.0);
    EXPECT_EQ (input->sourceName, "bass");
    EXPECT_EQ (input->snippetStart, 1.5);
    EXPECT_EQ (input->snippetEnd, 2.0);
    EXPECT_EQ (input->recording, "/music/take 3.wav");
    // From here on are fields the older element has no attribute for. They must come out as "not
    // set" or as defaults, such as -1 for the attack end and 120 for the tempo.
    EXPECT_EQ (input->handAttackEnd, -1.0);
    EXPECT_EQ (input->namePitchClass, -1);
    EXPECT_EQ (input->nameOctave, -1);
    EXPECT_TRUE (input->shapeSettings == vt::ShapeSettings {});
    EXPECT_EQ (input->shapeInput, nullptr);
    EXPECT_EQ (input->hostTempo, 120.0);
    EXPECT_TRUE (input->parts.empty());
}

TEST (ProjectState, OlderMadeFromLimits)
{
    // 8000 samples a second for 20.1 s is 160800 samples. That many are accepted below and 160801
    // are refused.
    const int longest = (int) std::ceil (8000.0 * 20.1);
    // Eight bytes that are no zlib stream. The row using them declares one channel of two samples,
    // which is also eight bytes, so the size fits and only the failed inflating can refuse it.
    const auto notDeflated = juce::MemoryBlock ("12345678", 8).toBase64Encoding();
    const std::pair<const char*, MadeFrom> accepted[] = {
        { "mono", { 1, 100, 44100.0 } },
        { "20.1 s at the lowest rate", { 1, longest, 8000.0 } },
        { "highest rate", { 1, 1000, 768000.0 } },
    };
    // In the row one sample short, two channels of 100 samples need 200 floats but 99 per channel
    // gives 198. Apart from the row on the third channel and those on counts and rates, the
    // headers are valid, so the audio itself has to be checked.
    const std::pair<const char*, MadeFrom> refused[] = {
        { "three channels", { 3, 100, 44100.0 } },
        { "no channels", { 0, 100, 44100.0 } },
        { "past 20.1 s", { 1, longest + 1, 8000.0 } },
        { "rate too low", { 1, 100, 7999.0 } },
        { "rate too high", { 1, 100, 768001.0 } },
        { "no samples", { 1, 0, 44100.0 } },
        { "audio one sample short", { 2, 100, 44100.0, 99 } },
        { "a sample that is not a number", { 1, 100, 44100.0, -1, std::numeric_limits<float>::quiet_NaN() } },
        { "count far past the text", { 1, 100, 44100.0, -1, 0.0f, "2000000000.ABCDEFGH" } },
        { "negative count", { 1, 100, 44100.0, -1, 0.0f, "-5.ABCDEFGH" } },
        { "not deflated", { 1, 2, 44100.0, -1, 0.0f, notDeflated } },
    };
    for (const auto& [what, made] : accepted)
        EXPECT_TRUE (VizidazoziProcessor::madeFromInput (*olderRoot (made, "")).has_value()) << what;
    for (const auto& [what, made] : refused)
        EXPECT_FALSE (VizidazoziProcessor::madeFromInput (*olderRoot (made, "")).has_value()) << what;

    juce::XmlElement withoutMadeFrom ("Vizidazozi");
    EXPECT_FALSE (VizidazoziProcessor::madeFromInput (withoutMadeFrom).has_value());
}

// Only the audio's text may be long: everything else of an older state has the container's bound, so a
// crafted state of many or long attributes is refused before it is parsed (4095 elements of 512
// attributes took 11 s and 419 MB to read).
TEST (ProjectState, OlderStateIsLongOnlyInItsAudio)
{
    // Noise hardly compresses, so the 1,200,000 bytes of samples stay long enough as text to pass
    // the container's bound, which is asserted below. The fixed seed gives the same audio on every
    // run.
    juce::AudioBuffer<float> noise (2, 150000);
    juce::Random random (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, random.nextFloat() - 0.5f);
    const auto audio = packedAudio (noise, noise.getNumSamples()).toStdString();
    ASSERT_GT (audio.size(), (size_t) vt::maxContainerXmlBytes);

    const std::string rootTag = "<Vizidazozi colour1=\"FF112233\"";
    const std::string madeFrom = "<MadeFrom channels=\"2\" samples=\"150000\" rate=\"48000\" start=\"0\" end=\"3\"";
    // A state whose text besides the audio is this long.
    const auto padded = [&] (size_t restBytes)
    {
        // The padding is what remains of restBytes after the tags, so the whole text without the
        // audio is exactly restBytes long. restBytes must be at least the length of those tags, as
        // the subtraction is unsigned and would wrap.
        const std::string head = rootTag + " pad=\"", rest = "\">" + madeFrom + ">" + "</MadeFrom></Vizidazozi>";
        return head + std::string (restBytes - head.size() - rest.size(), 'p') + "\">" + madeFrom + ">" + audio
               + "</MadeFrom></Vizidazozi>";
    };
    std::string manyAttributes = rootTag + ">";
    // One less than the constant, because the root is an element too. Neither the number of
    // elements nor that of attributes goes over its constant, which leaves the sheer length of the
    // text.
    for (int e = 0; e < vt::maxContainerXmlElements - 1; ++e)
    {
        manyAttributes += "<e";
        for (int a = 0; a < vt::maxXmlAttributes; ++a)
            manyAttributes += " a" + std::to_string (a) + "=\"" + std::to_string (e) + "\"";
        manyAttributes += "/>";
    }
    manyAttributes += "</Vizidazozi>";

    // The first two rows differ by a single byte and fix the edge of the bound. The next two hold
    // the same long audio in the wrong place, which must not earn it the exception.
    const struct { const char* what; std::string text; bool applied; } rows[] {
        { "audio past the bound, the rest at it", padded ((size_t) vt::maxContainerXmlBytes), true },
        { "the rest a byte past the bound", padded ((size_t) vt::maxContainerXmlBytes + 1), false },
        { "the audio's text in an attribute", rootTag + " notes=\"" + audio + "\">" + madeFrom + "/></Vizidazozi>", false },
        { "the audio deeper than the root's child", rootTag + "><Deeper>" + madeFrom + ">" + audio + "</MadeFrom></Deeper></Vizidazozi>", false },
        { "4095 elements of 512 attributes", manyAttributes, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        VizidazoziProcessor p;
        const int generation = p.makeState.generation.load();
        restore (p, vt::test::olderStateBlock (row.text));
        // Every row's root carries this colour, so it shows whether the state was applied. The
        // generation count then shows that applying it also started exactly one MAKE, and that a
        // refused state started none.
        EXPECT_EQ (p.colours[0] == 0xff112233u, row.applied);
        EXPECT_EQ (p.makeState.generation.load(), generation + (row.applied ? 1 : 0));
        p.makeState.cancelLatest();
    }
}

TEST (ProjectState, OlderFormAppliesAndMakesAgain)
{
    // The stored recording path is a folder that does exist. The notice is expected all the same,
    // so a path that merely exists does not count as the recording.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    auto root = olderRoot ({}, folder.getFullPathName());
    VizidazoziProcessor source;
    setParameter (source, "cutoff", 0.3f);
    root->addChildElement (source.parameters.copyState().createXml().release());

    VizidazoziProcessor p;
    makeProject (p);
    p.resetControllers.store (false);
    const int generation = p.makeState.generation.load();
    restore (p, olderForm (*root));

    EXPECT_EQ (p.parameters.getParameter ("cutoff")->getValue(), source.parameters.getParameter ("cutoff")->getValue());
    // The older tree has no "Modulation" element, and that empties the ten routes from
    // makeProject. In the same way the missing colour2 goes back to its default.
    EXPECT_EQ (p.modulation.getNumRoutes(), 0);
    EXPECT_EQ (p.colours[0], 0xff112233u);
    EXPECT_EQ (p.colours[1], 0xffff2bd6u);
    EXPECT_EQ (p.stageView, 1);
    EXPECT_TRUE (p.stage3D);
    EXPECT_EQ (p.reloadNotice, "The recording this project used was not found: " + folder.getFullPathName());
    EXPECT_EQ (p.makeState.generation.load(), generation + 1);
    EXPECT_TRUE (p.getStatusText().startsWith ("Making the loops")) << p.getStatusText();
    // The older form carries no metadata and no controller reset.
    EXPECT_EQ (p.presetName, juce::String::fromUTF8 ("Glass \"pad\" & <bells> ü"));
    EXPECT_FALSE (p.resetControllers.load());
    p.makeState.cancelLatest();
}

// Messages are delivered in the order they were posted, so once the marker has run, whatever was
// posted before it has run too. Call it on the message thread, after the other thread has been
// joined.
void pumpPostedMessages()
{
    bool marker = false;
    juce::MessageManager::callAsync ([&] { marker = true; });
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return marker; }, 10000));
}

TEST (ProjectState, StateFromAnotherThread)
{
    VizidazoziProcessor saved;
    makeProject (saved);
    const auto project = stateOf (saved);
    const auto older = olderForm (*olderRoot ({}, ""));

    // A project applies at once, whatever the thread.
    VizidazoziProcessor p;
    // Joining at once means the two threads never touch the processor together. The test is about
    // which thread calls, not about calls that overlap.
    std::thread ([&] { restore (p, project); }).join();
    EXPECT_EQ (projectText (p), projectText (saved));

    // The older form starts MAKE, so it waits for the message thread; the host reads back what it gave.
    const int generation = p.makeState.generation.load();
    std::thread ([&] { restore (p, older); }).join();
    EXPECT_EQ (p.makeState.generation.load(), generation);
    EXPECT_EQ (p.colours[0], 0x80102030u);
    // Until the message thread gets to it, the waiting block itself is returned, although the
    // members still hold the previous project. After pumping, a save is built from the members
    // again and so differs from the older block.
    EXPECT_EQ (stateOf (p), older);
    pumpPostedMessages();
    EXPECT_EQ (p.makeState.generation.load(), generation + 1);
    EXPECT_EQ (p.colours[0], 0xff112233u);
    EXPECT_NE (stateOf (p), older);
    p.makeState.cancelLatest();

    // A later state wins over an older one still waiting.
    std::thread ([&] { restore (p, older); }).join();
    // The project is applied directly while the older state is still queued. Pumping then delivers
    // the queued message, which must do nothing: the generation stays at the one MAKE counted
    // above and the project remains.
    restore (p, project);
    pumpPostedMessages();
    EXPECT_EQ (p.makeState.generation.load(), generation + 1);
    EXPECT_EQ (projectText (p), projectText (saved));
}

using vt::test::playNotes;

// May be null if the sound could not be made, so the tests that use it mostly assert on it before
// dereferencing.
std::shared_ptr<const vt::LoopSet> madeSound()
{
    return vt::test::pluckedMadeSound();
}

TEST (ProjectState, MadeSoundTravelsWithTheProject)
{
    ASSERT_NE (madeSound(), nullptr);
    VizidazoziProcessor saved;
    makeProject (saved);
    saved.storeMadeSound (*madeSound());
    ASSERT_TRUE (saved.hasSavedSound());
    const auto block = stateOf (saved);

    juce::MemoryInputStream in (block, false);
    vt::BlobMap blobs;
    const auto root = vt::readPresetContainer (in, &blobs, false);
    ASSERT_NE (root, nullptr);
    ASSERT_NE (root->getChildByName ("Sound"), nullptr);
    EXPECT_FALSE (blobs.empty());

    VizidazoziProcessor restored;
    restore (restored, block);
    // Saved again while its loops are still being rebuilt, the project still holds the sound.
    EXPECT_EQ (stateOf (restored), block);
    // The rebuild ends by way of the message queue, so the test has to pump messages while it
    // waits. The checks on the sound and the status are only meaningful after this.
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! restored.restoreRunning.load(); }, 120000));
    EXPECT_TRUE (restored.hasSavedSound());
    EXPECT_NE (restored.getCurrentSound(), nullptr);
    EXPECT_FALSE (restored.statusIsWarning()) << restored.getStatusText();
    EXPECT_EQ (parameterValues (restored), parameterValues (saved));
    EXPECT_EQ (routesText (restored), routesText (saved));
    EXPECT_EQ (projectText (restored), projectText (saved));
    // The sound element and its arrays come back bit for bit.
    EXPECT_EQ (stateOf (restored), block);

    // A project without a sound leaves the one playing, and the one saved, in place.
    const auto playing = restored.getCurrentSound();
    // A fresh instance has no made sound, so its state has no "Sound" element. Absence means
    // "leave as it is" here, unlike the routes, which a missing element empties.
    VizidazoziProcessor plain;
    restore (restored, stateOf (plain));
    EXPECT_EQ (restored.getCurrentSound(), playing);
    EXPECT_TRUE (restored.hasSavedSound());
}

// The host's save keeps the made sound's arrays encoded between saves: its bytes are always those the container
// writer makes from the state's XML and arrays, whatever changed the sound in between (MAKE, a restore, a reset).
TEST (ProjectState, HostSaveBytesFollowEverySoundChange)
{
    VizidazoziProcessor p;
    makeProject (p);
    // The reference for the comparison: it collects XML and arrays afresh and writes them with the
    // container writer, without going through getStateInformation and anything kept there.
    const auto written = [&p]
    {
        vt::BlobMap blobs;
        const auto root = p.createStateXml (VizidazoziProcessor::StateKind::project, blobs);
        juce::MemoryOutputStream out;
        EXPECT_TRUE (vt::writePresetContainer (out, *root, blobs));
        return out.getMemoryBlock();
    };
    const auto expectSame = [&] (const char* after)
    {
        SCOPED_TRACE (after);
        // Saves twice on purpose. The first save after a change must notice it, and the second
        // must give the same bytes when nothing has changed since.
        const auto first = stateOf (p), again = stateOf (p);
        EXPECT_EQ (first, written());
        EXPECT_EQ (again, first);
    };
    expectSame ("no sound");

    const auto first = madeSound();
    p.storeMadeSound (*first);
    expectSame ("MAKE");
    const auto withFirst = stateOf (p);

    // Another MAKE: same names of arrays, other contents.
    auto second = std::make_shared<vt::LoopSet> (*first);
    // Halving the values leaves names and sizes as they were. If the encoded arrays were reused on
    // the strength of those alone, the save would still hold the first sound, and the checks below
    // would fail.
    for (auto& method : second->methods)
    {
        for (auto& value : method.envelope)
            value *= 0.5f;
        for (auto& bin : method.recipe.mid)
            bin *= 0.5f;
    }
    p.storeMadeSound (*second);
    expectSame ("a second MAKE");
    EXPECT_NE (stateOf (p), withFirst);

    restore (p, withFirst);
    expectSame ("restore");
    EXPECT_EQ (stateOf (p), withFirst);
    // The comparison above ran while the rebuild could still be going on. It has to finish before
    // the reset, so that it cannot deliver its sound afterwards.
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! p.restoreRunning.load(); }, 120000));

    p.clearMadeSound();
    expectSame ("reset");
    EXPECT_FALSE (p.hasSavedSound());
}

// The container's XML text with "t" put after every start tag of the given element.
juce::MemoryBlock withTextAfter (const juce::MemoryBlock& block, const juce::String& tag)
{
    // The container starts with 14 bytes that are copied unchanged, then a little-endian length at
    // 14 and the XML from 18 on. What follows the XML is the arrays, if there are any.
    const auto* bytes = static_cast<const char*> (block.getData());
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 14);
    auto xml = juce::String::fromUTF8 (bytes + 18, length);
    // Finds the first place where the tag opens and inserts right after its closing bracket. The
    // tag has to be present, and it matches by its beginning, so "Sound" would also match a longer
    // name starting that way.
    const auto start = xml.indexOf ("<" + tag);
    const auto close = xml.indexOfChar (start, '>');
    xml = xml.replaceSection (close + 1, 0, "t");
    juce::MemoryBlock result (bytes, 14);
    // Opened to append, so the length lands after the 14 bytes. It counts UTF-8 bytes, not
    // characters: the name from makeProject has a letter that takes two. The temporary stream is
    // gone at the end of the statement, before the block is appended to directly.
    juce::MemoryOutputStream (result, true).writeInt ((int) xml.getNumBytesAsUTF8());
    result.append (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    result.append (bytes + 18 + length, block.getSize() - 18 - (size_t) length);
    return result;
}

// Text beside elements in a restored state used to be kept and written back single-line, which JUCE
// cannot do (a null line ending): the host's next save crashed. It is dropped on reading.
TEST (ProjectState, SavesAfterRestoringTextBesideElements)
{
    ASSERT_NE (madeSound(), nullptr);
    VizidazoziProcessor saved;
    makeProject (saved);
    saved.storeMadeSound (*madeSound());
    const auto real = stateOf (saved);

    // A container written by hand: ten bytes of magic, an int of 1, the length and the XML, with
    // no arrays behind it.
    juce::MemoryBlock small ("VTPRESET\n\n", 10);
    const juce::String smallXml = "<VizidazoziPreset kind=\"project\"><Sound>t<a><b/></a></Sound></VizidazoziPreset>";
    juce::MemoryOutputStream (small, true).writeInt (1);
    juce::MemoryOutputStream (small, true).writeInt ((int) smallXml.getNumBytesAsUTF8());
    small.append (smallXml.toRawUTF8(), smallXml.getNumBytesAsUTF8());

    // The last field says whether the text is the only difference from a real save. If so,
    // dropping it must give the real bytes back. The small state only has to save without trouble
    // and be readable.
    const struct { const char* name; juce::MemoryBlock block; bool sameAsSaved; } rows[] {
        { "text before a parent in Sound", small, false },
        { "text in a real Sound", withTextAfter (real, "Sound"), true },
        { "text in the root", withTextAfter (real, "VizidazoziPreset"), true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        VizidazoziProcessor restored;
        restore (restored, row.block);
        ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! restored.restoreRunning.load(); }, 120000));
        const auto again = stateOf (restored);
        juce::MemoryInputStream in (again, false);
        vt::BlobMap blobs;
        EXPECT_NE (vt::readPresetContainer (in, &blobs, false), nullptr);
        if (row.sameAsSaved)
        {
            EXPECT_EQ (again, real);
        }
    }
}

// A sound MAKE joined from three snippets of a recording, under ten routes: loaded on another instance, it
// plays the same notes to the last bit, and saves to the same bytes.
TEST (ProjectState, RestoredMadeSoundPlaysBitForBit)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-project", {});
    ASSERT_TRUE (folder.createDirectory());
    // Runs on every way out of the test, including the early return of a failed ASSERT, so the
    // folder does not stay behind.
    const juce::ScopeGuard removeFolder { [&] { folder.deleteRecursively(); } };
    const auto recording = folder.getChildFile ("Tone.wav");
    // Three seconds of stereo at 48 kHz. The spans chosen below end at 2.9 s at the latest and so
    // lie within the recording.
    ASSERT_TRUE (vt::test::writeFixture (recording, 48000.0, 2, 3 * 48000));

    VizidazoziProcessor saved;
    ASSERT_EQ (saved.importAndReset (recording, true), "");
    // Builds three separate spans: the first by resetting, and each further one by adding a
    // snippet and then moving the live span. The order matters, as the live span belongs to the
    // snippet selected at that moment.
    saved.resetSnippets (0.2, 0.8);
    ASSERT_TRUE (saved.addSnippet());
    saved.liveSpan = { 1.1, 1.6 };
    ASSERT_TRUE (saved.addSnippet());
    saved.liveSpan = { 2.0, 2.9 };
    addRoutes (saved);
    setParameter (saved, "cutoff", 0.6f);
    ASSERT_EQ (saved.startMake(), "");
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! saved.makeState.running.load(); }, 300000));
    ASSERT_NE (saved.getCurrentSound(), nullptr) << saved.getStatusText();
    ASSERT_EQ (saved.getCurrentSound()->parts.size(), 3u);
    const auto block = stateOf (saved);

    VizidazoziProcessor restored;
    restore (restored, block);
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! restored.restoreRunning.load(); }, 120000));
    ASSERT_NE (restored.getCurrentSound(), nullptr) << restored.getStatusText();
    EXPECT_FALSE (restored.statusIsWarning()) << restored.getStatusText();
    EXPECT_EQ (restored.getCurrentSound()->parts.size(), 3u);
    EXPECT_EQ (stateOf (restored), block);

    const auto original = playNotes (saved);
    const auto loaded = playNotes (restored);
    // Two silent buffers would also be bit for bit the same, so the original has to be audible for
    // the next comparison to mean anything.
    EXPECT_GT (original.getMagnitude (0, original.getNumSamples()), 1e-3f) << "the made sound plays no note";
    EXPECT_TRUE (vt::test::sameBits (original, loaded)) << "the loaded sound plays differently";
}

TEST (ProjectState, UnreadableSoundWarnsAndAppliesTheRest)
{
    ASSERT_NE (madeSound(), nullptr);
    VizidazoziProcessor saved;
    makeProject (saved);
    saved.storeMadeSound (*madeSound());
    vt::BlobMap blobs;
    const auto root = saved.createStateXml (VizidazoziProcessor::StateKind::project, blobs);
    ASSERT_FALSE (blobs.empty());
    // Arrays of whole numbers of values no more.
    for (auto& entry : blobs.blobs)
        entry.second.append ("x", 1);
    // The writer stores the lengthened arrays as they are, so the container itself is well formed
    // and gets read. The damage shows only when the arrays are turned back into a sound, which is
    // why the rest of the project still applies.
    juce::MemoryOutputStream out;
    ASSERT_TRUE (vt::writePresetContainer (out, *root, blobs));

    VizidazoziProcessor restored;
    restore (restored, out.getMemoryBlock());
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! restored.restoreRunning.load(); }, 10000));
    EXPECT_TRUE (restored.statusIsWarning());
    EXPECT_EQ (restored.getStatusText(), vt::damagedSoundMessage);
    // Kept as stored, so a save now is this project whole.
    EXPECT_TRUE (restored.hasSavedSound());
    EXPECT_EQ (stateOf (restored), out.getMemoryBlock());
    // The instance had no sound before, and a failed rebuild installs none. The stored sound and
    // the playing one are separate: hasSavedSound is true here while there is nothing to play.
    EXPECT_EQ (restored.getCurrentSound(), nullptr);
    EXPECT_EQ (parameterValues (restored), parameterValues (saved));
    EXPECT_EQ (routesText (restored), routesText (saved));
    EXPECT_EQ (projectText (restored), projectText (saved));
}
} // namespace
