/*
 * Drives the one process-wide GlobalSettings object against a real settings file, which the tests
 * write, damage, move or replace, and compares the values in memory with those on disk. writeFile
 * puts a file down and reloads it, writeFileUnread leaves the cached values as they were, and
 * storedValue parses the file afresh to show what a setter really wrote. The object outlives each
 * test, so the fixture clears both file and cache before and after. Some tests start a second
 * program that writes the same file or holds its lock.
 */
#include "core/GlobalSettings.h"
#include "core/VizidazoziProcessor.h"
#include "support/ScopedEnvironment.h"
#include <gtest/gtest.h>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// The second process of the cross-process tests: named by ctest, else built beside this binary.
juce::File settingsWriter()
{
    // Whether the program exists is left to the callers: one test skips without it, the others
    // report a failure.
    if (const char* path = std::getenv ("VT_SETTINGS_WRITER"))
        return juce::File (path);
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("vt_settings_writer");
}

// Each test starts from a known file: written by hand, or absent.
class GlobalSettingsTest : public ::testing::Test
{
protected:
    // An empty list deletes the file and reloads, so nothing cached by an earlier test leaks into
    // this one. The delete hits whatever settingsFile() names, so the run needs a home directory
    // of its own.
    void SetUp() override { writeFile ({}); }
    void TearDown() override { writeFile ({}); }

    using Values = std::initializer_list<std::pair<const char*, const char*>>;

    static void writeFile (Values values)
    {
        writeFileUnread (values);
        vt::GlobalSettings::instance().reloadForTesting();
    }

    // As another process would: this process's cached values stay as they were.
    static void writeFileUnread (Values values)
    {
        auto file = vt::GlobalSettings::settingsFile();
        // Deleting first makes an empty list mean no file at all, and leaves no old keys beside
        // the new ones.
        file.deleteFile();
        if (values.size() > 0)
        {
            // storedValue looks for the same attribute names, so the two must change together.
            juce::XmlElement root ("PROPERTIES");
            for (auto& [key, value] : values)
            {
                auto* e = root.createNewChildElement ("VALUE");
                e->setAttribute ("name", key);
                e->setAttribute ("val", value);
            }
            file.getParentDirectory().createDirectory();
            // ASSERT_TRUE returns from this helper only; the calling test carries on with the
            // failure recorded.
            ASSERT_TRUE (root.writeTo (file));
        }
    }

    // Reads the disk and bypasses the cached values. An absent file, one that does not parse and a
    // missing key all give an empty string, so a caller that must tell them apart has to check the
    // file itself.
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
    // One processor is left free, but never at the cost of having none: 8 give 7, and 1 still
    // gives 1.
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
    // Text is read as a number before it is clamped: "24 voices" gives its leading 24, while
    // "many" has no digits, counts as 0 and is raised to the minimum of 1 rather than to the
    // default of 16.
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
        // Each row replaces the whole file and reloads, so a key stored by an earlier row cannot
        // affect this one.
        writeFile ({ { row.key, row.stored } });
        EXPECT_EQ (row.read(), row.expected) << row.key << " = " << row.stored;
    }
}

TEST_F (GlobalSettingsTest, SettersClampAndWriteAtOnce)
{
    settings.setMaxVoices (40);
    // The clamped number is what must reach both memory and disk: 40 is stored as 32, not as 40 to
    // be clamped on reading.
    EXPECT_EQ (settings.maxVoices(), 32);
    EXPECT_EQ (storedValue ("maxVoices"), juce::String ("32"));

    settings.setBendRange (-4);
    EXPECT_EQ (settings.bendRange(), 0);
    EXPECT_EQ (storedValue ("bendRange"), juce::String ("0"));

    settings.setTooltips (false);
    EXPECT_EQ (storedValue ("tooltips"), juce::String ("0"));

    settings.setWindowScale (3);
    EXPECT_FLOAT_EQ (settings.windowScaleFactor(), 1.25f);
    EXPECT_EQ (storedValue ("windowScale"), juce::String ("3"));
}

