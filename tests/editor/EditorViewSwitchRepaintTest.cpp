// A view switch repaints only the stage and the keys, never the deck and the knobs under it: painting just the
// areas the window was asked to repaint over its last picture must give exactly the picture a whole repaint
// gives, switch after switch through every view, by the keys and by a state the processor was given, at the
// largest scale; likewise SEPARATE and a recording dropped onto the loaded stage.
#include "EditorTestKit.h"
#include "SectionTestKit.h"
#include "support/AudioFixtures.h"
#include "support/LoopSetBuilder.h"
#include "support/RepaintRecorder.h"
#include "stems/StemModelFiles.h"
#include "support/ScopedAppData.h"

#include <cstring>
#include <functional>

namespace
{
using vt::test::EditorFixture;
using vt::test::RepaintRecorder;

int differentRows (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        count += std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0;
    return count;
}

// Pixels that differ by more than the last bits of a colour channel: a gradient filled from a clip's edge may
// round its colours one step apart from the same gradient filled across it, which no eye tells apart.
int differentPixels (const juce::Image& a, const juce::Image& b)
{
    constexpr int channelSteps = 2;
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            count += std::abs (p.getRed() - q.getRed()) > channelSteps
                     || std::abs (p.getGreen() - q.getGreen()) > channelSteps
                     || std::abs (p.getBlue() - q.getBlue()) > channelSteps;
        }
    return count;
}

int pixelsIn (const juce::RectangleList<int>& areas)
{
    int count = 0;
    for (const auto& r : areas)
        count += r.getWidth() * r.getHeight();
    return count;
}
} // namespace

struct EditorViewSwitchRepaint : EditorFixture
{
    void SetUp() override
    {
        EditorFixture::SetUp();
        auto& w = open();
        w.setScale (VizidazoziWindow::largestScale);
        w.setVisible (true);
        auto& e = w.editor;
        e.stopTimer(); // the steps below run its ticks themselves
        vt::test::showRecording (processor, e, vt::test::recordingWithStems (3.0, {}));
        vt::test::MethodSpec method;
        method.bands = 6;
        processor.installSound (
            vt::test::LoopSetBuilder().sampleRate (44100.0).loopLength (4096).pitch (220.0).method (0, method).build());
        {
            const juce::ScopedLock sl (processor.stateLock);
            processor.liveSpan = { 0.8, 1.9 };
        }
        e.syncWithProcessor (true);
        e.timerCallback(); // the filter curve's first tick draws it once: not a step's repaint
        asked = new RepaintRecorder (w);
        w.setCachedComponentImage (asked); // the window owns it
        // The deck's picture comes from another thread after the first paint; the views' pictures likewise.
        shown = wholePicture();
        settle();
        shown = wholePicture();
    }
    void TearDown() override
    {
        window->setCachedComponentImage (nullptr);
        EditorFixture::TearDown();
    }

    bool busy()
    {
        auto& e = editor();
        return e.deckRequest.has_value() || e.sourceWave.overviewPending() || e.snippetWave.overviewPending()
               || e.sourceLandscape.busy() || e.snippetLandscape.busy();
    }

    // Lets the other threads' work for the views hand over; a landscape asks for its picture from a paint.
    void settle()
    {
        for (int i = 0; i < 6; ++i)
        {
            vt::test::pumpMessagesUntil ([this] { return ! busy(); }, 10000);
            paintAsked();
        }
        EXPECT_FALSE (busy());
    }

    juce::Image wholePicture() { return vt::test::wholePictureOf (*window); }

    // Paints what the window was asked to repaint over the last picture, as its peer would.
    void paintAsked()
    {
        vt::test::paintAreasOver (shown, *window, asked->areas);
        painted.add (asked->areas);
        asked->areas.clear();
    }

    RepaintRecorder* asked = nullptr;
    juce::Image shown;
    juce::RectangleList<int> painted; // what the steps since it was cleared had repainted
};

