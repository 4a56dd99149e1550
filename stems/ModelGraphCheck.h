#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vt
{
// Reads an ONNX model's graph before it ever runs and refuses one that can make a tensor of more than
// maxElements elements from shapes it computes out of constants: ConstantOfShape, Expand, Tile, Range, Resize,
// Upsample, Pad, OneHot and the random generators, whose sizes come from initialisers, Constant nodes,
// the shapes of initialisers and of the graph's input (inputDims), and integer arithmetic on those.
// A size that depends on the values the model computes is left to the run's memory watch. Loop and Scan
// repeat their bodies an unbounded number of times and are refused; If's branches are checked too.
// Empty when the graph passes, else the sentence.
juce::String checkModelGraph (std::string_view model, const std::vector<int64_t>& inputDims, double maxElements);
} // namespace vt
