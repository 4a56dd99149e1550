/*
 * Draws a made sound as a stack of lanes, one per band with band 0 at the bottom, beside a
 * spectrum strip. The parts that stand still come from static functions fed by a Scene and its
 * faces, starting at renderLanes, so they need no view. The parts that move are drawn over that
 * picture by drawMoving, from the voices and the live band levels. Both halves take their
 * positions from geometry and line up only while they pass it the same size, band count and onset
 * flag. In paint the still picture is refreshed first, then paintFrame puts the frame together.
 */
#include "ui/views/MadeLanesView.h"
#include "ui/views/LineRaster.h"
#include "ui/views/ViewCaptions.h"
#include <cmath>

namespace vt
{
namespace
{
constexpr float laneLeft = 14.0f;
constexpr float laneTop = 60.0f;
// The sum of laneLeft (14), a gap of 24, a strip of 146 and a right margin of 14. The 38 and 52 in
// geometry rest on the same sum, so these numbers have to change together.
constexpr float sideRoom = 198.0f;       // strip and margins beside the lanes
// laneTop's 60 plus 24 under the lanes; moving laneTop alone would shift laneBottom and eat into
// the caption room.
constexpr float belowAndAbove = 84.0f;   // titles above, captions below
constexpr float onsetShare = 0.3f;       // of the lane width, when there is an onset
// Up and down together take 0.92 of a step, so traces at their limits still leave 0.08 of a step
// between neighbouring lanes.
constexpr float twelveDbSwing = 0.46f;   // of a lane step: 12 dB from the centre line
constexpr float labelY = 38.0f, labelH = 14.0f;
constexpr float markTop = 56.0f;
constexpr float minStripW = 40.0f;
// The floor for dB: a level of zero reads as -80 dB instead of minus infinity.
constexpr float quiet = 0.0001f;
// The bottom of the strip's logarithmic frequency axis, and the least centre frequency
// placeLiveWave works with.
constexpr double lowestShownHz = 30.0;

const juce::Colour laneBaseLine { 0xff1d1830 };
const juce::Colour loopTitleColour { 0xffe9e2ff };
const juce::Colour stripPanel { 0xff0b0914 };
const juce::Colour markGlow { 0xffffd6fb };

float dB (float v) { return 20.0f * std::log10 (std::max (v, quiet)); }

// The first loop version of a band, or null when the band has none.
const juce::AudioBuffer<float>* firstLoop (const Method& m, int band)
{
    // A band outside the method's range counts as having no loop, so callers need only the null
    // check.
    if (band < 0 || band >= m.numBands() || m.bandLoops[(size_t) band].empty())
        return nullptr;
    return &m.bandLoops[(size_t) band].front();
}

juce::Font labelFont (const MadeLanesView::LabelFaces& faces) { return juce::Font (faces.medium).withHeight (10.5f).withExtraKerningFactor (0.1f); }

// Fills between the centre line and a trace of one point per pixel column, column by column, the ends of each
// column covered by their share: the framework's fill of that outline builds an edge table that grows with every
// crossing of a scanline, a hundred of them in a lane. At a scale, a point's column covers the pixel columns of
// its view column.
void fillUnderTrace (juce::Image& image, const std::vector<juce::Point<float>>& points, float centre, juce::Colour colour,
                     float scale)
{
    // The pixels are read and written as PixelARGB below, so the image has to be ARGB, as the one
    // renderLanes makes is.
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    const auto argb = colour.getPixelARGB(); // premultiplied, as blend takes it
    for (const auto& p : points)
    {
        // At scale 2 a point at x 14 fills columns 28 and 29. At scale 0.5 both ends floor to 7,
        // and from + 1 keeps the point from filling nothing.
        const int from = std::max (0, (int) std::floor (p.x * scale));
        const int to = std::min (pixels.width, std::max (from + 1, (int) std::floor ((p.x + 1.0f) * scale)));
        const float top = std::min (p.y, centre) * scale, bottom = std::max (p.y, centre) * scale;
        const int first = std::max (0, (int) std::floor (top)), last = std::min (pixels.height, (int) std::ceil (bottom));
        for (int x = from; x < to; ++x)
            for (int y = first; y < last; ++y)
            {
                // The part of this pixel row that lies between top and bottom. With top 10.25 and
                // bottom 12.5, rows 10, 11 and 12 get 0.75, 1 and 0.5. A point on the centre line
                // has no height and gets no cover.
                const float cover = std::min (bottom, (float) y + 1.0f) - std::max (top, (float) y);
                auto* pixel = reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y));
                pixel->blend (argb, (juce::uint32) juce::jlimit (0, 255, juce::roundToInt (cover * 255.0f)));
            }
    }
}

