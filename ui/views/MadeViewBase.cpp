#include "ui/views/MadeViewBase.h"
#include "ui/views/ViewCaptions.h"
#include <cmath>
#include <optional>

namespace vt
{
namespace
{
// A voice whose time since note-on falls by more than this was retriggered.
constexpr float retriggerSeconds = 0.05f;
constexpr float quietLevel = 0.0001f;
// The steps of a new scene's frame in a view that makes its picture here, about a display tick apart.
constexpr int sceneStepMs = 20;

bool positiveFinite (double x) { return std::isfinite (x) && x > 0.0; }
} // namespace

void resetVoiceDisplays (VoiceRows& rows)
{
    for (auto& row : rows)
        row = VoiceDisplayValues { 0, 0, 60, -1.0f, 0.0f, 0, 0.0f, 0.0f, 0.0f };
}

double movementPosition (const VoiceDisplayValues& row, const Method& method)
{
    if (method.numFrames < 2)
    {
        const double loopSeconds = method.sampleRate > 0.0 ? method.length / method.sampleRate : 1.0;
        return std::fmod (row.loopTime / std::max (loopSeconds, 0.001), 2.0);
    }
    return (double) (row.cyclesDone % 2) + row.movementPos;
}

juce::String secondsText (double seconds)
{
    const int decimals = seconds < 0.1 ? 3 : seconds < 10.0 ? 2 : 1;
    return juce::String (seconds, decimals) + " s";
}

double onsetTaperWeight (const Onset& onset, double frame)
{
    const double x = (frame - (onset.numFrames - onset.taperFrames)) / std::max (onset.taperFrames, 1);
    if (x <= 0.0)
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    return 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * x);
}

MadeViewBase::LabelFaces::LabelFaces()
    : regular (juce::Typeface::createSystemTypefaceFor (interRegularData().data, interRegularData().size)),
      medium (juce::Typeface::createSystemTypefaceFor (interMediumData().data, interMediumData().size))
{
}

MadeViewBase::MadeViewBase (DesignSystem& l) : look (l)
{
    takeColours();
    resetVoiceDisplays (voices);
}

MadeViewBase::~MadeViewBase() = default;

void MadeViewBase::voiceStarted (const VoiceDisplayValues&) {}

bool MadeViewBase::isAnimating() const
{
    return false;
}

void MadeViewBase::resized()
{
    imageStale = true;
}

void MadeViewBase::setEmptyText (const juce::String& text)
{
    emptyText = text;
    repaint();
}

void MadeViewBase::setVoices (const VoiceRows& rows)
{
    const bool activeBefore = std::any_of (voices.begin(), voices.end(), [] (const auto& r) { return r.state != 0; });
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& now = rows[i];
        const auto& was = voices[i];
        if (now.state == 1 && (was.state == 0 || was.sinceNoteOn > now.sinceNoteOn + retriggerSeconds))
            voiceStarted (now);
    }
    voices = rows;
    const bool activeAfter = std::any_of (voices.begin(), voices.end(), [] (const auto& r) { return r.state != 0; });
    if (activeBefore || activeAfter || isAnimating())
        liveChanged();
}

double MadeViewBase::nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

bool MadeViewBase::frameFits (const MadeFrame& made, const juce::Image& still, float opacity, const LiveFrame::Backdrop& under,
                              float scale, int width, int height)
{
    return made.frame.isValid() && made.still == still && made.opacity == opacity && made.under.picture == under.picture
           && made.under.origin == under.origin && made.scale == scale && made.width == width && made.height == height;
}

void MadeViewBase::liveChanged()
{
    // Until a paint has made the still picture for the sound and size shown, the paint draws the frame.
    if (framesInBackground && twin == nullptr)
        twin = makeTwin();
    if (! framesInBackground || twin == nullptr || paintedScale <= 0.0f || ! stillCurrent() || shownMethod() == nullptr)
    {
        repaint();
        return;
    }
    requestFrame();
}

void MadeViewBase::visibilityChanged()
{
    // A frame kept while hidden would show voices long gone.
    shown = {};
}

