#pragma once

#include <cstdint>
#include <cstring>

#if ! defined(TESSEL_DSP_PLAIN) && (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
    #define TESSEL_DSP_SSE2 1
    #include <emmintrin.h>
#else
    #define TESSEL_DSP_SSE2 0
#endif

#if ! defined(TESSEL_DSP_PLAIN) && defined(__aarch64__)
    #define TESSEL_DSP_NEON 1
    #include <arm_neon.h>
#else
    #define TESSEL_DSP_NEON 0
#endif

#if ! TESSEL_DSP_SSE2 && ! defined(TESSEL_DSP_PLAIN) && defined(__wasm_simd128__)
    #define TESSEL_DSP_WASM_SIMD 1
    #include <wasm_simd128.h>
#else
    #define TESSEL_DSP_WASM_SIMD 0
#endif

// The flush mode belongs to the processor, not to the lanes: the plain arrays run on the same
// scalar unit, so they flush exactly when the vector code does.
#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
    #define TESSEL_DSP_FLUSH_MXCSR 1
    #include <xmmintrin.h>
#elif defined(__aarch64__) && defined(__GNUC__)
    #define TESSEL_DSP_FLUSH_FPCR 1
#endif

// Four floats processed as one value. Every operation is the plain IEEE single-precision
// operation lane by lane, with no fused multiply-add, so a value computed in one lane has the same
// bits as the same formula worked out on a lone float: the scalar functions of the chain are this
// code with one lane used, and the engine's lanes cannot drift from them. SSE2 on x86, NEON on
// 64-bit ARM, SIMD128 in WebAssembly (with the x86 build's flushing of subnormals emulated), and
// the same code on plain arrays elsewhere (or with TESSEL_DSP_PLAIN): all give the same bits.
namespace tessel::dsp
{
#if TESSEL_DSP_SSE2
struct Int4
{
    __m128i v;

    static Int4 load (const int32_t* p) noexcept { return { _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p)) }; }
    void store (int32_t* p) const noexcept { _mm_storeu_si128 (reinterpret_cast<__m128i*> (p), v); }
};

struct Float4
{
    __m128 v;

    static Float4 broadcast (float x) noexcept { return { _mm_set1_ps (x) }; }
    static Float4 zero() noexcept { return { _mm_setzero_ps() }; }
    static Float4 lanes (float a, float b, float c = 0.0f, float d = 0.0f) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
    static Float4 load (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
    // Lanes 0 and 1 from two consecutive floats, lanes 2 and 3 zero.
    static Float4 loadPair (const float* p) noexcept { return { _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p))) }; }

    // Lanes 0 and 1 of `low` then lanes 0 and 1 of `high`.
    static Float4 halves (Float4 low, Float4 high) noexcept { return { _mm_movelh_ps (low.v, high.v) }; }
    // Lanes 2 and 3 moved down to lanes 0 and 1 (and kept in 2 and 3).
    Float4 upperHalf() const noexcept { return { _mm_movehl_ps (v, v) }; }

    void store (float* p) const noexcept { _mm_storeu_ps (p, v); }
    void storePair (float* p) const noexcept { _mm_storel_pi (reinterpret_cast<__m64*> (p), v); }
    float lane0() const noexcept { return _mm_cvtss_f32 (v); }
    float lane1() const noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1))); }

    friend Float4 operator+ (Float4 a, Float4 b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    friend Float4 operator- (Float4 a, Float4 b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    friend Float4 operator* (Float4 a, Float4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
    friend Float4 operator/ (Float4 a, Float4 b) noexcept { return { _mm_div_ps (a.v, b.v) }; }

    // Masks: all bits set in a lane where the comparison holds (false for NaN, as in C++).
    friend Float4 operator< (Float4 a, Float4 b) noexcept { return { _mm_cmplt_ps (a.v, b.v) }; }
    friend Float4 operator> (Float4 a, Float4 b) noexcept { return { _mm_cmpgt_ps (a.v, b.v) }; }
    friend Float4 operator<= (Float4 a, Float4 b) noexcept { return { _mm_cmple_ps (a.v, b.v) }; }
    friend Float4 operator== (Float4 a, Float4 b) noexcept { return { _mm_cmpeq_ps (a.v, b.v) }; }
    friend Float4 operator& (Float4 a, Float4 b) noexcept { return { _mm_and_ps (a.v, b.v) }; }
    friend Float4 operator| (Float4 a, Float4 b) noexcept { return { _mm_or_ps (a.v, b.v) }; }
    // a with the bits of mask cleared.
    friend Float4 andNot (Float4 mask, Float4 a) noexcept { return { _mm_andnot_ps (mask.v, a.v) }; }

    // a0 b0 a1 b1 and a2 b2 a3 b3: two channels' samples as frames.
    friend Float4 interleaveLow (Float4 a, Float4 b) noexcept { return { _mm_unpacklo_ps (a.v, b.v) }; }
    friend Float4 interleaveHigh (Float4 a, Float4 b) noexcept { return { _mm_unpackhi_ps (a.v, b.v) }; }
    // a0 a2 b0 b2 and a1 a3 b1 b3: frames back to two channels' samples.
    friend Float4 evenLanes (Float4 a, Float4 b) noexcept { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (2, 0, 2, 0)) }; }
    friend Float4 oddLanes (Float4 a, Float4 b) noexcept { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (3, 1, 3, 1)) }; }

    // a < b ? a : b and a > b ? a : b, lane by lane (b when unordered).
    friend Float4 min (Float4 a, Float4 b) noexcept { return { _mm_min_ps (a.v, b.v) }; }
    friend Float4 max (Float4 a, Float4 b) noexcept { return { _mm_max_ps (a.v, b.v) }; }

    // One bit per lane, lane 0 lowest.
    friend int bitsOf (Float4 mask) noexcept { return _mm_movemask_ps (mask.v); }

    friend Int4 asInt (Float4 a) noexcept { return { _mm_castps_si128 (a.v) }; }
    // Exact for whole-number floats within the int range.
    friend Int4 wholeToInt (Float4 a) noexcept { return { _mm_cvttps_epi32 (a.v) }; }
};