TEST_F (GlobalSettingsTest, NewInstancesStartWithMaxVoices)
{
    settings.setMaxVoices (24);
    // The processor has to be made after the setter, because the test looks at the value its
    // voices parameter starts with.
    VizidazoziProcessor processor;
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("voices")->load(), 24.0f);

    vt::EngineParams p;
    settings.setBendRange (7);
    EXPECT_EQ (settings.bendRange(), 7) << "seen by every instance in the process at once";
}

TEST_F (GlobalSettingsTest, AnotherProcessKeepsItsKeyWhenThisOneWrites)
{
    const auto writer = settingsWriter();
    if (! writer.existsAsFile())
        GTEST_SKIP() << "no settings writer at " << writer.getFullPathName();

    // Writing first gives the file a maxVoices key before the other program adds its own. The
    // cache then still holds 48 for mpeBendRange while the file says 12, so a write that dumped
    // the whole cache would put 48 back.
    settings.setMaxVoices (20);

    juce::ChildProcess other;
    ASSERT_TRUE (other.start (juce::StringArray { writer.getFullPathName(), "mpeBendRange", "12" }));
    ASSERT_TRUE (other.waitForProcessToFinish (10000));
    ASSERT_EQ (other.getExitCode(), 0u);

    // This process's cached value does not change, but its next write keeps the other process's key.
    EXPECT_EQ (settings.mpeBendRange(), 48);
    settings.setMaxVoices (22);
    EXPECT_EQ (storedValue ("mpeBendRange"), juce::String ("12"));
    EXPECT_EQ (storedValue ("maxVoices"), juce::String ("22"));
}

TEST_F (GlobalSettingsTest, SettersClampStoreAndWriteOnlyTheirOwnKey)
{
    const int n = vt::GlobalSettings::processorCount();
    // Getter and setter pairs under one signature, with tooltips mapped to 0 and 1, so that every
    // row can set one entry and compare all the others. The rows refer to entries by position, so
    // a new one belongs at the end.
    const struct
    {
        const char* key;
        std::function<int()> get;
        std::function<void (int)> set;
    } all[] {
        { "makeCores", [&] { return settings.makeCores(); }, [&] (int v) { settings.setMakeCores (v); } },
        { "windowScale", [&] { return settings.windowScale(); }, [&] (int v) { settings.setWindowScale (v); } },
        { "bendRange", [&] { return settings.bendRange(); }, [&] (int v) { settings.setBendRange (v); } },
        { "mpeBendRange", [&] { return settings.mpeBendRange(); }, [&] (int v) { settings.setMpeBendRange (v); } },
        { "tooltips", [&] { return settings.tooltips() ? 1 : 0; }, [&] (int v) { settings.setTooltips (v != 0); } },
        { "maxVoices", [&] { return settings.maxVoices(); }, [&] (int v) { settings.setMaxVoices (v); } },
    };
    // The rows run in order on the same settings, without a reset between them. With 8 processors,
    // the makeCores row given n + 5 asks for 13 and expects 8.
    const struct
    {
        size_t setting; // index into all
        int given, expected;
    } rows[] {
        { 0, 0, 1 },      { 0, n + 5, n }, { 0, -3, 1 },     { 0, n, n },       { 0, 1, 1 },
        { 3, -1, 0 },     { 3, 49, 48 },   { 3, 7, 7 },      { 3, 0, 0 },       { 3, 48, 48 },
        { 2, 49, 48 },    { 2, 12, 12 },   { 1, 5, 4 },      { 1, -1, 0 },      { 4, 0, 0 },
        { 5, 0, 1 },      { 5, 33, 32 },   { 5, 24, 24 },
    };
    for (const auto& row : rows)
    {
        const auto& setting = all[row.setting];
        SCOPED_TRACE (juce::String (setting.key) + " set to " + juce::String (row.given));
        // Taken again for every row, since earlier rows have already moved some values; only the
        // entry being set may differ afterwards.
        std::vector<int> before;
        for (const auto& s : all)
            before.push_back (s.get());

        setting.set (row.given);
        EXPECT_EQ (setting.get(), row.expected);
        EXPECT_EQ (storedValue (setting.key), juce::String (row.expected));
        for (size_t i = 0; i < std::size (all); ++i)
            if (i != row.setting)
            {
                EXPECT_EQ (all[i].get(), before[i]) << all[i].key << " must not change";
            }
    }

    // What was written is what a new process reads.
    const auto cached = [&]
    {
        std::vector<int> values;
        for (const auto& s : all)
            values.push_back (s.get());
        return values;
    };
    // Copied before the reload, so these are the values in memory. A setter that updated memory
    // without writing the file would show up as a difference after it.
    const auto written = cached();
    settings.reloadForTesting();
    EXPECT_EQ (cached(), written);
}

