#pragma once

#include <cstddef>
#include <memory>

namespace vt
{
// Memory for large tables that are written once and then read for a long time (the made sound's loops). On
// Linux it is a mapping of its own, aligned to and advised for huge pages: it faults in 2 MiB at a time
// instead of 4 KiB, and the voices' reads spread over it miss the address cache less. Elsewhere it is plain
// heap memory. The values are not initialised. Throws std::bad_alloc when the memory cannot be had.
std::shared_ptr<float> allocateLargeTable (size_t floatCount);

// Maps in the pages of [data, data + floatCount) of such a table for writing in one call, which costs far less
// than faulting them in one by one; a hint that does nothing where the system has no such call.
void prefaultLargeTable (float* data, size_t floatCount) noexcept;

// Readies a large block just allocated and not yet written (a saved state of tens of megabytes) for one write
// through it: advised for huge pages and mapped in in one call, so the copy into it is not paid for page by page.
// A hint that does nothing for small blocks or where the system has no such calls.
void prepareLargeBlock (void* data, size_t bytes) noexcept;
} // namespace vt
