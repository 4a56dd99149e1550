/*
 * Tests whether a recipe's length, spectra and band table fit together, stopping at the first rule
 * broken.
 */
#include "making/LoopSet.h"

namespace vt
{
bool Recipe::isValid() const noexcept
{
    if (length < minLength || length > maxLength || (length & (length - 1)) != 0)
        return false;

    const auto bins = (size_t) (length / 2 + 1);
    if (mid.size() != bins || side.size() != bins)
        return false;
    if (phaseMid.size() != phaseSide.size() || (! phaseMid.empty() && phaseMid.size() != bins))
        return false;

    if (versions.empty() || versions.size() > (size_t) maxBands || firstBin.size() != versions.size() + 1)
        return false;
    for (auto v : versions)
        if (v < 1 || v > maxVersions)
            return false;

    for (size_t b = 0; b < firstBin.size(); ++b)
        if (firstBin[b] < 0 || (b > 0 && firstBin[b] < firstBin[b - 1]))
            return false;
    // The edges never fall, so checking the last one bounds them all; two equal edges, which make
    // an empty band, pass.
    return (size_t) firstBin.back() <= bins;
}
} // namespace vt