// Linear interpolation of a channel between sample k and the next, wrapping.
float sampleAt (const float* x, int n, int k, float frac) { return x[k] + (x[(k + 1) % n] - x[k]) * frac; }
} // namespace

MadeLanesView::MadeLanesView (DesignSystem& l) : MadeViewBase (l) {}
MadeLanesView::~MadeLanesView() = default;

// The lane area takes what the fixed margins leave and never goes below zero. At width 800 the
// lanes are 602 wide and end at 616; the strip runs from 640 to 786. From width 198 up the strip
// stays 146 wide. Below that the lanes are gone and the strip shrinks, until it is hidden under
// width 92.
MadeLanesView::Geometry MadeLanesView::geometry (int width, int height, int bands, bool onsetShown)
{
    Geometry g;
    g.laneW = std::max (0.0f, (float) width - sideRoom);
    g.laneH = std::max (0.0f, (float) height - belowAndAbove);
    g.laneRight = laneLeft + g.laneW;
    g.laneBottom = laneTop + g.laneH;
    // At least one band is assumed, so a method with none does not divide by zero.
    g.laneStep = g.laneH / (float) std::max (1, bands);
    g.swing = twelveDbSwing * g.laneStep;
    g.onsetStartX = laneLeft;
    g.loopStartX = onsetShown ? laneLeft + onsetShare * g.laneW : laneLeft;
    // The middle of the loop section, where the second drawing of the movement cycle begins.
    g.midX = g.loopStartX + (g.laneRight - g.loopStartX) / 2.0f;
    g.stripW = (float) width - g.laneW - 52.0f;
    g.stripX = g.laneW + 38.0f;
    g.cx = g.stripX + g.stripW / 2.0f;
    g.hw = 0.45f * g.stripW;
    g.stripShown = g.stripW >= minStripW;
    return g;
}

juce::String MadeLanesView::onsetTitle (double seconds, float onsetLevel)
{
    return "ONSET  " + secondsText (seconds) + (onsetLevel <= 0.0f ? ", SILENT" : "");
}

juce::String MadeLanesView::loopTitle (const Method& m)
{
    return "THE LOOP" + views::captionDot
           + (m.numFrames > 1 ? "ONE MOVEMENT CYCLE " + secondsText (m.numFrames * m.frameSeconds)
                              : juce::String ("STILL, NO MOVEMENT"));
}

std::vector<juce::Point<float>> MadeLanesView::bandTrace (const Method& m, int band, const Geometry& geo) const
{
    return bandTrace (scene(), m, band, geo);
}

// Gives one point per view pixel, left to right, as fillUnderTrace expects. Both sections go into
// one list, so the stroked line runs on from the onset into the loop.
std::vector<juce::Point<float>> MadeLanesView::bandTrace (const Scene& scene, const Method& m, int band, const Geometry& geo)
{
    std::vector<juce::Point<float>> points;
    const float centre = geo.bandCentreY (band);
    const auto place = [&] (float x, float levelDb) {
        // A level of +6 dB lies half a swing above the centre line; anything past 12 dB either way
        // stays at the edge of the swing, inside the lane.
        points.emplace_back (x, centre - juce::jlimit (-1.0f, 1.0f, levelDb / 12.0f) * geo.swing);
    };

    if (onsetShown (scene.sound.get()))
    {
        const int frames = scene.sound->onset.numFrames;
        const int steps = std::max (2, (int) (geo.loopStartX - geo.onsetStartX));
        for (int k = 0; k <= steps; ++k)
        {
            // Spreads the onset's frames over the section: the first pixel shows frame 0 and the
            // last shows frames - 1, with the nearest earlier frame in between.
            const int frame = juce::jlimit (0, frames - 1, (int) ((float) k / (float) steps * (float) (frames - 1)));
            place (geo.onsetStartX + (float) k, bandLevelDb (scene, m, frame, band));
        }
    }

    const int frames = m.numFrames;
    const int bands = m.numBands();
    // The envelope table holds all bands of one frame side by side, frame after frame. The index
    // is worked out in 64 bits so that a long table cannot overflow an int.
    const auto envelope = [&] (int frame) { return tableValue (m.envelope, (int64_t) frame * bands + band, 1.0f); };
    const int steps = std::max (2, (int) (geo.laneRight - geo.loopStartX));
    for (int k = 0; k <= steps; ++k)
    {
        // With a single frame there is no movement, and the trace is a flat line at the steady
        // level.
        float v = scene.steadyLevel;
        if (frames > 1)
        {
            // The factor 2 runs through the cycle twice. With 400 steps and 8 frames, k = 110
            // gives 0.55 * 8 = 4.4, which is frame 4 blended 0.4 towards frame 5, and k = 310
            // gives the same value again.
            const double p = std::fmod (2.0 * k / steps, 1.0) * frames;
            const int d = juce::jlimit (0, frames - 1, (int) p);
            const float e0 = envelope (d);
            // The frame after the last is frame 0, so the end of one cycle leads into the start of
            // the next with no step at midX.
            v = (e0 + (envelope ((d + 1) % frames) - e0) * (float) (p - d)) * scene.steadyLevel;
        }
        place (geo.loopStartX + (float) k, dB (v));
    }
    return points;
}

