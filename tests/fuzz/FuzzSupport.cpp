/*
 * Joins libFuzzer to one fuzz target. The initialise hook starts JUCE, then either writes the
 * target's seeds and exits or calls its setUp, after which each input goes to its run. A broken
 * rule and a seed that can't be written both end in fail.
 */
#include "tests/fuzz/FuzzSupport.h"
#include <juce_events/juce_events.h>
#include <cstdio>
#include <cstdlib>

namespace vt::fuzz
{
void fail (const char* condition, const char* file, int line)
{
    std::fprintf (stderr, "%s:%d: broken rule: %s\n", file, line, condition);
    // Abort raises a signal, which libFuzzer reports as a crash of the current input.
    std::abort();
}

void writeSeed (const juce::File& folder, const juce::String& name, const void* data, size_t size)
{
    if (! folder.getChildFile (name).replaceWithData (data, size))
        fail ("the seed could be written", __FILE__, __LINE__);
}

void writeSeed (const juce::File& folder, const juce::String& name, const juce::MemoryBlock& data)
{
    writeSeed (folder, name, data.getData(), data.getSize());
}

void writeSeed (const juce::File& folder, const juce::String& name, const std::string& text)
{
    writeSeed (folder, name, text.data(), text.size());
}

std::vector<std::pair<juce::String, std::string>> hostileXmlTexts()
{
    std::string deep;
    // Three characters each, so 150000 characters that open 50000 nested elements and close none.
    for (int i = 0; i < 50000; ++i)
        deep += "<a>";
    // In the third text c0 af is an overlong form, ff and fe occur in no UTF-8 text, and e2 82 is
    // a three-byte character cut short.
    return { { "instruction-before-text", "<a><?x?>b</a>" },
             { "unfinished-reference", "<a>&#x" },
             { "invalid-utf8", "<a t=\"\xc0\xaf\">\xff\xfe</a>\xe2\x82" },
             { "unclosed-deep", deep } };
}
} // namespace vt::fuzz

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Kept until the process ends: the targets' objects use JUCE up to the last input.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);

    if (const char* seeds = std::getenv ("VT_FUZZ_SEEDS"))
    {
        const juce::File folder (seeds);
        if (! folder.createDirectory())
            vt::fuzz::fail ("the seed folder could be made", __FILE__, __LINE__);
        vt::fuzz::writeSeeds (folder);
        // Leaves before setUp is called, so writeSeeds can't use anything setUp makes.
        std::exit (0);
    }
    vt::fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    vt::fuzz::run (data, size);
    return 0;
}
