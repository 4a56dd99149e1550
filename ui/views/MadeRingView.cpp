/*
 * Draws a sound as a tilted ring in two layers: a still picture, kept both without and with the
 * ring at rest, and the parts that follow the voices, drawn over it for each frame. paint lays out
 * the ellipse, has refreshStill renew the picture if needed, then lets paintFrame compose the
 * frame through drawMoving. Gestures change zoom or tilt, mark the picture stale and repaint. When
 * frames are made in the background, a twin view runs drawMoving on state handed over by liveCopy,
 * so what drawMoving reads has to be copied there. The static methods work from their arguments
 * alone.
 */
#include "ui/views/MadeRingView.h"
#include "ui/views/ViewCaptions.h"
#include <cmath>

namespace vt
{
namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
// Floor for levels before the logarithm: 0.0001 is -80 dB, so a silent band gives -80 and not
// minus infinity.
constexpr float quiet = 0.0001f;
constexpr float lowZoom = 0.5f, highZoom = 3.0f;
// Limits of radiusY / radiusX: the ring never closes to a line nor opens to a full circle.
constexpr float flattest = 0.12f, roundest = 0.95f;
// The same 0.4 as the header's initial tilt and the divisor in ellipseFor, so a reset returns to
// the tilt the ring is fitted for.
constexpr float restTilt = 0.4f;
// The ring at rest is drawn once into the still picture and can afford twice the segments of the
// live one, which is drawn again for each frame.
constexpr int idleSegments = 240, liveSegments = 120;
constexpr int stars = 220;
constexpr uint64_t starSeed = 3;

const juce::Colour starColour { 0xffb9a6ff };
const juce::Colour trailColour { 0xffffb3f5 };
const juce::Colour headGlow { 0xffffe3fb };

float dB (float v) { return 20.0f * std::log10 (std::max (v, quiet)); }

juce::Font captionFont (const MadeViewBase::LabelFaces& faces)
{
    return juce::Font (faces.medium).withHeight (10.5f).withExtraKerningFactor (0.1f);
}
} // namespace

MadeRingView::MadeRingView (DesignSystem& l) : MadeViewBase (l) {}
MadeRingView::~MadeRingView() = default;

juce::Point<float> MadeRingView::Ellipse::at (float angle, float r) const
{
    // Screen y grows downwards, so growing angles run clockwise; angle 0 is the rightmost point.
    return { centreX + std::cos (angle) * r * radiusX, centreY + std::sin (angle) * r * radiusY };
}

juce::Point<float> MadeRingView::Ellipse::spiral (float f) const
{
    // Angle and radius run linearly together: f = 0 gives -2.4 pi and 1.75, f = 0.5 gives -1.2 pi
    // and 1.375, f = 1 gives 0 and 1. That is 1.2 turns, ending where a movement cycle starts.
    return at (-2.4f * juce::MathConstants<float>::pi * (1.0f - f), 1.0f + 0.75f * (1.0f - f));
}

MadeRingView::Ellipse MadeRingView::ellipseFor (int w, int h, float zoom, float tilt, bool withOnset)
{
    // Leaves 20 pixels at each side, 30 above and 22 below, where the captions go. The clamp keeps
    // a tiny view from giving negative radii.
    const float aw = (float) std::max (0, w - 40), ah = (float) std::max (0, h - 52);
    // How far the drawing reaches in ring radii: 1.75 is the spiral's outer end, 1.08 a small
    // margin round the bare ring.
    const float k = withOnset ? 1.75f : 1.08f;
    // The fit uses the fixed 0.4 and not the tilt, so tilting changes the height alone. For 440 x
    // 252 with an onset: min (200 / 1.75, 100 / 1.75 / 0.4) = min (114.3, 142.9) = 114.3. Zooming
    // in or a rounder tilt may take the ring past the view's edge.
    const float base = std::min (aw / 2.0f / k, ah / 2.0f / k / 0.4f);
    Ellipse e;
    e.radiusX = base * zoom;
    e.radiusY = e.radiusX * tilt;
    e.centreX = aw / 2.0f + 20.0f;
    e.centreY = ah / 2.0f + 30.0f;
    return e;
}

juce::Point<float> MadeRingView::ringPoint (float angle, float r) const
{
    return ellipse().at (angle, r);
}

