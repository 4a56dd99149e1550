#pragma once

#include "engine/ModRoute.h"
#include <juce_core/juce_core.h>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace vt
{
struct RouteTable;

// The instance's modulation route list (at most 64 routes). The message thread edits it under a spin
// lock and raises the version after each change; the audio thread copies it once per block when the
// version moved and a single try at the lock succeeds, and writes back the live values the editor shows.
class ModulationModel
{
public:
    static constexpr int maxRoutes = maxModRoutes;

    ModulationModel();

    // Live values written by the audio thread once per block, read by the editor without locks.
    std::array<std::atomic<float>, numModSources> sourceValues;
    std::array<std::atomic<float>, maxModRoutes> routeValues;
    std::array<std::atomic<float>, numModSources> sourceWeights;

    //==============================================================================
    // Queries: message thread. Each takes the lock, since a host's restore replaces the list on its own thread.
    int getNumRoutes() const noexcept;
    ModRoute getRoute (int index) const noexcept;
    int findRoute (int source, int target) const noexcept;
    std::vector<int> routesOfTarget (int target) const;
    int countRoutesOfTarget (int target) const noexcept;

    // A copy of the whole list taken under the lock, for readers on any thread.
    std::vector<ModRoute> copyRoutes() const;

    // The target's routes as whole records in list order: what COPY puts on the clipboard.
    std::vector<ModRoute> copyRoutesOfTarget (int target) const;

    //==============================================================================
    // Edits: message thread; each change takes the lock and raises the version once.
    void toggleTargetMute (int target);
    void setRouteDepth (int index, float depth);
    void setRouteVia (int index, int via, float amount);
    juce::String addRoute (int source, int target);
    juce::String pasteRoutes (const std::vector<ModRoute>& pasted, int target);
    void removeRoute (int index);

    enum class RouteField { viaAmount, quant, scale, scaleOct };
    void setRouteField (int index, RouteField field, float value);

    void toggleBipolar (int index);
    void clear();

    // Direct edits of the list under the lock, for editors that change several fields at once. The
    // edit must keep the list's rules (at most 64 routes, one per source and target).
    template <typename Edit>
    void editRoutes (Edit&& edit)
    {
        {
            const ScopedRouteLock held (*this);
            edit (routes);
            if (routes.size() > (size_t) maxRoutes)
                routes.resize ((size_t) maxRoutes);
        }
        bumpVersion();
    }

    //==============================================================================
    std::unique_ptr<juce::XmlElement> writeXml() const;
    void readXml (const juce::XmlElement* element);

    //==============================================================================
    // Display evaluation over the live values: message thread.
    float routeSourceValue (int index) const noexcept;
    // The same for a route record from a copy of the list (index: its place in that copy), for readers
    // that never touch the live list.
    float routeSourceValue (const ModRoute& route, int index) const noexcept;
    float targetModulation (int target) const noexcept;

    //==============================================================================
    // Audio thread, once per block: copies the routes into the audio copy when the version moved and
    // one try at the lock succeeds; otherwise the previous copy stays. Never waits. Returns true when
    // it copied.
    bool updateAudioCopy() noexcept;

    // Fills the block's route table from the audio copy: routes, count, version, the modulated flag of
    // every target an unmuted route reaches, and each target parameter's normalised value.
    void fillRouteTable (RouteTable& table) const noexcept;

    const ModRoute* getAudioRoutes() const noexcept { return audioRoutes.data(); }
    int getAudioCount() const noexcept { return audioCount; }
    int getAudioVersion() const noexcept { return audioVersion; }

    int getVersion() const noexcept { return version.load (std::memory_order_relaxed); }

    // Called by the edits that take a route index just before they take the lock. Tests replace the list
    // here, as a host's restore may on its own thread; set it before editing.
    std::function<void()> beforeEditLock;

private:
    struct ScopedRouteLock
    {
        explicit ScopedRouteLock (const ModulationModel& owner) noexcept;
        ~ScopedRouteLock();
        const ModulationModel& model;
    };

    // The hook, then the lock: an edit checks its index only once this is held.
    struct ScopedEditLock
    {
        explicit ScopedEditLock (const ModulationModel& owner) noexcept;
        bool hookRun;
        ScopedRouteLock held;
    };

    void bumpVersion() noexcept { version.fetch_add (1, std::memory_order_release); }
    bool appendRoute (const ModRoute& route);   // under the lock; false when the rules refuse it
    int indexOfRoute (int source, int target) const noexcept; // under the lock
    bool validIndex (int index) const noexcept { return index >= 0 && index < (int) routes.size(); }

    std::vector<ModRoute> routes;
    mutable std::atomic<int> lock { 0 };
    std::atomic<int> version { 1 };
    std::array<ModRoute, maxModRoutes> audioRoutes {};
    int audioCount = 0;
    int audioVersion = 0;
};
} // namespace vt
