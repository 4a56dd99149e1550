// Resident memory of this process, read from Linux's /proc, for benchmarks that report a run's own peak.
#pragma once

#include <fstream>
#include <string>

namespace vt::bench
{
// Resident memory in bytes from /proc/self/status: the peak since the last reset ("VmHWM:"), or the current size
// ("VmRSS:").
inline double residentBytes (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::stod (line.substr (std::string (field).size())) * 1024.0;
    return 0.0;
}

// Starts a new peak-memory interval (Linux: "5" resets the peak resident size).
inline void resetPeakResident()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}
} // namespace vt::bench
