#pragma once

#include "making/AnalysisWorkers.h"
#include "making/Method.h"
#include "making/RealFFT.h"

namespace vt
{
// Fills the three display arrays of one made method from its main-layer loops: the level of each band, a
// 256-slice spectrum on a log frequency axis from 30 Hz to Nyquist and the level around each harmonic of the
// root, all in dB below the method's own loudest value. Leaves a method without loops untouched.
void buildMethodDisplay (Method& method, RealFFT& fft);
// The same, the bands' sums spread over the workers.
void buildMethodDisplay (Method& method, RealFFT& fft, AnalysisWorkers& workers);
} // namespace vt
