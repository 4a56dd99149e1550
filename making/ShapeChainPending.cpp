// Least body of the SHAPE chain until the SHAPE processes land: the range comes back unshaped, so MAKE with
// a SHAPE card on makes the same sound as with every card off.
#include "making/ShapeChain.h"
#include <algorithm>

namespace vt
{
juce::AudioBuffer<float> applyShapeChain (const juce::AudioBuffer<float>& input, int start, int end, double,
                                          const ShapeSettings&, double, double)
{
    const int first = std::clamp (start, 0, input.getNumSamples());
    const int last = std::clamp (end, first, input.getNumSamples());
    juce::AudioBuffer<float> range (input.getNumChannels(), last - first);
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        range.copyFrom (ch, 0, input, ch, first, last - first);
    return range;
}
} // namespace vt
