/*
 * Converts one channel with soxr in a streaming way: the input goes in block by block, then empty
 * calls draw out what the filter still holds. The output is sized up front and the running count
 * of written samples is shared by both phases, so each call continues where the last one ended.
 * The callback can stop the work between blocks.
 */
#include "stems/Resampler.h"

#include <soxr.h>
#include <algorithm>
#include <cmath>
#include <memory>

namespace vt
{
namespace
{
struct SoxrDeleter
{
    // Lets unique_ptr free the converter on every return path.
    void operator() (soxr_t s) const noexcept { soxr_delete (s); }
};
} // namespace

bool resampleChannel (const float* samples, int count, double fromRate, double toRate, std::vector<float>& out,
                      const ResampleBlockDone& afterBlock)
{
    out.clear();
    if (count <= 0)
        return true;
    if (fromRate == toRate || fromRate <= 0.0 || toRate <= 0.0)
    {
        out.assign (samples, samples + count);
        return afterBlock == nullptr || afterBlock (out.size());
    }

    // 1000 samples from 44100 to 48000 Hz give 1088.4, so 1088.
    const auto wanted = (size_t) std::llround ((double) count * toRate / fromRate);
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec (SOXR_HQ, 0);
    const auto runtime = soxr_runtime_spec (1);
    soxr_error_t error = nullptr;
    std::unique_ptr<soxr, SoxrDeleter> converter (soxr_create (fromRate, toRate, 1, &error, &io, &quality, &runtime));
    if (converter == nullptr || error != nullptr)
        return false;

    out.resize (wanted);
    size_t written = 0;
    const auto give = [&] (const float* in, size_t length) -> bool
    {
        size_t used = 0, made = 0;
        // The space left in out limits what soxr may write, so it cannot run past the wanted
        // length.
        if (soxr_process (converter.get(), in, length, &used, out.data() + written, out.size() - written, &made) != nullptr)
            return false;
        written += made;
        return true;
    };

    for (int start = 0; start < count; start += resampleBlockSamples)
    {
        const auto length = (size_t) std::min (resampleBlockSamples, count - start);
        if (! give (samples + start, length) || (afterBlock && ! afterBlock (written)))
        {
            out.clear();
            return false;
        }
    }
    // The end: the converter's delay line is flushed until the output is complete.
    for (int flushes = 0; written < wanted && flushes < 64; ++flushes)
    {
        const auto before = written;
        // Null input tells soxr that no more samples follow.
        if (! give (nullptr, 0))
        {
            out.clear();
            return false;
        }
        // A flush that yields nothing means the converter is empty, so further tries would be
        // pointless.
        if (written == before)
            break;
    }
    // Any shortfall becomes silence, keeping the promised length.
    std::fill (out.begin() + (std::ptrdiff_t) written, out.end(), 0.0f);
    if (afterBlock && ! afterBlock (out.size()))
    {
        out.clear();
        return false;
    }
    return true;
}

std::vector<float> resampleForModel (const float* samples, int count, double fromRate, double toRate)
{
    std::vector<float> out;
    // The result is not checked: a failure leaves out empty, just as empty input does.
    resampleChannel (samples, count, fromRate, toRate, out);
    return out;
}
} // namespace vt