void MadeViewBase::paintFrame (juce::Graphics& g)
{
    paintedEmpty = false;
    const auto [still, opacity] = frameStill();
    paintedScale = std::clamp (g.getInternalContext().getPhysicalPixelScaleFactor(), 0.25f, 4.0f);
    paintedUnder = backdrop.at (g);
    if (framesInBackground && frameFits (shown, still, opacity, paintedUnder, paintedScale, getWidth(), getHeight()))
    {
        if (isOpaque() && ! paintedUnder.picture.isValid())
            g.fillAll (juce::Colours::black);
        LiveFrame::show (g, shown.frame, getWidth(), getHeight());
        return;
    }
    beginFrame (g, still, opacity);
    drawMoving (nowSeconds());
    if (isOpaque())
        drawOverlay (live, overlay);
    live.end (g);
    ++framesPainted;
}

void MadeViewBase::drawOverlay (LiveFrame& frame, const std::function<void (juce::Graphics&)>& over)
{
    if (over == nullptr)
        return;
    juce::Graphics g (frame.image());
    g.addTransform (juce::AffineTransform::scale (frame.scale()));
    over (g);
}

void MadeViewBase::requestFrame()
{
    MadeFrame made;
    std::tie (made.still, made.opacity) = frameStill();
    made.under = paintedUnder;
    made.scale = paintedScale;
    made.width = getWidth();
    made.height = getHeight();
    const double now = nowSeconds();
    frames.request (
        [this, t = twin.get(), copy = liveCopy(), over = isOpaque() ? overlay : nullptr, made, now] (const LatestRender::Stop& stop) mutable -> std::function<void()>
        {
            copy (*t);
            t->live.begin (made.scale, made.width, made.height, made.still, made.opacity, made.under);
            if (t->shownMethod() != nullptr)
                t->drawMoving (now);
            drawOverlay (t->live, over);
            made.frame = t->live.image();
            if (stop())
                return {};
            // Runs only while the view (which owns `frames`) lives.
            return [this, made] {
                shown = made;
                ++framesHandedOver;
                repaint();
            };
        },
        false);
}

void MadeViewBase::takeColours()
{
    liveColour1 = look.gradientColour1;
    liveColour2 = look.gradientColour2;
}

const VoiceDisplayValues* MadeViewBase::leadVoice() const
{
    const VoiceDisplayValues* lead = nullptr;
    for (const auto& row : voices)
    {
        if (row.state == 0 || row.method != method)
            continue;
        if (lead == nullptr || lead->sinceNoteOn > row.sinceNoteOn || (lead->state != 1 && row.state == 1))
            lead = &row;
    }
    return lead;
}

float MadeViewBase::bandLevelDb (const Method& m, int onsetFrame, int band) const
{
    Scene levels;
    levels.onsetLevel = onsetLevel;
    levels.steadyLevel = steadyLevel;
    levels.sound = sound;
    return bandLevelDb (levels, m, onsetFrame, band);
}

float MadeViewBase::bandLevelDb (const Scene& scene, const Method& m, int onsetFrame, int band)
{
    const int bands = m.numBands();
    const float e = band < bands && (int64_t) m.envelope.size() >= bands ? tableValue (m.envelope, band, 1.0f) : 1.0f;

    float v = scene.steadyLevel * e;
    if (scene.sound != nullptr && band >= 0 && band < scene.sound->onset.numBands())
    {
        const auto& onset = scene.sound->onset;
        const auto w = (float) onsetTaperWeight (onset, onsetFrame);
        const auto shape = tableValue (onset.shape, (int64_t) onsetFrame * onset.numBands() + band, 1.0f);
        v = (1.0f - w) * scene.onsetLevel * shape + w * scene.steadyLevel * e;
    }
    return 20.0f * std::log10 (std::max (v, quietLevel));
}

float MadeViewBase::bandLevel (const VoiceDisplayValues& row, const Method& m, int band) const
{
    if (sound != nullptr && sound->onset.available && sound->onset.numFrames > 1 && row.onsetTime >= 0.0f
        && positiveFinite (sound->onset.frameSeconds))
    {
        const auto frame = (int) juce::jlimit (0.0, sound->onset.numFrames - 1.0, row.onsetTime / sound->onset.frameSeconds);
        return std::pow (10.0f, bandLevelDb (m, frame, band) / 20.0f);
    }

    const int bands = m.numBands();
    const int frames = m.numFrames;
    if (frames > 1 && band >= 0 && band < bands && (int64_t) m.envelope.size() >= (int64_t) frames * bands)
    {
        const double p = (double) row.movementPos * frames;
        const int d = (int) juce::jlimit (0.0, frames - 1.0, p);
        const auto at = [&] (int frame) { return m.envelope[(size_t) frame * (size_t) bands + (size_t) band]; };
        const float e0 = at (d);
        return (e0 + (at ((d + 1) % frames) - e0) * (float) (p - d)) * steadyLevel;
    }
    return steadyLevel;
}