inline Float4 asFloat (Int4 a) noexcept { return { _mm_castsi128_ps (a.v) }; }
inline Float4 toFloat (Int4 a) noexcept { return { _mm_cvtepi32_ps (a.v) }; }

inline Int4 operator+ (Int4 a, Int4 b) noexcept { return { _mm_add_epi32 (a.v, b.v) }; }
inline Int4 operator- (Int4 a, Int4 b) noexcept { return { _mm_sub_epi32 (a.v, b.v) }; }
inline Int4 operator& (Int4 a, Int4 b) noexcept { return { _mm_and_si128 (a.v, b.v) }; }
inline Int4 operator| (Int4 a, Int4 b) noexcept { return { _mm_or_si128 (a.v, b.v) }; }
inline Int4 broadcastInt (int32_t x) noexcept { return { _mm_set1_epi32 (x) }; }
template <int bits> Int4 shiftLeft (Int4 a) noexcept { return { _mm_slli_epi32 (a.v, bits) }; }
template <int bits> Int4 shiftRightLogical (Int4 a) noexcept { return { _mm_srli_epi32 (a.v, bits) }; }

#elif TESSEL_DSP_NEON
struct Int4
{
    int32x4_t v;

    static Int4 load (const int32_t* p) noexcept { return { vld1q_s32 (p) }; }
    void store (int32_t* p) const noexcept { vst1q_s32 (p, v); }
};

// Each operation is chosen to give SSE2's bits, not NEON's nearest instruction: the division is
// the IEEE one (no reciprocal estimate), min and max are comparisons and selects (fmin and fmax
// answer differently for NaN and signed zeros), and the movemask is built by hand.
struct Float4
{
    float32x4_t v;

    static Float4 fromMask (uint32x4_t m) noexcept { return { vreinterpretq_f32_u32 (m) }; }
    uint32x4_t bits() const noexcept { return vreinterpretq_u32_f32 (v); }

    static Float4 broadcast (float x) noexcept { return { vdupq_n_f32 (x) }; }
    static Float4 zero() noexcept { return { vdupq_n_f32 (0.0f) }; }
    static Float4 lanes (float a, float b, float c = 0.0f, float d = 0.0f) noexcept
    {
        const float values[4] = { a, b, c, d };
        return { vld1q_f32 (values) };
    }
    static Float4 load (const float* p) noexcept { return { vld1q_f32 (p) }; }
    static Float4 loadPair (const float* p) noexcept { return { vcombine_f32 (vld1_f32 (p), vdup_n_f32 (0.0f)) }; }

