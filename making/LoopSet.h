#pragma once

namespace vt
{
// The made sound, shared by std::shared_ptr and never changed once published.
struct LoopSet
{
};
} // namespace vt
