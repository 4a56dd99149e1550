/*
 * Maps method numbers 0 to 3 to fixed display names and other numbers to an empty string.
 */
#include "making/MethodNames.h"

namespace vt
{
juce::String methodDisplayName (int method)
{
    switch (method)
    {
        case 0: return "Frozen tone";
        case 1: return "Moving frozen tone";
        case 2: return "Harmonics + remainder";
        case 3: return "Moving harmonics";
        default: return {};
    }
}
} // namespace vt
