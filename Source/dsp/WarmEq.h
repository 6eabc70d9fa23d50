#pragma once
// Three-band equaliser: a band is removed at 0, passed at 0.5 and passed with
// an added soft-saturated copy above 0.5. Band splits at 300 Hz and 800 Hz.

#include "dsp/DSPCommon.h"
#include "dsp/Limiter.h"

// Reshapes the upper half of a knob value in place (the equaliser uses the
// gentle shape: 1 becomes 0.675).
void curveParam(double& value, bool gentle);

class WarmEq
{
public:
    WarmEq();

    // Clears the state and recomputes the band splits at the current rate.
    void reset();

    // Equalises a block in place; low, mid, high are knob values 0..1 with 0.5
    // neutral. All three at 0.5 leave the block (and the state) untouched.
    void blockBasedWarmEq(float* samples, int count, float low, float mid, float high);

    double stageOut[4] = { 0.0, 0.0, 0.0, 0.0 }; // 0, 1: low band; 2, 3: mid band
    double stageIn[4] = { 0.0, 0.0, 0.0, 0.0 };
    double highSplitCoefficient = 0.0; // lowpassIIRFactor(800)
    double lowSplitCoefficient = 0.0;  // lowpassIIRFactor(300)
};
