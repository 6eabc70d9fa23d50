#pragma once
// The SSE2 operations the DSP and voice kernels are written in. On x86 they are
// the compiler's own intrinsics. Elsewhere (arm64) each one below is the same
// element-wise IEEE operation, or the same move of lanes, in GCC vector
// extensions, so a kernel computes the same values on every processor as long
// as no multiply-add is fused (only the AVX2 builds fuse them: CpuDispatch.h).
// Only the operations the kernels use are here; add one with its exact x86
// meaning when a kernel needs it.

#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include <cstdint>
#include <cstring>

typedef float __m128 __attribute__((vector_size(16), aligned(16)));
typedef double __m128d __attribute__((vector_size(16), aligned(16)));
typedef long long __m64 __attribute__((vector_size(8), aligned(8)));

namespace sselanes
{
typedef std::int32_t Mask4 __attribute__((vector_size(16)));
typedef std::int64_t Mask2 __attribute__((vector_size(16)));

// Vector casts between vectors of one size keep the bits.
inline __m128 bits(Mask4 m) { return (__m128) m; }
inline Mask4 mask(__m128 v) { return (Mask4) v; }
} // namespace sselanes

// Setting lanes.
inline __m128 _mm_setzero_ps() { return __m128 { 0.0f, 0.0f, 0.0f, 0.0f }; }
inline __m128 _mm_set1_ps(float x) { return __m128 { x, x, x, x }; }
inline __m128 _mm_setr_ps(float a, float b, float c, float d) { return __m128 { a, b, c, d }; }
inline __m128d _mm_setzero_pd() { return __m128d { 0.0, 0.0 }; }
inline __m128d _mm_set1_pd(double x) { return __m128d { x, x }; }
inline __m128d _mm_setr_pd(double a, double b) { return __m128d { a, b }; }

// Loads and stores (the aligned forms need no alignment here).
inline __m128 _mm_loadu_ps(const float* p)
{
    __m128 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline __m128 _mm_load_ps(const float* p) { return _mm_loadu_ps(p); }
inline void _mm_storeu_ps(float* p, __m128 v) { std::memcpy(p, &v, sizeof v); }
inline void _mm_store_ps(float* p, __m128 v) { _mm_storeu_ps(p, v); }
inline void _mm_store_ss(float* p, __m128 v) { *p = v[0]; }
// Lanes 0-1 from two floats at p, lanes 2-3 from a.
inline __m128 _mm_loadl_pi(__m128 a, const __m64* p)
{
    float f[2];
    std::memcpy(f, p, sizeof f);
    return __m128 { f[0], f[1], a[2], a[3] };
}
inline void _mm_storel_pi(__m64* p, __m128 v)
{
    const float f[2] = { v[0], v[1] };
    std::memcpy(p, f, sizeof f);
}
inline void _mm_storeh_pi(__m64* p, __m128 v)
{
    const float f[2] = { v[2], v[3] };
    std::memcpy(p, f, sizeof f);
}
inline __m128d _mm_loadu_pd(const double* p)
{
    __m128d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void _mm_store_pd(double* p, __m128d v) { std::memcpy(p, &v, sizeof v); }

// Arithmetic, lane by lane.
inline __m128 _mm_add_ps(__m128 a, __m128 b) { return a + b; }
inline __m128 _mm_sub_ps(__m128 a, __m128 b) { return a - b; }
inline __m128 _mm_mul_ps(__m128 a, __m128 b) { return a * b; }
inline __m128d _mm_add_pd(__m128d a, __m128d b) { return a + b; }
inline __m128d _mm_sub_pd(__m128d a, __m128d b) { return a - b; }
inline __m128d _mm_mul_pd(__m128d a, __m128d b) { return a * b; }
// a < b ? a : b per lane, so b where either is NaN, as minpd does.
inline __m128d _mm_min_pd(__m128d a, __m128d b)
{
    const sselanes::Mask2 less = a < b;
    return (__m128d) ((less & (sselanes::Mask2) a) | (~less & (sselanes::Mask2) b));
}

// Comparisons give all-ones lanes where true; bitwise operations.
inline __m128 _mm_cmple_ps(__m128 a, __m128 b) { return sselanes::bits(a <= b); }
inline __m128 _mm_or_ps(__m128 a, __m128 b) { return sselanes::bits(sselanes::mask(a) | sselanes::mask(b)); }
// Bit i is the sign bit of lane i.
inline int _mm_movemask_ps(__m128 a)
{
    const sselanes::Mask4 m = sselanes::mask(a);
    return (int) (((std::uint32_t) m[0] >> 31) | (((std::uint32_t) m[1] >> 31) << 1)
                  | (((std::uint32_t) m[2] >> 31) << 2) | (((std::uint32_t) m[3] >> 31) << 3));
}

// Moving lanes.
inline __m128 _mm_movelh_ps(__m128 a, __m128 b) { return __m128 { a[0], a[1], b[0], b[1] }; }
inline __m128 _mm_movehl_ps(__m128 a, __m128 b) { return __m128 { b[2], b[3], a[2], a[3] }; }
inline __m128 _mm_unpacklo_ps(__m128 a, __m128 b) { return __m128 { a[0], b[0], a[1], b[1] }; }
inline __m128 _mm_unpackhi_ps(__m128 a, __m128 b) { return __m128 { a[2], b[2], a[3], b[3] }; }
inline __m128d _mm_unpackhi_pd(__m128d a, __m128d b) { return __m128d { a[1], b[1] }; }
#define _MM_SHUFFLE(z, y, x, w) (((z) << 6) | ((y) << 4) | ((x) << 2) | (w))
inline __m128 _mm_shuffle_ps(__m128 a, __m128 b, int imm)
{
    return __m128 { a[imm & 3], a[(imm >> 2) & 3], b[(imm >> 4) & 3], b[(imm >> 6) & 3] };
}
#define _MM_TRANSPOSE4_PS(row0, row1, row2, row3)                                                              \
    do                                                                                                         \
    {                                                                                                          \
        const __m128 t0 = _mm_unpacklo_ps((row0), (row1)), t1 = _mm_unpacklo_ps((row2), (row3));               \
        const __m128 t2 = _mm_unpackhi_ps((row0), (row1)), t3 = _mm_unpackhi_ps((row2), (row3));               \
        (row0) = _mm_movelh_ps(t0, t1);                                                                        \
        (row1) = _mm_movehl_ps(t1, t0);                                                                        \
        (row2) = _mm_movelh_ps(t2, t3);                                                                        \
        (row3) = _mm_movehl_ps(t3, t2);                                                                        \
    } while (false)

// Conversions, rounding to nearest as the x86 default does.
inline __m128 _mm_cvtpd_ps(__m128d a) { return __m128 { (float) a[0], (float) a[1], 0.0f, 0.0f }; }
inline __m128d _mm_cvtps_pd(__m128 a) { return __m128d { (double) a[0], (double) a[1] }; }
inline double _mm_cvtsd_f64(__m128d a) { return a[0]; }
#endif
