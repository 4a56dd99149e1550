#pragma once

namespace vt
{
// A stretch of the current source in seconds, with its letter index (0 is A). A snippet with
// end <= start is empty; every list handed out is numbered afresh, so a stored index is never relied on.
struct Snippet
{
    double start = 0.0;
    double end = 0.0;
    int index = 0;

    double length() const noexcept { return end - start; }
    bool operator== (const Snippet&) const = default;
};

// The most snippets a project holds, and the shortest that counts.
inline constexpr int maxSnippets = 8;
inline constexpr double shortestSnippetSeconds = 0.02;
} // namespace vt
