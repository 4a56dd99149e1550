#pragma once

namespace vt
{
// Hands memory the process has freed back to the system. The C library keeps freed blocks below its mapping
// threshold for reuse, so after a large job the process would otherwise stay as large as the job's peak.
// Costs milliseconds: for worker threads after a large job, never the audio thread.
void returnFreedMemory() noexcept;
} // namespace vt