TEST_F (EditorViewSwitchRepaint, PaintingWhatWasAskedGivesTheWholePicture)
{
    auto& e = editor();
    const auto press = [] (juce::Button& key) { return [&key] { key.onClick(); }; };
    const auto restored = [this, &e] (int view, bool landscape) {
        return [this, &e, view, landscape] {
            {
                const juce::ScopedLock sl (processor.stateLock);
                processor.stageView = view;
                processor.stage3D = landscape;
            }
            e.timerCallback();
        };
    };
    struct Step
    {
        const char* what;
        std::function<void()> act;
        int view;
        bool landscape;
    };
    const Step steps[] = {
        { "MADE", press (e.viewKeys[2]), 2, false },
        { "the ring", press (e.dimensionKeys[1]), 2, true },
        { "the source's landscape", press (e.viewKeys[0]), 0, true },
        { "the snippet's landscape", press (e.viewKeys[1]), 1, true },
        { "the snippet's waveform", press (e.dimensionKeys[0]), 1, false },
        { "MADE again", press (e.viewKeys[2]), 2, false },
        { "the source's waveform", press (e.viewKeys[0]), 0, false },
        { "the same key again", press (e.viewKeys[0]), 0, false },
        { "the ring from a state given to the processor", restored (2, true), 2, true },
        { "the source's waveform from a state given to the processor", restored (0, false), 0, false },
    };
    const int whole = window->getWidth() * window->getHeight();
    // Everything under the stage, the deck and every knob face: repainting it costs more than a frame at scale
    // 1.5, and no view shows anything there.
    const auto deck = window->getLocalArea (&e, juce::Rectangle<int> (0, 0, VizidazoziEditor::canvasWidth,
                                                                      VizidazoziEditor::canvasHeight)
                                                    .withTop (VizidazoziEditor::stageArea.getBottom()));
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        painted.clear();
        step.act();
        EXPECT_EQ (e.shownStageView, step.view);
        EXPECT_EQ (e.shownStage3D, step.landscape);
        settle();
        EXPECT_LT (pixelsIn (painted), whole / 2) << "a view switch repainted most of the window";
        EXPECT_FALSE (painted.intersectsRectangle (deck)) << "a view switch repainted part of the deck";
        EXPECT_EQ (differentRows (shown, wholePicture()), 0);
        // A step that left something stale would go on showing it: start the next one from the true picture.
        shown = wholePicture();
    }
}

// SEPARATE pressed and the separation ending: the bar, the keys and the texts repaint themselves, never the
// whole window, and what was asked still gives the whole picture.
TEST_F (EditorViewSwitchRepaint, SeparationStartAndEndRepaintOnlyWhatChanged)
{
    auto& e = editor();
    // SEPARATE starts only with a model in the folder; the loader below never reads it.
    const vt::test::ScopedAppData appData;
    vt::stemModelsFolder().createDirectory();
    vt::stemModelsFolder().getChildFile ("Held.onnx").replaceWithText ("held");
    // The model is held while it loads until the test lets it go, then fails: the job starts and ends without
    // a real model.
    auto letGo = std::make_shared<juce::WaitableEvent> (true);
    vt::SharedStemModel::Loader loader;
    loader.open = [letGo] (const juce::String&, const juce::File&, bool, juce::String& error) {
        letGo->wait();
        error = "The model could not be read.";
        return std::shared_ptr<vt::OnnxStemSeparator>();
    };
    processor.separationJob = std::make_unique<vt::SeparationJob> (std::make_shared<vt::SharedStemModel> (loader));
    auto& job = *processor.separationJob;
    // Every way out of this test lets the load go before the processor waits for the job.
    const juce::ScopeGuard letLoadGo { [letGo] { letGo->signal(); } };
    const int whole = window->getWidth() * window->getHeight();
    const auto check = [&] (const char* what) {
        SCOPED_TRACE (what);
        settle();
        EXPECT_LT (pixelsIn (painted), whole / 2) << "the step repainted most of the window";
        EXPECT_EQ (differentRows (shown, wholePicture()), 0);
        shown = wholePicture();
        painted.clear();
    };

    painted.clear();
    e.separateKey.onClick();
    ASSERT_TRUE (job.getStatus().running) << job.getStatus().text;
    EXPECT_TRUE (e.separationBar.isVisible());
    check ("SEPARATE pressed");

    letGo->signal();
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! job.isThreadRunning(); }, 10000));
    e.timerCallback();
    EXPECT_FALSE (e.separationBar.isVisible());
    check ("the separation ended");
}

