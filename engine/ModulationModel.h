#pragma once

#include "engine/ModRoute.h"
#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace vt
{
// The instance's modulation route list (at most 64 routes) with its spin lock and version counter.
// The message thread edits routes under the lock; the audio thread copies them into audioRoutes when
// the version moved and a single try at the lock succeeds.
class ModulationModel
{
public:
    static constexpr int maxRoutes = maxModRoutes;

    int getVersion() const noexcept { return version.load (std::memory_order_acquire); }

    void clear()
    {
        takeLock();
        routes.clear();
        releaseLock();
        version.fetch_add (1, std::memory_order_release);
    }

    void addRoute (int source, int target)
    {
        if (source < 0 || source >= numModSources || target < 0 || target >= numModTargets
            || (int) routes.size() >= maxRoutes)
            return;
        for (const auto& r : routes)
            if (r.source == source && r.target == target)
                return;

        ModRoute route;
        route.source = source;
        route.target = target;
        route.bipolar = isBipolarSource (source);
        takeLock();
        routes.push_back (route);
        releaseLock();
        version.fetch_add (1, std::memory_order_release);
    }

    static bool isBipolarSource (int source) noexcept
    {
        return source == (int) ModSource::mpePitch || source == (int) ModSource::pitchBend
            || source == (int) ModSource::lfo1 || source == (int) ModSource::lfo2 || source == (int) ModSource::lfo3;
    }

    std::vector<ModRoute> routes;
    std::atomic<int32_t> lock { 0 }; // 0 free, 1 held
    std::atomic<int> version { 1 };

    // Written only by the audio thread.
    std::array<ModRoute, maxRoutes> audioRoutes {};
    int audioCount = 0;
    int audioVersion = 0;

private:
    static constexpr int spinTries = 20;

    void takeLock() noexcept
    {
        for (int tries = 0;; ++tries)
        {
            int32_t expected = 0;
            if (lock.compare_exchange_strong (expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
            if (tries >= spinTries)
                std::this_thread::yield();
        }
    }

    void releaseLock() noexcept { lock.exchange (0, std::memory_order_release); }
};
} // namespace vt
