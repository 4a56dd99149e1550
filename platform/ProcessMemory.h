#pragma once

namespace vt
{
// The process's resident memory in bytes (the working set on Windows); -1 when the system does not say.
// Reads without allocating, so a watching thread may call it often.
long long residentMemoryBytes() noexcept;
} // namespace vt