float MadeRingView::bandRadius (int band, int bands)
{
    // A single band sits halfway, at radius 0.71, which also avoids dividing by zero.
    const float t = bands < 2 ? 0.5f : (float) band / (float) (bands - 1);
    return 0.42f + 0.58f * t;
}

juce::Point<float> MadeRingView::spiralPoint (float f) const
{
    return ellipse().spiral (f);
}

void MadeRingView::setZoom (float z)
{
    z = juce::jlimit (lowZoom, highZoom, z);
    // Scrolling on at a limit changes nothing and must not cost a new still picture.
    if (std::abs (z - zoom) < 0.0001f)
        return;
    zoom = z;
    imageStale = true;
    repaint();
}

void MadeRingView::voiceStarted (const VoiceDisplayValues&)
{
    // Past the cap a new note gets no pulse. Room comes back when drawPulses or liveCopy drops the
    // ended ones.
    if ((int) pulses.size() >= maxPulses)
        return;
    // The notes of one tick start together: their rings are the same, and are outlined once.
    const double now = nowSeconds();
    // The earlier start is copied exactly, because drawPulses groups a chord by comparing starts
    // for equality.
    pulses.push_back (! pulses.empty() && now - pulses.back() < sameTickSeconds ? pulses.back() : now);
}

bool MadeRingView::isAnimating() const
{
    // Keeps setVoices asking for frames after the last voice has stopped, until the last pulse has
    // run out.
    return ! pulses.empty();
}

void MadeRingView::mouseDown (const juce::MouseEvent&)
{
    // The drag distance is counted from the press, so each drag step starts from this tilt and not
    // from the current one, which would add the distance up again and again.
    pressTilt = tilt;
}

void MadeRingView::mouseDrag (const juce::MouseEvent& e)
{
    // Dragging up gives a negative distance and opens the ring: 100 pixels up from 0.4 gives 0.7.
    const float t = juce::jlimit (flattest, roundest, pressTilt - 0.003f * (float) e.getDistanceFromDragStartY());
    if (std::abs (t - tilt) <= 0.0001f)
        return;
    tilt = t;
    imageStale = true;
    repaint();
}

void MadeRingView::mouseDoubleClick (const juce::MouseEvent&)
{
    zoom = 1.0f;
    tilt = restTilt;
    imageStale = true;
    repaint();
}

void MadeRingView::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // The stronger axis wins, with the horizontal one reversed.
    const float d = std::abs (wheel.deltaY) >= std::abs (wheel.deltaX) ? wheel.deltaY : -wheel.deltaX;
    // The exponential makes equal steps in and out cancel: 0.1 multiplies by about 1.094, -0.1
    // divides by the same.
    setZoom (zoom * std::exp (0.9f * d));
}

void MadeRingView::mouseMagnify (const juce::MouseEvent&, float scaleFactor)
{
    setZoom (zoom * scaleFactor);
}

MadeRingView::Track MadeRingView::bandTrack (const Method& m, const VoiceDisplayValues* row, int band, int segments) const
{
    Track track;
    placeTrack (m, row, band, segments, track);
    return track;
}

void MadeRingView::placeTrack (const Method& m, const VoiceDisplayValues* row, int band, int segments, Track& track) const
{
    // Without a row the level is -1, which the static version takes as "no voice"; 0 would mean a
    // silent one.
    placeTrack (ellipse(), m, steadyLevel, row != nullptr ? bandLevel (*row, m, band) : -1.0f, band, segments, track);
}

