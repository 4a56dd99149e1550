// A processor and its plug-in window made the way a host makes them, for the editor's tests.
#pragma once

#include "core/GlobalSettings.h"
#include "core/VizidazoziProcessor.h"
#include "editor/VizidazoziWindow.h"
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>
#include <memory>

namespace vt::test
{
inline void storeWindowScaleSetting (int stored)
{
    auto& settings = GlobalSettings::instance();
    settings.setWindowScale (0); // makes the file, so the raw value below reaches it
    settings.setInt ("windowScale", stored);
    settings.reloadForTesting();
}

// The child a panel should be: the topmost one, below only the tooltip window, which stays above everything.
inline juce::Component* topmostBelowTooltips (VizidazoziEditor& e)
{
    const int tooltipLayers = e.tooltipWindow != nullptr ? 1 : 0;
    return e.getChildComponent (e.getNumChildComponents() - 1 - tooltipLayers);
}

struct EditorFixture : ::testing::Test
{
    void SetUp() override { storeWindowScaleSetting (0); }
    void TearDown() override
    {
        window.reset();
        pumpMessages (10);
    }

    VizidazoziWindow& open()
    {
        window.reset (dynamic_cast<VizidazoziWindow*> (processor.createEditor()));
        EXPECT_NE (window, nullptr);
        return *window;
    }

    VizidazoziEditor& editor() { return window->editor; }

    VizidazoziProcessor processor;
    std::unique_ptr<VizidazoziWindow> window;
};
} // namespace vt::test
