#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace juce
{
class FileChooser;
}

namespace vt
{
// This computer's own files: "<user config folder>/Ravedavev/Vizidazozi". Tests move it by pointing
// XDG_CONFIG_HOME elsewhere.
juce::File appDataFolder();
juce::File stemModelsFolder();
juce::File modelCacheFolder();

// The model in use: the newest "*.onnx" in the models folder; empty when none is installed.
juce::String findInstalledStemModel();

// Copies a chosen model into the models folder and makes it the newest; empty on success, else a sentence.
juce::String installStemModelFile (const juce::String& source);

std::unique_ptr<juce::FileChooser> makeStemModelChooser (const juce::File& startFolder);
} // namespace vt