void MadeLanesView::updateBandPeaks (const Method& m)
{
    // The peaks are kept by band count and method address. Neither shows that a new sound took
    // over the same address, which is why paint empties bandPeaks when the picture is stale.
    if ((int) bandPeaks.size() == m.numBands() && peaksFor == &m)
        return;
    // placeLiveWave divides by these, so a silent or missing loop keeps a small value above zero.
    bandPeaks.assign ((size_t) m.numBands(), 1e-6f);
    for (int b = 0; b < m.numBands(); ++b)
        if (const auto* loop = firstLoop (m, b); loop != nullptr && ! loop->hasBeenCleared())
            for (int ch = 0; ch < loop->getNumChannels(); ++ch)
                bandPeaks[(size_t) b] = std::max (bandPeaks[(size_t) b], loop->getMagnitude (ch, 0, loop->getNumSamples()));
    peaksFor = &m;
}

// Makes a new vector on each call; the drawing code uses placeLiveWave with waveScratch instead,
// to keep the storage between frames.
std::vector<juce::Point<float>> MadeLanesView::liveWave (const VoiceDisplayValues& lead, const Method& m, int band,
                                                         const Geometry& geo) const
{
    std::vector<juce::Point<float>> wave;
    placeLiveWave (lead, m, band, geo, wave);
    return wave;
}

// Samples a short window of the band's first loop around the lead voice's place and scales it to
// the lane. The wave stays empty when the loop has three samples or fewer, or when bandPeaks has
// no entry for the band.
void MadeLanesView::placeLiveWave (const VoiceDisplayValues& lead, const Method& m, int band, const Geometry& geo,
                                   std::vector<juce::Point<float>>& wave) const
{
    wave.clear();
    const auto* loop = firstLoop (m, band);
    const int n = loop != nullptr && loop->getNumChannels() > 0 ? loop->getNumSamples() : 0;
    if (n <= 3 || band >= (int) bandPeaks.size())
        return;

    const int points = std::max (8, (int) geo.laneW / 2);
    const double centreSample = (double) lead.loopPos * m.length;
    const double lo = tableValue (m.bandLowHz, band, 50.0f);
    const double hi = tableValue (m.bandLowHz, band + 1, (float) (m.sampleRate / 2.0));
    // The centre is the geometric mean of the band's edges: 200 to 800 Hz gives 400 Hz, and at a
    // sample rate of 48000 a window of 480 samples. The lower limit keeps a band that starts at 0
    // Hz from having a centre of 0 and an endless window.
    const double centreHz = std::max (std::sqrt (hi * std::max (lo, lowestShownHz)), lowestShownHz);
    const double window = 4.0 / centreHz * m.sampleRate;

    const float level = bandLevel (lead, m, band);
    // Dividing by the peak of the whole loop, not of the window, keeps the scale steady while the
    // voice moves on. At level 1 the loudest sample reaches 0.45 of a lane step. The limit of 1.6
    // allows 0.8 of a step, into the next lane but short of its centre line.
    const float scale = juce::jlimit (0.0f, 1.6f, 0.9f * level) * 0.5f * geo.laneStep / bandPeaks[(size_t) band];
    const float centre = geo.bandCentreY (band);
    const float* left = loop->getReadPointer (0);
    // A loop with one channel is read as both left and right, so the mean below is that channel.
    const float* right = loop->getReadPointer (std::min (1, loop->getNumChannels() - 1));

    wave.reserve ((size_t) points + 1);
    for (int j = 0; j <= points; ++j)
    {
        // Here fmod keeps the sign of its first argument, so a window reaching back over the
        // loop's start gives a negative place. With n = 1000, centre 100 and window 480, the first
        // point is -140 and becomes 860.
        double s = std::fmod (centreSample - window / 2.0 + j * window / points, (double) n);
        if (s < 0.0)
            s += n;
        // s + n can round up to n itself.
        const int k = juce::jlimit (0, n - 1, (int) s);
        // Taken from the limited k: when s equals n this is 1 at the last sample, and sampleAt
        // then returns sample 0, the right value for that place.
        const auto frac = (float) (s - k);
        const float v = 0.5f * (sampleAt (left, n, k, frac) + sampleAt (right, n, k, frac));
        wave.emplace_back (laneLeft + (float) j * geo.laneW / (float) points, centre - v * scale);
    }
}

