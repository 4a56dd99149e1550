#pragma once

namespace vt
{
// A start and an end in seconds on the current source's timeline, with its letter index (0 is A).
struct Snippet
{
    double start = 0.0;
    double end = 0.0;
    int letter = 0;
};
} // namespace vt