    static Float4 halves (Float4 low, Float4 high) noexcept { return { vcombine_f32 (vget_low_f32 (low.v), vget_low_f32 (high.v)) }; }
    Float4 upperHalf() const noexcept { return { vcombine_f32 (vget_high_f32 (v), vget_high_f32 (v)) }; }

    void store (float* p) const noexcept { vst1q_f32 (p, v); }
    void storePair (float* p) const noexcept { vst1_f32 (p, vget_low_f32 (v)); }
    float lane0() const noexcept { return vgetq_lane_f32 (v, 0); }
    float lane1() const noexcept { return vgetq_lane_f32 (v, 1); }

    friend Float4 operator+ (Float4 a, Float4 b) noexcept { return { vaddq_f32 (a.v, b.v) }; }
    friend Float4 operator- (Float4 a, Float4 b) noexcept { return { vsubq_f32 (a.v, b.v) }; }
    friend Float4 operator* (Float4 a, Float4 b) noexcept { return { vmulq_f32 (a.v, b.v) }; }
    friend Float4 operator/ (Float4 a, Float4 b) noexcept { return { vdivq_f32 (a.v, b.v) }; }

    friend Float4 operator< (Float4 a, Float4 b) noexcept { return fromMask (vcltq_f32 (a.v, b.v)); }
    friend Float4 operator> (Float4 a, Float4 b) noexcept { return fromMask (vcgtq_f32 (a.v, b.v)); }
    friend Float4 operator<= (Float4 a, Float4 b) noexcept { return fromMask (vcleq_f32 (a.v, b.v)); }
    friend Float4 operator== (Float4 a, Float4 b) noexcept { return fromMask (vceqq_f32 (a.v, b.v)); }
    friend Float4 operator& (Float4 a, Float4 b) noexcept { return fromMask (vandq_u32 (a.bits(), b.bits())); }
    friend Float4 operator| (Float4 a, Float4 b) noexcept { return fromMask (vorrq_u32 (a.bits(), b.bits())); }
    friend Float4 andNot (Float4 mask, Float4 a) noexcept { return fromMask (vbicq_u32 (a.bits(), mask.bits())); }

    friend Float4 interleaveLow (Float4 a, Float4 b) noexcept { return { vzip1q_f32 (a.v, b.v) }; }
    friend Float4 interleaveHigh (Float4 a, Float4 b) noexcept { return { vzip2q_f32 (a.v, b.v) }; }
    friend Float4 evenLanes (Float4 a, Float4 b) noexcept { return { vuzp1q_f32 (a.v, b.v) }; }
    friend Float4 oddLanes (Float4 a, Float4 b) noexcept { return { vuzp2q_f32 (a.v, b.v) }; }

    friend Float4 min (Float4 a, Float4 b) noexcept { return { vbslq_f32 (vcltq_f32 (a.v, b.v), a.v, b.v) }; }
    friend Float4 max (Float4 a, Float4 b) noexcept { return { vbslq_f32 (vcgtq_f32 (a.v, b.v), a.v, b.v) }; }

    // Each lane's sign bit moved to bit `lane` and summed: SSE2's movemask.
    friend int bitsOf (Float4 mask) noexcept
    {
        const int32_t positions[4] = { 0, 1, 2, 3 };
        return (int) vaddvq_u32 (vshlq_u32 (vshrq_n_u32 (mask.bits(), 31), vld1q_s32 (positions)));
    }

    friend Int4 asInt (Float4 a) noexcept { return { vreinterpretq_s32_f32 (a.v) }; }
    // Truncating, as SSE2's cvttps2dq (which differs only outside the int range).
    friend Int4 wholeToInt (Float4 a) noexcept { return { vcvtq_s32_f32 (a.v) }; }
};

inline Float4 asFloat (Int4 a) noexcept { return { vreinterpretq_f32_s32 (a.v) }; }
// Rounded to nearest by the rounding mode, as cvtdq2ps.
inline Float4 toFloat (Int4 a) noexcept { return { vcvtq_f32_s32 (a.v) }; }

