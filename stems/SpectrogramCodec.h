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

    static constexpr int framesBetweenStopChecks = 64;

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
    std::vector<double> windowSum;
};
} // namespace vt
