#include "core/GlobalSettings.h"
#include "core/VizidazoziProcessor.h"
#include <gtest/gtest.h>

namespace
{
// Each test starts from a known file: written by hand, or absent.
class GlobalSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { writeFile ({}); }
    void TearDown() override { writeFile ({}); }

    static void writeFile (std::initializer_list<std::pair<const char*, const char*>> values)
    {
        auto file = vt::GlobalSettings::settingsFile();
        file.deleteFile();
        if (values.size() > 0)
        {
            juce::XmlElement root ("PROPERTIES");
            for (auto& [key, value] : values)
            {
                auto* e = root.createNewChildElement ("VALUE");
                e->setAttribute ("name", key);
                e->setAttribute ("val", value);
            }
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (root.writeTo (file));
        }
        vt::GlobalSettings::instance().reloadForTesting();
    }

    static juce::String storedValue (const juce::String& key)
    {
        auto xml = juce::parseXML (vt::GlobalSettings::settingsFile());
        if (xml == nullptr)
            return {};
        for (auto* e : xml->getChildIterator())
            if (e->getStringAttribute ("name") == key)
                return e->getStringAttribute ("val");
        return {};
    }

    vt::GlobalSettings& settings = vt::GlobalSettings::instance();
};
} // namespace

TEST_F (GlobalSettingsTest, FileLivesInTheUserApplicationDataFolderOfThisTest)
{
    const auto file = vt::GlobalSettings::settingsFile();
    EXPECT_EQ (file.getFileName(), "Vizidazozi.settings");
    EXPECT_EQ (file.getParentDirectory().getFileName(), "Ravedavev");
    EXPECT_TRUE (file.getFullPathName().startsWith (juce::String (std::getenv ("HOME")))) << file.getFullPathName();
}

TEST_F (GlobalSettingsTest, DefaultsWithoutAFile)
{
    const int n = vt::GlobalSettings::processorCount();
    EXPECT_EQ (settings.makeCores(), std::max (1, n - 1));
    EXPECT_EQ (settings.windowScale(), 0);
    EXPECT_FLOAT_EQ (settings.windowScaleFactor(), 1.0f);
    EXPECT_EQ (settings.bendRange(), 2);
    EXPECT_EQ (settings.mpeBendRange(), 48);
    EXPECT_TRUE (settings.tooltips());
    EXPECT_EQ (settings.maxVoices(), 16);
    EXPECT_FALSE (vt::GlobalSettings::settingsFile().exists()) << "reading never writes";
}

TEST_F (GlobalSettingsTest, StoredValuesAreClamped)
{
    const struct { const char* key; const char* stored; std::function<int()> read; int expected; } rows[] {
        { "maxVoices", "0", [&] { return settings.maxVoices(); }, 1 },
        { "maxVoices", "99", [&] { return settings.maxVoices(); }, 32 },
        { "windowScale", "7", [&] { return settings.windowScale(); }, 4 },
        { "windowScale", "-3", [&] { return settings.windowScale(); }, 0 },
        { "bendRange", "60", [&] { return settings.bendRange(); }, 48 },
        { "mpeBendRange", "-1", [&] { return settings.mpeBendRange(); }, 0 },
        { "tooltips", "5", [&] { return settings.tooltips() ? 1 : 0; }, 1 },
        { "tooltips", "0", [&] { return settings.tooltips() ? 1 : 0; }, 0 },
        { "makeCores", "64", [&] { return settings.makeCores(); }, vt::GlobalSettings::processorCount() },
        { "makeCores", "-2", [&] { return settings.makeCores(); }, 1 },
        { "maxVoices", "24 voices", [&] { return settings.maxVoices(); }, 24 },
        { "maxVoices", "many", [&] { return settings.maxVoices(); }, 1 },
    };
    for (const auto& row : rows)
    {
        writeFile ({ { row.key, row.stored } });
        EXPECT_EQ (row.read(), row.expected) << row.key << " = " << row.stored;
    }
}

TEST_F (GlobalSettingsTest, SettersClampAndWriteAtOnce)
{
    settings.setMaxVoices (40);
    EXPECT_EQ (settings.maxVoices(), 32);
    EXPECT_EQ (storedValue ("maxVoices"), "32");

    settings.setBendRange (-4);
    EXPECT_EQ (settings.bendRange(), 0);
    EXPECT_EQ (storedValue ("bendRange"), "0");

    settings.setTooltips (false);
    EXPECT_EQ (storedValue ("tooltips"), "0");

    settings.setWindowScale (3);
    EXPECT_FLOAT_EQ (settings.windowScaleFactor(), 1.25f);
    EXPECT_EQ (storedValue ("windowScale"), "3");
}

TEST_F (GlobalSettingsTest, NewInstancesStartWithMaxVoices)
{
    settings.setMaxVoices (24);
    VizidazoziProcessor processor;
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("voices")->load(), 24.0f);

    vt::EngineParams p;
    settings.setBendRange (7);
    EXPECT_EQ (settings.bendRange(), 7) << "seen by every instance in the process at once";
}

TEST_F (GlobalSettingsTest, AnotherProcessKeepsItsKeyWhenThisOneWrites)
{
    const char* writer = std::getenv ("VT_SETTINGS_WRITER");
    if (writer == nullptr)
        GTEST_SKIP() << "VT_SETTINGS_WRITER is not set (run through ctest)";

    settings.setMaxVoices (20);

    juce::ChildProcess other;
    ASSERT_TRUE (other.start (juce::StringArray { writer, "mpeBendRange", "12" }));
    ASSERT_TRUE (other.waitForProcessToFinish (10000));
    ASSERT_EQ (other.getExitCode(), 0u);

    // This process's cached value does not change, but its next write keeps the other process's key.
    EXPECT_EQ (settings.mpeBendRange(), 48);
    settings.setMaxVoices (22);
    EXPECT_EQ (storedValue ("mpeBendRange"), "12");
    EXPECT_EQ (storedValue ("maxVoices"), "22");
}
