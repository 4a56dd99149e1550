/*
 * Opens and reads files only after checking that they are ordinary ones, not pipes, devices or
 * folders. openChecked has one form for Windows and one for other systems, and both give a stream
 * or a reason for refusing. readStart builds on it to fill a string, either with the whole file or
 * with its beginning, and openOrdinaryFile hands the stream itself to the caller. isOrdinaryFile
 * asks about the path without opening it.
 */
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
namespace
{
#if JUCE_WINDOWS
// Windows keeps named pipes and devices out of the file system's folders: only ordinary files pass the check.
std::unique_ptr<juce::InputStream> openChecked (const juce::File& file, OrdinaryFileRead& result)
{
    // What fails the check but exists is reported as notOrdinary, and a path with nothing there as
    // notOpened.
    if (! sharedLibrary::isFile (file.getFullPathName()))
    {
        result = file.exists() ? OrdinaryFileRead::notOrdinary : OrdinaryFileRead::notOpened;
        return {};
    }
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
    {
        result = OrdinaryFileRead::notOpened;
        return {};
    }
    result = OrdinaryFileRead::ok;
    return stream;
}
#else
// Reads from a descriptor whose kind was checked after it was opened without blocking.
class OrdinaryFileStream : public juce::InputStream
{
public:
    // Takes over the descriptor and closes it on destruction. The length is the size found at
    // opening and does not follow later changes to the file.
    OrdinaryFileStream (int descriptor, juce::int64 bytes) : fd (descriptor), length (bytes) {}
    ~OrdinaryFileStream() override { ::close (fd); }

    juce::int64 getTotalLength() override { return length; }
    juce::int64 getPosition() override { return position; }
    bool isExhausted() override { return position >= length; }

    // The position changes only once lseek has succeeded, so it stays in step with the descriptor
    // after a refused seek.
    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0 || ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            return false;
        position = newPosition;
        return true;
    }

    // The system may return fewer bytes than asked, so this goes on until the request is met, the
    // file ends or an error comes. A call interrupted by a signal is repeated. The result is the
    // count read, which may be short.
    int read (void* destination, int bytes) override
    {
        int done = 0;
        while (done < bytes)
        {
            const auto got = ::read (fd, static_cast<char*> (destination) + done, (size_t) (bytes - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += (int) got;
        }
        position += done;
        return done;
    }

private:
    const int fd;
    const juce::int64 length;
    juce::int64 position = 0;
};

// A descriptor of an ordinary file and its size, or -1 with the reason.
int openOrdinary (const juce::String& path, OrdinaryFileRead& result, long long& size)
{
    // Without O_NONBLOCK, opening a named pipe would hang until someone writes to it. O_CLOEXEC
    // keeps the descriptor out of programs started later.
    const int fd = path.isEmpty() ? -1 : ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        result = OrdinaryFileRead::notOpened;
        return -1;
    }
    struct stat info {};
    // Asks about the open descriptor and not the path, so the answer holds for the very file that
    // will be read, even if the path is replaced meanwhile.
    if (fstat (fd, &info) != 0)
        result = OrdinaryFileRead::notRead;
    else if (! S_ISREG (info.st_mode))
        result = OrdinaryFileRead::notOrdinary;
    else
    {
        result = OrdinaryFileRead::ok;
        size = (long long) info.st_size;
        return fd;
    }
    ::close (fd);
    return -1;
}

std::unique_ptr<juce::InputStream> openChecked (const juce::File& file, OrdinaryFileRead& result)
{
    long long size = 0;
    const int fd = openOrdinary (file.getFullPathName(), result, size);
    if (fd < 0)
        return {};
    return std::make_unique<OrdinaryFileStream> (fd, size);
}
#endif

OrdinaryFileRead readStart (const juce::String& path, long long maxBytes, bool wholeOnly, std::string& bytes)
{
    bytes.clear();
    auto result = OrdinaryFileRead::ok;
    auto in = openChecked (juce::File (path), result);
    if (in == nullptr)
        return result;
    const auto size = in->getTotalLength();
    // With a limit of 4096, a file of 5000 bytes is refused here when wholeOnly is set; otherwise
    // its first 4096 bytes are read. A negative limit counts as 0 below.
    if (wholeOnly && size > maxBytes)
        return OrdinaryFileRead::tooLarge;
    bytes.resize ((size_t) juce::jmin (size, (juce::int64) juce::jmax (0LL, maxBytes)));
    // In pieces: a stream reads at most an int's worth at a time.
    constexpr size_t piece = 1 << 30;
    // A read of 2.5 GiB takes three rounds: two of 1 GiB and one of the remaining half.
    for (size_t done = 0; done < bytes.size(); done += piece)
    {
        const auto count = (int) juce::jmin (piece, bytes.size() - done);
        // A short piece means the file shrank or the read failed; the bytes are cleared so that
        // the caller gets no partial content.
        if (in->read (bytes.data() + done, count) != count)
        {
            bytes.clear();
            return OrdinaryFileRead::notRead;
        }
    }
    return OrdinaryFileRead::ok;
}
} // namespace

OrdinaryFileRead readOrdinaryFile (const juce::String& path, long long maxBytes, std::string& bytes)
{
    return readStart (path, maxBytes, true, bytes);
}

OrdinaryFileRead readOrdinaryFileStart (const juce::String& path, long long maxBytes, std::string& bytes)
{
    return readStart (path, maxBytes, false, bytes);
}

std::unique_ptr<juce::InputStream> openOrdinaryFile (const juce::File& file, OrdinaryFileRead* why)
{
    auto result = OrdinaryFileRead::ok;
    auto stream = openChecked (file, result);
    // The reason is optional for callers, while openChecked needs somewhere to write it.
    if (why != nullptr)
        *why = result;
    return stream;
}

bool isOrdinaryFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return false;
    // Taken as UTF-8 on every system: a narrow char path would be read in Windows' local code page, which
    // cannot name most files in a profile such as C:\Users\Zoë.
    const auto* utf8 = reinterpret_cast<const char8_t*> (path.toRawUTF8());
    // With an error code given, a missing or unreachable file answers false instead of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file (std::filesystem::path (utf8), error);
}
} // namespace vt