inline Int4 operator+ (Int4 a, Int4 b) noexcept { return { vaddq_s32 (a.v, b.v) }; }
inline Int4 operator- (Int4 a, Int4 b) noexcept { return { vsubq_s32 (a.v, b.v) }; }
inline Int4 operator& (Int4 a, Int4 b) noexcept { return { vandq_s32 (a.v, b.v) }; }
inline Int4 operator| (Int4 a, Int4 b) noexcept { return { vorrq_s32 (a.v, b.v) }; }
inline Int4 broadcastInt (int32_t x) noexcept { return { vdupq_n_s32 (x) }; }
template <int bits> Int4 shiftLeft (Int4 a) noexcept { return { vreinterpretq_s32_u32 (vshlq_n_u32 (vreinterpretq_u32_s32 (a.v), bits)) }; }
template <int bits> Int4 shiftRightLogical (Int4 a) noexcept { return { vreinterpretq_s32_u32 (vshrq_n_u32 (vreinterpretq_u32_s32 (a.v), bits)) }; }

#elif TESSEL_DSP_WASM_SIMD

// The x86 build runs the chain with flush-to-zero and denormals-are-zero set (ScopedFlushToZero);
// WebAssembly has no such mode, and a decaying filter would otherwise leave other bits. So no
// Float4 here ever holds a subnormal: values are flushed to zero, keeping their sign, where they
// enter (loads, lanes, bit casts), which is DAZ, and after every arithmetic step, which is FTZ.
// x86 calls a result tiny after rounding it to 24 bits with an unbounded exponent; WebAssembly
// rounds a product or quotient just under 2^-126 up to exactly 2^-126, so that one value is
// judged again in double (exact for a product; a quotient of floats is never close enough to the
// bound for double's rounding to matter). A sum or difference of such values is exact whenever it
// is below 2^-126, so its lanes need no second look.
namespace flush
{
enum class Step
{
    none,
    add,
    subtract,
    multiply,
    divide
};

inline float laneValue (v128_t x, int lane) noexcept
{
    float lanes[4];
    wasm_v128_store (lanes, x);
    return lanes[lane];
}

// Lanes whose magnitude is subnormal or exactly 2^-126, zero excluded, in one comparison: the
// magnitude's bits plus 0x7fffffff wrap below INT_MIN + 2^23 only for 1 .. 2^23.
inline bool mayBeTiny (v128_t x) noexcept
{
    const auto magnitude = wasm_v128_and (x, wasm_i32x4_const_splat (0x7fffffff));
    const auto shifted = wasm_i32x4_add (magnitude, wasm_i32x4_const_splat (0x7fffffff));
    return wasm_v128_any_true (wasm_i32x4_lt (shifted, wasm_i32x4_const_splat (static_cast<int32_t> (0x80800000u))));
}

// Rare: only while a signal decays through the subnormal range.
[[gnu::noinline, gnu::cold]] inline v128_t flushed (v128_t result, v128_t a, v128_t b, Step step) noexcept
{
    alignas (16) float r[4], x[4], y[4];
    wasm_v128_store (r, result);
    wasm_v128_store (x, a);
    wasm_v128_store (y, b);

    for (int lane = 0; lane < 4; ++lane)
    {
        uint32_t bits;
        std::memcpy (&bits, &r[lane], sizeof bits);
        const auto magnitude = bits & 0x7fffffffu;
        auto tiny = magnitude != 0 && magnitude < 0x00800000u;

        if (magnitude == 0x00800000u && (step == Step::multiply || step == Step::divide))
        {
            const auto exact = step == Step::multiply ? static_cast<double> (x[lane]) * static_cast<double> (y[lane])
                                                      : static_cast<double> (x[lane]) / static_cast<double> (y[lane]);
            // 2^-126 - 2^-151: below it, 24-bit rounding stays under 2^-126.
            tiny = (exact < 0.0 ? -exact : exact) < 0x1.ffffffp-127;
        }

        if (tiny)
        {
            bits &= 0x80000000u;
            std::memcpy (&r[lane], &bits, sizeof bits);
        }
    }

    return wasm_v128_load (r);
}

inline v128_t entering (v128_t x) noexcept { return mayBeTiny (x) ? flushed (x, x, x, Step::none) : x; }

template <Step step>
inline v128_t result (v128_t r, v128_t a, v128_t b) noexcept
{
    return mayBeTiny (r) ? flushed (r, a, b, step) : r;
}
} // namespace flush

struct Int4
{
    v128_t v;

    static Int4 load (const int32_t* p) noexcept { return { wasm_v128_load (p) }; }
    void store (int32_t* p) const noexcept { wasm_v128_store (p, v); }
};

struct Float4
{
    v128_t v;

