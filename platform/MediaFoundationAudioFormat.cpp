/*
 * Opens Windows Media audio on Windows by way of Media Foundation and hands it to JUCE as 32-bit
 * float samples. createReaderFor makes a MediaFoundationReader, whose open() copies the whole
 * input into memory and wraps it in turn as a memory stream, a byte stream and a source reader.
 * Reads then take frames from pending, which decodeNext refills a block at a time, while seek
 * moves to another place. The members pending, pendingFrame and position describe one place in the
 * sound and must change together. open() has to succeed before a read, as the frame arithmetic
 * divides by the channel count it sets.
 */
#include "platform/MediaFoundationAudioFormat.h"

#if JUCE_WINDOWS
 #include <windows.h>
 #include <mfapi.h>
 #include <mfidl.h>
 #include <mfreadwrite.h>
 #include <shlwapi.h>
 #include <algorithm>
 #include <vector>

namespace vt
{
namespace
{
// A file held in memory is what the source reader is given; larger files are refused.
constexpr juce::int64 largestFileBytes = 1024 * 1024 * 1024;
constexpr double hundredNanosecondsPerSecond = 1.0e7;

// Owns one COM reference and releases it at the end of its scope. It cannot be copied, since two
// owners would release the same reference twice.
template <typename T>
struct ComPointer
{
    T* p = nullptr;
    ComPointer() = default;
    ComPointer (const ComPointer&) = delete;
    ComPointer& operator= (const ComPointer&) = delete;
    ~ComPointer() { reset(); }
    void reset()
    {
        if (p != nullptr)
            p->Release();
        p = nullptr;
    }
    // For calls that fill in a pointer: what was held is released first, so it cannot leak when
    // overwritten. To pass the held object itself, use p.
    T** out()
    {
        reset();
        return &p;
    }
    T* operator->() const { return p; }
};

// The entry points, bound once from the system's own folder.
struct MediaFoundation
{
    HRESULT (WINAPI* startup) (ULONG, DWORD) = nullptr;
    HRESULT (WINAPI* shutdown)() = nullptr;
    HRESULT (WINAPI* createMediaType) (IMFMediaType**) = nullptr;
    HRESULT (WINAPI* byteStreamOnStream) (IStream*, IMFByteStream**) = nullptr;
    HRESULT (WINAPI* readerFromByteStream) (IMFByteStream*, IMFAttributes*, IMFSourceReader**) = nullptr;

    // All five or nothing: once this is true, callers use the pointers without checking them one
    // by one.
    bool usable() const noexcept
    {
        return startup != nullptr && shutdown != nullptr && createMediaType != nullptr && byteStreamOnStream != nullptr
               && readerFromByteStream != nullptr;
    }