void MadeRingView::placeTrack (const Ellipse& ring, const Method& m, float steadyLevel, float voiceLevel, int band,
                               int segments, Track& track)
{
    const int bands = m.numBands();
    float r = bandRadius (band, bands);
    float voiceDb = 0.0f;
    if (voiceLevel >= 0.0f)
    {
        // The voice moves the track by at most 5 % of its radius: level 0 gives 0.95, level 1
        // leaves it, 2 and above give 1.05. drawVoiceTrails uses the same formula to keep its
        // trails at this radius.
        r *= 1.0f + 0.05f * juce::jlimit (-1.0f, 1.0f, voiceLevel - 1.0f);
        voiceDb = dB (voiceLevel);
    }
    const float bandDb = tableValue (m.bandLevelDb, band, 0.0f);
    const float steadyDb = dB (steadyLevel);
    const int frames = m.numFrames;
    // The envelope is stored frame by frame, with all bands of a frame side by side. The index is
    // widened to 64 bits before it is multiplied.
    const auto envelope = [&] (int frame) { return tableValue (m.envelope, (int64_t) frame * bands + band, 1.0f); };

    track.points.clear();
    track.strength.clear();
    track.points.reserve ((size_t) segments + 1);
    track.strength.reserve ((size_t) segments + 1);
    // Runs to segments inclusive, so that the last point closes the ring.
    for (int k = 0; k <= segments; ++k)
    {
        const float angle = twoPi * (float) k / (float) segments;
        // A still method has no envelope to follow: its tracks lie flat at 0 dB.
        float envDb = 0.0f;
        if (frames >= 2)
        {
            // The modulo gives the last point the position of the first, so both ends meet. With
            // 120 segments and 8 frames, k = 20 gives p = 1.33: a third of the way from frame 1 to
            // frame 2.
            const double p = (double) (k % segments) / segments * frames;
            const int d = juce::jlimit (0, frames - 1, (int) p);
            const float e0 = envelope (d);
            // Blends linear levels and converts afterwards. The last frame blends towards frame 0,
            // so the track has no step where the cycle starts again.
            envDb = dB (e0 + (envelope ((d + 1) % frames) - e0) * (float) (p - d));
        }
        // Maps -50..0 dB to 0..1, with the voice counting for about a third. A steady level of 1,
        // envelope at -20 dB and band at -5 dB give 25 / 50 = 0.5 at rest.
        const float a = juce::jlimit (0.0f, 1.0f, (steadyDb + envDb + bandDb + 0.35f * voiceDb + 50.0f) / 50.0f);
        const float lift = juce::jlimit (-1.0f, 1.0f, envDb / 12.0f);
        // Lift is full at 12 dB either way, and minus y is up. Outer tracks move less: 7 pixels at
        // radius 1, about 8.7 at 0.42. These are view pixels and do not grow with the zoom.
        track.points.push_back (ring.at (angle, r).translated (0.0f, -(1.0f - 0.3f * r) * lift * 10.0f));
        track.strength.push_back (a);
    }
}

void MadeRingView::drawBandRing (LineRaster& raster, const Method& m, const VoiceDisplayValues* row, int segments)
{
    // Only the fields that the static drawBandRing reads are filled. The colours are the live
    // ones, which a twin gets from liveCopy.
    Scene levels;
    levels.steadyLevel = steadyLevel;
    levels.colour1 = liveColour1;
    levels.colour2 = liveColour2;
    // Stays empty without a row, which means the ring at rest.
    std::function<float (int)> voiceLevel;
    if (row != nullptr)
        voiceLevel = [this, row, &m] (int band) { return bandLevel (*row, m, band); };
    drawBandRing (raster, ellipse(), levels, m, voiceLevel, segments, trackScratch);
}

void MadeRingView::drawBandRing (LineRaster& raster, const Ellipse& ring, const Scene& scene, const Method& m,
                                 const std::function<float (int)>& voiceLevel, int segments, Track& track)
{
    const int bands = m.numBands();
    for (int i = 0; i < bands; ++i)
    {
        const auto colour = bandColour (scene, i, bands);
        placeTrack (ring, m, scene.steadyLevel, voiceLevel != nullptr ? voiceLevel (i) : -1.0f, i, segments, track);
        // Strength changes along the track, so each segment is a line of its own, coloured by the
        // strength at its far end: alpha 0.18 at 0, opaque at 1.
        for (size_t k = 1; k < track.points.size(); ++k)
        {
            const float a = track.strength[k];
            raster.drawLine ({ track.points[k - 1], track.points[k] }, 1.3f, colour.brighter (0.4f * a).withAlpha (0.18f + 0.82f * a));
        }
    }
}

MadeRingView::Head MadeRingView::voiceHead (const VoiceDisplayValues& row, const Method& m) const
{
    Head h;
    placeHead (row, m, h);
    return h;
}