    static Float4 broadcast (float x) noexcept { return { flush::entering (wasm_f32x4_splat (x)) }; }
    static Float4 zero() noexcept { return { wasm_f32x4_const_splat (0.0f) }; }
    static Float4 lanes (float a, float b, float c = 0.0f, float d = 0.0f) noexcept { return { flush::entering (wasm_f32x4_make (a, b, c, d)) }; }
    static Float4 load (const float* p) noexcept { return { flush::entering (wasm_v128_load (p)) }; }
    static Float4 loadPair (const float* p) noexcept { return { flush::entering (wasm_v128_load64_zero (p)) }; }

    static Float4 halves (Float4 low, Float4 high) noexcept { return { wasm_i32x4_shuffle (low.v, high.v, 0, 1, 4, 5) }; }
    Float4 upperHalf() const noexcept { return { wasm_i32x4_shuffle (v, v, 2, 3, 2, 3) }; }

    void store (float* p) const noexcept { wasm_v128_store (p, v); }
    void storePair (float* p) const noexcept { wasm_v128_store64_lane (p, v, 0); }
    float lane0() const noexcept { return wasm_f32x4_extract_lane (v, 0); }
    float lane1() const noexcept { return wasm_f32x4_extract_lane (v, 1); }

    friend Float4 operator+ (Float4 a, Float4 b) noexcept { return { flush::result<flush::Step::add> (wasm_f32x4_add (a.v, b.v), a.v, b.v) }; }
    friend Float4 operator- (Float4 a, Float4 b) noexcept { return { flush::result<flush::Step::subtract> (wasm_f32x4_sub (a.v, b.v), a.v, b.v) }; }
    friend Float4 operator* (Float4 a, Float4 b) noexcept { return { flush::result<flush::Step::multiply> (wasm_f32x4_mul (a.v, b.v), a.v, b.v) }; }
    friend Float4 operator/ (Float4 a, Float4 b) noexcept { return { flush::result<flush::Step::divide> (wasm_f32x4_div (a.v, b.v), a.v, b.v) }; }

    friend Float4 operator< (Float4 a, Float4 b) noexcept { return { wasm_f32x4_lt (a.v, b.v) }; }
    friend Float4 operator> (Float4 a, Float4 b) noexcept { return { wasm_f32x4_gt (a.v, b.v) }; }
    friend Float4 operator<= (Float4 a, Float4 b) noexcept { return { wasm_f32x4_le (a.v, b.v) }; }
    friend Float4 operator== (Float4 a, Float4 b) noexcept { return { wasm_f32x4_eq (a.v, b.v) }; }
    friend Float4 operator& (Float4 a, Float4 b) noexcept { return { wasm_v128_and (a.v, b.v) }; }
    friend Float4 operator| (Float4 a, Float4 b) noexcept { return { wasm_v128_or (a.v, b.v) }; }
    friend Float4 andNot (Float4 mask, Float4 a) noexcept { return { wasm_v128_andnot (a.v, mask.v) }; }

    friend Float4 interleaveLow (Float4 a, Float4 b) noexcept { return { wasm_i32x4_shuffle (a.v, b.v, 0, 4, 1, 5) }; }
    friend Float4 interleaveHigh (Float4 a, Float4 b) noexcept { return { wasm_i32x4_shuffle (a.v, b.v, 2, 6, 3, 7) }; }
    friend Float4 evenLanes (Float4 a, Float4 b) noexcept { return { wasm_i32x4_shuffle (a.v, b.v, 0, 2, 4, 6) }; }
    friend Float4 oddLanes (Float4 a, Float4 b) noexcept { return { wasm_i32x4_shuffle (a.v, b.v, 1, 3, 5, 7) }; }

    // SSE's a < b ? a : b and a > b ? a : b: pmin and pmax with the operands swapped (f32x4.min
    // and max would give NaN and order zeros by sign).
    friend Float4 min (Float4 a, Float4 b) noexcept { return { wasm_f32x4_pmin (b.v, a.v) }; }
    friend Float4 max (Float4 a, Float4 b) noexcept { return { wasm_f32x4_pmax (b.v, a.v) }; }

    friend int bitsOf (Float4 mask) noexcept { return static_cast<int> (wasm_i32x4_bitmask (mask.v)); }

