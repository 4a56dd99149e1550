/*
 * Checks the sentence and the install key that tell the user about the stem model, first as a
 * plain function of facts, then through a real processor and panel. A chosen file goes from the
 * glue to a job on the processor's files pool, and the result comes back on the message thread as
 * a call of `onChanged`, which refreshes the panel. The tests hold the work with an event, look at
 * the state in between, then signal it and run the message loop. An install gives two calls: one
 * at once and one when it ends.
 */
#include "core/VizidazoziProcessor.h"
#include "panels/ColourPanel.h"
#include "panels/StemModelInstall.h"
#include "stems/StemModelFiles.h"
#include "support/ChordAndClicks.h"
#include "support/MessagePump.h"
#include "support/ScopedAppData.h"

#include <gtest/gtest.h>

namespace
{
using vt::StemModelFacts;
using vt::StemModelInstall;
// The limit for the test's waits and for the held jobs too, so a test that stops before its signal
// does not block a thread for good.
constexpr int timeoutMs = 30000;

TEST (StemModelLine, PriorityTable)
{
    // The facts in order: installing, the last failure, the loaded model's description, the
    // installed path, loading, separating.
    struct Row { const char* what; StemModelFacts facts; juce::String text; bool error, enabled; };
    const juce::String path = vt::stemModelsFolder().getChildFile ("Demo.onnx").getFullPathName();
    // The text follows the first fact that applies: installing, failure, loaded, installed,
    // nothing. The third row is loaded and loading at once, and loaded wins. The key follows its
    // own rule: installing or separating disables it whatever the text says, so "Bad." appears
    // once with the key enabled and once without.
    const Row rows[] = {
        { "an install beats its own old failure", { true, "Bad.", "M, running on CPU", path, false, false },
          "Installing the stem model. This takes a few moments.", false, false },
        { "a failure beats the loaded model", { false, "Bad.", "M, running on CPU", path, false, false }, "Bad.", true, true },
        { "loaded", { false, "", "M, running on CPU", path, true, false }, "Installed and ready: M, running on CPU.", false, true },
        { "installed, loading", { false, "", "", path, true, false }, "Installed: Demo.onnx. Getting it ready in the background.", false, true },
        { "installed, idle", { false, "", "", path, false, false }, "Installed: Demo.onnx. It loads when you press SEPARATE.", false, true },
        { "nothing", {}, "No stem model is installed yet.", false, true },
        { "separating", { false, "", "", path, false, true }, "Installed: Demo.onnx. It loads when you press SEPARATE.", false, false },
        { "separating with a failure", { false, "Bad.", "", "", false, true }, "Bad.", true, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto line = vt::describeStemModel (row.facts);
        EXPECT_EQ (line.text, row.text);
        EXPECT_EQ (line.isError, row.error);
        EXPECT_EQ (line.installEnabled, row.enabled);
    }
}

// The editor's part around one processor: the glue, an open panel and a forced sync that refreshes both.
struct InstallFixture : ::testing::Test
{
    // Members are destroyed in reverse order, so the app data outlives the processor, and the
    // processor outlives the glue that refers to it.
    vt::test::ScopedAppData appData;
    VizidazoziProcessor processor;
    vt::ZavikLook look;
    StemModelInstall glue { processor };
    std::unique_ptr<vt::ColourPanel> panel = std::make_unique<vt::ColourPanel> (look, juce::Colour (0xff7a2cff), juce::Colour (0xffff2bd6));
    juce::File folder = appData.root.getChildFile ("downloads");
    int answers = 0;

    InstallFixture()
    {
        folder.createDirectory();
        panel->setBounds (0, 0, 1280, 1080);
        // The panel is looked up at each call, so a test may replace it and later answers reach
        // the new one.
        glue.onChanged = [this]
        {
            ++answers;
            glue.refresh (panel.get());
        };
    }

    // The content is just the name, not a real model; these tests need the install to succeed, not
    // the model to load.
    juce::File file (const juce::String& name)
    {
        const auto f = folder.getChildFile (name);
        f.replaceWithText (name);
        return f;
    }

    // `count` is the total since the fixture began, not the number of new answers.
    bool waitForAnswer (int count)
    {
        return vt::test::pumpMessagesUntil ([&] { return answers >= count; }, timeoutMs);
    }
};

TEST_F (InstallFixture, AFailureStaysUntilTheNextChosenFileAndKeepsTheOldModel)
{
    // The install waits behind a job already on the files pool, as it would behind a MAKE.
    auto letGo = std::make_shared<juce::WaitableEvent> (true);
    // The event is manual-reset: once signalled it stays so until `reset`. The job shares
    // ownership of it, so it lives as long as either side needs it.
    processor.filesPool.addJob ([letGo] { letGo->wait (timeoutMs); });
    glue.installChosen (file ("First.onnx").getFullPathName());
    EXPECT_EQ (answers, 1) << "the panel is told at once";
    EXPECT_EQ (panel->modelStatus, "Installing the stem model. This takes a few moments.");
    EXPECT_FALSE (panel->installKey.isEnabled());
    letGo->signal();
    ASSERT_TRUE (waitForAnswer (2));
    const auto first = vt::stemModelsFolder().getChildFile ("First.onnx").getFullPathName();
    EXPECT_EQ (vt::findInstalledStemModel(), first);
    // The start alone is compared, because the rest of the sentence depends on whether the model
    // is loading at that moment.
    EXPECT_TRUE (panel->modelStatus.startsWith ("Installed: First.onnx.")) << panel->modelStatus;
    EXPECT_FALSE (panel->modelStatusIsError);
    EXPECT_TRUE (panel->installKey.isEnabled());

    // A failed install: its sentence in the error colour, the model installed before stays in use.
    glue.installChosen (file ("notes.txt").getFullPathName());
    // Two answers from the first install and two from this one.
    ASSERT_TRUE (waitForAnswer (4));
    EXPECT_EQ (panel->modelStatus, "A stem model is a .onnx file.");
    EXPECT_TRUE (panel->modelStatusIsError);
    EXPECT_EQ (vt::findInstalledStemModel(), first);
    EXPECT_EQ (processor.separationJob->model->getModelPath(), first);

    // The once-a-second refresh, a panel opened again and a cancelled chooser all keep the sentence.
    glue.refresh (panel.get());
    panel = std::make_unique<vt::ColourPanel> (look, juce::Colour (0xff7a2cff), juce::Colour (0xffff2bd6));
    panel->setBounds (0, 0, 1280, 1080);
    // An empty path is what a cancelled chooser gives. The failure is kept in the glue and not in
    // the panel, which is why the new panel shows it after a refresh.
    glue.installChosen ({});
    EXPECT_EQ (answers, 4) << "a cancelled chooser changes nothing";
    glue.refresh (panel.get());
    EXPECT_EQ (panel->modelStatus, "A stem model is a .onnx file.");
    EXPECT_TRUE (panel->modelStatusIsError);

    // The next chosen file clears it at once.
    letGo->reset();
    processor.filesPool.addJob ([letGo] { letGo->wait (timeoutMs); });
    glue.installChosen (file ("Second.onnx").getFullPathName());
    EXPECT_EQ (panel->modelStatus, "Installing the stem model. This takes a few moments.");
    EXPECT_FALSE (panel->modelStatusIsError);
    EXPECT_TRUE (glue.installMessage.isEmpty());
    letGo->signal();
    ASSERT_TRUE (waitForAnswer (6));
    EXPECT_TRUE (panel->modelStatus.startsWith ("Installed: Second.onnx.")) << panel->modelStatus;
}

TEST_F (InstallFixture, AnAnswerAfterTheGlueIsGoneIsDropped)
{
    // A glue of the test's own, since it has to be destroyed in the middle of an install while the
    // processor lives on.
    auto own = std::make_unique<StemModelInstall> (processor);
    int called = 0;
    own->onChanged = [&] { ++called; };
    auto letGo = std::make_shared<juce::WaitableEvent> (true);
    processor.filesPool.addJob ([letGo] { letGo->wait (timeoutMs); });
    own->installChosen (file ("Late.onnx").getFullPathName());
    EXPECT_EQ (called, 1);
    own.reset(); // the editor closed
    letGo->signal();
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! processor.installingModel.load(); }, timeoutMs));
    // The install has ended by now; the extra time lets an answer still in the queue arrive, so
    // that the unchanged count proves it was dropped.
    vt::test::pumpMessagesFor (50);
    EXPECT_EQ (called, 1);
}

