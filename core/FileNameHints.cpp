/*
 * Guesses a recording's tempo and pitch from its file name. Both searches first split the name
 * into tokens and return the first token that parses, going from the strictest reading to the
 * loosest. Tempo tries a number joined to a tempo word, then a bare number, then the file's
 * length; pitch tries whole tokens, then the tail of a run-together one. When nothing fits, a
 * default-constructed result tells the caller so.
 */
#include "core/FileNameHints.h"
#include <array>
#include <cmath>

namespace vt
{
namespace
{
constexpr std::array<const char*, 4> tempoWords { "beatsperminute", "tempo", "beats", "bpm" };
constexpr double lowestNamedTempo = 15.0, highestNamedTempo = 240.0;
constexpr double lowestGuessedTempo = 60.0, highestGuessedTempo = 180.0;
constexpr std::array<int, 6> guessBars { 1, 2, 4, 8, 16, 32 };
constexpr int beatsPerBar = 4;

struct PitchName
{
    const char* name;
    int pitchClass;
};

constexpr std::array<PitchName, 17> pitchNames { {
    { "C", 0 }, { "C#", 1 }, { "Db", 1 }, { "D", 2 }, { "D#", 3 }, { "Eb", 3 }, { "E", 4 }, { "F", 5 }, { "F#", 6 },
    { "Gb", 6 }, { "G", 7 }, { "G#", 8 }, { "Ab", 8 }, { "A", 9 }, { "A#", 10 }, { "Bb", 10 }, { "B", 11 } } };

// The longest spelling parseNamePitch can accept, such as C#minor4, has eight characters.
constexpr int longestPitchToken = 8;

juce::StringArray tokensOf (const juce::String& text, const juce::String& breakCharacters)
{
    juce::StringArray tokens;
    juce::String current;
    const auto flush = [&]
    {
        if (current.trim().isNotEmpty())
            tokens.add (current);
        // Cleared even when nothing was added, so a blank piece doesn't leak into the next token.
        current.clear();
    };

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (breakCharacters.containsChar (c))
            flush();
        else
            current += juce::String::charToString (c);
    }
    // The last token has no break character after it to flush it.
    flush();
    return tokens;
}

// A tempo of two or three digits in the named range, else 0.
double namedTempo (const juce::String& text)
{
    const int n = text.length();
    if (n < 2 || n > 3 || ! text.containsOnly ("0123456789"))
        return 0.0;
    const double value = text.getIntValue();
    return value >= lowestNamedTempo && value <= highestNamedTempo ? value : 0.0;
}

bool isAsciiDigit (juce::juce_wchar c) noexcept { return c >= '0' && c <= '9'; }
} // namespace

TempoHint tempoFromFileName (const juce::String& fileName, double fileSeconds, double hostBpm)
{
    // The dot is not a break here, so 120.5 stays one token and is rejected instead of being read
    // as 120.
    const auto tokens = tokensOf (fileName, "_- ");

    for (const auto& token : tokens)
        for (const juce::String word : tempoWords)
        {
            if (! token.containsIgnoreCase (word))
                continue;

            juce::String rest;
            if (token.startsWithIgnoreCase (word))
                rest = token.substring (word.length());
            else if (token.endsWithIgnoreCase (word))
                rest = token.dropLastCharacters (word.length());
            else
                continue;

            // 120bpm leaves 120 and is accepted; a lone bpm leaves nothing, gives 0, and the
            // search goes on.
            if (const double bpm = namedTempo (rest.trim()); bpm > 0.0)
                return { bpm, tempoFromName };
        }

    // Reached for names like Loop_120_bpm, where word and number are separate tokens. The range
    // turns away 808 or 12.
    for (const auto& token : tokens)
        if (const double bpm = namedTempo (token); bpm > 0.0)
            return { bpm, tempoFromName };

    // Also keeps a zero or negative length out of the division below.
    constexpr double shortestFile = 0.01;
    if (fileSeconds > shortestFile)
    {
        double best = 0.0, bestDistance = 999.0;
        for (const int bars : guessBars)
        {
            // An 8 s file gives 60 for 2 bars and 120 for 4, while 1 and 8 bars fall outside the
            // range. A host at 100 then picks 120, being 20 away against 40.
            const double bpm = bars * beatsPerBar * 60.0 / fileSeconds;
            if (bpm < lowestGuessedTempo || bpm > highestGuessedTempo)
                continue;
            // Strictly nearer, so on a tie the smaller bar count stays.
            if (const double distance = std::abs (bpm - hostBpm); distance < bestDistance)
            {
                best = bpm;
                bestDistance = distance;
            }
        }
        if (best > 0.0)
            return { best, tempoFromLength };
    }
    return {};
}

NamePitch parseNamePitch (const juce::String& token)
{
    if (token.isEmpty() || token.length() > longestPitchToken)
        return {};

    auto rest = token;
    int octave = -1;
    // A single character is never taken as an octave, and 9 is not stripped, so C9 matches no
    // note.
    if (rest.length() >= 2)
        if (const auto last = rest.getLastCharacter(); last >= '0' && last <= '8')
        {
            octave = (int) (last - '0');
            rest = rest.dropLastCharacters (1);
        }

    // Major or minor is read past but not kept.
    if (rest.endsWithIgnoreCase ("minor") || rest.endsWithIgnoreCase ("major"))
        rest = rest.dropLastCharacters (5);
    else if (rest.endsWithIgnoreCase ("min") || rest.endsWithIgnoreCase ("maj"))
        rest = rest.dropLastCharacters (3);
    else if (rest.length() >= 2 && rest.getLastCharacter() == 'm')
        rest = rest.dropLastCharacters (1);

    // A token such as min is all suffix and leaves no note name.
    if (rest.isEmpty())
        return {};

    // The whole remainder must equal a name, so the table's order doesn't matter and Drum is not
    // read as D.
    for (const auto& pitch : pitchNames)
        if (rest.equalsIgnoreCase (pitch.name))
            return { pitch.pitchClass, octave };
    // An octave digit already read is dropped here, so callers need to test only pitchClass.
    return {};
}

NamePitch pitchFromFileName (const juce::String& fileName)
{
    // The sharp sign is not a break character, which keeps F#3 in one token.
    const auto tokens = tokensOf (fileName, "_- .,()[]{}");

    for (const auto& token : tokens)
        if (const auto pitch = parseNamePitch (token); pitch.pitchClass >= 0)
            return pitch;

    // A name run together, as in PianoC3: the pitch starts at an upper-case letter after a lower-case one or a digit.
    for (const auto& token : tokens)
        for (int k = 1; k < token.length(); ++k)
        {
            const auto c = token[k];
            const auto before = token[k - 1];
            if (c < 'A' || c > 'G')
                continue;
            if (! juce::CharacterFunctions::isLowerCase (before) && ! isAsciiDigit (before))
                continue;
            // The tail must parse to its end: PianoC3 yields C3, while BassDrop fails on Drop and
            // the scan moves on.
            if (const auto pitch = parseNamePitch (token.substring (k)); pitch.pitchClass >= 0)
                return pitch;
        }
    return {};
}
} // namespace vt
