// A sounding voice's place in the source, as the editor hands it to the views of the recording.
#pragma once

namespace vt
{
struct VoiceMark
{
    float seconds = 0.0f; // time in the source
    bool held = false;    // the voice's key is still down

    bool operator== (const VoiceMark&) const = default;
};
} // namespace vt
