#include "stems/StemModelFiles.h"
#include "platform/ConfigFolder.h"
#include "platform/OrdinaryFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vt
{
namespace
{
constexpr const char* modelExtension = ".onnx";

juce::int64 writeTimeMs (const juce::File& file)
{
    // A time that cannot be read comes back as the epoch, which is 0 here.
    return file.getLastModificationTime().toMilliseconds();
}

// A model that was just put in place becomes the one in use, and the session cache made for the old one goes.
void markNewest (const juce::File& model)
{
    model.setLastModificationTime (juce::Time::getCurrentTime());
    modelCacheFolder().deleteRecursively();
}
} // namespace

juce::File appDataFolder()
{
    return userConfigFolder().getChildFile ("Ravedavev").getChildFile ("Vizidazozi");
}

juce::File stemModelsFolder()
{
    return appDataFolder().getChildFile ("Models");
}

juce::File modelCacheFolder()
{
    return appDataFolder().getChildFile ("Cache").getChildFile ("CoreML");
}

juce::String findInstalledStemModel()
{
    juce::File newest;
    juce::int64 newestMs = 0;
    for (const auto& file : stemModelsFolder().findChildFiles (juce::File::findFiles, false, juce::String ("*") + modelExtension))
    {
        if (! isOrdinaryFile (file))
            continue;
        const auto ms = writeTimeMs (file);
        if (newest == juce::File() || ms > newestMs)
        {
            newest = file;
            newestMs = ms;
        }
    }
    return newest == juce::File() ? juce::String() : newest.getFullPathName();
}

juce::String installStemModelFile (const juce::String& source)
{
    const juce::File from = source.isNotEmpty() && juce::File::isAbsolutePath (source) ? juce::File (source) : juce::File();
    if (from == juce::File() || ! from.existsAsFile())
        return "The file " + source + " was not found.";
    if (! isOrdinaryFile (from))
        return "The file " + source + " is not an ordinary file, so it cannot be a stem model.";

    if (! from.hasFileExtension ("onnx"))
        return "A stem model is a .onnx file.";

    const auto models = stemModelsFolder();
    if (! models.createDirectory())
        return "The folder " + models.getFullPathName() + " could not be made.";

    // The listing matches the lower-case extension only, so "model.ONNX" is kept as "model.onnx".
    const auto target = models.getChildFile (from.getFileNameWithoutExtension() + modelExtension);
    if (target == from)
    {
        markNewest (target);
        return {};
    }

    // The copy goes beside the target first, so a failed copy leaves the installed model as it was.
    const auto part = models.getChildFile (target.getFileName() + ".part");
    part.deleteFile();
    if (! from.copyFileTo (part))
    {
        part.deleteFile();
        return "The model could not be copied into " + models.getFullPathName() + " (is the disk full?).";
    }

    if (! part.replaceFileIn (target))
    {
        part.deleteFile();
        return "The model could not be put in place in " + models.getFullPathName() + ".";
    }

    markNewest (target);
    return {};
}

std::unique_ptr<juce::FileChooser> makeStemModelChooser (const juce::File& startFolder)
{
    return std::make_unique<juce::FileChooser> ("Choose the Vizidazozi stem model (.onnx)", startFolder, "*.onnx", true);
}
} // namespace vt
