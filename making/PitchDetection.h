#pragma once

#include <complex>
#include <vector>

namespace vt
{
// A YIN pitch estimate. aperiodicity is the normalised difference at the chosen period:
// 0 for a perfectly periodic signal, towards 1 and above for noise, 1 when nothing could be searched.
struct PitchResult
{
    double frequency = 0.0;
    double aperiodicity = 1.0;
};

// YIN with a check for a deeper dip at the double period. Returns 0 Hz when the data is too short for
// the lag range; otherwise the best period found, however aperiodic, always finite and within the lags
// that minHz..maxHz span. Pure apart from the per-thread twiddle table, so any thread may call it.
PitchResult detectPitch (const float* data, int count, double sampleRate, double minHz, double maxHz);

// Lag search for the attack and movement analyses: the lag of the smallest normalised difference between
// the lags of highestHz and lowestHz, refined by a parabola. Returns the middle of the range, leaving the
// aperiodicity at 1, when the data is too short to search; otherwise a finite frequency within the range
// of lags searched. Reads at most 65536 samples beyond the longest lag.
double searchPitchLag (const float* samples, int count, double sampleRate, double lowestHz, double highestHz,
                       double* aperiodicity = nullptr);

// d'(0..maxLag): the difference function normalised by its cumulative mean. Reads window + maxLag samples.
std::vector<double> cumulativeMeanNormalisedDifference (const float* data, int window, int maxLag);

// d(0..maxLag) = sum over j < window of (x[j] - x[j + tau])^2, summed directly for small sizes
// and through an FFT cross-correlation for large ones.
std::vector<double> yinDifference (const float* data, int window, int maxLag);

// Radix-2 transform of a power-of-two sequence, unnormalised both ways. Keeps one twiddle table per
// thread for the last size used there.
void fftInPlace (std::vector<std::complex<double>>& z, bool inverse);

// The key that plays a sound at its own pitch: from the file name's pitch class (0..11, -1 none) and
// octave (-1 none), placed nearest the measured pitch when the name has no octave. -1 without a pitch class.
int chooseRootNote (int pitchClass, int octave, bool usePitch, double pitchHz);
} // namespace vt