// A voice still in its onset is placed by time within the onset section. Any other is placed by
// its movement position, halved because the loop section holds two cycles: position 1 falls on
// midX.
float MadeLanesView::markX (const VoiceDisplayValues& row, const Method& m, const Geometry& geo) const
{
    if (onsetShown() && row.onsetTime >= 0.0f)
        return geo.onsetStartX
               + (float) (row.onsetTime / std::max (sound->onset.seconds, 0.0001)) * (geo.loopStartX - geo.onsetStartX);
    return geo.loopStartX + (float) (movementPosition (row, m) / 2.0) * (geo.laneRight - geo.loopStartX);
}

// The upper edge of a band is the next band's lower edge, or half the sample rate for the last
// band. Edges below 20 Hz count as 20, so the logarithm is never taken of zero.
double MadeLanesView::logBandCentre (const Method& m, int band)
{
    const double lo = std::max ((double) tableValue (m.bandLowHz, band, 20.0f), 20.0);
    const double next = band + 1 < (int) m.bandLowHz.size() ? m.bandLowHz[(size_t) band + 1] : m.sampleRate / 2.0;
    return std::log (std::sqrt (lo * std::max (next, lo)));
}

// Needs at least one level and an hz above zero. Below the first centre and above the last the end
// level holds. Between two centres the dB value runs straight over log frequency: with -10 dB at
// 400 Hz and -20 dB at 1600 Hz, 800 Hz gives -15 dB.
double MadeLanesView::levelDbAtFrequency (double hz, int count, const float* levels, const Method& m)
{
    const auto levelDb = [levels] (int i) { return (double) dB (levels[i]); };
    const double logF = std::log (hz);
    if (count <= 1 || logF <= logBandCentre (m, 0))
        return levelDb (0);
    for (int i = 0; i + 1 < count; ++i)
    {
        const double c0 = logBandCentre (m, i), c1 = logBandCentre (m, i + 1);
        // Two centres may coincide, so the divisor is kept above zero.
        if (logF <= c1)
            return levelDb (i) + (levelDb (i + 1) - levelDb (i)) * (logF - c0) / std::max (c1 - c0, 1e-9);
    }
    return levelDb (count - 1);
}

void MadeLanesView::drawDashedVertical (juce::Graphics& g, float x, juce::Rectangle<int> lanes,
                                        const std::vector<float>& dashes, juce::Colour colour)
{
    g.setColour (colour);
    g.drawDashedLine ({ x, (float) lanes.getY() - 4.0f, x, (float) lanes.getBottom() + 2.0f }, dashes.data(),
                      (int) dashes.size(), 1.0f);
}

