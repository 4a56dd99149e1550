#pragma once

namespace vt
{
// Stands in for the host audio workgroup and its join token, which this JUCE and platform lack.
struct AudioWorkgroup
{
    bool operator== (const AudioWorkgroup&) const noexcept { return true; }
};

struct WorkgroupToken
{
    void reset() noexcept {}
};

inline void joinWorkgroup (const AudioWorkgroup&, WorkgroupToken& token) noexcept { token.reset(); }
} // namespace vt
