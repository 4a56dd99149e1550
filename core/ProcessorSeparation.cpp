#include "core/VizidazoziProcessor.h"
#include "stems/StemModelFiles.h"

struct VizidazoziProcessor::ModelInstallJob
{
    using Done = std::function<void (const juce::String&)>;

    VizidazoziProcessor& processor;
    juce::String path;
    Done done;

    void run()
    {
        const auto message = vt::installStemModelFile (path);
        // Even a failed install reloads: the model in use may have been the one that failed to load.
        processor.separationJob->noteModelInstalled();
        processor.installingModel = false;
        // The message holds only the callback, which must itself cope with a closed editor.
        juce::MessageManager::callAsync ([callback = std::move (done), message] { finish (callback, message); });
    }

    static void finish (const Done& callback, const juce::String& message)
    {
        if (callback)
            callback (message);
    }
};

bool VizidazoziProcessor::startSeparation()
{
    std::shared_ptr<vt::SourceSet> set;
    int generation = 0;
    {
        const juce::ScopedLock sl (stateLock);
        set = loadedSource;
        generation = sourceGeneration;
    }
    return set != nullptr && separationJob->start (vt::separationInputOf (*set), generation);
}

void VizidazoziProcessor::installStemModel (const juce::String& path, std::function<void (const juce::String&)> done)
{
    if (installingModel.exchange (true))
        return;
    filesPool.addJob ([job = ModelInstallJob { *this, path, std::move (done) }]() mutable { job.run(); });
}