void MadeRingView::placeHead (const VoiceDisplayValues& row, const Method& m, Head& h) const
{
    h.trail.clear();
    if (onsetShown() && row.onsetTime >= 0.0f)
    {
        // The lower bound on the duration avoids a division by zero.
        const auto f = (float) juce::jlimit (0.0, 1.0, row.onsetTime / std::max (sound->onset.seconds, 0.0001));
        h.head = spiralPoint (f);
        // Thirteen points, oldest first, from 0.12 behind the head up to the head. Just after the
        // start they bunch at the spiral's outer end.
        for (int j = 0; j <= 12; ++j)
            h.trail.push_back (spiralPoint (std::max (f - 0.12f * (1.0f - (float) j / 12.0f), 0.0f)));
        return;
    }
    // Pitch picks the radius: note 24 gives 0.45, note 60 about 0.68, note 108 and above 0.98.
    const float r = juce::jlimit (0.45f, 0.98f, 0.45f + 0.53f * (float) (row.note - 24) / 84.0f);
    // movementPosition counts over two cycles; the fraction alone gives one trip per cycle, or per
    // loop for a still method.
    const auto phi = twoPi * (float) std::fmod (movementPosition (row, m), 1.0);
    h.head = ringPoint (phi, r);
    for (int j = 0; j <= 16; ++j)
        h.trail.push_back (ringPoint (phi - 0.6f * (1.0f - (float) j / 16.0f), r));
}

std::vector<MadeRingView::Star> MadeRingView::starField (int width, int height)
{
    constexpr uint64_t multiplier = 25214903917ull, increment = 11, mask = (1ull << 48) - 1;
    uint64_t state = starSeed;
    const auto draw = [&] {
        // A 48-bit linear congruential step. The unsigned product may wrap at 64 bits without
        // harm, as the mask keeps only the low 48.
        state = (state * multiplier + increment) & mask;
        return std::min ((double) (state >> 16) / 4294967296.0, 0.9999999);
    };
    std::vector<Star> field;
    field.reserve (stars);
    for (int i = 0; i < stars; ++i)
    {
        // Separate declarators are evaluated in order, so each star takes its four numbers in a
        // fixed sequence. Positions are fractions of the view: a resize spreads the same field.
        const double r1 = draw(), r2 = draw(), r3 = draw(), r4 = draw();
        field.push_back ({ (float) (width * r1), (float) (height * r2), (float) (r3 + 0.4), (float) (0.1 + 0.45 * r4) });
    }
    return field;
}

juce::String MadeRingView::cycleCaption (const Method& m)
{
    if (m.numFrames < 2)
        return "STILL: EVERY TRIP ROUND IS THE SAME";
    // 64 frames of 0.05 s read as "3.20 s".
    return "ONE TRIP ROUND = ONE MOVEMENT CYCLE, " + secondsText (m.numFrames * m.frameSeconds);
}

juce::String MadeRingView::onsetCaption (double seconds, float onsetLevel)
{
    return "THE SPIRAL IS THE ONSET, " + secondsText (seconds) + (onsetLevel <= 0.0f ? ", SILENT" : "");
}

void MadeRingView::drawSpiral (juce::Graphics& g, const Ellipse& ring, const Scene& scene, const Method& m)
{
    const auto& onset = scene.sound->onset;
    const int frames = onset.numFrames;
    // Only bands that both the onset and the method have go into the mean.
    const int bands = std::min (onset.numBands(), m.numBands());
    std::vector<float> mean ((size_t) frames, 0.0f);
    for (int f = 0; f < frames; ++f)
    {
        float sum = 0.0f;
        for (int b = 0; b < bands; ++b)
            sum += bandLevelDb (scene, m, f, b);
        mean[(size_t) f] = sum / (float) std::max (1, bands);
    }
    // Needs at least one frame, since the iterators are dereferenced at once. renderRing calls
    // this only when onsetShown holds, which asks for two.
    const auto [lo, hi] = std::minmax_element (mean.begin(), mean.end());
    const float low = *lo, high = *hi;
    const float brightness = scene.onsetLevel > 0.0f ? 1.0f : 0.25f;

    constexpr int steps = 200;
    // Wide and faint first, the thin bright core last, which makes the line glow.
    for (auto [width, alpha] : { std::pair { 7.0f, 0.06f }, { 3.5f, 0.15f }, { 1.4f, 1.0f } })
    {
        auto from = ring.spiral (0.0f);
        for (int s = 1; s <= steps; ++s)
        {
            const float q = (float) s / (float) steps;
            const int frame = juce::jlimit (0, frames - 1, (int) ((float) (frames - 1) * q));
            // An onset of constant level has no range to divide by and is drawn at half strength.
            const float v = high > low ? (mean[(size_t) frame] - low) / (high - low) : 0.5f;
            const auto to = ring.spiral (q);
            const auto colour = scene.colour1.interpolatedWith (scene.colour2, juce::jlimit (0.0f, 1.0f, 0.6f + 0.4f * (1.0f - q)));
            g.setColour (colour.withAlpha (brightness * alpha * (0.25f + 0.75f * v)));
            g.drawLine ({ from, to }, (v + 0.4f) * width);
            from = to;
        }
    }
}