juce::Image MadeLanesView::renderLanes (const Scene& scene, const LabelFaces& faces)
{
    const int w = scene.width, h = scene.height;
    const float scale = scene.deviceScale;
    juce::Image image (juce::Image::ARGB, std::max (1, juce::roundToInt ((float) w * scale)),
                       std::max (1, juce::roundToInt ((float) h * scale)), true);
    const auto* found = scene.sound != nullptr ? scene.sound->playableMethod (scene.method) : nullptr;
    // With no playable method the result is a fully transparent picture of the right size, not an
    // invalid image.
    if (found == nullptr)
        return image;
    const auto& m = *found;
    juce::Graphics g (image);
    // Drawing through g is in view pixels from here on. fillUnderTrace and LineRaster write pixels
    // themselves, past this transform, and so are given the scale separately.
    g.addTransform (juce::AffineTransform::scale (scale));

    const int bands = m.numBands();
    const bool withOnset = onsetShown (scene.sound.get());
    const auto geo = geometry (w, h, bands, withOnset);
    const float onsetStartX = geo.onsetStartX, loopStartX = geo.loopStartX;
    const auto c1 = scene.colour1, c2 = scene.colour2;

    if (withOnset)
    {
        g.setGradientFill (juce::ColourGradient (c2.withAlpha (0.12f), laneLeft, 0.0f, c2.withAlpha (0.04f), loopStartX, 0.0f, false));
        // Reaches 6 pixels above the lanes and 6 below them.
        g.fillRect (juce::Rectangle<float> (onsetStartX, 54.0f, loopStartX - onsetStartX, geo.laneH + 12.0f));
    }

    // A trace has a point per pixel: the framework's stroke of it builds an edge table that grows scanline by
    // scanline, a fifth of a second for a sound of many bands.
    LineRaster raster (image, scale);
    std::vector<uint8_t> scratch;
    for (int i = 0; i < bands; ++i)
    {
        const float centre = geo.bandCentreY (i);
        const float b = juce::jlimit (0.0f, 1.0f, (tableValue (m.bandLevelDb, i, 0.0f) + 60.0f) / 60.0f);
        const auto colour = bandColour (scene, i, bands);
        // The base line goes in first, then the fill, then the stroke, so the trace stays on top
        // in its own lane.
        g.setColour (laneBaseLine.withAlpha (0.6f));
        g.fillRect (juce::Rectangle<float> (laneLeft, centre, geo.laneW, 0.75f));

        const auto points = bandTrace (scene, m, i, geo);
        fillUnderTrace (image, points, centre, colour.withAlpha (0.1f + 0.12f * b), scale);
        raster.strokePolyline (points.data(), (int) points.size(), 1.15f,
                               colour.brighter (0.35f * b).withAlpha (0.25f + 0.75f * b), scratch);
    }

    const juce::Rectangle<int> lanes ((int) laneLeft, (int) laneTop, (int) geo.laneW, (int) geo.laneH);
    g.setFont (labelFont (faces));
    if (withOnset)
    {
        drawDashedVertical (g, loopStartX, lanes, { 4.0f, 4.0f }, juce::Colours::white.withAlpha (0.4f));
        g.setColour (scene.onsetLevel > 0.0f ? c2.brighter (0.3f) : views::quietText);
        g.drawText (onsetTitle (scene.sound->onset.seconds, scene.onsetLevel),
                    juce::Rectangle<float> (onsetStartX + 4.0f, labelY, loopStartX - onsetStartX - 8.0f, labelH),
                    juce::Justification::centredLeft, true);
    }
    // Marks where the cycle starts again; drawn with or without an onset, unlike the line at
    // loopStartX.
    drawDashedVertical (g, geo.midX, lanes, { 1.5f, 4.0f }, c1.brighter (0.5f).withAlpha (0.45f));
    g.setColour (loopTitleColour.withAlpha (0.85f));
    g.drawText (loopTitle (m), juce::Rectangle<float> (loopStartX + 8.0f, labelY, geo.midX - loopStartX - 12.0f, labelH),
                juce::Justification::centredLeft, true);
    g.setColour (views::quietText);
    g.drawText ("REPEATS HERE WITH NO JOIN", juce::Rectangle<float> (geo.midX + 8.0f, labelY, geo.laneRight - geo.midX - 12.0f, labelH),
                juce::Justification::centredLeft, true);
    g.setFont (juce::Font (faces.regular).withHeight (10.5f));
    g.drawText ("LOW BANDS", juce::Rectangle<float> (laneLeft, geo.laneBottom + 4.0f, 120.0f, labelH),
                juce::Justification::centredLeft, true);
    g.drawText ("LANES: EACH BAND'S LEVEL AGAINST ITS AVERAGE, 12 dB TO THE EDGE",
                juce::Rectangle<float> (laneLeft, geo.laneBottom + 4.0f, geo.laneW, labelH), juce::Justification::centredRight, true);

    drawSpectrumStrip (g, scene, faces, m);
    return image;
}

