// The preset browser over its own preset folders: preset files written in code, the shared filter put back after
// each test, and the browser's alerts found on the desktop and answered through their buttons.
#pragma once

#include "core/PresetContainer.h"
#include "core/PresetList.h"
#include "panels/ZavikPresetBrowser.h"
#include "support/GuiTestSupport.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace vt::test
{
struct PresetHeader
{
    const char* fileName;
    const char* name;
    const char* tags = "";
    bool favourite = false;
    const char* saved = "";
    const char* notes = "";
    const char* author = "";
};

// A preset file holding only what a scan reads.
inline void writePresetHeader (const juce::File& folder, const PresetHeader& h)
{
    juce::XmlElement root ("VizidazoziPreset");
    root.setAttribute ("name", h.name);
    root.setAttribute ("tags", h.tags);
    root.setAttribute ("favourite", h.favourite ? "1" : "0");
    root.setAttribute ("notes", h.notes);
    root.setAttribute ("author", h.author);
    if (*h.saved != 0)
        root.setAttribute ("saved", h.saved);
    const auto file = folder.getChildFile (h.fileName);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    vt::BlobMap blobs;
    ASSERT_TRUE (vt::writePresetContainer (out, root, blobs));
}

inline std::vector<juce::AlertWindow*> alertsOnDesktop()
{
    std::vector<juce::AlertWindow*> alerts;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            alerts.push_back (alert);
    return alerts;
}

// The open alert's title, message and buttons, as "TITLE | message | OK, CANCEL"; empty when none is open.
inline juce::String describeAlert()
{
    const auto alerts = alertsOnDesktop();
    if (alerts.empty())
        return {};
    auto* alert = alerts.back();
    juce::StringArray buttons;
    for (auto* child : alert->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            buttons.add (b->getButtonText());
    return alert->getName() + " | " + DesignSystem::alertMessage (*alert) + " | " + buttons.joinIntoString (", ");
}

// Clicks the open alert's button of that caption and lets the answer arrive.
inline bool answerAlert (const juce::String& caption)
{
    const auto alerts = alertsOnDesktop();
    if (alerts.empty())
        return false;
    const juce::Component::SafePointer<juce::AlertWindow> alert (alerts.back());
    for (auto* child : alert->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == caption)
        {
            b->triggerClick();
            const bool gone = pumpMessagesUntil ([&] { return alert == nullptr; }, 2000);
            pumpMessagesFor (20);
            return gone;
        }
    return false;
}

// Any alert a failed test left open goes, so the next test starts with none.
inline void dismissAllAlerts()
{
    for (auto* alert : alertsOnDesktop())
        delete alert;
    pumpMessagesFor (10);
}

// Preset folders of a test's own, and a fresh shared filter; the system's come back afterwards.
struct ScopedPresetFolders
{
    ScopedPresetFolders()
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-browser", {})),
          user (root.getChildFile ("user")), factory (root.getChildFile ("factory")),
          savedFilter (std::exchange (vt::PresetFilter::shared(), vt::PresetFilter {}))
    {
        user.createDirectory();
        factory.createDirectory();
        vt::setPresetFoldersForTesting (user, factory);
    }

    ~ScopedPresetFolders()
    {
        vt::PresetFilter::shared() = savedFilter;
        vt::setPresetFoldersForTesting ({}, {});
        root.deleteRecursively();
    }

    const juce::File root, user, factory;
    const vt::PresetFilter savedFilter;
};

class PresetFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (user.isDirectory());
        ASSERT_TRUE (factory.isDirectory());
    }

    void TearDown() override
    {
        dismissAllAlerts();
        browser.reset();
        vt::ZavikPresetBrowser::moveToTrash = [] (const juce::File& f) { return f.moveToTrash(); };
    }

    // A browser over the whole canvas that records what it asks of the editor.
    vt::ZavikPresetBrowser& open (juce::File current = {})
    {
        browser = std::make_unique<vt::ZavikPresetBrowser> (look);
        browser->setLookAndFeel (&look);
        browser->onLoad = [this] (const juce::File& f) { loads.push_back (f); };
        browser->onClose = [this] { ++closes; };
        if (current != juce::File())
            browser->currentPresetFile = [current] { return current; };
        browser->setBounds (0, 0, 1280, 1080);
        browser->rescan();
        return *browser;
    }

    juce::StringArray shownNames() const
    {
        juce::StringArray names;
        for (const auto& p : browser->shownPresets)
            names.add (p.name);
        return names;
    }

    int rowOf (const juce::String& name) const
    {
        for (size_t i = 0; i < browser->shownPresets.size(); ++i)
            if (browser->shownPresets[i].name == name)
                return (int) i;
        return -1;
    }

    // A press on a row of the list, x from the list's left edge; clicks counts the presses of a double click.
    void pressRow (int row, int x, int clicks = 1)
    {
        auto& body = browser->listBody;
        body.mouseDown (mouseEventFor (body, { (float) x, (float) (row * 34 + 17) }, juce::ModifierKeys::leftButtonModifier, clicks));
    }

    void doubleClickRow (int row, int x)
    {
        auto& body = browser->listBody;
        pressRow (row, x, 1);
        pressRow (row, x, 2);
        body.mouseDoubleClick (mouseEventFor (body, { (float) x, (float) (row * 34 + 17) }, juce::ModifierKeys::leftButtonModifier, 2));
    }

    bool key (int code, juce::ModifierKeys mods = {}) { return browser->keyPressed (juce::KeyPress (code, mods, 0)); }

    ScopedPresetFolders folders;
    const juce::File& user = folders.user;
    const juce::File& factory = folders.factory;
    vt::ZavikLook look;
    std::unique_ptr<vt::ZavikPresetBrowser> browser;
    std::vector<juce::File> loads;
    int closes = 0;
};
} // namespace vt::test
