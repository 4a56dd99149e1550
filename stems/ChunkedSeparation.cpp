#include "stems/ChunkedSeparation.h"

#include "stems/SpectrogramCodec.h"
#include "making/AnalysisWorkers.h"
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
    const long long frameSpan = (long long) d.hop * (d.frames() - 1) + d.nFft;
    return padded * channels * (long long) sizeof (float)                              // the padded signal
           + padded * (stems * channels + 1) * (long long) sizeof (float)              // accumulators and weights
           + plane * channels * 2 * (inputTensors + maskTensors * stems) * (long long) sizeof (float)
           + chunkSeparationThreads * (chunk * 3 * (long long) sizeof (float)          // a thread's chunk copies
                                       + frameSpan * 3 * (long long) sizeof (double)       // and its overlap-add
                                       + d.nFft * 2 * (long long) sizeof (double))
           + chunk * (long long) sizeof (float)
           + stems * channels * length * (long long) sizeof (float);                   // the stems
}

bool separateInChunks (const StemModelDescription& d, const std::vector<std::vector<float>>& x, StemAudio& stems,
                       const StemModelCall& modelCall, const std::function<void (double)>& progress,
                       const std::atomic<bool>* cancel, std::string& error, const ChunkWorkHook& workHook)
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
    // The first and the last chunk keep full weight at the recording's ends.
    const auto weightOf = [&] (long long start, long long i)
    {
        if ((start == 0 && i < fadeLength) || (start + step >= padded && i >= chunk - fadeLength))
            return 1.0f;
        return fade[(size_t) i];
    };

    const auto bins = (size_t) d.bins();
    const auto frames = (size_t) d.frames();
    const auto plane = bins * frames; // complex values of one channel's spectrogram
    // Tensors are bin-major with the channels side by side in each bin.
    const auto binStride = (size_t) channels * frames;
    // While the model runs on chunk k, other threads transform chunk k + 1 into the next input tensor and turn
    // chunk k - 1's input and masks into stems: three input tensors and two mask tensors in turn.
    std::vector<ZeroedArray<float>> inputs, masks;
    for (int i = 0; i < inputTensors; ++i)
        inputs.emplace_back (plane * (size_t) channels * 2);
    for (int i = 0; i < maskTensors; ++i)
        masks.emplace_back (stemCount * plane * (size_t) channels * 2);
    const auto spectrumOf = [&] (long long k) { return reinterpret_cast<std::complex<float>*> (inputs[(size_t) (k % inputTensors)].data()); };
    const auto masksOf = [&] (long long k) { return reinterpret_cast<std::complex<float>*> (masks[(size_t) (k % maskTensors)].data()); };
    // Single precision is enough: a sample sums at most a few weighted chunk outputs.
    ZeroedArray<float> sums (stemCount * (size_t) channels * (size_t) padded);
    ZeroedArray<float> weightSum ((size_t) padded);

    // Made before the threads, so that it outlives them.
    struct Scratch
    {
        explicit Scratch (const StemModelDescription& d)
            : codec (d.nFft, d.hop), samples ((size_t) d.chunkSamples), first ((size_t) d.chunkSamples),
              second ((size_t) d.chunkSamples) {}
        SpectrogramCodec codec;
        std::vector<float> samples;
        std::vector<float> first, second;
    };
    std::vector<std::unique_ptr<Scratch>> scratches;
    std::atomic<bool> halted { false }; // the model call failed: work not yet begun is skipped
    std::atomic<bool> stopped { false }; // a transform saw the cancel
    AnalysisWorkers workers (chunkSeparationThreads);
    for (int t = 0; t < workers.getThreadCount(); ++t)
        scratches.push_back (std::make_unique<Scratch> (d));
    // Each worker thread has its own FFT object: it names the thread's scratch.
    const auto scratchOf = [&] (RealFFT& fft) -> Scratch&
    {
        for (int t = 1; t < workers.getThreadCount(); ++t)
            if (&workers.getFFT (t) == &fft)
                return *scratches[(size_t) t];
        return *scratches[0];
    };
    const auto coveredAt = [&] (long long k) { return std::min (padded - k * step, chunk); };

    const auto transform = [&] (long long k, int c, Scratch& scratch)
    {
        const long long start = k * step, covered = coveredAt (k);
        auto& buffer = scratch.samples;
        std::copy_n (signal.data() + c * padded + start, covered, buffer.begin());
        if (covered < chunk)
        {
            if (covered > chunk / 2)
                for (long long i = covered; i < chunk; ++i)
                    buffer[(size_t) i] = buffer[(size_t) (2 * covered - 2 - i)];
            else
                std::fill (buffer.begin() + covered, buffer.end(), 0.0f);
        }
        // A transform is one of the longest steps of a chunk: a stop is seen inside it.
        if (! scratch.codec.forward (buffer.data(), (int) chunk, spectrumOf (k) + (size_t) c * frames, binStride, cancel))
            stopped = true;
    };

    // Outputs (stem s, channel c) in order s * channels + c, inverted two at a time.
    const auto outputs = (int) stemCount * channels;
    const auto invert = [&] (long long k, int pair, Scratch& scratch)
    {
        const long long start = k * step, covered = coveredAt (k);
        SpectrogramCodec::MaskedSpectrum parts[2];
        float* sumsOf[2] {};
        for (int j = 0; j < 2 && 2 * pair + j < outputs; ++j)
        {
            const int o = 2 * pair + j, s = o / channels, c = o % channels;
            parts[j] = { spectrumOf (k) + (size_t) c * frames, masksOf (k) + (size_t) s * bins * binStride + (size_t) c * frames,
                         j == 0 ? scratch.first.data() : scratch.second.data() };
            sumsOf[j] = sums.data() + (size_t) o * (size_t) padded + (size_t) start;
        }
        if (! scratch.codec.inverseMaskedPair (parts[0], parts[1], binStride, d.zeroFirstBin, (int) frames, (int) chunk, cancel))
        {
            stopped = true;
            return;
        }
        for (int j = 0; j < 2; ++j)
            if (sumsOf[j] != nullptr)
                for (long long i = 0; i < covered; ++i)
                    sumsOf[j][i] += weightOf (start, i) * parts[j].out[i];
    };

    // The transforms of chunk `next` and the inversions of chunk `previous` (either may be -1), spread over the
    // threads; throws what a task threw.
    const auto work = [&] (long long previous, long long next)
    {
        const int inversions = previous >= 0 ? (outputs + 1) / 2 : 0;
        const int transforms = next >= 0 ? channels : 0;
        const auto outcome = workers.run (inversions + transforms, [&] (int i, RealFFT& fft)
        {
            if (halted || (cancel != nullptr && cancel->load()))
                return;
            const bool forward = i >= inversions;
            if (workHook)
                workHook (forward ? next : previous, forward);
            auto& scratch = scratchOf (fft);
            if (forward)
                transform (next, i - inversions, scratch);
            else
                invert (previous, i, scratch);
        });
        if (outcome.firstFailure)
            std::rethrow_exception (outcome.firstFailure);
    };
    const auto cancelled = [&]
    {
        if (! stopped && (cancel == nullptr || ! cancel->load()))
            return false;
        error = "cancelled";
        return true;
    };

    const long long chunkCount = chunkedSeparationCalls (d, length);
    const auto weigh = [&] (long long k)
    {
        const long long start = k * step, covered = coveredAt (k);
        for (long long i = 0; i < covered; ++i)
            weightSum[(size_t) (start + i)] += weightOf (start, i);
    };

    if (chunkCount > 0)
    {
        if (cancelled())
            return false;
        work (-1, 0);
    }
    for (long long k = 0; k < chunkCount; ++k)
    {
        if (cancelled())
            return false;
        const long long previous = k - 1, next = k + 1 < chunkCount ? k + 1 : -1;
        bool ran = false;
        const auto runModel = [&] {
            ran = modelCall (reinterpret_cast<float*> (spectrumOf (k)), reinterpret_cast<float*> (masksOf (k)), error);
            if (! ran)
                halted = true;
        };
        if (previous < 0 && next < 0)
            runModel();
        else
        {
            // The model on this thread, the chunks around it on the others.
            std::exception_ptr workFailure;
            const auto outcome = workers.run (2, [&] (int i, RealFFT&)
            {
                if (i == 0)
                    return runModel();
                try
                {
                    work (previous, next);
                }
                catch (...)
                {
                    halted = true;
                    workFailure = std::current_exception();
                }
            });
            if (outcome.firstFailure)
                std::rethrow_exception (outcome.firstFailure);
            if (! ran)
                return false;
            if (workFailure)
                std::rethrow_exception (workFailure);
        }
        if (! ran)
            return false;
        if (cancelled())
            return false;
        if (previous >= 0)
            weigh (previous);
        // A chunk counts as done once the model has given its masks: the model calls are most of the time.
        if (progress)
            progress ((double) (k + 1) / (double) chunkCount);
    }
    if (chunkCount > 0)
    {
        if (cancelled())
            return false;
        work (chunkCount - 1, -1);
        if (cancelled())
            return false;
        weigh (chunkCount - 1);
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