void MadeViewBase::beginFrame (juce::Graphics& g, const juce::Image& still, float opacity)
{
    const auto under = backdrop.at (g);
    if (isOpaque() && ! under.picture.isValid())
        g.fillAll (juce::Colours::black); // never left holding what was painted before
    live.begin (g, getWidth(), getHeight(), still, opacity, under);
}

void MadeViewBase::drawEmptyText (juce::Graphics& g)
{
    paintedEmpty = true;
    // The backdrop's shared piece in one copy: a frame begun for the text (cleared, filled, copied, drawn) costs
    // three passes more, and would drop the device copies of the picture that the frames after the text then make
    // again.
    if (isOpaque())
        backdrop.paint (g);
    g.setColour (views::quietText);
    g.setFont (look.regularFont (16.0f));
    g.drawFittedText (emptyText, views::emptyTextBox (getWidth(), getHeight()), juce::Justification::centred, 3);
    if (overlay != nullptr && isOpaque())
    {
        const juce::Graphics::ScopedSaveState saved (g);
        overlay (g);
    }
}

juce::Colour MadeViewBase::bandColour (int band, int bands) const
{
    Scene colours;
    colours.colour1 = liveColour1;
    colours.colour2 = liveColour2;
    return bandColour (colours, band, bands);
}

juce::Colour MadeViewBase::bandColour (const Scene& scene, int band, int bands)
{
    const float t = bands < 2 ? 0.5f : juce::jlimit (0.0f, 1.0f, (float) band / (float) (bands - 1));
    return scene.colour1.interpolatedWith (scene.colour2, t);
}

MadeViewBase::Scene MadeViewBase::scene() const
{
    Scene s;
    s.sound = sound;
    s.method = method;
    s.onsetLevel = onsetLevel;
    s.steadyLevel = steadyLevel;
    s.colour1 = look.gradientColour1;
    s.colour2 = look.gradientColour2;
    s.width = getWidth();
    s.height = getHeight();
    return s;
}

bool MadeViewBase::sameScene (const Scene& a, const Scene& b)
{
    return a.sound == b.sound && a.method == b.method && a.onsetLevel == b.onsetLevel && a.steadyLevel == b.steadyLevel
           && a.colour1 == b.colour1 && a.colour2 == b.colour2 && a.width == b.width && a.height == b.height
           && a.deviceScale == b.deviceScale && a.zoom == b.zoom && a.tilt == b.tilt;
}

void MadeViewBase::sceneChanged()
{
    imageStale = true;
    sceneOnItsWay = false;
    // A hidden view that makes its picture in the background asks for it now, so that a switch to it finds the
    // picture and its frame's device copy made.
    if (paintedScale <= 0.0f || (! isVisible() && ! stillsInBackground) || shownMethod() == nullptr || lastMake == nullptr)
    {
        repaint();
        return;
    }
    sceneOnItsWay = true;
    if (stillsInBackground)
    {
        // Asked for without taking it as made: the next paint still sees the scene as new (and forgets what it
        // kept of the last one) but asks nothing more. Its hand-over repaints.
        refreshStill (lastMake, paintedScale);
        imageStale = true;
        // Nothing on its way: the picture it has is the scene's (a MAKE that ended with the sound from before).
        if (! stills.pending())
        {
            sceneOnItsWay = false;
            repaint();
        }
        return;
    }
    // Each step reads the view as it is when it runs, so a newer scene written meanwhile is the one drawn. Steps
    // a tick apart: messages posted at once would run back to back, one stall again.
    juce::Timer::callAfterDelay (sceneStepMs, [safe = juce::Component::SafePointer<MadeViewBase> (this)] {
        if (safe == nullptr)
            return;
        safe->makeStillNow();
        juce::Timer::callAfterDelay (sceneStepMs, [safe] {
            if (safe == nullptr)
                return;
            safe->prepareFrameCopy();
            safe->sceneOnItsWay = false;
            safe->repaint();
        });
    });
}

void MadeViewBase::makeStillNow()
{
    if (lastMake != nullptr && shownMethod() != nullptr)
        refreshStill (lastMake, paintedScale);
}

