// Numbers from outside are read with std::from_chars: exponents far past the int range neither wrap nor
// overflow, and a number too large or too small for a double reads as infinite or 0.
#include "platform/NumberReading.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

// Reads each text through the leading-number, whole-number and integer readers. The decimal
// results are compared exactly, infinities included.
TEST (NumberReading, DecimalsAndIntegersFromOutside)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // 4294967297 is 2^32 + 1, which a wrapping 32-bit exponent would turn into 1, so the text
    // would read as 10 and not as infinite. The rest is what follows the number: in "1e" the
    // exponent has no digits, so the "e" is left over.
    const struct { const char* text; std::optional<double> value; const char* rest; } decimals[] {
        { "1e4294967297", inf, "" },         { "0.5e4294967296", inf, "" }, { "-1e999", -inf, "" },
        { "1e-4294967297", 0.0, "" },        { "0.00001e-400", 0.0, "" },   { "123456789e-400", 0.0, "" },
        { "  +2.5 dB", 2.5, " dB" },         { "-0.25", -0.25, "" },        { "3", 3.0, "" },
        { "1e", 1.0, "e" },                  { "--1", std::nullopt, "" },   { "+-1", std::nullopt, "" },
        { "seconds", std::nullopt, "" },     { "", std::nullopt, "" },
    };
    for (const auto& row : decimals)
    {
        const auto read = vt::readLeadingNumber (row.text);
        ASSERT_EQ (read.has_value(), row.value.has_value()) << "'" << row.text << "'";
        // Both sides agree that there is no number, so there is nothing to compare.
        if (! read)
            continue;
        EXPECT_EQ (read->value, *row.value) << "'" << row.text << "'";
        EXPECT_EQ (read->rest, row.rest) << "'" << row.text << "'";
    }
    // Spaces around the number are accepted, other text is not.
    EXPECT_FALSE (vt::readWholeNumber (juce::String ("1.5x")).has_value());
    EXPECT_EQ (vt::readWholeNumber (juce::String (" 1.5 ")), 1.5);

    // Integers stop at the int limits, and a text without a number gives 0.
    const struct { const char* text; int value; } integers[] {
        { "-2147483648", std::numeric_limits<int>::min() }, { "99999999999", std::numeric_limits<int>::max() },
        { "-99999999999999999999999", std::numeric_limits<int>::min() }, { "24 voices", 24 }, { "+7", 7 },
        { "many", 0 }, { "", 0 },
    };
    for (const auto& row : integers)
        EXPECT_EQ (vt::readLeadingInt (row.text), row.value) << "'" << row.text << "'";
}