MadeViewBase::Stills MadeRingView::renderRing (const Scene& scene, const LabelFaces& faces)
{
    const int w = scene.width, h = scene.height;
    const float scale = scene.deviceScale;
    Stills made;
    made.picture = juce::Image (juce::Image::ARGB, std::max (1, juce::roundToInt ((float) w * scale)),
                                std::max (1, juce::roundToInt ((float) h * scale)), true);
    const auto* found = scene.sound != nullptr ? scene.sound->playableMethod (scene.method) : nullptr;
    if (found == nullptr)
    {
        // Both images share one set of transparent pixels here; nothing is drawn into either.
        made.atRest = made.picture;
        return made;
    }
    const auto& m = *found;
    const bool withOnset = onsetShown (scene.sound.get());
    const auto ring = ellipseFor (w, h, scene.zoom, scene.tilt, withOnset);
    {
        // The block ends this Graphics before the picture is copied below, so the copy is taken
        // once the drawing is complete.
        juce::Graphics g (made.picture);
        g.addTransform (juce::AffineTransform::scale (scale));
        for (const auto& star : starField (w, h))
        {
            g.setColour (starColour.withAlpha (star.alpha));
            g.fillEllipse (star.x, star.y, star.size, star.size);
        }

        const auto c1 = scene.colour1;
        for (auto [size, alpha] : { std::pair { 1.0f, 0.04f }, { 0.6f, 0.06f }, { 0.3f, 0.1f } })
        {
            // The largest glow reaches the innermost band's radius of 0.42; the smaller ones add
            // up towards the centre.
            const float r = 0.42f * ring.radiusX * size;
            g.setGradientFill (juce::ColourGradient (c1.withAlpha (2.0f * alpha), ring.centreX, ring.centreY, c1.withAlpha (0.0f),
                                                     ring.centreX + r, ring.centreY, true));
            g.fillEllipse (ring.centreX - r, ring.centreY - 0.6f * r, 2.0f * r, 1.2f * r);
        }

        if (withOnset)
            drawSpiral (g, ring, scene, m);

        const auto box = views::bottomCaptionBox (w, h);
        g.setFont (captionFont (faces));
        g.setColour (views::quietText);
        g.drawText (cycleCaption (m), box, juce::Justification::centredLeft, true);
        g.drawText ("SCROLL TO ZOOM" + views::captionDot + "DRAG TO TILT" + views::captionDot + "DOUBLE-CLICK TO RESET", box,
                    juce::Justification::centred, true);
        if (withOnset)
            g.drawText (onsetCaption (scene.sound->onset.seconds, scene.onsetLevel), box, juce::Justification::centredRight, true);
    }

    // Assigning a juce::Image shares its pixels, so without a real copy the ring at rest would
    // show up in the plain picture too, beneath the live ring.
    made.atRest = made.picture.createCopy();
    LineRaster idle (made.atRest, scale);
    Track scratch;
    drawBandRing (idle, ring, scene, m, nullptr, idleSegments, scratch);
    return made;
}

MadeViewBase::Scene MadeRingView::scene() const
{
    auto s = MadeViewBase::scene();
    // Zoom and tilt are part of what sameScene compares; without them a gesture could be answered
    // with the picture already shown.
    s.zoom = zoom;
    s.tilt = tilt;
    return s;
}

