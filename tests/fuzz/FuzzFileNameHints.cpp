// Tempo and pitch read from a recording's file name. The first two bytes pick the file's length and
// the host's tempo, the rest is the name. Every hint is either absent or inside its stated range.
#include "core/FileNameHints.h"
#include "platform/XmlParsing.h"
#include "tests/fuzz/FuzzSupport.h"
#include <cmath>

namespace
{
void checkPitch (const vt::NamePitch& pitch)
{
    VT_FUZZ_CHECK (pitch.pitchClass >= -1 && pitch.pitchClass <= 11);
    VT_FUZZ_CHECK (pitch.octave >= -1 && pitch.octave <= 8);
    VT_FUZZ_CHECK (pitch.pitchClass >= 0 || pitch.octave == -1);
}
} // namespace

namespace vt::fuzz
{
void setUp() {}

void writeSeeds (const juce::File& folder)
{
    const char* names[] { "Loop 120bpm Am", "Pad_F#3", "PianoC3", "drums-95-BPM", "Bass_tempo128_ebminor",
                          "Vox (Cmaj7) take 2", "beats174", "Strings_Gb8-long", "\xc3\x89t\xc3\xa9 Loop 90" };
    int n = 0;
    for (const auto* name : names)
        writeSeed (folder, "name-" + juce::String (n++), std::string ("\x10\x64") + name);
}

void run (const uint8_t* data, size_t size)
{
    if (size < 2 || ! isValidUtf8 (reinterpret_cast<const char*> (data + 2), size - 2))
        return;
    const double fileSeconds = data[0] * 0.25;
    const double hostBpm = data[1] == 0 ? 0.0 : 20.0 + data[1];
    const auto name = juce::String::fromUTF8 (reinterpret_cast<const char*> (data + 2), (int) (size - 2));

    const auto tempo = tempoFromFileName (name, fileSeconds, hostBpm);
    VT_FUZZ_CHECK (std::isfinite (tempo.bpm));
    if (tempo.from == tempoNone)
        VT_FUZZ_CHECK (tempo.bpm == 0.0);
    else if (tempo.from == tempoFromName)
        VT_FUZZ_CHECK (tempo.bpm >= 15.0 && tempo.bpm <= 240.0 && tempo.bpm == std::floor (tempo.bpm));
    else
        VT_FUZZ_CHECK (tempo.from == tempoFromLength && tempo.bpm >= 60.0 && tempo.bpm <= 180.0);

    checkPitch (pitchFromFileName (name));
    checkPitch (parseNamePitch (name));
}
} // namespace vt::fuzz