TEST_F (GlobalSettingsTest, FileFollowsXdgConfigHomeInThisAndOtherProcesses)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto usual = home.getChildFile (".config/Ravedavev/Vizidazozi.settings");
    const auto elsewhere = home.getChildFile ("config elsewhere");
    {
        // The variable is changed for this block only, and the child process started inside it
        // inherits the change, which is how both programs arrive at the same folder.
        const vt::test::ScopedEnvironmentVariable xdg ("XDG_CONFIG_HOME", elsewhere.getFullPathName().toRawUTF8());
        // Without this reload the cache would still hold what was read from the usual place.
        settings.reloadForTesting();
        const auto file = vt::GlobalSettings::settingsFile();
        EXPECT_EQ (file.getFullPathName(), elsewhere.getChildFile ("Ravedavev/Vizidazozi.settings").getFullPathName());

        settings.setMaxVoices (21);
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_EQ (storedValue ("maxVoices"), juce::String ("21"));

        const auto writer = settingsWriter();
        if (writer.existsAsFile())
        {
            juce::ChildProcess other;
            ASSERT_TRUE (other.start (juce::StringArray { writer.getFullPathName(), "mpeBendRange", "12" }));
            ASSERT_TRUE (other.waitForProcessToFinish (10000));
            EXPECT_EQ (other.getExitCode(), 0u);
        }
        else
        {
            // ADD_FAILURE does not return, so the folder made for this test is still deleted
            // below.
            ADD_FAILURE() << "no settings writer at " << writer.getFullPathName();
        }

        // The other program's write reaches this process only through a reload; until then
        // mpeBendRange stays at its cached value.
        settings.reloadForTesting();
        EXPECT_EQ (settings.maxVoices(), 21);
        EXPECT_EQ (settings.mpeBendRange(), 12) << "the other process wrote the same file";
        EXPECT_FALSE (usual.exists()) << "nothing is written under $HOME/.config";
    }
    elsewhere.deleteRecursively();
    settings.reloadForTesting();
    EXPECT_EQ (vt::GlobalSettings::settingsFile().getFullPathName(), usual.getFullPathName());
}

TEST_F (GlobalSettingsTest, ALockHeldByAnotherProcessDelaysReadingAndWritingButNeverStopsThem)
{
    const auto writer = settingsWriter();
    ASSERT_TRUE (writer.existsAsFile()) << writer.getFullPathName();

    // The holder is given this path and keeps the lock until the file appears. One left over from
    // an earlier run would let it go at once, so it is deleted before the start.
    const auto release = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("release lock");
    release.deleteFile();
    juce::ChildProcess holder;
    ASSERT_TRUE (holder.start (juce::StringArray { writer.getFullPathName(), "--hold-lock", release.getFullPathName() },
                               juce::ChildProcess::wantStdOut));
    // Exactly the four letters of "held" with no terminating zero, hence the explicit size when
    // the string is built. The read waits for the holder to report, so the lock is already taken
    // when the settings are used below.
    char said[4] {};
    ASSERT_EQ (holder.readProcessOutput (said, (int) sizeof (said)), (int) sizeof (said));
    ASSERT_EQ (std::string (said, sizeof (said)), "held");
    writeFileUnread ({ { "bendRange", "9" }, { "maxVoices", "20" } });

    // Each waits out its bounded wait and then goes ahead without the lock.
    settings.reloadForTesting();
    EXPECT_EQ (settings.bendRange(), 9);
    EXPECT_EQ (settings.maxVoices(), 20);
    settings.setMpeBendRange (30);
    EXPECT_EQ (settings.mpeBendRange(), 30);
    EXPECT_EQ (storedValue ("mpeBendRange"), juce::String ("30"));
    EXPECT_EQ (storedValue ("bendRange"), juce::String ("9"));
    // Were the holder gone by now, the reads and writes above could have succeeded with the lock
    // free and would prove nothing.
    EXPECT_TRUE (holder.isRunning()) << "reading and writing went ahead while the other process held the lock";

    release.create();
    EXPECT_TRUE (holder.waitForProcessToFinish (10000));
    EXPECT_EQ (holder.getExitCode(), 0u);
    release.deleteFile();
}

