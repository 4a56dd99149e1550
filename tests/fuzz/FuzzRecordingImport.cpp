// Recordings dropped by the user. The first byte picks the file's extension, the rest is the file. A
// refused import (a sentence returned) leaves the source, snippets and name hints as they were; an
// accepted one installs a source within the import's limits.
#include "core/FileNameHints.h"
#include "core/VizidazoziProcessor.h"
#include "tests/fuzz/FuzzSupport.h"
#include <array>
#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace
{
// The order matters: run takes the first byte modulo 6 as an index here, so 7 gives ".aif", and
// writeSeeds passes these same indices to asInput. Reordering the list would give the seeds the
// wrong extensions.
constexpr std::array<const char*, 6> extensions { ".wav", ".aif", ".flac", ".ogg", ".oga", ".mp3" };
constexpr double longestImportSeconds = 60.0;

VizidazoziProcessor* processor = nullptr; // lives until the process ends
juce::File folder;

// What an import may change.
struct Observed
{
    // Compared by address, not by content. Holding them also keeps the old source alive during the
    // import, so a new source cannot reuse its address and pass for the old one.
    std::shared_ptr<vt::SourceSet> current, loaded;
    std::vector<vt::Snippet> snippets;
    std::vector<int> order;
    int selected = 0;
    std::array<double, 2> liveSpan {};
    double handAttackEnd = 0.0, sourceBpm = 0.0;
    int sourceBpmFrom = 0, namePitchClass = 0, nameOctave = 0, generation = 0;
    juce::String sourceName;

    // Compares every field exactly, doubles included, so a field added to the struct joins the
    // check by itself once observe fills it.
    bool operator== (const Observed&) const = default;
};

Observed observe (VizidazoziProcessor& p)
{
    // The values are matched to the fields by position. Keep this order in step with the struct:
    // two swapped fields of the same type would still compile.
    return { p.getCurrentSource(), p.loadedSource, p.snippets, p.snippetOrder, p.selectedSnippet, p.liveSpan,
             p.handAttackEnd, p.sourceBpm, p.sourceBpmFrom, p.namePitchClass, p.nameOctave, p.sourceGeneration,
             p.sourceName };
}

//==============================================================================
// Seeds: files written by JUCE's writers, and hand-made RIFF files with lying chunks.
juce::MemoryBlock encode (juce::AudioFormat& format, int channels, double rate, int samples, int quality = 0)
{
    juce::AudioBuffer<float> audio (channels, samples);
    // Each channel has its own pitch, 220 Hz for the first and 440 Hz for the second, so the
    // channels of a stereo seed differ.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            audio.setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (ch + 1) * i / rate));

    juce::MemoryBlock block;
    // The writer owns the memory stream once it is created, and the stream writes into block, so
    // block must outlive the writer.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (new juce::MemoryOutputStream (block, false), rate, (unsigned) channels, 16, {}, quality));
    VT_FUZZ_CHECK (writer != nullptr);
    VT_FUZZ_CHECK (writer->writeFromAudioSampleBuffer (audio, 0, samples));
    // Destroying the writer finishes the file and flushes the stream into block. This has to
    // happen before block is returned, or the result could be incomplete.
    writer.reset();
    return block;
}

// Lowest byte first, as RIFF stores its numbers: 44100 is 0xAC44 and becomes 44 AC 00 00.
std::string le32 (juce::uint32 v)
{
    return { (char) (v & 0xff), (char) ((v >> 8) & 0xff), (char) ((v >> 16) & 0xff), (char) (v >> 24) };
}

// Negative samples come out in two's complement: -2000 gives the bytes 30 F8.
std::string le16 (int v) { return { (char) (v & 0xff), (char) ((v >> 8) & 0xff) }; }

// The declared length is written as given and never compared with the body, which lets a seed
// claim more than it holds. The id must have at least four characters. No pad byte is added, so a
// body of odd length would leave the next chunk misaligned.
std::string chunk (const char* id, juce::uint32 declaredLength, const std::string& body)
{
    return std::string (id, 4) + le32 (declaredLength) + body;
}

std::string chunk (const char* id, const std::string& body)
{
    return chunk (id, (juce::uint32) body.size(), body);
}

std::string riffWave (const std::string& chunks)
{
    // The length counts the four bytes of "WAVE" plus the chunks as they really are, so the outer
    // header stays true even when a chunk inside lies.
    return "RIFF" + le32 ((juce::uint32) chunks.size() + 4) + "WAVE" + chunks;
}

std::string monoFormatChunk()
{
    // In order: PCM, one channel, 44100 frames a second, 88200 bytes a second (44100 * 2), 2 bytes
    // a frame and 16 bits a sample. The rates and sizes must agree with each other.
    return chunk ("fmt ", le16 (1) + le16 (1) + le32 (44100) + le32 (88200) + le16 (2) + le16 (16));
}

std::string someSamples()
{
    std::string samples;
    // A repeatable ramp between -2000 and 1999 that wraps around: 2000 samples, so 4000 bytes.
    for (int i = 0; i < 2000; ++i)
        samples += le16 ((i * 37) % 4000 - 2000);
    return samples;
}

// Builds what run takes apart: one byte for the extension, then the file's bytes. The size is
// passed explicitly because the data may contain zero bytes.
std::string asInput (int extension, const void* data, size_t size)
{
    return std::string (1, (char) extension) + std::string (static_cast<const char*> (data), size);
}

std::string asInput (int extension, const juce::MemoryBlock& block)
{
    return asInput (extension, block.getData(), block.getSize());
}

std::string asInput (int extension, const std::string& bytes)
{
    return asInput (extension, bytes.data(), bytes.size());
}
} // namespace

