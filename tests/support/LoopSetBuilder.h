#pragma once

#include "making/LoopSet.h"
#include <functional>
#include <optional>
#include <memory>

namespace vt::test
{
// One method as the builder makes it. Every band holds a single partial (a cosine at a whole bin of the
// level-0 loop), so each level is the same seamless loop at half the rate before it and a test can say
// exactly what any sample of any loop is (LoopSetBuilder::partialSample).
struct MethodSpec
{
    bool banded = true;
    int bands = 4;               // forced to 1 for a plain method
    int levels = 1;              // 1..6; a band gets the levels its partial fits into
    int frames = 1;
    double frameSeconds = 0.01;
    float amplitude = 0.25f;     // mid partial of each band
    float sideAmplitude = 0.0f;  // side partial: left = mid + side, right = mid - side
    float gain = 1.0f;
    double rootHz = -1.0;        // below 0: the builder's pitch
    float phaseAmplitude = 0.0f; // above 0: a second (phase) loop table holding a sine per band

    std::function<float (int frame, int band)> envelope;       // empty: 1 everywhere
    std::function<float (int frame, int band)> envelopeLeft;   // both or neither
    std::function<float (int frame, int band)> envelopeRight;
    std::function<float (int frame)> pitchCents;               // empty: no pitch movement
};

// The attack model as the builder makes it: band loops like a method's, mid only and of unit power, as a
// powerOne recipe rebuilds them; the gains set their levels.
struct OnsetSpec
{
    int bands = 2;
    int levels = 1;
    int frames = 8;
    int taperFrames = 2;
    double frameSeconds = 0.005;
    int length = 0;              // 0: the builder's loop length

    std::function<float (int frame, int band)> shape;  // empty: 1 everywhere
    std::function<float (int frame, int band)> gains;  // empty: 1 everywhere
    std::function<float (int frame)> cents;            // empty: no attack pitch
};

// Makes small made sounds by hand for engine and view tests. Methods not given stay unavailable.
class LoopSetBuilder
{
public:
    LoopSetBuilder& sampleRate (double rate);
    LoopSetBuilder& loopLength (int length);  // a power of two, at least 4 x the bands
    LoopSetBuilder& pitch (double hz);        // measured pitch, and the methods' root
    LoopSetBuilder& method (int index, const MethodSpec& methodSpec);
    LoopSetBuilder& plainMethod (int index, float amplitude = 0.25f, float sideAmplitude = 0.0f);
    LoopSetBuilder& unavailable (int index, const juce::String& whyNot);
    LoopSetBuilder& onset (const OnsetSpec& attackSpec);

    std::shared_ptr<LoopSet> build() const;

    // The band layout of a loop of length bins split into bands: equal widths, the last band up to N/2 + 1.
    static std::vector<int32_t> firstBins (int length, int bands);
    // The bin of band b's partial: one above the band's first bin.
    static int partialBin (const std::vector<int32_t>& firstBins, int band);
    // Sample t of a partial with `cycles` periods per loop of levelLength samples.
    static float partialSample (float amplitude, int cycles, int levelLength, int t, bool sine = false);

private:
    double rate = 48000.0;
    int length = 1024;
    double pitchHz = 0.0;
    std::array<std::optional<MethodSpec>, numLoopMethods> methods;
    std::array<juce::String, numLoopMethods> whyNot;
    std::optional<OnsetSpec> attack;
};
} // namespace vt::test