// A named pipe in the file's place would block the read, under the settings lock, until a writer came:
// it reads as no settings, is not copied aside, and the next write replaces it.
TEST_F (GlobalSettingsTest, ANamedPipeReadsAsDefaultsWithoutWaiting)
{
    const auto file = vt::GlobalSettings::settingsFile();
    const auto copy = vt::GlobalSettings::damagedSettingsCopy();
    // Puts 9 in the cache first, so that the 2 expected later can only come from reading the pipe
    // as defaults, not from a reload that changed nothing. The file then has to go, because mkfifo
    // fails on a path that exists.
    writeFile ({ { "bendRange", "9" } });
    file.deleteFile();
    copy.deleteFile();
    ASSERT_EQ (mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);

    // Shared with the thread, because a reader that stays blocked is detached and may outlive this
    // test's stack. For the same reason the lambda binds the settings object itself and not the
    // fixture.
    auto read = std::make_shared<std::promise<void>>();
    auto done = read->get_future();
    std::thread reader ([read, &settings = settings] {
        settings.reloadForTesting();
        read->set_value();
    });
    // Recorded before the pipe is opened from this side, so help given by the loop below cannot
    // pass for success. There a non-blocking open for writing fails while nobody reads; once it
    // succeeds, closing it gives the reader an end of file. Up to 100 waits of 50 ms allow about 5
    // s for that.
    const bool finished = done.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    // A writer that opens and closes the pipe ends each blocked open, so that the test itself ends.
    for (int i = 0; i < 100 && done.wait_for (std::chrono::milliseconds (50)) != std::future_status::ready; ++i)
        if (const int fd = open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
            close (fd);
    EXPECT_TRUE (finished) << "reading the settings waited on the pipe";
    if (done.wait_for (std::chrono::seconds (0)) != std::future_status::ready)
    {
        // Joining would hang on the blocked read, and destroying a thread that is still joinable
        // ends the whole program.
        reader.detach();
        FAIL() << "reading the settings still waits on the pipe";
    }
    reader.join();
    EXPECT_EQ (settings.bendRange(), 2);
    EXPECT_FALSE (copy.exists());

    settings.setBendRange (7);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (storedValue ("bendRange"), "7");
}

TEST_F (GlobalSettingsTest, DamagedFileReadsAsDefaultsAndIsKeptAside)
{
    const auto file = vt::GlobalSettings::settingsFile();
    const auto copy = vt::GlobalSettings::damagedSettingsCopy();
    // The padding alone fills the limit, so the tags push the file over it. The XML is otherwise
    // well formed, which leaves size as the only ground for turning it down.
    const auto tooLarge = "<PROPERTIES>" + juce::String::repeatedString (" ", (int) vt::GlobalSettings::largestSettingsFileBytes)
                          + "<VALUE name=\"maxVoices\" val=\"24\"/></PROPERTIES>";
    // The framework's parser loops forever on this well-formed file, and would hang every new instance.
    {
        const std::string looping = "<PROPERTIES><?x?>b<VALUE name=\"maxVoices\" val=\"24\"/></PROPERTIES>";
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithData (looping.data(), looping.size()));
        settings.reloadForTesting();
        // This file counts as intact: its value is used and no copy is set aside.
        EXPECT_EQ (settings.maxVoices(), 24);
        EXPECT_FALSE (copy.exists());
    }

    // It reads past the end of the first of these.
    const struct { const char* what; std::string bytes; } rows[] {
        { "unfinished reference", "<PROPERTIES><VALUE name=\"maxVoices\" val=\"24\"/>&#x" },
        { "unclosed", "<PROPERTIES><VALUE name=\"maxVoices\" val=\"24\"/>" },
        { "not UTF-8", "<PROPERTIES><VALUE name=\"maxVoices\" val=\"24\xff\"/></PROPERTIES>" },
        { "another document", "<OTHER><VALUE name=\"maxVoices\" val=\"24\"/></OTHER>" },
        { "too large", tooLarge.toStdString() },
    };
    // Every row stores 24, so reading the default of 16 shows that no part of a damaged file was
    // used.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // A copy left by the previous row would otherwise satisfy the check for this one.
        copy.deleteFile();
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithData (row.bytes.data(), row.bytes.size()));
        settings.reloadForTesting();

        EXPECT_EQ (settings.maxVoices(), 16);
        EXPECT_EQ (settings.bendRange(), 2);
        juce::MemoryBlock kept, left;
        ASSERT_TRUE (copy.loadFileAsData (kept)) << "no copy of the damaged file";
        // Only the "too large" row is cut here; the shorter ones must be kept to the last byte.
        const auto keptBytes = std::min (row.bytes.size(), (size_t) vt::GlobalSettings::largestSettingsFileBytes);
        EXPECT_EQ (kept, juce::MemoryBlock (row.bytes.data(), keptBytes)) << "the copy is the file's start";
        ASSERT_TRUE (file.loadFileAsData (left));
        EXPECT_EQ (left, juce::MemoryBlock (row.bytes.data(), row.bytes.size())) << "reading never writes";

        // The next write starts a readable file afresh.
        settings.setBendRange (7);
        EXPECT_EQ (storedValue ("bendRange"), "7");
        // The write does not carry over the 24 from the damaged file; only the key just set is
        // there.
        EXPECT_EQ (storedValue ("maxVoices"), "");
        settings.reloadForTesting();
        EXPECT_EQ (settings.bendRange(), 7);
    }
    // TearDown deletes the settings file but not this copy.
    copy.deleteFile();
}

