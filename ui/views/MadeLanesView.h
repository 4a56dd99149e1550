// The made sound as one lane per band: each band's level against its average through the onset and one
// movement cycle (drawn twice, to show the seamless repeat), a spectrum strip, and live marks for the voices.
#pragma once

#include "ui/views/MadeViewBase.h"
#include <vector>

namespace vt
{
class MadeLanesView : public MadeViewBase
{
public:
    explicit MadeLanesView (DesignSystem& look);
    ~MadeLanesView() override;

    void paint (juce::Graphics& g) override;

    // Where everything goes, in view pixels.
    struct Geometry
    {
        float laneW = 0, laneH = 0, laneRight = 0, laneBottom = 0, laneStep = 0, swing = 0;
        float onsetStartX = 0, loopStartX = 0, midX = 0;
        float stripW = 0, stripX = 0, cx = 0, hw = 0;
        bool stripShown = false;

        float bandCentreY (int band) const { return laneBottom - ((float) band + 0.5f) * laneStep; }
    };
    static Geometry geometry (int width, int height, int bands, bool onsetShown);

    static juce::String onsetTitle (double seconds, float onsetLevel);
    static juce::String loopTitle (const Method& m);

    // The static trace of a band: the onset section, then the movement cycle twice.
    std::vector<juce::Point<float>> bandTrace (const Method& m, int band, const Geometry& geo) const;
    static std::vector<juce::Point<float>> bandTrace (const Scene& scene, const Method& m, int band, const Geometry& geo);
    // The followed voice's waveform of a band: four periods of the band's centre around the voice's place.
    // Empty when the band has no usable loop. Needs bandPeaks for this method (updateBandPeaks).
    std::vector<juce::Point<float>> liveWave (const VoiceDisplayValues& lead, const Method& m, int band,
                                              const Geometry& geo) const;
    // The same into wave, keeping its storage.
    void placeLiveWave (const VoiceDisplayValues& lead, const Method& m, int band, const Geometry& geo,
                        std::vector<juce::Point<float>>& wave) const;
    void updateBandPeaks (const Method& m);
    // The x of a voice's mark.
    float markX (const VoiceDisplayValues& row, const Method& m, const Geometry& geo) const;

    // Natural log of a band's centre frequency.
    static double logBandCentre (const Method& m, int band);
    // Level in dB at a frequency, interpolated between the centres of the first `count` bands.
    static double levelDbAtFrequency (double hz, int count, const float* levels, const Method& m);

    // The still picture of a scene at its size, on any thread that alone draws with these faces.
    static juce::Image renderLanes (const Scene& scene, const LabelFaces& faces);
    static void drawSpectrumStrip (juce::Graphics& g, const Scene& scene, const LabelFaces& faces, const Method& m);
    static void drawDashedVertical (juce::Graphics& g, float x, juce::Rectangle<int> lanes,
                                    const std::vector<float>& dashes, juce::Colour colour);

    std::vector<float> bandPeaks;
    const Method* peaksFor = nullptr;
    float onsetStartX = 0.0f;
    float loopStartX = 0.0f;

private:
    StillChoice stillChoice() const override;
    bool stillCurrent() const override;
    std::unique_ptr<MadeViewBase> makeTwin() const override;
    std::function<void (MadeViewBase&)> liveCopy() override;
    void drawMoving (double now) override;

    void drawLiveWaves (juce::Image& frame, float deviceScale, const VoiceDisplayValues& lead, const Method& m,
                        const Geometry& geo);
    void drawLiveSpectrum (juce::Graphics& g, const Method& m, const Geometry& geo);
    void drawMarks (juce::Graphics& g, const Method& m, const Geometry& geo) const;

    std::vector<juce::Point<float>> waveScratch;
    std::vector<float> pieceScratch;
    juce::Path livePath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MadeLanesView)
};
} // namespace vt
