#pragma once

namespace vt
{
// One part of a joined snippet. A joined position t maps back to the source through the last part whose
// offset <= t: source time = start + (t - offset) * ratio, clamped to start..end.
struct SnippetPart
{
    double start = 0.0;  // seconds on the source, unclamped
    double end = 0.0;    // seconds on the source, unclamped
    double offset = 0.0; // seconds in the joined audio where this part's cross-fade begins
    double ratio = 1.0;  // the part plays this many times faster than the source; 1 when not retuned
    int letter = 0;      // the snippet's index, 0 is A
};
} // namespace vt
