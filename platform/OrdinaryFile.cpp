#include "platform/OrdinaryFile.h"
#include "platform/SharedLibrary.h"
#include <filesystem>
#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace vt
{
OrdinaryFileRead readOrdinaryFile (const juce::String& path, long long maxBytes, std::string& bytes)
{
    bytes.clear();
   #if JUCE_WINDOWS
    // Only ordinary files pass the check; the size is checked before anything is read.
    const juce::File file (path);
    if (! sharedLibrary::isFile (path))
        return OrdinaryFileRead::notOrdinary;
    if (file.getSize() > maxBytes)
        return OrdinaryFileRead::tooLarge;
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || (long long) data.getSize() > maxBytes)
        return OrdinaryFileRead::notRead;
    bytes.assign (static_cast<const char*> (data.getData()), data.getSize());
    return OrdinaryFileRead::ok;
   #else
    const int fd = path.isEmpty() ? -1 : ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return OrdinaryFileRead::notOpened;
    struct stat info {};
    auto result = OrdinaryFileRead::ok;
    if (fstat (fd, &info) != 0)
        result = OrdinaryFileRead::notRead;
    else if (! S_ISREG (info.st_mode))
        result = OrdinaryFileRead::notOrdinary;
    else if ((long long) info.st_size > maxBytes)
        result = OrdinaryFileRead::tooLarge;
    else
    {
        bytes.resize ((size_t) info.st_size);
        size_t done = 0;
        while (done < bytes.size())
        {
            const auto got = ::read (fd, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += (size_t) got;
        }
        if (done != bytes.size())
            result = OrdinaryFileRead::notRead;
    }
    ::close (fd);
    if (result != OrdinaryFileRead::ok)
        bytes.clear();
    return result;
   #endif
}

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