void MadeRingView::drawVoiceTrails (LineRaster& raster, const Method& m) const
{
    const int bands = m.numBands();
    for (const auto& row : voices)
    {
        // Voices still in the onset have no place on the ring yet; drawHeads shows them on the
        // spiral.
        if (row.state == 0 || row.method != method || (onsetShown() && row.onsetTime >= 0.0f))
            continue;
        const float e = row.state == 1 ? 1.0f : 0.45f;
        const auto phi = twoPi * (float) std::fmod (movementPosition (row, m), 1.0);
        for (int i = 0; i < bands; ++i)
        {
            const float v = bandLevel (row, m, i);
            const float r = bandRadius (i, bands) * (1.0f + 0.05f * juce::jlimit (-1.0f, 1.0f, v - 1.0f));
            // Maps -45..0 dB to 0..1: a level of 0.1 in a band at 0 dB gives 25 / 45 = 0.56.
            const float a = juce::jlimit (0.0f, 1.0f, (dB (v) + tableValue (m.bandLevelDb, i, 0.0f) + 45.0f) / 45.0f);
            if (a <= 0.02f)
                continue;
            const auto colour = bandColour (i, bands).brighter (0.8f);
            for (int s = 0; s < 14; ++s)
            {
                // Fourteen pieces cover 1.3 radians and the last ends at the voice. Alpha grows
                // with the square of near, so the tail fades quickly.
                const float near = (float) (s + 1) / 14.0f;
                raster.drawLine ({ ringPoint (phi - 1.3f * (1.0f - (float) s / 14.0f), r), ringPoint (phi - 1.3f * (1.0f - near), r) },
                                 near * 1.6f * a + 1.2f, colour.withAlpha (a * e * near * near * 0.9f));
            }
        }
    }
}

juce::Path MadeRingView::pulseOutline (juce::Rectangle<float> ring, float thickness, float deviceScale)
{
    // As Graphics::drawEllipse outlines it, for the same pixels.
    juce::Path outline, ellipse;
    if (ring.getWidth() == ring.getHeight())
    {
        outline.addEllipse (ring.expanded (thickness * 0.5f));
        outline.addEllipse (ring.reduced (thickness * 0.5f));
        // With even-odd filling the inner ellipse becomes a hole, leaving the band between the
        // two.
        outline.setUsingNonZeroWinding (false);
        return outline;
    }
    ellipse.addEllipse (ring);
    juce::PathStrokeType (thickness).createStrokedPath (outline, ellipse, {}, deviceScale);
    return outline;
}

void MadeRingView::drawPulses (juce::Image& frame, float deviceScale, double now)
{
    // Has to come before the drawing: it keeps p at or below 1, and a negative base would make the
    // pow below NaN.
    pulses.erase (std::remove_if (pulses.begin(), pulses.end(), [now] (double start) { return now - start > pulseSeconds; }), pulses.end());
    const auto c2 = liveColour2;
    const auto toDevice = juce::AffineTransform::scale (deviceScale);
    constexpr float widths[] = { 12.0f, 5.0f, 2.2f };
    // Pulses of one start (a chord) are one ring drawn once per pulse: its three strokes are blended in turn, that
    // many rounds over, in one pass over the pixels.
    for (size_t first = 0; first < pulses.size();)
    {
        size_t end = first + 1;
        // Looking at neighbours is enough, since voiceStarted appends equal starts one after the
        // other.
        while (end < pulses.size() && pulses[end] == pulses[first])
            ++end;
        // Halfway, at 0.55 s, p = 0.5: k has fallen from 0.9 to about 0.32 and the ring has grown
        // from 0.3 to 1.05 times its radii.
        const auto p = (float) ((now - pulses[first]) / pulseSeconds);
        const float k = 0.9f * std::pow (1.0f - p, 1.5f);
        const float s = 0.3f + 1.5f * p;
        const juce::Rectangle<float> ring (centreX - s * radiusX, centreY - s * radiusY, 2.0f * s * radiusX, 2.0f * s * radiusY);
        const juce::Colour colours[] = { c2.withAlpha (0.25f * k), c2.withAlpha (0.45f * k), c2.brighter (0.7f).withAlpha (k) };
        const juce::Path outlines[] = { pulseOutline (ring, widths[0], deviceScale), pulseOutline (ring, widths[1], deviceScale),
                                        pulseOutline (ring, widths[2], deviceScale) };
        pulseFills.draw (frame, outlines, colours, 3, toDevice, (int) (end - first));
        first = end;
    }
}

