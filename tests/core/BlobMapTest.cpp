// The named arrays beside the XML: their raw little-endian layout, and the getters' answers to missing,
// misshapen and non-finite blocks, which decide whether a saved sound is read at all.
#include "core/BlobMap.h"
#include <gtest/gtest.h>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{
const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

juce::MemoryBlock bytesOf (std::initializer_list<float> values)
{
    return juce::MemoryBlock (values.begin(), values.size() * sizeof (float));
}
} // namespace

// The chunk bytes are the container's format: 4 bytes per value, little-endian, a complex value's real part
// first. Reading them back gives the same bits.
TEST (BlobMap, StoresRawLittleEndianValuesAndReadsThemBack)
{
    vt::BlobMap map;
    map.putInts ("i", { 1, -2 });
    map.putFloats ("f", { -0.0f, 1.5f });
    map.putComplex ("c", { { 1.0f, -2.0f } });

    const unsigned char intBytes[] { 1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff };
    ASSERT_EQ (map.blobs.at ("i").getSize(), sizeof (intBytes));
    EXPECT_EQ (std::memcmp (map.blobs.at ("i").getData(), intBytes, sizeof (intBytes)), 0);
    EXPECT_TRUE (map.blobs.at ("c") == bytesOf ({ 1.0f, -2.0f })) << "real part first";

    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<std::complex<float>> complexes;
    ASSERT_TRUE (map.getInts ("i", ints));
    EXPECT_EQ (ints, (std::vector<int32_t> { 1, -2 }));
    ASSERT_TRUE (map.getFiniteFloats ("f", floats, true));
    ASSERT_EQ (floats.size(), 2u);
    EXPECT_TRUE (std::signbit (floats[0]));
    EXPECT_EQ (floats[1], 1.5f);
    ASSERT_TRUE (map.getFiniteComplex ("c", complexes, true));
    EXPECT_EQ (complexes, (std::vector<std::complex<float>> { { 1.0f, -2.0f } }));

    // Storing a name again replaces its bytes; an empty array stores an empty block.
    map.putFloats ("f", {});
    EXPECT_EQ (map.blobs.at ("f").getSize(), 0u);
    EXPECT_EQ (map.blobs.size(), 3u);
}

// The same arrays viewed in one block, each one byte past a float boundary, as a container's chunks place them.
vt::BlobMap viewedCopyOf (const vt::BlobMap& stored)
{
    auto block = std::make_shared<juce::MemoryBlock>();
    std::vector<std::pair<juce::String, size_t>> offsets;
    for (const auto& [name, bytes] : stored.blobs)
    {
        block->append ("x", 1);
        offsets.emplace_back (name, block->getSize());
        block->append (bytes.getData(), bytes.getSize());
    }
    vt::BlobMap viewed;
    for (const auto& [name, offset] : offsets)
        viewed.views[name] = { static_cast<const char*> (block->getData()) + offset, stored.blobs.at (name).getSize() };
    viewed.viewed = std::move (block);
    return viewed;
}

// Read from blocks of their own and viewed in place, unaligned: the same answers and the same bytes.
TEST (BlobMap, GettersAnswerMissingMisshapenAndNonFiniteBlocks)
{
    vt::BlobMap map;
    map.putFloats ("empty", {});
    map.blobs["six"] = juce::MemoryBlock (6, true);
    map.blobs["twelve"] = bytesOf ({ 1.0f, 2.0f, 3.0f });
    map.blobs["nan"] = bytesOf ({ 1.0f, notANumber });
    map.blobs["infinite"] = bytesOf ({ -infinity, 1.0f });
    map.blobs["finite"] = bytesOf ({ 0.5f, -0.25f });
    const auto viewed = viewedCopyOf (map);

    enum Getter { floats, ints, complexes };
    const struct
    {
        Getter getter;
        const char* name;
        bool required, expected;
        size_t count;  // values read when the result is true
    } rows[] {
        { floats, "missing", true, false, 0 },
        { floats, "missing", false, true, 0 },
        { floats, "empty", true, true, 0 },
        { floats, "six", false, false, 0 },
        { floats, "nan", false, false, 0 },
        { floats, "infinite", false, false, 0 },
        { floats, "twelve", true, true, 3 },
        { ints, "missing", false, false, 0 },
        { ints, "six", false, false, 0 },
        { ints, "nan", false, true, 2 },  // no value test for integers
        { complexes, "missing", true, false, 0 },
        { complexes, "missing", false, true, 0 },
        { complexes, "empty", true, true, 0 },
        { complexes, "twelve", true, false, 0 },
        { complexes, "six", false, false, 0 },
        { complexes, "nan", true, false, 0 },
        { complexes, "infinite", true, false, 0 },
        { complexes, "finite", true, true, 1 },
    };
    for (const vt::BlobMap* source : { (const vt::BlobMap*) &map, &viewed })
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String ("getter ") + juce::String ((int) row.getter) + ", block " + row.name
                      + (row.required ? ", required" : "") + (source == &viewed ? ", viewed" : ", stored"));
        // Stale values in the output must not survive a missing or empty block.
        std::vector<float> f { 9.0f };
        std::vector<int32_t> i { 9 };
        std::vector<std::complex<float>> c { { 9.0f, 9.0f } };
        bool result = false;
        size_t count = 0;
        const void* read = nullptr;
        switch (row.getter)
        {
            case floats: result = source->getFiniteFloats (row.name, f, row.required); count = f.size(); read = f.data(); break;
            case ints: result = source->getInts (row.name, i); count = i.size(); read = i.data(); break;
            case complexes: result = source->getFiniteComplex (row.name, c, row.required); count = c.size(); read = c.data(); break;
        }
        EXPECT_EQ (result, row.expected);
        if (result)
        {
            EXPECT_EQ (count, row.count);
            if (count > 0)
                EXPECT_EQ (std::memcmp (read, map.blobs.at (row.name).getData(), map.blobs.at (row.name).getSize()), 0);
        }
    }
}
