/*
 * Works out the key on which the preview plays a snippet at its own pitch, from a measured pitch
 * and the root parameters.
 */
#include "making/ShapeTypes.h"
#include "making/PitchDetection.h"
#include <cmath>

namespace vt
{
double shapePreviewRoot (double pitchHz, const ShapeRootChoice& choice)
{
    const bool automatic = choice.rootAuto > 0.5f;
    const bool measured = pitchHz > 0.0;
    const int suggested = chooseRootNote (choice.namePitchClass, choice.nameOctave, measured, pitchHz);
    const double note = measured ? 12.0 * std::log2 (pitchHz / 440.0) + 69.0 : 0.0;

    double root = (double) (int) choice.rootNote;
    if (automatic && suggested >= 0)
        root = suggested;
    else if (automatic && measured)
        root = juce::jlimit (0, 127, (int) std::lround (note));

    if (choice.snap > 0.5f && measured)
    {
        // Octaves may differ, but the pitch class must match the suggestion: 452 Hz is note 69.47,
        // so root 57 becomes 57.47.
        const auto nearest = (int) std::lround (note);
        if (suggested < 0 || ((nearest % 12) + 12) % 12 == suggested % 12)
            return root + (note - nearest);
    }
    return root;
}
} // namespace vt
