// The installed bundle as a host meets it: the classes its moduleinfo.json describes are the ones the
// plug-in's factory gives once loaded, and the DLL carries its version. tools/test-windows.sh names the
// installed bundle in VT_BUNDLE.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <windows.h>

namespace vt
{
namespace
{
juce::File installedBundle()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("VT_BUNDLE", {}));
}

// A class ID as the VST3 format writes it: its four 32-bit words in hexadecimal. On Windows the first two
// words are stored as a GUID's first fields are (the first in little-endian order, the second as two halves).
juce::String classIdText (const Steinberg::TUID id)
{
    const auto b = [&] (int i) { return (juce::uint32) (juce::uint8) id[i]; };
    const juce::uint32 words[] {
        b (0) | b (1) << 8 | b (2) << 16 | b (3) << 24,
        b (4) << 16 | b (5) << 24 | b (6) | b (7) << 8,
        b (8) << 24 | b (9) << 16 | b (10) << 8 | b (11),
        b (12) << 24 | b (13) << 16 | b (14) << 8 | b (15),
    };
    juce::String text;
    for (auto w : words)
        text << juce::String::toHexString ((juce::int64) w).paddedLeft ('0', 8).toUpperCase();
    return text;
}
} // namespace

TEST (WindowsBundle, ModuleInfoDescribesTheClassesTheFactoryGives)
{
    const auto bundle = installedBundle();
    ASSERT_TRUE (bundle.isDirectory()) << "VT_BUNDLE must name the installed bundle";
    const auto info = juce::JSON::parse (bundle.getChildFile ("Contents/Resources/moduleinfo.json"));
    ASSERT_TRUE (info.isObject()) << "moduleinfo.json is missing or not JSON";

    const auto dll = bundle.getChildFile ("Contents/x86_64-win/Vizidazozi.vst3");
    HMODULE module = LoadLibraryExW (dll.getFullPathName().toWideCharPointer(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE (module, nullptr) << GetLastError();
    using InitDll = bool (*)();
    using GetFactory = Steinberg::IPluginFactory* (*)();
    if (auto init = reinterpret_cast<InitDll> (GetProcAddress (module, "InitDll")))
        init();
    auto getFactory = reinterpret_cast<GetFactory> (GetProcAddress (module, "GetPluginFactory"));
    ASSERT_NE (getFactory, nullptr);
    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    Steinberg::PFactoryInfo factoryInfo;
    ASSERT_EQ (factory->getFactoryInfo (&factoryInfo), Steinberg::kResultOk);
    EXPECT_EQ (info["Factory Info"]["Vendor"].toString(), juce::String (factoryInfo.vendor));
    EXPECT_EQ ((bool) info["Factory Info"]["Flags"]["Unicode"], (factoryInfo.flags & Steinberg::PFactoryInfo::kUnicode) != 0);

    juce::StringArray given, described;
    for (int i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo c;
        ASSERT_EQ (factory->getClassInfo (i, &c), Steinberg::kResultOk);
        given.add (classIdText (c.cid) + " | " + juce::String (c.category) + " | " + juce::String (c.name) + " | " + juce::String (c.cardinality));
    }
    if (auto* classes = info["Classes"].getArray())
        for (const auto& c : *classes)
            described.add (c["CID"].toString() + " | " + c["Category"].toString() + " | " + c["Name"].toString() + " | "
                           + juce::String ((int) c["Cardinality"]));
    given.sort (false);
    described.sort (false);
    EXPECT_EQ (described.joinIntoString ("\n"), given.joinIntoString ("\n"));
    EXPECT_EQ (given.size(), 2);

    factory->release();
    if (auto exitDll = reinterpret_cast<InitDll> (GetProcAddress (module, "ExitDll")))
        exitDll();
    FreeLibrary (module);
}
} // namespace vt