    friend Int4 asInt (Float4 a) noexcept { return { a.v }; }
    // As SSE's truncation: INT_MIN for NaN and for values outside the int range, where
    // WebAssembly's would saturate.
    friend Int4 wholeToInt (Float4 a) noexcept
    {
        const auto inRange = wasm_v128_and (wasm_f32x4_lt (a.v, wasm_f32x4_const_splat (2147483648.0f)),
                                            wasm_f32x4_ge (a.v, wasm_f32x4_const_splat (-2147483648.0f)));
        return { wasm_v128_bitselect (wasm_i32x4_trunc_sat_f32x4 (a.v), wasm_i32x4_const_splat (static_cast<int32_t> (0x80000000u)), inRange) };
    }
};


// The bare SIMD128 operations, with no flush. A chunk of the engine runs on them only where its
// checks show that no step can have a tiny result, so that flushing would change nothing
// (EngineKernels.cpp); else it runs again on Float4's own operations.
namespace bare
{
inline Float4 add (Float4 a, Float4 b) noexcept { return { wasm_f32x4_add (a.v, b.v) }; }
inline Float4 subtract (Float4 a, Float4 b) noexcept { return { wasm_f32x4_sub (a.v, b.v) }; }
inline Float4 multiply (Float4 a, Float4 b) noexcept { return { wasm_f32x4_mul (a.v, b.v) }; }
inline Float4 divide (Float4 a, Float4 b) noexcept { return { wasm_f32x4_div (a.v, b.v) }; }
// Values a Float4 stored: none is subnormal.
inline Float4 loadPair (const float* p) noexcept { return { wasm_v128_load64_zero (p) }; }
// Values as they are, subnormal ones included.
inline Float4 load (const float* p) noexcept { return { wasm_v128_load (p) }; }
// Lanes of floats a Float4 held.
inline Float4 lanes (float a, float b) noexcept { return { wasm_f32x4_make (a, b, 0.0f, 0.0f) }; }
} // namespace bare

// What the chain stored from a Float4 holds no subnormal: read back with no flush.
inline Float4 loadStored (const float* p) noexcept { return { wasm_v128_load (p) }; }

// The smallest nonzero magnitude among the values shown, lane by lane, kept without a branch as
// the signed integer 2 |bits| - 1 - 2^31: zero maps to the top, magnitudes below 2 keep their
// order (larger ones wrap to the top half, and count as large).
class SmallestSeen
{
public:
    void see (Float4 x) noexcept
    {
        lowest = wasm_i32x4_min (lowest, wasm_i32x4_add (wasm_i32x4_shl (x.v, 1), wasm_i32x4_const_splat (0x7fffffff)));
    }

    // No value seen was nonzero and below 2^exponent in magnitude (exponent in -126 .. 0).
    bool noneBelow (int exponent) const noexcept
    {
        const auto bits = static_cast<uint32_t> (127 + exponent) << 23;
        const auto bound = static_cast<int32_t> (0x80000000u + 2u * bits - 1u);
        return ! wasm_v128_any_true (wasm_i32x4_lt (lowest, wasm_i32x4_splat (bound)));
    }

private:
    v128_t lowest = wasm_i32x4_const_splat (0x7fffffff);
};

inline Float4 asFloat (Int4 a) noexcept { return { flush::entering (a.v) }; }
inline Float4 toFloat (Int4 a) noexcept { return { wasm_f32x4_convert_i32x4 (a.v) }; }

inline Int4 operator+ (Int4 a, Int4 b) noexcept { return { wasm_i32x4_add (a.v, b.v) }; }
inline Int4 operator- (Int4 a, Int4 b) noexcept { return { wasm_i32x4_sub (a.v, b.v) }; }
inline Int4 operator& (Int4 a, Int4 b) noexcept { return { wasm_v128_and (a.v, b.v) }; }
inline Int4 operator| (Int4 a, Int4 b) noexcept { return { wasm_v128_or (a.v, b.v) }; }
inline Int4 broadcastInt (int32_t x) noexcept { return { wasm_i32x4_splat (x) }; }
template <int bits> Int4 shiftLeft (Int4 a) noexcept { return { wasm_i32x4_shl (a.v, bits) }; }
template <int bits> Int4 shiftRightLogical (Int4 a) noexcept { return { wasm_u32x4_shr (a.v, bits) }; }

#else

struct Int4
{
    int32_t v[4];

    static Int4 load (const int32_t* p) noexcept { Int4 r; std::memcpy (r.v, p, sizeof r.v); return r; }
    void store (int32_t* p) const noexcept { std::memcpy (p, v, sizeof v); }
};

struct Float4
{
    float v[4];