void MadeLanesView::drawSpectrumStrip (juce::Graphics& g, const Scene& scene, const LabelFaces& faces, const Method& m)
{
    const auto geo = geometry (scene.width, scene.height, m.numBands(), onsetShown (scene.sound.get()));
    if (! geo.stripShown || m.spectrumDb.empty())
        return;

    g.setColour (stripPanel);
    g.fillRoundedRectangle (geo.stripX - 8.0f, markTop, std::max (0.0f, geo.stripW + 16.0f), std::max (0.0f, geo.laneH + 8.0f), 8.0f);

    const int bins = (int) m.spectrumDb.size();
    // Bin 0 sits at the bottom, each bin at the middle of its share of the height. The early
    // return above makes sure bins is not zero here.
    const auto y = [&] (int i) { return geo.laneBottom - ((float) i + 0.5f) * geo.laneH / (float) bins; };
    // From -70 dB, no width, to 0 dB, the full half width: -35 dB gives half of hw.
    const auto width = [&] (int i) { return geo.hw * juce::jlimit (0.0f, 1.0f, (m.spectrumDb[(size_t) i] + 70.0f) / 70.0f); };
    // The outline climbs the left side from the lowest bin to the highest, crosses the axis at
    // laneTop and comes down the right side in reverse order, which gives one closed mirrored
    // shape.
    juce::Path silhouette;
    silhouette.startNewSubPath (geo.cx, geo.laneBottom);
    for (int i = 0; i < bins; ++i)
        silhouette.lineTo (geo.cx - width (i), y (i));
    silhouette.lineTo (geo.cx, laneTop);
    for (int i = bins - 1; i >= 0; --i)
        silhouette.lineTo (geo.cx + width (i), y (i));
    silhouette.closeSubPath();
    g.setColour (scene.colour1.withAlpha (0.18f));
    g.fillPath (silhouette);

    const double l0 = std::log (lowestShownHz), l1 = std::log (m.sampleRate / 2.0);
    for (size_t j = 0; j < m.harmonicDb.size(); ++j)
    {
        // Entry 0 is the root itself, so entry j stands at j + 1 times the root.
        const double hz = (double) (j + 1) * m.rootHz;
        const float a = juce::jlimit (0.0f, 1.0f, (m.harmonicDb[j] + 70.0f) / 70.0f);
        if (hz < lowestShownHz || a <= 0.02f)
            continue;
        // Equal ratios take equal heights. At a sample rate of 48000 the axis runs from 30 to
        // 24000 Hz, and about 849 Hz lies halfway up.
        const auto hy = geo.laneBottom - (float) ((std::log (hz) - l0) / (l1 - l0)) * geo.laneH;
        // The colour moves with octaves above the root: the root has colour1, harmonic 8 is
        // halfway, and from harmonic 64 on it is colour2.
        const auto colour = scene.colour1.interpolatedWith (scene.colour2, juce::jlimit (0.0f, 1.0f, std::log2 ((float) j + 1.0f) / 6.0f))
                                .brighter (0.2f);
        g.setColour (colour.withAlpha (0.3f + 0.7f * a));
        g.fillRect (juce::Rectangle<float> (geo.cx - geo.hw * a, hy - 0.6f, 2.0f * geo.hw * a, 1.2f));
    }

    g.setColour (views::quietText);
    g.setFont (juce::Font (faces.medium).withHeight (10.0f).withExtraKerningFactor (0.1f));
    g.drawText (m.harmonicDb.empty() ? "THE SPECTRUM" : "HARMONICS AND HAZE",
                juce::Rectangle<float> (geo.stripX - 20.0f, 34.0f, std::max (0.0f, geo.stripW + 40.0f), labelH),
                juce::Justification::centred, true);
}

