/*
 * Lets JUCE read recordings through libsndfile. createReaderFor first checks the stream's leading
 * bytes against the format's container, then builds a SndfileReader, which gives libsndfile the
 * stream through callbacks and rejects content outside its own container list. readSamples decodes
 * in blocks into a scratch buffer and spreads them over the caller's channels as floats. The
 * reader keeps the decoder's position between calls, so reads in sequence need no seek, and it
 * remembers non-finite samples for readerMetNonFiniteSamples to report.
 */
#include "platform/SndfileAudioFormat.h"

#include "platform/MediaFoundationAudioFormat.h"
#include <sndfile.h>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace vt
{
namespace
{
// libsndfile reads through these, so it sees the stream the format manager opened and nothing else.
sf_count_t streamLength (void* user) { return static_cast<juce::InputStream*> (user)->getTotalLength(); }

sf_count_t streamSeek (sf_count_t offset, int whence, void* user)
{
    auto& stream = *static_cast<juce::InputStream*> (user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = stream.getPosition();
    else if (whence == SEEK_END)
        base = stream.getTotalLength();
    else if (whence != SEEK_SET)
        return -1;

    // Comparing base with LLONG_MAX - offset first means the sum in the last test is formed only
    // when it cannot overflow. A position before the start is refused too.
    if (base < 0 || (offset > 0 && base > LLONG_MAX - offset) || base + offset < 0)
        return -1;
    if (! stream.setPosition (base + offset))
        return -1;
    return stream.getPosition();
}

sf_count_t streamRead (void* destination, sf_count_t bytes, void* user)
{
    auto& stream = *static_cast<juce::InputStream*> (user);
    auto* out = static_cast<char*> (destination);
    sf_count_t done = 0;
    while (done < bytes)
    {
        // InputStream::read counts in int, so a larger request is split. A piece that comes back
        // short ends the loop, and libsndfile gets the count gathered so far.
        const int asked = (int) std::min<sf_count_t> (bytes - done, INT_MAX / 2);
        const int got = stream.read (out + done, asked);
        if (got <= 0)
            break;
        done += got;
        if (got < asked)
            break;
    }
    return done;
}

// Completes the callback table; the file is opened with SFM_READ, so there is nothing to write.
sf_count_t streamWrite (const void*, sf_count_t, void*) { return 0; }

sf_count_t streamTell (void* user) { return static_cast<juce::InputStream*> (user)->getPosition(); }

SF_VIRTUAL_IO streamCallbacks { streamLength, streamSeek, streamRead, streamWrite, streamTell };

bool isRecordingContainer (int major) noexcept
{
    switch (major)
    {
        case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_RF64: case SF_FORMAT_W64:
        case SF_FORMAT_AIFF: case SF_FORMAT_FLAC: case SF_FORMAT_OGG: case SF_FORMAT_MPEG:
            return true;
        default:
            return false;
    }
}

// Bits of one stored sample when the file keeps its frames at a fixed size; 0 when it does not.
unsigned int fixedFrameBits (int format) noexcept
{
    // The container is tested first because FLAC also carries a PCM subtype: a 16-bit FLAC would
    // otherwise report 16 although its frames vary in size. An encoding not listed below, such as
    // ADPCM in a WAV, gives 0.
    switch (format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_FLAC: case SF_FORMAT_OGG: case SF_FORMAT_MPEG:
            return 0;
        default:
            break;
    }
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 32;
        case SF_FORMAT_DOUBLE: return 64;
        default: return 0;
    }
}

class SndfileReader : public juce::AudioFormatReader
{
public:
    SndfileReader (juce::InputStream* source, const juce::String& name) : juce::AudioFormatReader (source, name)
    {
        SF_INFO info {};
        // input is the base class's pointer to source. libsndfile hands it back to the callbacks
        // as user, so the stream must outlive the handle.
        file = sf_open_virtual (&streamCallbacks, SFM_READ, &info, input);
        if (file == nullptr)
            return;
        // Judges what libsndfile itself recognised, and runs before the division by channels
        // below. Closing leaves file null, which isOpen reports as a failed open.
        if (! isRecordingContainer (info.format & SF_FORMAT_TYPEMASK) || info.channels < 1 || info.samplerate < 1
            || info.frames < 0)
        {
            close();
            return;
        }

        sampleRate = info.samplerate;
        numChannels = (unsigned int) info.channels;
        lengthInSamples = info.frames;
        bitsPerSample = fixedFrameBits (info.format);
        // Tells JUCE that the int buffers filled by readSamples really hold float bits.
        usesFloatingPointData = true;

        // Blocks of a fixed number of floats, however many channels the file claims.
        constexpr int scratchFloats = 16384;
        // Stereo gives 8192 frames a block. Above 16384 channels the quotient is 0, and max keeps
        // one frame, so scratch then holds one float per channel.
        framesPerBlock = std::max (1, scratchFloats / info.channels);
        scratch.resize ((size_t) framesPerBlock * numChannels);
    }

    ~SndfileReader() override { close(); }

    bool isOpen() const noexcept { return file != nullptr; }
    bool metNonFiniteSamples() const noexcept { return nonFiniteSeen; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Zeroes the part past the end and shortens numSamples to what is left, which can be zero
        // or negative when the start lies at or beyond the end.
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;

        bool complete = startSampleInFile == position;
        if (! complete)
        {
            // A failed seek stores -1, which matches no valid start, so the next read seeks again
            // instead of relying on a lost position.
            position = sf_seek (file, startSampleInFile, SEEK_SET);
            complete = position == startSampleInFile;
        }

        int done = 0;
        while (complete && done < numSamples)
        {
            const int wanted = std::min (framesPerBlock, numSamples - done);
            const auto got = (int) sf_readf_float (file, scratch.data(), wanted);
            complete = got == wanted;
            if (got <= 0)
                break;
            // Counts the frames actually decoded, also for a short block, so position stays in
            // step with the decoder.
            position += got;

            for (int ch = 0; ch < numDestChannels; ++ch)
                if (auto* out = reinterpret_cast<float*> (destChannels[ch]))
                    for (int i = 0; i < got; ++i)
                    {
                        // Damaged files can hold infinities and NaNs, which would poison every later sum: they
                        // are silenced here, and the reader remembers them so that the file can be refused.
                        const float sample = scratch[(size_t) i * numChannels + (size_t) ch];
                        const bool finite = std::isfinite (sample);
                        // Stays set for the reader's life. A channel with a null destination is
                        // skipped, so its samples are not examined.
                        nonFiniteSeen = nonFiniteSeen || ! finite;
                        out[startOffsetInDestBuffer + done + i] = finite ? sample : 0.0f;
                    }
            done += got;
        }

        // The decoder found less audio than the header promised, or could not seek: the rest is silence.
        if (done < numSamples)
            for (int ch = 0; ch < numDestChannels; ++ch)
                if (destChannels[ch] != nullptr)
                    std::fill_n (destChannels[ch] + startOffsetInDestBuffer + done, numSamples - done, 0);
        // False after a short decode or a failed seek, though the requested range has been filled
        // by then.
        return complete;
    }

private:
    // The destructor calls this before the base class deletes the stream, so the decoder is gone
    // before its source. Nulling file lets it run again after a refused open.
    void close() noexcept
    {
        if (file != nullptr)
            sf_close (file);
        file = nullptr;
    }

    SNDFILE* file = nullptr;
    juce::int64 position = 0; // the decoder's frame position; negative when unknown after a failed seek
    int framesPerBlock = 1;
    std::vector<float> scratch;
    bool nonFiniteSeen = false;
};
} // namespace

// Covers just the samples delivered so far, so the answer is complete only after the whole file
// has been read.
bool readerMetNonFiniteSamples (const juce::AudioFormatReader& reader)
{
    const auto* ours = dynamic_cast<const SndfileReader*> (&reader);
    return ours != nullptr && ours->metNonFiniteSamples();
}

SndfileAudioFormat::SndfileAudioFormat (const juce::String& name, const juce::StringArray& extensions, bool isCompressed,
                                        Container kind)
    : juce::AudioFormat (name, extensions), compressed (isCompressed), container (kind)
{
}

namespace
{
// Bounds the seeks spent on a stream of tag after tag; what follows the fourth must be the
// container's own start.
constexpr int maxId3Tags = 4;
} // namespace

bool SndfileAudioFormat::startsAsContainer (juce::InputStream& stream, Container kind)
{
    constexpr int headBytes = 16;
    std::array<unsigned char, headBytes> head {};
    const auto readHead = [&] (juce::int64 at)
    {
        // Cleared first so that a short read cannot match bytes left from the previous position.
        // Four bytes are enough for the shortest signatures, and a longer one then fails on the
        // zeros.
        head.fill (0);
        return stream.setPosition (at) && stream.read (head.data(), headBytes) >= 4;
    };
    const auto startsWith = [&] (const char* magic, size_t offset = 0)
    {
        return std::memcmp (head.data() + offset, magic, std::strlen (magic)) == 0;
    };

    bool fits = false;
    if (readHead (0))
    {
        // An ID3v2 tag's size is four 7-bit bytes after its ten-byte header; the audio starts after it, as
        // libsndfile skips it (tags may follow one another).
        juce::int64 audioStart = 0;
        for (int tags = 0; (kind == Container::flac || kind == Container::mpeg) && startsWith ("ID3") && tags < maxId3Tags; ++tags)
        {
            // Size bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so with the header the next read
            // starts 267 bytes further on.
            audioStart += 10 + (((juce::int64) (head[6] & 0x7f) << 21) | ((juce::int64) (head[7] & 0x7f) << 14)
                                | ((juce::int64) (head[8] & 0x7f) << 7) | (head[9] & 0x7f));
            // Zeros match no signature, so a tag that points past the end both stops the loop and
            // fails the check below.
            if (! readHead (audioStart))
                head.fill (0);
        }

        switch (kind)
        {
            case Container::wave:
                fits = ((startsWith ("RIFF") || startsWith ("RIFX")) && startsWith ("WAVE", 8))
                       || ((startsWith ("RF64") || startsWith ("BW64")) && startsWith ("WAVE", 8))
                       || (startsWith ("riff") && head[4] == 0x2e && head[5] == 0x91 && head[6] == 0xcf && head[7] == 0x11);
                break;
            case Container::aiff:
                fits = startsWith ("FORM") && (startsWith ("AIFF", 8) || startsWith ("AIFC", 8));
                break;
            case Container::flac:
                fits = startsWith ("fLaC");
                break;
            case Container::ogg:
                fits = startsWith ("OggS");
                break;
            case Container::mpeg:
                // The sync is eleven set bits: 0xff, then the top three of the next byte, so 0xff
                // 0xfb passes and 0xff 0x1b does not.
                fits = head[0] == 0xff && (head[1] & 0xe0) == 0xe0;
                break;
        }
    }
    // The rewind stands first so that it happens even when the signature did not fit; the caller
    // or the decoder then finds the stream at its start.
    return stream.setPosition (0) && fits;
}

juce::AudioFormatReader* SndfileAudioFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;
    if (! startsAsContainer (*source, container))
    {
        if (deleteStreamIfOpeningFails)
            delete source;
        return nullptr;
    }

    // From here the reader owns source and deletes it when destroyed.
    auto reader = std::make_unique<SndfileReader> (source, getFormatName());
    if (reader->isOpen())
        return reader.release();
    // Detaches the stream before the failed reader is destroyed, so a caller that asked to keep it
    // still has it. Otherwise the reader's destructor deletes it.
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}

void registerRecordingFormats (juce::AudioFormatManager& manager)
{
    using C = SndfileAudioFormat::Container;
    // The manager takes ownership of the formats; true makes WAV its default one.
    manager.registerFormat (new SndfileAudioFormat ("WAV file", { ".wav" }, false, C::wave), true);
    manager.registerFormat (new SndfileAudioFormat ("AIFF file", { ".aiff", ".aif" }, false, C::aiff), false);
    manager.registerFormat (new SndfileAudioFormat ("FLAC file", { ".flac" }, true, C::flac), false);
    manager.registerFormat (new SndfileAudioFormat ("Ogg-Vorbis file", { ".ogg", ".oga" }, true, C::ogg), false);
    manager.registerFormat (new SndfileAudioFormat ("MP3 file", { ".mp3" }, true, C::mpeg), false);
   #if JUCE_WINDOWS
    manager.registerFormat (new MediaFoundationAudioFormat(), false);
   #endif
}
} // namespace vt