bool MadeViewBase::emptyShown() const
{
    return shownMethod() == nullptr || (sceneOnItsWay && paintedEmpty);
}

std::pair<juce::Image, float> MadeViewBase::frameStill() const
{
    const auto choice = stillChoice();
    return { choice.atRest ? imageAtRest : image, choice.opacity };
}

void MadeViewBase::refreshStill (const MakeStill& make, juce::Graphics& g)
{
    paintedScale = std::clamp (g.getInternalContext().getPhysicalPixelScaleFactor(), 0.25f, 4.0f);
    paintedUnder = backdrop.at (g);
    refreshStill (make, paintedScale);
}

void MadeViewBase::prepareFrameCopy()
{
    if (paintedScale <= 0.0f || shownMethod() == nullptr)
        return;
    const auto [still, opacity] = frameStill();
    live.begin (paintedScale, getWidth(), getHeight(), still, opacity, paintedUnder);
}

void MadeViewBase::refreshStill (const MakeStill& make, float deviceScale)
{
    lastMake = make;
    auto wanted = scene();
    wanted.deviceScale = std::clamp (deviceScale, 0.25f, 4.0f);
    const juce::Point<int> size (std::max (1, juce::roundToInt ((float) getWidth() * wanted.deviceScale)),
                                 std::max (1, juce::roundToInt ((float) getHeight() * wanted.deviceScale)));
    const bool fits = image.isValid() && image.getWidth() == size.x && image.getHeight() == size.y;
    if (! imageStale && (fits || (stills.pending() && stillAskedFor == size)))
        return;
    // The same scene asked for already (by sceneChanged), still on its way or shown.
    const bool asked = stills.pending() && sameScene (wanted, stillAsked);
    const bool shownAlready = ! stills.pending() && fits && sameScene (wanted, stillShown);
    if (stillsInBackground && (asked || shownAlready))
    {
        imageStale = false;
        return;
    }
    imageStale = false;
    stillAskedFor = size;
    if (! stillsInBackground)
    {
        auto made = make (wanted);
        image = made.picture;
        imageAtRest = made.atRest;
        return;
    }
    // A request supersedes the ones before when their pictures show an older sound, method, level, size or colour;
    // one of another zoom or tilt is a step of the gesture.
    auto reshaped = wanted;
    reshaped.zoom = stillAsked.zoom;
    reshaped.tilt = stillAsked.tilt;
    const bool supersedes = ! sameScene (reshaped, stillAsked);
    stillAsked = wanted;
    // The frame's device copy of the picture is made with it, over what lay beneath the view at the last paint, for
    // the picture a frame would start from now.
    const auto under = paintedScale == wanted.deviceScale ? std::optional (paintedUnder) : std::nullopt;
    stills.request (
        [this, make, s = std::move (wanted), under, choice = stillChoice()] (const LatestRender::Stop& stop) -> std::function<void()>
        {
            auto made = make (s);
            if (stop())
                return {};
            auto prepared = std::make_shared<LiveFrame>();
            if (under.has_value())
                prepared->begin (s.deviceScale, s.width, s.height, choice.atRest ? made.atRest : made.picture, choice.opacity,
                                 *under);
            if (stop())
                return {};
            // Runs only while the view (which owns `stills`) lives.
            return [this, made, s, under, prepared] {
                image = made.picture;
                imageAtRest = made.atRest;
                stillShown = s;
                // The device copy, made with the picture when it was made over what lies beneath now; else made now
                // by a shown view (a hidden one leaves it to the paint that shows it), and the paint in a message of
                // its own: each a share of the frame's work.
                if (under.has_value() && under->picture == paintedUnder.picture && under->origin == paintedUnder.origin
                    && s.deviceScale == paintedScale)
                    live.takeCopies (*prepared);
                else if (isVisible())
                    prepareFrameCopy();
                sceneOnItsWay = false;
                repaint();
            };
        },
        supersedes);
}

const Method* MadeViewBase::shownMethod() const
{
    return sound != nullptr ? sound->playableMethod (method) : nullptr;
}

bool MadeViewBase::onsetShown() const
{
    return onsetShown (sound.get());
}

bool MadeViewBase::onsetShown (const LoopSet* s)
{
    return s != nullptr && s->onset.available && s->onset.numFrames >= 2;
}
} // namespace vt
