#include "stems/SeparationTimes.h"
#include "stems/StemModelFiles.h"
#include "platform/NumberReading.h"
#include "platform/OrdinaryFile.h"
#include <cmath>

namespace vt
{
namespace
{
// One line per model and device: a longer file is no list of times this wrote.
constexpr long long largestTimesFileBytes = 1024 * 1024;

juce::StringArray readLines()
{
    // Opened as an ordinary file only: a named pipe in its place would hold the thread in its open.
    std::string bytes;
    if (readOrdinaryFile (separationTimesFile().getFullPathName(), largestTimesFileBytes, bytes) != OrdinaryFileRead::ok)
        return {};
    juce::StringArray lines;
    // Hand-edited files may end their lines with LF, CR LF or a lone CR.
    lines.addTokens (juce::String::createStringFromData (bytes.data(), (int) bytes.size()).replace ("\r\n", "\n").replace ("\r", "\n"), "\n", {});
    if (! lines.isEmpty() && lines[lines.size() - 1].isEmpty())
        lines.remove (lines.size() - 1);
    return lines;
}

// The key is everything before the last "=", so a label holding "=" still matches; no "=" means the
// whole line is both key and value.
juce::String keyOf (const juce::String& line)
{
    return line.containsChar ('=') ? line.upToLastOccurrenceOf ("=", false, false) : line;
}

juce::String valueOf (const juce::String& line)
{
    return line.containsChar ('=') ? line.fromLastOccurrenceOf ("=", false, false) : line;
}

// A label is one line of the file.
juce::String storedLabel (const juce::String& label)
{
    return label.removeCharacters ("\r\n");
}
} // namespace

juce::File separationTimesFile()
{
    return appDataFolder().getChildFile ("SeparationTimes.txt");
}

double loadSeparationTime (const juce::String& label)
{
    const auto key = storedLabel (label);
    for (const auto& line : readLines())
        if (keyOf (line) == key)
        {
            // A hand-edited or damaged value that is no time (negative, infinite, not a number) is no estimate.
            const auto number = readLeadingNumber (valueOf (line).toStdString());
            return number && std::isfinite (number->value) && number->value > 0.0 ? number->value : 0.0;
        }
    return 0.0;
}

void saveSeparationTime (const juce::String& label, double secondsPerChunk)
{
    const auto key = storedLabel (label);
    auto lines = readLines();
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].trim().isEmpty() || keyOf (lines[i]) == key)
            lines.remove (i);
    lines.add (key + "=" + juce::String (secondsPerChunk, 3));

    const auto file = separationTimesFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\r\n");
}
} // namespace vt