void MadeRingView::drawHeads (LineRaster& raster, const Method& m)
{
    for (const auto& row : voices)
    {
        if (row.state == 0 || row.method != method)
            continue;
        // A voice in state 1 shows in full, one in any other sounding state at 45 %, as in
        // drawVoiceTrails.
        const float e = row.state == 1 ? 1.0f : 0.45f;
        placeHead (row, m, headScratch);
        raster.strokePolyline (headScratch.trail.data(), (int) headScratch.trail.size(), 1.2f, trailColour.withAlpha (0.4f * e),
                               strokeScratch);
        for (auto [radius, alpha] : { std::pair { 11.0f, 0.06f }, { 6.5f, 0.14f }, { 3.5f, 0.5f } })
            raster.fillCircle (headScratch.head, radius, headGlow.withAlpha (alpha * e));
        raster.fillCircle (headScratch.head, 1.8f, juce::Colours::white.withAlpha (e));
    }
}

MadeViewBase::StillChoice MadeRingView::stillChoice() const
{
    // The ring at rest unless a voice goes round.
    const auto* lead = leadVoice();
    // Has to be the opposite of the condition in drawMoving: the picture with the ring at rest is
    // used exactly when no live ring is drawn. If the two disagreed, the frame would show two
    // rings or none.
    return { lead == nullptr || lead->onsetTime >= 0.0f, 1.0f };
}

std::unique_ptr<MadeViewBase> MadeRingView::makeTwin() const
{
    return std::make_unique<MadeRingView> (look);
}

std::function<void (MadeViewBase&)> MadeRingView::liveCopy()
{
    const double now = nowSeconds();
    // The twin drops ended pulses from its own copy only. Without this they would stay here, keep
    // isAnimating true and use up maxPulses.
    pulses.erase (std::remove_if (pulses.begin(), pulses.end(), [now] (double start) { return now - start > pulseSeconds; }),
                  pulses.end());
    // Filled by position, so the order must follow the members of LiveState. The shared pointer
    // keeps the sound alive until the frame is drawn.
    const LiveState s { voices, sound, method, onsetLevel, steadyLevel, centreX, centreY, radiusX, radiusY, pulses,
                        look.gradientColour1, look.gradientColour2 };
    return [s] (MadeViewBase& twin) {
        // Holds because the twin comes from makeTwin.
        auto& t = static_cast<MadeRingView&> (twin);
        t.voices = s.voices;
        t.sound = s.sound;
        t.method = s.method;
        t.onsetLevel = s.onsetLevel;
        t.steadyLevel = s.steadyLevel;
        // The twin is not painted itself, so its ellipse comes from here alone.
        t.centreX = s.centreX, t.centreY = s.centreY, t.radiusX = s.radiusX, t.radiusY = s.radiusY;
        t.pulses = s.pulses;
        t.liveColour1 = s.colour1, t.liveColour2 = s.colour2;
    };
}

void MadeRingView::drawMoving (double now)
{
    // Dereferenced without a check below: paint and requestFrame both make sure of a method before
    // they get here.
    const auto* m = shownMethod();
    const auto* lead = leadVoice();
    LineRaster raster (live.image(), live.scale());
    // Order is depth: band tracks at the bottom, then trails and pulses, heads on top.
    if (lead != nullptr && lead->onsetTime < 0.0f)
        drawBandRing (raster, *m, lead, liveSegments);
    drawVoiceTrails (raster, *m);
    if (! pulses.empty())
        drawPulses (live.image(), live.scale(), now);
    drawHeads (raster, *m);
}

void MadeRingView::paint (juce::Graphics& g)
{
    // Before any drawing, so that live parts and liveCopy's later frames start from the current
    // gradient.
    takeColours();
    const auto* m = shownMethod();
    if (m == nullptr || emptyShown())
    {
        drawEmptyText (g);
        return;
    }
    // What moves is laid out on the ring shown now; its picture follows when it is made.
    const auto ring = ellipseFor (getWidth(), getHeight(), zoom, tilt, onsetShown());
    centreX = ring.centreX, centreY = ring.centreY, radiusX = ring.radiusX, radiusY = ring.radiusY;
    // The base keeps this function and may run it later on another thread. It therefore works from
    // the scene it is given and takes nothing from the view but the faces, held by reference.
    refreshStill ([&f = stillFaces] (const Scene& s) { return renderRing (s, f); }, g);
    // The still picture lands in the frame as one copy; the thousands of short lines that move go straight into
    // its pixels.
    paintFrame (g);
}
} // namespace vt
