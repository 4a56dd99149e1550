#include "platform/OrdinaryFile.h"

#include <filesystem>

namespace vt
{
bool isOrdinaryFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return false;
    // Taken as UTF-8 on every system: a narrow char path would be read in Windows' local code page, which
    // cannot name most files in a profile such as C:\Users\Zoë.
    const auto* utf8 = reinterpret_cast<const char8_t*> (path.toRawUTF8());
    std::error_code error;
    return std::filesystem::is_regular_file (std::filesystem::path (utf8), error);
}
} // namespace vt
