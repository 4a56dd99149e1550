/*
 * Gives every attempt to open a separator the same failure: a null pointer and a fixed message.
 */
#include "stems/SharedStemModel.h"

namespace vt
{
std::shared_ptr<OnnxStemSeparator> SharedStemModel::openSeparator (const juce::String&, const juce::File&, bool,
                                                                   juce::String& error)
{
    error = "Stem separation is not part of this build.";
    return nullptr;
}
} // namespace vt
