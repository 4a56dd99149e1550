#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vt
{
// Reads an ONNX model's graph before the runtime ever sees it, in one pass over the nodes in the order they
// depend on each other (whatever order the file lists them in), and refuses one that can make a tensor of
// more than maxTensorBytes from sizes it computes out of constants: the spectrum's known shape, initialisers,
// Constant nodes and the arithmetic, broadcasting, shape and indexing operators on those, inside If branches
// and the model's own functions (called with their arguments) too. It also refuses what the runtime would
// make at load, outside any bound it is given: sparse tensors made dense, data kept in other files, text
// tensors (whose characters live outside the tensor), a graph of more parts than maxParts, and loops.
// A size that depends on values the model computes is left to the runtime's bounded arena.
// Empty when the graph passes, else the sentence.
juce::String checkModelGraph (std::string_view model, const std::vector<int64_t>& inputDims, double maxTensorBytes,
                              size_t maxParts = 1u << 20);

// The model's metadata entries whose keys are wanted (the last one of a key, as the runtime keeps it), read
// from the file; every key and value of the file is bounded by longestEntry before it is read. Empty on
// success, else the sentence.
juce::String readModelMetadata (std::string_view model, size_t longestEntry, const std::vector<std::string>& wanted,
                                std::map<std::string, std::string>& found);
} // namespace vt
