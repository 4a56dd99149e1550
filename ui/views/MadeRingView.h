// The made sound as a tilted ring: one elliptical track per band (low bands inside) whose brightness and
// lift follow the band's envelope, one trip round for one movement cycle, the onset as a spiral winding onto
// the ring, and voices travelling round with trails; each new note sends out a pulse.
#pragma once

#include "ui/views/MadeViewBase.h"
#include "ui/views/LineRaster.h"
#include "ui/views/RepeatedFills.h"
#include <vector>

namespace vt
{
class MadeRingView : public MadeViewBase
{
public:
    explicit MadeRingView (DesignSystem& look);
    ~MadeRingView() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void mouseMagnify (const juce::MouseEvent& e, float scaleFactor) override;
    void paint (juce::Graphics& g) override;
    void voiceStarted (const VoiceDisplayValues& row) override;
    bool isAnimating() const override;

    static constexpr int maxPulses = 12;
    static constexpr double pulseSeconds = 1.1;
    // Notes that start within this of each other came in one tick: their pulses start together.
    static constexpr double sameTickSeconds = 0.001;

    // Where the ring lies: its centre and radii in view pixels.
    struct Ellipse
    {
        float centreX = 0.0f, centreY = 0.0f, radiusX = 100.0f, radiusY = 40.0f;
        // A point on the ring at an angle and a radius factor.
        juce::Point<float> at (float angle, float radiusFactor) const;
        // The onset from f = 0 (outside, 1.75 times the ring) to f = 1 (on the ring at angle 0).
        juce::Point<float> spiral (float f) const;
    };
    // The ring in a view of a size at a zoom and tilt, with room for the onset's spiral or without.
    static Ellipse ellipseFor (int width, int height, float zoom, float tilt, bool withOnset);
    Ellipse ellipse() const { return { centreX, centreY, radiusX, radiusY }; }
    // A point on the ring at an angle and a radius factor.
    juce::Point<float> ringPoint (float angle, float radiusFactor) const;
    // Band i of n: 0.42 inside to 1 outside.
    static float bandRadius (int band, int bands);
    // The onset from f = 0 (outside, 1.75 times the ring) to f = 1 (on the ring at angle 0).
    juce::Point<float> spiralPoint (float f) const;
    void setZoom (float z);

    // One band's track: S + 1 points round the ring and the strength (0..1) at each.
    struct Track
    {
        std::vector<juce::Point<float>> points;
        std::vector<float> strength;
    };
    Track bandTrack (const Method& m, const VoiceDisplayValues* row, int band, int segments) const;
    // The same into track, keeping its storage.
    void placeTrack (const Method& m, const VoiceDisplayValues* row, int band, int segments, Track& track) const;
    // The same on any thread: voiceLevel is the followed voice's linear level of the band, negative at rest.
    static void placeTrack (const Ellipse& ring, const Method& m, float steadyLevel, float voiceLevel, int band,
                            int segments, Track& track);
    void drawBandRing (LineRaster& raster, const Method& m, const VoiceDisplayValues* row, int segments);
    // Every band's track in the scene's colours; voiceLevel (band) as for placeTrack, null at rest.
    static void drawBandRing (LineRaster& raster, const Ellipse& ring, const Scene& scene, const Method& m,
                              const std::function<float (int)>& voiceLevel, int segments, Track& scratch);

    // Where a voice's head is and the trail behind it.
    struct Head
    {
        juce::Point<float> head;
        std::vector<juce::Point<float>> trail;
    };
    Head voiceHead (const VoiceDisplayValues& row, const Method& m) const;
    // The same into h, keeping its storage.
    void placeHead (const VoiceDisplayValues& row, const Method& m, Head& h) const;

    struct Star
    {
        float x, y, size, alpha;
    };
    // The same field on every render.
    static std::vector<Star> starField (int width, int height);

    static juce::String cycleCaption (const Method& m);
    static juce::String onsetCaption (double seconds, float onsetLevel);

    // The still picture of a scene at its device size and the same with the ring at rest drawn over it, on any
    // thread that alone draws with these faces.
    static Stills renderRing (const Scene& scene, const LabelFaces& faces);
    Scene scene() const override;
    // The pulses' rings at a time, into the device-size frame at its scale (dropping the pulses that have ended).
    void drawPulses (juce::Image& frame, float deviceScale, double now);
    // The outline Graphics::drawEllipse fills for a ring stroked at a thickness, at a device scale.
    static juce::Path pulseOutline (juce::Rectangle<float> ring, float thickness, float deviceScale);

    std::vector<double> pulses;
    RepeatedFills pulseFills;
    float centreX = 0.0f, centreY = 0.0f;
    float radiusX = 100.0f, radiusY = 40.0f;
    float zoom = 1.0f;
    float tilt = 0.4f;
    float pressTilt = 0.4f;

private:
    // What the moving parts are drawn from, copied on the message thread for a frame drawn elsewhere.
    struct LiveState
    {
        VoiceRows voices;
        std::shared_ptr<const LoopSet> sound;
        int method = 1;
        float onsetLevel = 1.0f, steadyLevel = 1.0f;
        float centreX = 0.0f, centreY = 0.0f, radiusX = 0.0f, radiusY = 0.0f;
        std::vector<double> pulses;
        juce::Colour colour1, colour2;
    };
    StillChoice stillChoice() const override;
    std::unique_ptr<MadeViewBase> makeTwin() const override;
    std::function<void (MadeViewBase&)> liveCopy() override;
    void drawMoving (double now) override;

    static void drawSpiral (juce::Graphics& g, const Ellipse& ring, const Scene& scene, const Method& m);
    void drawVoiceTrails (LineRaster& raster, const Method& m) const;
    void drawHeads (LineRaster& raster, const Method& m);

    Track trackScratch;
    Head headScratch;
    std::vector<uint8_t> strokeScratch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MadeRingView)
};
} // namespace vt
