#pragma once

#include <atomic>
#include <complex>
#include <vector>

namespace vt
{
// Short-time Fourier transform of one chunk channel with a periodic Hann window, reflected at both ends so the
// first and last frames centre on the chunk's edges; the inverse divides the overlap-added frames by the
// overlap-added squared window, so an unchanged spectrogram gives the samples back. Spectrograms are bin-major:
// bin b of frame f is element b * frames + f. One thread at a time: the scratch buffers change on every call.
class SpectrogramCodec
{
public:
    // Throws std::invalid_argument unless n is a power of two of at least 8 and 1 <= hop <= n.
    SpectrogramCodec (int n, int hop);

    int frameCount (int length) const noexcept { return length / hop + 1; }
    int binCount() const noexcept { return fftSize / 2 + 1; }

    // Throws std::invalid_argument when length <= n / 2 (the reflection would run past the far end).
    // Both return false, with the output unfinished, once stop (may be null) is raised; it is read every few frames.
    bool forward (const float* samples, int length, std::vector<std::complex<float>>& out,
                  const std::atomic<bool>* stop = nullptr);
    bool inverse (const std::complex<float>* spectrogram, int frames, int length, float* out,
                  const std::atomic<bool>* stop = nullptr);

    // The same into a larger tensor: bin b of frame f goes to out[b * binStride + f].
    bool forward (const float* samples, int length, std::complex<float>* out, size_t binStride,
                  const std::atomic<bool>* stop = nullptr);

    // A spectrogram (bin b of frame f at b * binStride + f) multiplied by a complex mask laid out alike, inverted;
    // two of them in one complex transform. The second spectrum, mask and output may be null. With zeroFirstBin,
    // bin 0 of both products is silenced.
    struct MaskedSpectrum
    {
        const std::complex<float>* spectrum = nullptr;
        const std::complex<float>* mask = nullptr;
        float* out = nullptr;
    };
    bool inverseMaskedPair (const MaskedSpectrum& first, const MaskedSpectrum& second, size_t binStride,
                            bool zeroFirstBin, int frames, int length, const std::atomic<bool>* stop = nullptr);

    static constexpr int framesBetweenStopChecks = 64;
    // Frames transformed as one block, read or written bin by bin; divides framesBetweenStopChecks.
    static constexpr int framesPerBlock = 8;

    // In place on work; unnormalised both ways.
    void fft (bool inverseDirection) noexcept;

private:
    int fftSize;
    int hop;
    std::vector<float> window;
    std::vector<int> bitReverse;
    std::vector<std::complex<double>> twiddles;
    std::vector<std::complex<double>> work;
    std::vector<double> overlapSum;
    std::vector<double> overlapSumSecond;
    std::vector<double> windowSum;
    int windowSumFrames = -1; // the frame count windowSum was summed for
    std::vector<std::complex<float>> blockFirst;  // frame-major spectra of a block
    std::vector<std::complex<float>> blockSecond;

    // Inverts one frame's spectrum (with y, two at once) and overlap-adds it.
    void addFrame (int frame, const std::complex<float>* x, const std::complex<float>* y, bool zeroFirstBin) noexcept;
    void sumWindow (int frames) noexcept;
};
} // namespace vt
