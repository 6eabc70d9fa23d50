#pragma once
// fastmath::sin2pi and fastmath::tanh eight values at a time. Each lane runs the
// float operations of the scalar function in the same order (the selects of
// std::min and std::max, the conversion to int, copysign as bit operations), so
// every value is the scalar one bit for bit. Written in GCC vector extensions:
// the same source builds for every processor, as two SSE halves in a baseline
// x86 build and as one AVX register in a function built for AVX2.
// The loops of the voices call these, as the compiler does not vectorise the
// scalar functions (their float to int conversion and selects end up as branches).

#include "dsp/FastMath.h"

#include <cstdint>
#include <cstring>

// Every function here is always inlined, so GCC's note on passing vectors of
// AVX size in a baseline build (-Wpsabi) does not concern them, nor the
// including file's calls of them: the note is off from here on (GCC and clang).
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace fastmath
{
typedef float Floats8 __attribute__((vector_size(32)));
typedef std::int32_t Ints8 __attribute__((vector_size(32)));

// A vector of floats (of any width) from p and to p, without an alignment requirement.
template <typename F>
[[gnu::always_inline]] inline F loadLanes(const float* p)
{
    F v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename F>
[[gnu::always_inline]] inline void storeLanes(float* p, const F& v)
{
    std::memcpy(p, &v, sizeof v);
}

// Eight floats from p and to p.
[[gnu::always_inline]] inline Floats8 load8(const float* p) { return loadLanes<Floats8>(p); }
[[gnu::always_inline]] inline void store8(float* p, const Floats8& v) { storeLanes(p, v); }

// x in every lane.
[[gnu::always_inline]] inline Floats8 splat8(float x) { return Floats8 {} + x; }

// mask ? a : b lane by lane (mask lanes all ones or all zeros, as comparisons give).
[[gnu::always_inline]] inline Floats8 select8(const Ints8& mask, const Floats8& a, const Floats8& b)
{
    return (Floats8) ((mask & (Ints8) a) | (~mask & (Ints8) b));
}

// a < b ? a : b and a > b ? a : b lane by lane (b where either is NaN): the
// compiler's minimum and maximum instructions where the processor has them.
[[gnu::always_inline]] inline Floats8 min8(const Floats8& a, const Floats8& b) { return a < b ? a : b; }
[[gnu::always_inline]] inline Floats8 max8(const Floats8& a, const Floats8& b) { return a > b ? a : b; }

// The magnitude of x with the sign of s, as std::copysign on the bits.
[[gnu::always_inline]] inline Floats8 copysign8(const Floats8& magnitude, const Floats8& s)
{
    const Ints8 sign = (Ints8) s & (std::int32_t) 0x80000000u;
    return (Floats8) (((Ints8) magnitude & 0x7fffffff) | sign);
}

namespace detail
{
// sin2pi8WithinRange and tanhWithinSevenTenths8 for vectors of any width F
// (with I the integer vector of the same width), so that a loop may take
// sixteen lanes at a time with the same values.
template <typename F, typename I>
[[gnu::always_inline]] inline F sin2piWithinRangeLanes(const F& phase)
{
    F r = phase - __builtin_convertvector(__builtin_convertvector(phase + 0.5f, I), F);
    const F a = (F) ((I) r & 0x7fffffff);
    const F other = 0.5f - a;
    const F folded = other < a ? other : a; // std::min(a, 0.5 - a)
    const I sign = (I) r & (std::int32_t) 0x80000000u;
    r = (F) (((I) folded & 0x7fffffff) | sign); // copysign
    return sinOfFoldedTurn(r);
}

template <typename F>
[[gnu::always_inline]] inline F tanhWithinSevenTenthsLanes(const F& x)
{
    const F x2 = x * x;
    F p = F {} + 0.00177320815f;
    p = p * x2 - 0.00769064901f;
    p = p * x2 + 0.0214545187f;
    p = p * x2 - 0.0538871288f;
    p = p * x2 + 0.13332507f;
    p = p * x2 - 0.333332956f;
    return x + x * (x2 * p);
}
} // namespace detail

// sin2pi lane by lane.
[[gnu::always_inline]] inline Floats8 sin2pi8(const Floats8& phase)
{
    constexpr float limit = 1073741824.0f;
    const Floats8 half = copysign8(splat8(0.5f), phase);
    Floats8 turns = phase + half;
    turns = min8(max8(turns, splat8(-limit)), splat8(limit)); // std::min(limit, std::max(-limit, turns))
    Floats8 r = phase - __builtin_convertvector(__builtin_convertvector(turns, Ints8), Floats8);
    const Floats8 a = (Floats8) ((Ints8) r & 0x7fffffff);
    const Floats8 other = 0.5f - a;
    const Floats8 folded = min8(other, a); // std::min(a, 0.5 - a)
    r = copysign8(folded, r);
    return detail::sinOfFoldedTurn(r);
}

// sin2pi lane by lane for phases in [-0.25, 2^29]: there the sign-matched half
// and the clamp of sin2pi8 change nothing (the truncation of phase +- 0.5
// gives the same whole number of turns), so they are left out.
[[gnu::always_inline]] inline Floats8 sin2pi8WithinRange(const Floats8& phase)
{
    return detail::sin2piWithinRangeLanes<Floats8, Ints8>(phase);
}

// tanh lane by lane.
[[gnu::always_inline]] inline Floats8 tanh8(const Floats8& x)
{
    // clampMagnitude(x, 7.99881172f) on the bits.
    constexpr float limit = 7.99881172f;
    std::int32_t limitBits;
    std::memcpy(&limitBits, &limit, sizeof limitBits);
    const Ints8 bits = (Ints8) x;
    const Ints8 magnitude = bits & 0x7fffffff;
    const Ints8 below = magnitude < (Ints8 {} + limitBits);
    const Ints8 clamped = (below & magnitude) | (~below & limitBits);
    const Floats8 c = (Floats8) ((bits & (std::int32_t) 0x80000000u) | clamped);
    return detail::tanhOfClamped(c);
}

// tanh for |x| <= 0.71 (the tom's third partial, 0.7 sin): an odd polynomial
// of degree 13 fitted to tanh there, within 7e-8 of it and 1.2e-7 (two float
// steps) of tanh above, without its division.
[[gnu::always_inline]] inline Floats8 tanhWithinSevenTenths8(const Floats8& x)
{
    return detail::tanhWithinSevenTenthsLanes(x);
}
} // namespace fastmath