    template <typename Op>
    static Float4 map (Float4 a, Float4 b, Op op) noexcept
    {
        Float4 r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = op (a.v[i], b.v[i]);
        return r;
    }

    static float maskValue (bool condition) noexcept
    {
        const uint32_t bits = condition ? 0xffffffffu : 0u;
        float f;
        std::memcpy (&f, &bits, sizeof f);
        return f;
    }

    static uint32_t bitsOfLane (float f) noexcept
    {
        uint32_t bits;
        std::memcpy (&bits, &f, sizeof bits);
        return bits;
    }

    static Float4 broadcast (float x) noexcept { return { { x, x, x, x } }; }
    static Float4 zero() noexcept { return broadcast (0.0f); }
    static Float4 lanes (float a, float b, float c = 0.0f, float d = 0.0f) noexcept { return { { a, b, c, d } }; }
    static Float4 load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
    static Float4 loadPair (const float* p) noexcept { return { { p[0], p[1], 0.0f, 0.0f } }; }

    static Float4 halves (Float4 low, Float4 high) noexcept { return { { low.v[0], low.v[1], high.v[0], high.v[1] } }; }
    Float4 upperHalf() const noexcept { return { { v[2], v[3], v[2], v[3] } }; }

    void store (float* p) const noexcept { std::memcpy (p, v, sizeof v); }
    void storePair (float* p) const noexcept { p[0] = v[0]; p[1] = v[1]; }
    float lane0() const noexcept { return v[0]; }
    float lane1() const noexcept { return v[1]; }

    friend Float4 operator+ (Float4 a, Float4 b) noexcept { return map (a, b, [] (float x, float y) { return x + y; }); }
    friend Float4 operator- (Float4 a, Float4 b) noexcept { return map (a, b, [] (float x, float y) { return x - y; }); }
    friend Float4 operator* (Float4 a, Float4 b) noexcept { return map (a, b, [] (float x, float y) { return x * y; }); }
    friend Float4 operator/ (Float4 a, Float4 b) noexcept { return map (a, b, [] (float x, float y) { return x / y; }); }
    friend Float4 operator< (Float4 a, Float4 b) noexcept { return map (a, b, [] (float x, float y) { return maskValue (x < y); }); }
    friend Float4 operator> (Float4 a, Float4 b) noexcept { return map (a, b, [] (float x, float y) { return maskValue (x > y); }); }
    friend Float4 operator<= (Float4 a, Float4 b) noexcept { return map (a, b, [] (float x, float y) { return maskValue (x <= y); }); }
    friend Float4 operator== (Float4 a, Float4 b) noexcept { return map (a, b, [] (float x, float y) { return maskValue (x == y); }); }

    template <typename Op>
    static Float4 bitwise (Float4 a, Float4 b, Op op) noexcept
    {
        Float4 r;
        for (int i = 0; i < 4; ++i)
        {
            const uint32_t bits = op (bitsOfLane (a.v[i]), bitsOfLane (b.v[i]));
            std::memcpy (&r.v[i], &bits, sizeof bits);
        }
        return r;
    }

    friend Float4 operator& (Float4 a, Float4 b) noexcept { return bitwise (a, b, [] (uint32_t x, uint32_t y) { return x & y; }); }
    friend Float4 operator| (Float4 a, Float4 b) noexcept { return bitwise (a, b, [] (uint32_t x, uint32_t y) { return x | y; }); }
    friend Float4 andNot (Float4 mask, Float4 a) noexcept { return bitwise (mask, a, [] (uint32_t m, uint32_t x) { return ~m & x; }); }

    friend Float4 interleaveLow (Float4 a, Float4 b) noexcept { return { { a.v[0], b.v[0], a.v[1], b.v[1] } }; }
    friend Float4 interleaveHigh (Float4 a, Float4 b) noexcept { return { { a.v[2], b.v[2], a.v[3], b.v[3] } }; }
    friend Float4 evenLanes (Float4 a, Float4 b) noexcept { return { { a.v[0], a.v[2], b.v[0], b.v[2] } }; }
    friend Float4 oddLanes (Float4 a, Float4 b) noexcept { return { { a.v[1], a.v[3], b.v[1], b.v[3] } }; }
    friend Float4 min (Float4 a, Float4 b) noexcept { return map (a, b, [] (float x, float y) { return x < y ? x : y; }); }
    friend Float4 max (Float4 a, Float4 b) noexcept { return map (a, b, [] (float x, float y) { return x > y ? x : y; }); }

