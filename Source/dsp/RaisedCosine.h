#pragma once

// Replaces each of count phases (radians, 0 to a step past pi) by
// 0.5 + 0.5 cos(phase), the shape of a raised-cosine fade: by the polynomial
// sine, eight at a time, within 4e-7 of the library cosine.
void raisedCosines(float* phases, int count);