// A huge damaged file (sparse here, as a crafted one can be) is not copied whole at every start: the copy
// keeps only as much as a settings file holds, and takes that much real disk.
TEST_F (GlobalSettingsTest, OnlyTheStartOfAHugeDamagedFileIsKept)
{
    const auto file = vt::GlobalSettings::settingsFile();
    const auto copy = vt::GlobalSettings::damagedSettingsCopy();
    constexpr off_t hugeBytes = 300LL * 1024 * 1024;
    copy.deleteFile();
    file.getParentDirectory().createDirectory();
    const std::string start = "<PROPERTIES><VALUE name=\"maxVoices\" val=\"24\"/>";
    ASSERT_TRUE (file.replaceWithData (start.data(), start.size()));
    // Growing a file with truncate adds a hole that reads as zeros, so the 300 MiB cost almost no
    // disk. The unclosed start already makes the file unreadable as settings.
    ASSERT_EQ (truncate (file.getFullPathName().toRawUTF8(), hugeBytes), 0);

    settings.reloadForTesting();
    EXPECT_EQ (settings.maxVoices(), 16);
    ASSERT_TRUE (copy.existsAsFile());
    EXPECT_EQ (copy.getSize(), vt::GlobalSettings::largestSettingsFileBytes);
    struct stat info {};
    ASSERT_EQ (stat (copy.getFullPathName().toRawUTF8(), &info), 0);
    // st_blocks counts units of 512 bytes whatever the file system's block size is; twice the
    // limit leaves room for rounding up to whole blocks.
    EXPECT_LE ((juce::int64) info.st_blocks * 512, 2 * vt::GlobalSettings::largestSettingsFileBytes) << "real disk taken";
    juce::MemoryBlock kept;
    ASSERT_TRUE (copy.loadFileAsData (kept));
    // Only the written start is compared, since the rest of the copy comes from the hole.
    EXPECT_EQ (juce::MemoryBlock (kept.getData(), start.size()), juce::MemoryBlock (start.data(), start.size()));
    EXPECT_EQ (file.getSize(), (juce::int64) hugeBytes) << "reading never writes";
    copy.deleteFile();
    file.deleteFile();
}
