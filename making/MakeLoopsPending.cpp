// TEMPORARY: stands in for the MAKE pipeline until it is merged. Delete on merge.
#include "making/MakeLoops.h"

namespace vt
{
std::shared_ptr<LoopSet> makeLoops (const juce::AudioBuffer<float>&, double, const std::atomic<bool>*, juce::String* error,
                                    std::atomic<float>*, int, double, const juce::AudioBuffer<float>*)
{
    if (error != nullptr)
        *error = "cancelled";
    return nullptr;
}
} // namespace vt