namespace vt::fuzz
{
void setUp()
{
    processor = new VizidazoziProcessor();
    // The process id keeps fuzzers running side by side from overwriting each other's input file.
    folder = juce::File (std::filesystem::temp_directory_path().string())
                 .getChildFile ("vt-fuzz-recording-" + juce::String (getpid()));
    VT_FUZZ_CHECK (folder.createDirectory());
}

void writeSeeds (const juce::File& seeds)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    writeSeed (seeds, "wav", asInput (0, encode (wav, 2, 44100.0, 4410)));
    writeSeed (seeds, "aiff", asInput (1, encode (aiff, 1, 48000.0, 4800)));
    writeSeed (seeds, "flac", asInput (2, encode (flac, 2, 44100.0, 4410)));
    const auto stereoOgg = encode (ogg, 2, 44100.0, 8820, 2);
    writeSeed (seeds, "ogg", asInput (3, stereoOgg));
    writeSeed (seeds, "oga", asInput (4, encode (ogg, 1, 22050.0, 4410, 0)));
    // MPEG-1 layer III frame headers (128 kbit/s, 44.1 kHz) with silent frames.
    std::string mp3;
    // A frame is 4 + 413 = 417 bytes, which is 144 * 128000 / 44100 rounded down, so each header
    // starts exactly where the frame before it ends.
    for (int frame = 0; frame < 8; ++frame)
        mp3 += std::string ("\xff\xfb\x90\x64", 4) + std::string (413, '\0');
    writeSeed (seeds, "mp3", asInput (5, mp3));

    // Hostile files: chunks that claim more than the file holds, and streams that change shape.
    const auto samples = someSamples();
    // LIST claims 4000 bytes but holds 20, and the label inside it claims 900 but holds 8. As the
    // last chunk, both reach past the end of the file.
    writeSeed (seeds, "wav-list-adtl-past-end",
               asInput (0, riffWave (monoFormatChunk() + chunk ("data", samples)
                                     + chunk ("LIST", 4000, "adtl" + chunk ("labl", 900, le32 (1) + "name")))));
    // The chunk's first number is its count of cue points, so it claims 0x10000000 of them with
    // only eight bytes behind it.
    writeSeed (seeds, "wav-cue-huge-length",
               asInput (0, riffWave (monoFormatChunk() + chunk ("cue ", 0x7ffffff0u, le32 (0x10000000u) + le32 (1) + le32 (0))
                                     + chunk ("data", samples))));
    // As a signed 32-bit number this length is -1, and adding it to a position in 32 bits wraps
    // around.
    writeSeed (seeds, "wav-chunk-length-ffffffff",
               asInput (0, riffWave (monoFormatChunk() + chunk ("junk", 0xffffffffu, "abcd") + chunk ("data", samples))));
    writeSeed (seeds, "wav-data-length-ffffffff",
               asInput (0, riffWave (monoFormatChunk() + chunk ("data", 0xffffffffu, samples))));

    // A copy, since the truncated seed below still needs the stereo stream unchanged. The mono
    // stream appended here makes the channel count drop from two to one partway through the file.
    auto chained = stereoOgg;
    const auto monoOgg = encode (ogg, 1, 44100.0, 8820, 2);
    chained.append (monoOgg.getData(), monoOgg.getSize());
    writeSeed (seeds, "ogg-chained-fewer-channels", asInput (3, chained));
    writeSeed (seeds, "ogg-truncated", asInput (3, stereoOgg.getData(), stereoOgg.getSize() * 3 / 5));
}

void run (const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    // Inputs with the same extension reuse one file, and its old contents are replaced. An input
    // of a single byte gives an empty file, which is still imported.
    const auto file = folder.getChildFile (juce::String ("input") + extensions[data[0] % extensions.size()]);
    VT_FUZZ_CHECK (file.replaceWithData (data + 1, size - 1));

    // Everything an import sets is first made different from what it would set.
    processor->resetSnippets (0.01, 0.05);
    processor->handAttackEnd = 0.02;
    processor->sourceBpm = 97.0;
    processor->sourceBpmFrom = tempoTyped;
    processor->namePitchClass = 4;
    processor->nameOctave = 3;
    processor->sourceName = "bass";

    // Taken after the values above are set, so that a refused import is held to exactly those
    // values.
    const auto before = observe (*processor);
    const auto failure = processor->importRecording (file);
    const auto after = observe (*processor);

    if (failure.isNotEmpty())
    {
        // The generation and the source pointers are compared too, so a refusal may not even swap
        // the source for an equal one.
        VT_FUZZ_CHECK (after == before);
        return;
    }

    const auto set = after.current;
    VT_FUZZ_CHECK (set != nullptr && set != before.current);
    VT_FUZZ_CHECK (set->sampleRate >= 8000.0 && set->sampleRate <= 768000.0);
    // Rounding up allows for rates where 60 seconds is not a whole number of samples. At 44100 Hz
    // the limit is 2646000.
    VT_FUZZ_CHECK (set->length >= 1 && set->length <= (int) std::ceil (set->sampleRate * longestImportSeconds));
    VT_FUZZ_CHECK (set->entries.size() == 1 && set->entries[0].buffer != nullptr);
    const auto& audio = *set->entries[0].buffer;
    VT_FUZZ_CHECK (audio.getNumChannels() >= 1 && audio.getNumChannels() <= 2);
    VT_FUZZ_CHECK (audio.getNumSamples() == set->length);
    // The snippets set before the import must have given way to a single one, with index 0 as the
    // whole order.
    VT_FUZZ_CHECK (after.snippets.size() == 1 && after.order == std::vector<int> { 0 });
}
} // namespace vt::fuzz