    friend int bitsOf (Float4 mask) noexcept
    {
        int bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= (bitsOfLane (mask.v[i]) >> 31) << i;
        return bits;
    }

    friend Int4 asInt (Float4 a) noexcept { Int4 r; std::memcpy (r.v, a.v, sizeof r.v); return r; }
    friend Int4 wholeToInt (Float4 a) noexcept { Int4 r; for (int i = 0; i < 4; ++i) r.v[i] = static_cast<int32_t> (a.v[i]); return r; }
};

inline Float4 asFloat (Int4 a) noexcept { Float4 r; std::memcpy (r.v, a.v, sizeof r.v); return r; }
inline Float4 toFloat (Int4 a) noexcept { Float4 r; for (int i = 0; i < 4; ++i) r.v[i] = static_cast<float> (a.v[i]); return r; }

template <typename Op>
Int4 mapInt (Int4 a, Int4 b, Op op) noexcept
{
    Int4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = static_cast<int32_t> (op (static_cast<uint32_t> (a.v[i]), static_cast<uint32_t> (b.v[i])));
    return r;
}

inline Int4 operator+ (Int4 a, Int4 b) noexcept { return mapInt (a, b, [] (uint32_t x, uint32_t y) { return x + y; }); }
inline Int4 operator- (Int4 a, Int4 b) noexcept { return mapInt (a, b, [] (uint32_t x, uint32_t y) { return x - y; }); }
inline Int4 operator& (Int4 a, Int4 b) noexcept { return mapInt (a, b, [] (uint32_t x, uint32_t y) { return x & y; }); }
inline Int4 operator| (Int4 a, Int4 b) noexcept { return mapInt (a, b, [] (uint32_t x, uint32_t y) { return x | y; }); }
inline Int4 broadcastInt (int32_t x) noexcept { return { { x, x, x, x } }; }
template <int bits> Int4 shiftLeft (Int4 a) noexcept { return mapInt (a, a, [] (uint32_t x, uint32_t) { return x << bits; }); }
template <int bits> Int4 shiftRightLogical (Int4 a) noexcept { return mapInt (a, a, [] (uint32_t x, uint32_t) { return x >> bits; }); }

#endif

#if ! TESSEL_DSP_WASM_SIMD
inline Float4 loadStored (const float* p) noexcept { return Float4::load (p); }
#endif

// Flush-to-zero and denormals-are-zero for a scope: filter tails and envelope decays stay at
// full speed, and the results do not depend on how the caller set the FPU. On x86 that is
// MXCSR's FTZ and DAZ, on 64-bit ARM FPCR's FZ (which does both). Elsewhere nothing is set.
class ScopedFlushToZero
{
public:
    // Writing the control register stalls the pipeline: skipped when the host has set it already.
    ScopedFlushToZero() noexcept : saved (read())
    {
        if ((saved & bits) != bits)
            write (saved | bits);
    }

    ~ScopedFlushToZero()
    {
        if ((saved & bits) != bits)
            write (saved);
    }

    ScopedFlushToZero (const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator= (const ScopedFlushToZero&) = delete;

private:
#if TESSEL_DSP_FLUSH_MXCSR
    using Register = unsigned int;
    static constexpr Register bits = 0x8040u;
    static Register read() noexcept { return _mm_getcsr(); }
    static void write (Register r) noexcept { _mm_setcsr (r); }
#elif TESSEL_DSP_FLUSH_FPCR
    using Register = uint64_t;
    static constexpr Register bits = Register { 1 } << 24;
    static Register read() noexcept
    {
        Register r;
        asm volatile ("mrs %0, fpcr" : "=r"(r));
        return r;
    }
    // Volatile with a memory clobber: the arithmetic of the scope stays inside it.
    static void write (Register r) noexcept { asm volatile ("msr fpcr, %0" : : "r"(r) : "memory"); }
#else
    using Register = unsigned int;
    static constexpr Register bits = 0;
    static Register read() noexcept { return 0; }
    static void write (Register) noexcept {}
#endif

    Register saved;
};

// mask ? ifTrue : ifFalse, lane by lane.
inline Float4 select (Float4 mask, Float4 ifTrue, Float4 ifFalse) noexcept
{
    return (mask & ifTrue) | andNot (mask, ifFalse);
}

inline Float4 absolute (Float4 a) noexcept { return andNot (Float4::broadcast (-0.0f), a); }
} // namespace tessel::dsp
