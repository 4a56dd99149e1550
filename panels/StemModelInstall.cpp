/*
 * Turns the processor's install, load and separation state into one line of text and passes it to
 * the panel when one is open. A refresh takes a snapshot of the facts, stores the installed path,
 * describes the facts and updates the panel. Choosing a file runs separately: the chooser's answer
 * goes to the processor, whose message is kept here and announced through onChanged.
 */
#include "panels/StemModelInstall.h"
#include "core/VizidazoziProcessor.h"
#include "panels/ColourPanel.h"
#include "stems/StemModelFiles.h"

namespace vt
{
StemModelLine describeStemModel (const StemModelFacts& f)
{
    StemModelLine line;
    line.installEnabled = ! f.installing && ! f.separating;
    // A message kept from before does not count as an error while a new install runs.
    line.isError = f.installMessage.isNotEmpty() && ! f.installing;
    if (f.installing)
        line.text = "Installing the stem model. This takes a few moments.";
    else if (f.installMessage.isNotEmpty())
        line.text = f.installMessage;
    else if (f.loadedModel.isNotEmpty())
        line.text = "Installed and ready: " + f.loadedModel + ".";
    else if (f.installedPath.isNotEmpty())
        line.text = "Installed: " + juce::File (f.installedPath).getFileName()
                    + (f.modelLoading ? ". Getting it ready in the background." : ". It loads when you press SEPARATE.");
    else
        line.text = "No stem model is installed yet.";
    return line;
}

StemModelInstall::StemModelInstall (VizidazoziProcessor& p) : processor (p) {}

StemModelInstall::~StemModelInstall() = default;

StemModelFacts StemModelInstall::readFacts (bool listModelsFolder) const
{
    StemModelFacts f;
    f.installing = processor.installingModel.load();
    f.installMessage = installMessage;
    f.loadedModel = processor.separationJob->modelSummary();
    // Without a listing this is the path refresh stored on its last call, so it can lag behind the
    // folder.
    f.installedPath = listModelsFolder ? findInstalledStemModel() : listedPath;
    f.modelLoading = processor.separationJob->model->getState() == SharedStemModel::State::Loading;
    f.separating = processor.separationJob->getStatus().running;
    return f;
}

void StemModelInstall::refresh (ColourPanel* panel, bool listModelsFolder)
{
    const auto facts = readFacts (listModelsFolder);
    listedPath = facts.installedPath;
    line = describeStemModel (facts);
    if (panel != nullptr)
    {
        panel->installKey.setEnabled (line.installEnabled);
        panel->showModelStatus (line.text, line.isError);
    }
}

void StemModelInstall::chooseModel()
{
    // The chooser is a member because launchAsync returns at once and the dialog needs the object
    // until it is answered.
    modelChooser = makeStemModelChooser (juce::File::getSpecialLocation (juce::File::userHomeDirectory));
    juce::WeakReference<StemModelInstall> self (this);
    modelChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                               [self] (const juce::FileChooser& chooser)
                               {
                                   if (self != nullptr)
                                       self->installChosen (chooser.getResult().getFullPathName());
                               });
}

void StemModelInstall::installChosen (const juce::String& path)
{
    if (path.isEmpty())
        return;
    installMessage.clear();
    // The processor's answer may come after this object is gone, so the callback holds a weak
    // reference and checks it first.
    juce::WeakReference<StemModelInstall> self (this);
    processor.installStemModel (path, [self] (const juce::String& message)
    {
        if (self == nullptr)
            return;
        self->installMessage = message;
        if (self->onChanged)
            self->onChanged();
    });
    if (onChanged)
        onChanged();
}
} // namespace vt