TEST_F (InstallFixture, InstallIsDisabledWhileASeparationRuns)
{
    // A model whose load the test holds, so the separation waits for it and keeps running.
    vt::stemModelsFolder().createDirectory();
    vt::stemModelsFolder().getChildFile ("Held.onnx").replaceWithText ("held");
    // The loader thread outlives this body (the model's holder joins it when the fixture goes), so it
    // shares the event rather than pointing at a local.
    auto letGo = std::make_shared<juce::WaitableEvent> (true);
    vt::SharedStemModel::Loader loader;
    loader.open = [letGo] (const juce::String&, const juce::File&, bool, juce::String& error)
    {
        letGo->wait (timeoutMs);
        error = "held";
        return std::shared_ptr<vt::OnnxStemSeparator>();
    };
    // The job is replaced before anything starts, so the separation takes its model from the held
    // loader.
    processor.separationJob = std::make_unique<vt::SeparationJob> (std::make_shared<vt::SharedStemModel> (loader));
    {
        // `loadedSource` is guarded by this lock; the source is one second of sound at 44.1 kHz.
        const juce::ScopedLock sl (processor.stateLock);
        processor.loadedSource = vt::test::recordingSet (vt::test::chordAndClicks (1.0, 44100.0).mix, 44100.0);
    }

    glue.refresh (panel.get());
    EXPECT_TRUE (panel->installKey.isEnabled());
    ASSERT_TRUE (processor.startSeparation());
    glue.refresh (panel.get());
    EXPECT_FALSE (panel->installKey.isEnabled());
    EXPECT_EQ (panel->modelStatus, "Installed: Held.onnx. Getting it ready in the background.");

    // Cancelled before the loader is let go, so the separation has been told to stop by the time
    // its wait for the model ends.
    processor.separationJob->cancel();
    letGo->signal();
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! processor.separationJob->isThreadRunning(); }, timeoutMs));
    glue.refresh (panel.get());
    EXPECT_TRUE (panel->installKey.isEnabled());
}
} // namespace