// A recording dropped onto the loaded stage replaces the sound and resets the parameters: the stage, the keys and
// texts that follow the sound and the knobs the reset moved repaint, and no knob face whose value, enablement and
// modulation stayed as they were (each is drawn from scratch, a few milliseconds at scale 1.5 for the deck's).
TEST_F (EditorViewSwitchRepaint, ADropRepaintsTheKnobsTheResetMovedAndNoOthers)
{
    auto& e = editor();
    const auto file = juce::File::createTempFile (".wav");
    const juce::ScopeGuard removeFile { [file] { file.deleteFile(); } };
    ASSERT_TRUE (vt::test::writeFixture (file, 44100.0, 2, 44100 * 3));
    // A user's turn of two knobs before the drop; the sound made in the fixture goes with the drop.
    const juce::StringArray moved { "sustain", "attack" };
    for (const auto& id : moved)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->getDefaultValue() > 0.5f ? 0.1f : 0.9f);
    }
    vt::test::pumpMessages (20);
    settle();
    shown = wholePicture();

    struct Face
    {
        vt::ZavikKnob* knob;
        double value;
        bool enabled;
        int routes;
    };
    std::vector<Face> before;
    // The knobs shown: hidden ones (another LFO page, a closed panel) are never painted.
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c) {
        if (! c.isVisible())
            return;
        if (auto* knob = dynamic_cast<vt::ZavikKnob*> (&c))
            before.push_back ({ knob, knob->getFace().getValue(), knob->isEnabled(), knob->routeCount });
        for (auto* child : c.getChildren())
            collect (*child);
    };
    collect (e);
    ASSERT_GT (before.size(), 20u);

    painted.clear();
    e.filesDropped (juce::StringArray (file.getFullPathName()), 600, 200);
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&e] { return ! e.imports.pending(); }, 10000));
    settle();
    ASSERT_EQ (processor.getCurrentSound(), nullptr) << "the drop kept the made sound";

    int movedFaces = 0;
    for (const auto& face : before)
    {
        auto& knob = *face.knob;
        const auto id = knob.getParameter() != nullptr ? knob.getParameter()->paramID : juce::String ("?");
        SCOPED_TRACE (id.toStdString());
        const auto area = window->getLocalArea (&knob.getFace(), knob.getFace().getLocalBounds());
        const bool changed = knob.getFace().getValue() != face.value || knob.isEnabled() != face.enabled
                             || knob.routeCount != face.routes;
        if (moved.contains (id))
        {
            EXPECT_TRUE (changed) << "the reset left a turned knob where it was";
            movedFaces += changed;
        }
        if (changed)
            EXPECT_TRUE (painted.containsRectangle (area)) << "a knob the reset moved was not repainted";
        else
            EXPECT_FALSE (painted.intersectsRectangle (area)) << "a knob the drop left as it was repainted";
    }
    EXPECT_EQ (movedFaces, moved.size());
    EXPECT_LT (pixelsIn (painted), window->getWidth() * window->getHeight() / 2) << "the drop repainted most of the window";
    EXPECT_EQ (differentRows (shown, wholePicture()), 0);
}

// A MAKE's start and its sound's install change the status texts of the knob well and the made sound every view
// draws: of the well only the texts repaint, never a knob whose face stayed the same (a knob face is a frame's
// worth of painting at scale 1.5), and what was asked still gives the whole picture.
TEST_F (EditorViewSwitchRepaint, AMakeAndItsInstallRepaintNoKnobThatStayedTheSame)
{
    auto& e = editor();
    struct Step
    {
        const char* what;
        std::function<void()> act;
    };
    const Step steps[] = {
        { "MAKE started: the sound retired", [&] { processor.retireCurrentSound(); } },
        { "a status text", [&] { processor.setStatus ("Making the sound from three snippets.", false); } },
        { "the made sound installed", [&] { processor.installSound (vt::test::madeSoundAt (330.0)); } },
        { "a warning", [&] { processor.setStatus ("The loop is much quieter than the attack.", true); } },
        { "another sound installed over it", [&] { processor.installSound (vt::test::madeSoundAt (247.0)); } },
    };
    vt::ZavikKnob* knobs[] = { e.phaseKnob.get(), e.onsetKnob.get(), e.steadyKnob.get() };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        std::vector<bool> enabled;
        for (auto* knob : knobs)
            enabled.push_back (knob->isEnabled());
        const auto lineBefore = e.statusLine, statusBefore = e.shownStatus;
        painted.clear();
        step.act();
        e.timerCallback();
        EXPECT_TRUE (e.statusLine != lineBefore || e.shownStatus != statusBefore)
            << "the step changed no text: " << e.statusLine;
        settle();
        for (size_t k = 0; k < std::size (knobs); ++k)
            if (knobs[k]->isEnabled() == enabled[k])
                EXPECT_FALSE (painted.intersectsRectangle (window->getLocalArea (knobs[k], knobs[k]->getLocalBounds())))
                    << "knob " << k << " of the well repainted";
        EXPECT_EQ (differentPixels (shown, wholePicture()), 0);
        shown = wholePicture();
    }
}
