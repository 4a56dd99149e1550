/*
 * Checks the text store of separation times from both sides: raw bytes are put on disk and read
 * back by label, and saves are compared with the exact bytes they leave. The fixture works out the
 * file's path itself, so the tests also pin where the store lives. A load answers 0.0 when it has
 * no usable time, whether the file, the label or a valid number is missing.
 */
#include "stems/SeparationTimes.h"
#include "support/ScopedAppData.h"

#include <gtest/gtest.h>
#include <cstring>

namespace vt
{
namespace
{
struct TimeStore : ::testing::Test
{
    // Must stay above the file member, whose initializer reads appData.root; members are built in
    // the order of declaration.
    test::ScopedAppData appData;
    juce::File file = appData.root.getChildFile ("Ravedavev/Vizidazozi/SeparationTimes.txt");

    // Makes the folder first, since no save has run yet to do it. The text ends at its first zero
    // byte.
    void write (const char* bytes) const
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithData (bytes, std::strlen (bytes));
    }

    std::string bytes() const { return file.loadFileAsString().toStdString(); }
};
} // namespace

TEST_F (TimeStore, FirstSaveMakesTheFolderAndOneLine)
{
    EXPECT_EQ (separationTimesFile(), file);
    EXPECT_EQ (loadSeparationTime ("the main processor | Band.onnx"), 0.0);
    saveSeparationTime ("the main processor | Band.onnx", 2.0);
    EXPECT_EQ (bytes(), "the main processor | Band.onnx=2.000\r\n");
    EXPECT_DOUBLE_EQ (loadSeparationTime ("the main processor | Band.onnx"), 2.0);
}

TEST_F (TimeStore, SavingAgainMovesTheRecordToTheEndAndDropsItsDuplicates)
{
    // The label has two records. Reading takes the first, 9.0; saving removes both and appends
    // 1.500, so b moves up.
    write ("a=1.000\r\nx | m.onnx=9.000\r\nb=2.000\r\nx | m.onnx=8.000\r\n");
    EXPECT_DOUBLE_EQ (loadSeparationTime ("x | m.onnx"), 9.0) << "the first match counts";
    saveSeparationTime ("x | m.onnx", 1.5);
    EXPECT_EQ (bytes(), "a=1.000\r\nb=2.000\r\nx | m.onnx=1.500\r\n");
}

TEST_F (TimeStore, HandWrittenFilesAreRead)
{
    // Mixes LF, CR and CR LF with an empty line and one of two blanks. The later save keeps the
    // old values' text: "3" does not become "3.000".
    write ("a=1.25\n\nb=2.5\r\rc=3\r\n  \n");
    struct Row { const char* label; double expected; };
    for (const auto& row : { Row { "a", 1.25 }, Row { "b", 2.5 }, Row { "c", 3.0 }, Row { "d", 0.0 } })
        EXPECT_DOUBLE_EQ (loadSeparationTime (row.label), row.expected) << row.label;

    saveSeparationTime ("d", 4.0);
    EXPECT_EQ (bytes(), "a=1.25\r\nb=2.5\r\nc=3\r\nd=4.000\r\n") << "blank lines go, every line ends in CR LF";
}

TEST_F (TimeStore, KeysAndValues)
{
    write ("x\r\nA=7\r\nwith spaces = 5.5s\r\nnot a number=abc\r\nhuge=1e99999999999\r\nnegative=-2\r\n"
           "infinite=inf\r\nnan=nan\r\nexponent=25e-1\r\n");
    struct Row { const char* label; double expected; };
    const std::vector<Row> rows {
        { "x", 0.0 },            // no "=": the whole line is key and value, which is no number
        { "a", 0.0 },            // letter case counts
        { "A", 7.0 },
        { "with spaces ", 5.5 }, // the key keeps its blank; the value's leading blank and unit are skipped
        { "not a number", 0.0 },
        // Values that are no time give no estimate; the framework's reader overflowed on the huge exponent.
        { "huge", 0.0 },
        { "negative", 0.0 },
        { "infinite", 0.0 },
        { "nan", 0.0 },
        { "exponent", 2.5 },
    };
    for (const auto& row : rows)
        EXPECT_DOUBLE_EQ (loadSeparationTime (row.label), row.expected) << row.label;
}

TEST_F (TimeStore, LabelsHoldingEqualsSignsAndLineBreaks)
{
    // The record becomes "a=b | m.onnx=2.000", so its last "=" has to part key from value. Cut at
    // the first, the key would be "a".
    saveSeparationTime ("a=b | m.onnx", 2.0);
    saveSeparationTime ("A=B | m.onnx", 3.0);
    saveSeparationTime ("two\r\nlines | m.onnx", 4.0);
    EXPECT_EQ (bytes(), "a=b | m.onnx=2.000\r\nA=B | m.onnx=3.000\r\ntwolines | m.onnx=4.000\r\n");
    EXPECT_DOUBLE_EQ (loadSeparationTime ("a=b | m.onnx"), 2.0);
    EXPECT_DOUBLE_EQ (loadSeparationTime ("A=B | m.onnx"), 3.0);
    // Asks with the line break still in the label: lookup has to drop it just as saving did, or
    // the record would never be found.
    EXPECT_DOUBLE_EQ (loadSeparationTime ("two\r\nlines | m.onnx"), 4.0);
}

} // namespace vt
