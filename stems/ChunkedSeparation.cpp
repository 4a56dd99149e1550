#include "stems/ChunkedSeparation.h"

#include "stems/SpectrogramCodec.h"
#include "platform/ZeroedMemory.h"
#include <algorithm>
#include <cmath>
#include <complex>

namespace vt
{
namespace
{
float peakOf (const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (auto v : samples)
        peak = std::max (peak, std::abs (v));
    return peak;
}

bool allFinite (const std::vector<float>& samples)
{
    // A sum is finite only when every term is; one pass, no branch per sample.
    double sum = 0.0;
    for (auto v : samples)
        sum += (double) v * 0.0;
    return sum == 0.0;
}
} // namespace

std::string checkSeparatedStems (const std::vector<std::vector<float>>& input, const StemAudio& stems)
{
    float mixPeak = quietestMixPeak;
    for (const auto& channel : input)
        mixPeak = std::max (mixPeak, peakOf (channel));
    const float ceiling = mixPeak * (float) std::pow (10.0, loudestStemAboveMixDb / 20.0);

    for (const auto& stem : stems)
        for (const auto& channel : stem)
        {
            if (! allFinite (channel))
                return "The stem model gave stems that are not numbers, so they were not used.";
            if (peakOf (channel) > ceiling)
                return "The stem model gave stems more than " + std::to_string ((int) loudestStemAboveMixDb)
                       + " dB louder than the recording, so they were not used.";
        }
    return {};
}

long long chunkedSeparationCalls (const StemModelDescription& d, long long length)
{
    const long long chunk = std::max (1, d.chunkSamples);
    const long long step = std::max (1LL, chunk / std::max (1, d.overlap));
    const long long pad = 2 * (chunk - step) < length ? chunk - step : 0;
    const long long padded = length + 2 * pad;
    return padded == 0 ? 0 : (padded + step - 1) / step;
}

long long chunkedSeparationBytes (const StemModelDescription& d, long long length)
{
    const long long chunk = std::max (1, d.chunkSamples);
    const long long step = std::max (1LL, chunk / std::max (1, d.overlap));
    const long long pad = 2 * (chunk - step) < length ? chunk - step : 0;
    const long long padded = length + 2 * pad;
    const long long channels = d.channels, stems = (long long) d.stems.size();
    const long long plane = (long long) d.bins() * d.frames();
    return padded * channels * (long long) sizeof (float)                        // the padded signal
           + padded * (stems * channels + 1) * (long long) sizeof (float)        // accumulators and weights
           + plane * channels * 2 * (stems + 1) * (long long) sizeof (float)     // input and mask tensors
           + plane * (channels + 1) * 2 * (long long) sizeof (float)             // spectra and one masked copy
           + chunk * 3 * (long long) sizeof (float)
           + stems * channels * length * (long long) sizeof (float);             // the stems
}
bool separateInChunks (const StemModelDescription& d, const std::vector<std::vector<float>>& x, StemAudio& stems,
                       const StemModelCall& modelCall, const std::function<void (double)>& progress,
                       const std::atomic<bool>* cancel, std::string& error)
{
    const auto channels = (int) x.size();
    const bool equalLengths = std::all_of (x.begin(), x.end(), [&] (const auto& c) { return c.size() == x.front().size(); });
    if (channels != d.channels || channels < 1 || d.stems.empty() || d.hop < 1 || d.chunkSamples < 1
        || d.chunkSamples % d.hop != 0 || d.overlap < 1 || ! equalLengths)
    {
        error = "The audio or the model description does not fit together.";
        return false;
    }

    const auto stemCount = d.stems.size();
    const long long length = (long long) x.front().size();
    const long long chunk = d.chunkSamples;
    const long long step = std::max (1LL, chunk / d.overlap);
    long long pad = chunk - step;

    // Reflected ends put every sample of the recording well inside a chunk.
    const bool reflect = 2 * pad < length && pad > 0;
    if (! reflect)
        pad = 0;
    const long long padded = length + 2 * pad;
    // The large working buffers live outside the C library's heaps: what a run or a cancel frees goes back to
    // the system at once, pages are touched only as the walk reaches them, and nothing of them stays in the
    // job thread's heap after the run.
    ZeroedArray<float> signal ((size_t) (padded * channels));
    for (int c = 0; c < channels; ++c)
    {
        const auto& source = x[(size_t) c];
        auto* target = signal.data() + c * padded;
        for (long long j = 0; j < pad; ++j)
            target[j] = source[(size_t) (pad - j)];
        std::copy (source.begin(), source.end(), target + pad);
        for (long long k = 0; k < pad; ++k)
            target[pad + length + k] = source[(size_t) (length - 2 - k)];
    }

    // Where chunks overlap, each fades in and out over a tenth of its length. Chunks that do not overlap
    // have nothing to cross-fade with, and a fade would only cut their edge samples to zero weight.
    const long long fadeLength = step < chunk ? chunk / 10 : 0;
    std::vector<float> fade ((size_t) chunk, 1.0f);
    if (fadeLength >= 2)
        for (long long i = 0; i < fadeLength; ++i)
        {
            const auto rise = (float) i / (float) (fadeLength - 1);
            fade[(size_t) i] = rise;
            fade[(size_t) (chunk - 1 - i)] = rise;
        }

    SpectrogramCodec codec (d.nFft, d.hop);
    const auto bins = (size_t) d.bins();
    const auto frames = (size_t) d.frames();
    const auto plane = bins * frames; // complex values of one channel's spectrogram
    ZeroedArray<float> inputTensor (plane * (size_t) channels * 2);
    ZeroedArray<float> maskTensor (stemCount * plane * (size_t) channels * 2);
    std::vector<float> chunkBuffer ((size_t) chunk), inverseBuffer ((size_t) chunk), weights ((size_t) chunk);
    std::vector<std::vector<std::complex<float>>> spectra ((size_t) channels);
    std::vector<std::complex<float>> masked (plane);
    // Single precision is enough: a sample sums at most a few weighted chunk outputs.
    ZeroedArray<float> sums (stemCount * (size_t) channels * (size_t) padded);
    ZeroedArray<float> weightSum ((size_t) padded);

    const long long chunkCount = chunkedSeparationCalls (d, length);
    long long done = 0;
    for (long long start = 0; start < padded; start += step)
    {
        if (cancel != nullptr && cancel->load())
        {
            error = "cancelled";
            return false;
        }

        const long long covered = std::min (padded - start, chunk);
        for (int c = 0; c < channels; ++c)
        {
            std::copy_n (signal.data() + c * padded + start, covered, chunkBuffer.begin());
            if (covered < chunk)
            {
                if (covered > chunk / 2)
                    for (long long i = covered; i < chunk; ++i)
                        chunkBuffer[(size_t) i] = chunkBuffer[(size_t) (2 * covered - 2 - i)];
                else
                    std::fill (chunkBuffer.begin() + covered, chunkBuffer.end(), 0.0f);
            }
            // A channel's transform is one of the longest steps between model calls: a stop is seen inside it.
            if (! codec.forward (chunkBuffer.data(), (int) chunk, spectra[(size_t) c], cancel))
            {
                error = "cancelled";
                return false;
            }
        }

        auto* input = reinterpret_cast<std::complex<float>*> (inputTensor.data());
        for (size_t b = 0; b < bins; ++b)
            for (int c = 0; c < channels; ++c)
                std::copy_n (spectra[(size_t) c].begin() + (std::ptrdiff_t) (b * frames), frames,
                             input + (b * (size_t) channels + (size_t) c) * frames);

        if (! modelCall (inputTensor.data(), maskTensor.data(), error))
            return false;

        for (long long i = 0; i < covered; ++i)
            weights[(size_t) i] = fade[(size_t) i];
        if (start == 0)
            std::fill_n (weights.begin(), std::min (covered, fadeLength), 1.0f);
        if (start + step >= padded)
            for (long long i = std::max (chunk - fadeLength, 0LL); i < covered; ++i)
                weights[(size_t) i] = 1.0f;

        const auto* masks = reinterpret_cast<const std::complex<float>*> (maskTensor.data());
        for (size_t s = 0; s < stemCount; ++s)
            for (int c = 0; c < channels; ++c)
            {
                const auto& spectrum = spectra[(size_t) c];
                for (size_t b = 0; b < bins; ++b)
                {
                    const auto* mask = masks + ((s * bins + b) * (size_t) channels + (size_t) c) * frames;
                    const auto* value = spectrum.data() + b * frames;
                    for (size_t f = 0; f < frames; ++f)
                    {
                        const float sr = value[f].real(), si = value[f].imag(), mr = mask[f].real(), mi = mask[f].imag();
                        masked[b * frames + f] = { sr * mr - si * mi, sr * mi + si * mr };
                    }
                }
                if (d.zeroFirstBin)
                    std::fill_n (masked.begin(), frames, std::complex<float>());
                if (! codec.inverse (masked.data(), (int) frames, (int) chunk, inverseBuffer.data(), cancel))
                {
                    error = "cancelled";
                    return false;
                }
                auto* sum = sums.data() + (s * (size_t) channels + (size_t) c) * (size_t) padded;
                for (long long i = 0; i < covered; ++i)
                    sum[start + i] += weights[(size_t) i] * inverseBuffer[(size_t) i];
            }
        for (long long i = 0; i < covered; ++i)
            weightSum[(size_t) (start + i)] += weights[(size_t) i];

        ++done;
        if (progress)
            progress ((double) done / (double) chunkCount);
    }

    StemAudio result (stemCount, std::vector<std::vector<float>> ((size_t) channels, std::vector<float> ((size_t) length)));
    for (size_t s = 0; s < stemCount; ++s)
        for (int c = 0; c < channels; ++c)
        {
            const auto* sum = sums.data() + (s * (size_t) channels + (size_t) c) * (size_t) padded;
            auto& out = result[s][(size_t) c];
            for (long long i = 0; i < length; ++i)
            {
                const float w = weightSum[(size_t) (pad + i)];
                out[(size_t) i] = w > 1e-8f ? sum[pad + i] / w : 0.0f;
            }
        }
    if (auto problem = checkSeparatedStems (x, result); ! problem.empty())
    {
        error = std::move (problem);
        return false;
    }
    stems = std::move (result);
    return true;
}
} // namespace vt
