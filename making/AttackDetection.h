#pragma once

#include "making/BandAnalysis.h"
#include <cstdint>

namespace vt
{
// Where the snippet's attack ends and which stretch of it is steady, in frames of the band frames' hop.
struct AttackAndSteady
{
    int32_t attackFrames = 0;     // 0: no attack
    bool onsetSettled = true;     // the attack ends before the steady stretch begins
    int32_t steadyStartFrame = 0; // first frame of the steady window
    int32_t steadyEndFrame = 0;   // frame after it; both 0 when no steady window was found
};

// Finds the steadiest stretch of the snippet, takes its mean spectrum as the reference, marks the opening
// frames that lie far from it as the attack and moves the attack end on until what follows has settled.
// length is the snippet's length in samples. Pure; any thread.
AttackAndSteady findAttackAndSteady (const BandFrames& frames, int length, double sampleRate);

// How much the spectrum drifts across frames [start, end): the RMS over the bands in use of each band's
// straight-line level change across the window, in dB; 1e9 when the window is silent.
double windowSteadinessDb (const BandFrames& frames, int start, int end);
} // namespace vt
