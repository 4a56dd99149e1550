// The editor's side of INSTALL MODEL: the file chooser, the last install's message and the stem-model line
// the settings panel shows. The message outlives the panel: it goes only when another file is chosen.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

class VizidazoziProcessor;

namespace vt
{
class ColourPanel;

// What the stem-model line is made from, as read from the processor at one moment.
struct StemModelFacts
{
    bool installing = false;
    juce::String installMessage; // the last install's failure; empty after a success
    juce::String loadedModel;    // "<model>, running on <device>" once ready, else empty
    juce::String installedPath;  // the newest installed model file, empty when none
    bool modelLoading = false;
    bool separating = false;
};

struct StemModelLine
{
    juce::String text;
    bool isError = false;
    bool installEnabled = false;
};

// An install running comes first, then its failure, then the loaded model, the installed file and no model.
StemModelLine describeStemModel (const StemModelFacts& facts);

class StemModelInstall
{
public:
    explicit StemModelInstall (VizidazoziProcessor& processor);
    ~StemModelInstall();

    // Without listModelsFolder the installed path is the one the last listing found.
    StemModelFacts readFacts (bool listModelsFolder = true) const;
    // Rebuilds the line; an open panel gets it, with INSTALL MODEL's enablement.
    void refresh (ColourPanel* panel, bool listModelsFolder = true);
    // Opens the chooser, starting in the home folder; its result goes to installChosen.
    void chooseModel();
    // A chosen file (an empty path is a cancelled chooser, which changes nothing).
    void installChosen (const juce::String& path);

    // The editor's forced sync, run when an install starts and when its answer arrives.
    std::function<void()> onChanged;

    juce::String installMessage;
    StemModelLine line;
    std::unique_ptr<juce::FileChooser> modelChooser;

private:
    VizidazoziProcessor& processor;
    juce::String listedPath;
    JUCE_DECLARE_WEAK_REFERENCEABLE (StemModelInstall)
    JUCE_DECLARE_NON_COPYABLE (StemModelInstall)
};
} // namespace vt