// Redraws the strip's shape as it sounds now: each bin's stored level plus the live band level at
// its frequency. The axis and widths match drawSpectrumStrip, so it lies over the still shape. The
// left half uses liveBandLevelsL and the right half liveBandLevelsR, so the two sides can differ.
void MadeLanesView::drawLiveSpectrum (juce::Graphics& g, const Method& m, const Geometry& geo)
{
    // Zero levels must stop here, because levelDbAtFrequency reads the first level without a
    // check.
    const int count = std::min ({ liveBandCount, (int) m.bandLowHz.size(), madeViewMaxBands });
    if (count <= 0)
        return;
    const int bins = (int) m.spectrumDb.size();
    const double l0 = std::log (lowestShownHz), l1 = std::log (m.sampleRate / 2.0);
    const auto across = [&] (double hz, float db, const float* levels) {
        // The two dB values add: a stored -20 dB with a live level of -15 dB gives (-35 + 70) /
        // 70, half the width.
        return juce::jlimit (0.0f, 1.0f, (float) (levelDbAtFrequency (hz, count, levels, m) + db + 70.0) / 70.0f);
    };
    // The frequency at a bin's middle on the logarithmic axis, the inverse of the formula that
    // places the harmonics.
    const auto binHz = [&] (int i) { return std::exp ((i + 0.5) * (l1 - l0) / bins + l0); };
    const auto y = [&] (int i) { return geo.laneBottom - ((float) i + 0.5f) * geo.laneH / (float) bins; };

    auto& shape = livePath;
    shape.clear();
    shape.startNewSubPath (geo.cx, geo.laneBottom);
    for (int i = 0; i < bins; ++i)
        shape.lineTo (geo.cx - geo.hw * across (binHz (i), m.spectrumDb[(size_t) i], liveBandLevelsL.data()), y (i));
    shape.lineTo (geo.cx, laneTop);
    for (int i = bins - 1; i >= 0; --i)
        shape.lineTo (geo.cx + geo.hw * across (binHz (i), m.spectrumDb[(size_t) i], liveBandLevelsR.data()), y (i));
    shape.closeSubPath();
    g.setColour (liveColour1.withAlpha (0.24f));
    g.fillPath (shape);

    for (size_t j = 0; j < m.harmonicDb.size(); ++j)
    {
        const double hz = (double) (j + 1) * m.rootHz;
        if (hz < lowestShownHz)
            continue;
        const float aL = across (hz, m.harmonicDb[j], liveBandLevelsL.data());
        const float aR = across (hz, m.harmonicDb[j], liveBandLevelsR.data());
        // A harmonic is left out only when both sides are too faint; otherwise each side keeps its
        // own length from the axis.
        if (std::max (aL, aR) <= 0.02f)
            continue;
        const auto hy = geo.laneBottom - (float) ((std::log (hz) - l0) / (l1 - l0)) * geo.laneH;
        const auto colour = liveColour1.interpolatedWith (liveColour2, juce::jlimit (0.0f, 1.0f, std::log2 ((float) j + 1.0f) / 6.0f))
                                .brighter (0.2f);
        g.setColour (colour.withAlpha (0.3f + 0.7f * std::max (aL, aR)));
        g.fillRect (juce::Rectangle<float> (geo.cx - geo.hw * aL, hy - 0.6f, (aL + aR) * geo.hw, 1.2f));
    }
}

void MadeLanesView::drawLiveWaves (juce::Image& frame, float deviceScale, const VoiceDisplayValues& lead, const Method& m,
                                   const Geometry& geo)
{
    // Has to come before placeLiveWave, which gives no wave for a band without a peak.
    updateBandPeaks (m);
    // A wave has a point every two pixels in every lane, each stroked twice (glow, then line): the framework's
    // strokes build an edge table per stroke, most of a frame's time with 32 voices.
    LineRaster raster (frame, deviceScale);
    const int bands = m.numBands();
    for (int i = 0; i < bands; ++i)
    {
        placeLiveWave (lead, m, i, geo, waveScratch);
        if (waveScratch.empty())
            continue;
        const float level = bandLevel (lead, m, i);
        // Joins the voice's level with the band's own: level 0.5 is about -6 dB, and with a band
        // at -24 dB that makes 0.5 on the scale from -60 to 0 dB.
        const float b = juce::jlimit (0.0f, 1.0f, (dB (level) + tableValue (m.bandLevelDb, i, 0.0f) + 60.0f) / 60.0f);
        const auto colour = bandColour (i, bands).brighter (0.5f * b);
        // The wide faint stroke is the glow and the narrow one the line; widths and inks pair up
        // by index, and the 2 passed below is their length.
        const float widths[] = { 3.5f, 1.2f };
        const juce::Colour inks[] = { colour.withAlpha ((b + 0.3f) * 0.18f), colour.withAlpha (0.35f + 0.65f * b) };
        raster.strokeGraph (waveScratch.data(), (int) waveScratch.size(), widths, inks, 2, pieceScratch);
    }
}

