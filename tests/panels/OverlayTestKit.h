// A model with routes and an overlay over it, for the route overlay's tests.
#pragma once

#include "panels/ModulationPanels.h"
#include "support/GuiTestSupport.h"
#include "support/MessagePump.h"

namespace vt::test
{
inline ModRoute makeRoute (int source, int target, float depth = 0.5f, bool bipolar = false)
{
    ModRoute r;
    r.source = source;
    r.target = target;
    r.depth = depth;
    r.bipolar = bipolar;
    return r;
}

// Puts the routes into the model as they are, in order (the model's rules still apply).
inline void setRoutes (ModulationModel& model, const std::vector<ModRoute>& routes)
{
    model.editRoutes ([&routes] (std::vector<ModRoute>& list) { list = routes; });
}

inline std::vector<ModRoute> routesOf (const ModulationModel& model, int target)
{
    std::vector<ModRoute> out;
    for (const auto& r : model.copyRoutes())
        if (r.target == target)
            out.push_back (r);
    return out;
}

// An overlay placed as the editor places it, inside a canvas-sized parent.
struct OverlayKit
{
    ZavikLook look;
    ModulationModel model;
    juce::Component parent;
    std::unique_ptr<ZavikModOverlay> overlay;
    int closes = 0;

    OverlayKit() { parent.setSize (1280, 1080); }

    ZavikModOverlay& open (int target, int y = 100)
    {
        overlay = std::make_unique<ZavikModOverlay> (model, look, target);
        overlay->setBounds (400, y, 452, overlay->wantedHeight());
        overlay->onClose = [this] { ++closes; };
        parent.addAndMakeVisible (*overlay);
        return *overlay;
    }

    ZavikModOverlay::Row& row (int i) { return *overlay->getRows().at ((size_t) i); }

    // Runs what the overlay posted (relayout, the desktop listener, a close).
    static void settle() { pumpMessagesFor (30); }
};
} // namespace vt::test
