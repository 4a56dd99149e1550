#pragma once

#include <atomic>

namespace vt
{
// The instance's modulation route list (at most 64 routes) with its spin lock and version counter.
class ModulationModel
{
public:
    static constexpr int maxRoutes = 64;

    int getVersion() const noexcept { return version.load (std::memory_order_acquire); }
    void clear() noexcept { version.fetch_add (1, std::memory_order_release); }

private:
    std::atomic<int> version { 0 };
};
} // namespace vt