    // The static is set up once, even when several threads come here first. A failed load is kept
    // too, so it is not tried again while the process runs.
    static const MediaFoundation& get()
    {
        static const MediaFoundation bound = [] {
            MediaFoundation f;
            // Never freed: readers may outlive any one format object.
            const auto platform = LoadLibraryExW (L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
            const auto readers = LoadLibraryExW (L"mfreadwrite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
            if (platform == nullptr || readers == nullptr)
                return f;
            // GetProcAddress gives a generic function pointer, and the step through void* lets it
            // be cast to the real signature. A name that is not found stays null, which usable()
            // reports.
            f.startup = reinterpret_cast<decltype (f.startup)> (reinterpret_cast<void*> (GetProcAddress (platform, "MFStartup")));
            f.shutdown = reinterpret_cast<decltype (f.shutdown)> (reinterpret_cast<void*> (GetProcAddress (platform, "MFShutdown")));
            f.createMediaType = reinterpret_cast<decltype (f.createMediaType)> (
                reinterpret_cast<void*> (GetProcAddress (platform, "MFCreateMediaType")));
            f.byteStreamOnStream = reinterpret_cast<decltype (f.byteStreamOnStream)> (
                reinterpret_cast<void*> (GetProcAddress (platform, "MFCreateMFByteStreamOnStream")));
            f.readerFromByteStream = reinterpret_cast<decltype (f.readerFromByteStream)> (
                reinterpret_cast<void*> (GetProcAddress (readers, "MFCreateSourceReaderFromByteStream")));
            return f;
        }();
        return bound;
    }
};

class MediaFoundationReader : public juce::AudioFormatReader
{
public:
    MediaFoundationReader (juce::InputStream* source, const juce::String& name) : juce::AudioFormatReader (source, name) {}

    // Released by hand from the outermost layer inwards, because members are destroyed only after
    // this body, which would be after the shutdown call.
    ~MediaFoundationReader() override
    {
        reader.reset();
        byteStream.reset();
        memoryStream.reset();
        if (started)
            MediaFoundation::get().shutdown();
    }

    // Reads the whole stream, opens the first audio stream and asks for 32-bit float samples.
    bool open()
    {
        const auto& mf = MediaFoundation::get();
        if (! mf.usable() || FAILED (mf.startup (MF_VERSION, MFSTARTUP_LITE)))
            return false;
        // Set at once, so that the destructor balances the startup call even when a later step of
        // open() fails.
        started = true;

        // The upper bound of 1 GiB also keeps the size within the 32-bit UINT that
        // SHCreateMemStream takes below.
        const auto total = input->getTotalLength();
        if (total <= 0 || total > largestFileBytes)
            return false;
        input->setPosition (0);
        if (input->readIntoMemoryBlock (bytes, (ssize_t) total) != (size_t) total)
            return false;

        // The stream comes back as a return value that already carries a reference, so it goes
        // straight into p and not through out().
        memoryStream.p = SHCreateMemStream (static_cast<const BYTE*> (bytes.getData()), (UINT) bytes.getSize());
        if (memoryStream.p == nullptr || FAILED (mf.byteStreamOnStream (memoryStream.p, byteStream.out()))
            || FAILED (mf.readerFromByteStream (byteStream.p, nullptr, reader.out())))
            return false;

        const auto audio = (DWORD) MF_SOURCE_READER_FIRST_AUDIO_STREAM;
        // Everything is switched off before the first audio stream is switched on, so other
        // streams in the file are not delivered.
        reader->SetStreamSelection ((DWORD) MF_SOURCE_READER_ALL_STREAMS, FALSE);
        if (FAILED (reader->SetStreamSelection (audio, TRUE)))
            return false;

        // Names only the kind of output, float audio. Channel count and rate are left open and
        // read back below from the type the reader settled on.
        ComPointer<IMFMediaType> wanted;
        if (FAILED (mf.createMediaType (wanted.out())) || FAILED (wanted->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Audio))
            || FAILED (wanted->SetGUID (MF_MT_SUBTYPE, MFAudioFormat_Float))
            || FAILED (reader->SetCurrentMediaType (audio, nullptr, wanted.p)))
            return false;

        ComPointer<IMFMediaType> given;
        UINT32 channels = 0, rate = 0;
        if (FAILED (reader->GetCurrentMediaType (audio, given.out()))
            || FAILED (given->GetUINT32 (MF_MT_AUDIO_NUM_CHANNELS, &channels))
            || FAILED (given->GetUINT32 (MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) || channels == 0 || rate == 0)
            return false;

        // The duration comes in units of 100 ns and is turned into frames: 25000000 units at 44100
        // Hz are 2.5 s, so 110250 frames. Without a usable duration the file is refused.
        PROPVARIANT duration;
        PropVariantInit (&duration);
        juce::int64 length = 0;
        if (SUCCEEDED (reader->GetPresentationAttribute ((DWORD) MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &duration))
            && duration.vt == VT_UI8)
            length = (juce::int64) std::llround ((double) duration.uhVal.QuadPart * rate / hundredNanosecondsPerSecond);
        PropVariantClear (&duration);
        if (length <= 0)
            return false;

        numChannels = channels;
        sampleRate = rate;
        lengthInSamples = length;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        return true;
    }

    // JUCE passes int pointers even for float data; as usesFloatingPointData is set, the buffers
    // are filled with floats. Returns false when the decoder ended or failed before numSamples
    // frames.
    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        if (startSampleInFile != position && ! seek (startSampleInFile))
            return false;

        bool complete = true;
        int done = 0;
        while (done < numSamples)
        {
            if (pendingFrame >= pendingFrames() && ! decodeNext())
            {
                complete = false;
                break;
            }
            // Takes no more than the decoded block still holds: with 1000 frames wanted and 300
            // left, this round copies 300 and the next one decodes again.
            const int n = std::min (numSamples - done, pendingFrames() - pendingFrame);
            for (int ch = 0; ch < numDestChannels; ++ch)
            {
                if (destSamples[ch] == nullptr)
                    continue;
                auto* out = reinterpret_cast<float*> (destSamples[ch]) + startOffsetInDestBuffer + done;
                // Clamped so that the index stays inside the frame; channels the file lacks get
                // zeros. In stereo, channel 1 of frame 10 is at 10 * 2 + 1 = 21.
                const int from = std::min (ch, (int) numChannels - 1);
                for (int i = 0; i < n; ++i)
                    out[i] = ch < (int) numChannels ? pending[(size_t) ((pendingFrame + i) * (int) numChannels + from)] : 0.0f;
            }
            pendingFrame += n;
            done += n;
            position += n;
        }

        // Past the decoder's end the rest is silence, as other readers give it.
        if (done < numSamples)
            for (int ch = 0; ch < numDestChannels; ++ch)
                if (destSamples[ch] != nullptr)
                    juce::FloatVectorOperations::clear (reinterpret_cast<float*> (destSamples[ch]) + startOffsetInDestBuffer + done,
                                                        numSamples - done);
        return complete;
    }

private:
    // Whole frames in the block, counting those already delivered; what is left is this minus
    // pendingFrame.
    int pendingFrames() const noexcept { return (int) (pending.size() / numChannels); }

    // Frames are counted from the start, never placed by the decoder's time stamps: after a seek those are
    // only as exact as the system's decoder makes them (under Wine they were thousands of frames off). So a
    // later place is reached by decoding on, an earlier one by starting again from the beginning.
    bool seek (juce::int64 sample)
    {
        if (sample < position)
        {
            PROPVARIANT start;
            PropVariantInit (&start);
            start.vt = VT_I8;
            start.hVal.QuadPart = 0;
            const auto result = reader->SetCurrentPosition (GUID_NULL, start);
            PropVariantClear (&start);
            if (FAILED (result))
                return false;
            // The rest of the old block belongs to the place just left, so it goes before counting
            // restarts at 0.
            pending.clear();
            pendingFrame = 0;
            position = 0;
        }
        // Skips frames without copying them. From 1000 to 5000 with 1048 frames left in the block,
        // the first round moves to 2048 and the next one decodes.
        while (position < sample)
        {
            if (pendingFrame >= pendingFrames() && ! decodeNext())
                return false;
            const auto n = std::min<juce::int64> (sample - position, pendingFrames() - pendingFrame);
            pendingFrame += (int) n;
            position += n;
        }
        return true;
    }

    // Decodes the next block into pending.
    bool decodeNext()
    {
        for (;;)
        {
            DWORD flags = 0;
            ComPointer<IMFSample> sample;
            if (FAILED (reader->ReadSample ((DWORD) MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, nullptr, sample.out())))
                return false;
            if ((flags & (DWORD) MF_SOURCE_READERF_ENDOFSTREAM) != 0)
                return false;
            // No sample and no end flag means the reader has nothing to give for this call, so it
            // is asked again.
            if (sample.p == nullptr)
                continue;

            ComPointer<IMFMediaBuffer> buffer;
            if (FAILED (sample->ConvertToContiguousBuffer (buffer.out())))
                return false;
            BYTE* data = nullptr;
            DWORD length = 0;
            if (FAILED (buffer->Lock (&data, nullptr, &length)))
                return false;
            // The length is in bytes, four to a float. The samples are copied out because the
            // pointer is valid only until Unlock.
            const auto* floats = reinterpret_cast<const float*> (data);
            pending.assign (floats, floats + length / sizeof (float));
            buffer->Unlock();
            pendingFrame = 0;
            // An empty block is passed over, so true means at least one frame is waiting. The
            // loops in readSamples and seek rely on this to move forward.
            if (pendingFrames() > 0)
                return true;
        }
    }

    juce::MemoryBlock bytes;
    ComPointer<IStream> memoryStream;
    ComPointer<IMFByteStream> byteStream;
    ComPointer<IMFSourceReader> reader;
    bool started = false;
    std::vector<float> pending; // interleaved frames decoded and not yet delivered
    int pendingFrame = 0;
    juce::int64 position = 0; // the frame the next read delivers
};
} // namespace

MediaFoundationAudioFormat::MediaFoundationAudioFormat() : juce::AudioFormat ("Windows Media file", ".wma")
{
}

bool MediaFoundationAudioFormat::isAvailable()
{
    return MediaFoundation::get().usable();
}

juce::AudioFormatReader* MediaFoundationAudioFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;
    auto reader = std::make_unique<MediaFoundationReader> (source, getFormatName());
    if (reader->open())
        return reader.release();
    // The reader's base class deletes its input on destruction; clearing the pointer leaves the
    // stream with the caller.
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}
} // namespace vt
#endif
