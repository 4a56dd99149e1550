// Recordings and made sounds put straight into a processor, and shown by its editor as the sync would.
#pragma once

#include "EditorTestKit.h"
#include "support/ChordAndClicks.h"
#include "support/LoopSetBuilder.h"
#include "support/MessagePump.h"

namespace vt::test
{
// A set with "original" and, for each name given, a stem of the same audio.
inline std::shared_ptr<SourceSet> recordingWithStems (double seconds, const juce::StringArray& stems,
                                                      const juce::String& path = "/recordings/chord.wav")
{
    auto set = recordingSet (chordAndClicks (seconds, 44100.0).mix, 44100.0, path);
    for (auto& stem : stems)
        set->entries.push_back ({ stem, set->entries.front().buffer });
    return set;
}

// Hands the processor's recording to the editor's source keys and views.
inline void showCurrentSource (VizidazoziProcessor& processor, VizidazoziEditor& editor)
{
    editor.shownSource = processor.getCurrentSource();
    editor.shownSourceName.clear();
    editor.selectSource (processor.sourceName);
}

// Installs the recording in the processor and shows it.
inline void showRecording (VizidazoziProcessor& processor, VizidazoziEditor& editor, std::shared_ptr<SourceSet> set)
{
    processor.installLoadedSource (set);
    showCurrentSource (processor, editor);
}

// A small made sound of the given pitch whose first two methods (the still and the moving one) have the same bands.
inline std::shared_ptr<const LoopSet> madeSoundAt (double hz, int bands = 6)
{
    MethodSpec method;
    method.bands = bands;
    return LoopSetBuilder().sampleRate (44100.0).loopLength (4096).pitch (hz).method (0, method).method (1, method).build();
}
} // namespace vt::test