void MadeLanesView::drawMarks (juce::Graphics& g, const Method& m, const Geometry& geo) const
{
    for (const auto& row : voices)
    {
        // Only voices that play the shown method have a place in these lanes; state 0 is left out
        // too.
        if (row.state == 0 || row.method != method)
            continue;
        const float x = markX (row, m, geo);
        const float e = row.state == 1 ? 1.0f : 0.45f;
        const float height = geo.laneH + 8.0f;
        // Three bars of 6, 3 and 1.2 pixels, all centred on x and each stronger than the last,
        // look like a bright line with a soft glow. Voices in a state other than 1 are drawn at
        // 0.45 of the strength.
        g.setColour (markGlow.withAlpha (0.08f * e));
        g.fillRect (juce::Rectangle<float> (x - 3.0f, markTop, 6.0f, height));
        g.setColour (markGlow.withAlpha (0.18f * e));
        g.fillRect (juce::Rectangle<float> (x - 1.5f, markTop, 3.0f, height));
        g.setColour (juce::Colours::white.withAlpha (0.9f * e));
        g.fillRect (juce::Rectangle<float> (x - 0.6f, markTop, 1.2f, height));
    }
}

void MadeLanesView::paint (juce::Graphics& g)
{
    takeColours();
    const auto* m = shownMethod();
    if (m == nullptr || emptyShown())
    {
        drawEmptyText (g);
        return;
    }
    // Emptied peaks no longer match the band count, so the next updateBandPeaks scans the loops
    // again.
    if (imageStale)
        bandPeaks.clear(); // the sound may be new at the same address
    refreshStill ([&f = stillFaces] (const Scene& s) { return Stills { renderLanes (s, f), {} }; }, g);

    const auto geo = geometry (getWidth(), getHeight(), m->numBands(), onsetShown());
    onsetStartX = geo.onsetStartX;
    loopStartX = geo.loopStartX;
    // The still picture, dimmed while a voice plays, lands in the frame as one copy; what moves is drawn over it.
    // Until the first picture arrives from the background, the frame starts from what lies beneath.
    paintFrame (g);
}

MadeViewBase::StillChoice MadeLanesView::stillChoice() const
{
    // Just two opacities, as many as LiveFrame keeps device copies for, so a voice starting or
    // stopping does not resample the picture each time.
    return { false, leadVoice() != nullptr ? 0.45f : 1.0f };
}

bool MadeLanesView::stillCurrent() const
{
    return ! imageStale;
}

std::unique_ptr<MadeViewBase> MadeLanesView::makeTwin() const
{
    // The twin is a full view with its own peaks, scratch vectors and path, so drawing in it does
    // not touch this one's.
    return std::make_unique<MadeLanesView> (look);
}

std::function<void (MadeViewBase&)> MadeLanesView::liveCopy()
{
    // Everything is captured by value, the two colours included, so the function reads nothing
    // from this view when it runs later. Its argument has to be a MadeLanesView, as makeTwin
    // returns, because of the casts below. A new member that drawMoving reads must be added here
    // too.
    return [voices = voices, sound = sound, method = method, onset = onsetLevel, steady = steadyLevel, count = liveBandCount,
            left = liveBandLevelsL, right = liveBandLevelsR, c1 = look.gradientColour1, c2 = look.gradientColour2] (MadeViewBase& t) {
        t.voices = voices;
        t.sound = sound;
        t.method = method;
        t.onsetLevel = onset;
        t.steadyLevel = steady;
        t.liveBandCount = count;
        t.liveBandLevelsL = left;
        t.liveBandLevelsR = right;
        static_cast<MadeLanesView&> (t).liveColour1 = c1;
        static_cast<MadeLanesView&> (t).liveColour2 = c2;
    };
}

void MadeLanesView::drawMoving (double)
{
    // Needs a shown method, as m is used without a check; paint returns before paintFrame when
    // there is none.
    const auto* m = shownMethod();
    const auto* lead = leadVoice();
    // Uses the size the frame was begun for, not the component's present size, so the moving parts
    // fit the picture beneath them.
    const auto geo = geometry (live.width(), live.height(), m->numBands(), onsetShown());
    // The waves go straight into the frame's pixels before a Graphics is opened on it; the
    // spectrum and the marks are then drawn over them.
    if (lead != nullptr && m->length > 0)
        drawLiveWaves (live.image(), live.scale(), *lead, *m, geo);
    juce::Graphics frame (live.image());
    frame.addTransform (juce::AffineTransform::scale (live.scale()));
    if (liveBandCount > 0 && geo.stripShown && ! m->spectrumDb.empty())
        drawLiveSpectrum (frame, *m, geo);
    drawMarks (frame, *m, geo);
}
} // namespace vt
