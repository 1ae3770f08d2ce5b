// Arc tangents four lanes at a time for the Phong loops, and the test that tells when a lane's
// value, rounded to float, is certainly the one the scalar path rounds. Not part of the public
// API.
//
// The vector arc tangent differs from the C library's by at most one unit in the last place of
// a double (the PhongMath suite measures it over the whole range); a value is kept only when
// moving it by far more than that cannot change its float, so the floats drawn are exactly the
// scalar path's, and the few lanes near a rounding boundary are computed by the scalar path.
#pragma once

#include "pixel/detail/PixelAccess.h"

#if KUV_HAVE_AVX2_PATHS
#include <immintrin.h>

namespace kuv {
namespace pixel {
namespace detail {

// The relative distance from a rounding boundary below which a lane goes the scalar way:
// 2^-46, against a measured difference of 2^-52.
constexpr double kAtanSlack = 0x1p-46;

// atan from the reduced argument t in [-tan(pi/8), 0.66] and the angle it was reduced about:
// a rational function of degree 4 over 5 in t^2, in the Cephes form. `big` and `mid` are the
// lanes reduced about pi/2 and pi/4.
__attribute__((target("avx2"))) inline __m256d atanReduced(__m256d t, __m256d big, __m256d mid) {
    constexpr double kMoreBits = 6.123233995736765886130E-17; // pi/2 - double(pi/2)
    const __m256d base =
        _mm256_blendv_pd(_mm256_and_pd(mid, _mm256_set1_pd(0.78539816339744830962)),
                         _mm256_set1_pd(1.57079632679489661923), big);
    const __m256d extra = _mm256_blendv_pd(_mm256_and_pd(mid, _mm256_set1_pd(0.5 * kMoreBits)),
                                           _mm256_set1_pd(kMoreBits), big);
    const __m256d z = _mm256_mul_pd(t, t);
    __m256d p = _mm256_set1_pd(-8.750608600031904122785E-1);
    p = _mm256_add_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(-1.615753718733365076637E1));
    p = _mm256_add_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(-7.500855792314704667340E1));
    p = _mm256_add_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(-1.228866684490136173410E2));
    p = _mm256_add_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(-6.485021904942025371773E1));
    __m256d q = _mm256_add_pd(z, _mm256_set1_pd(2.485846490142306297962E1));
    q = _mm256_add_pd(_mm256_mul_pd(q, z), _mm256_set1_pd(1.650270098316988542046E2));
    q = _mm256_add_pd(_mm256_mul_pd(q, z), _mm256_set1_pd(4.328810604912902668951E2));
    q = _mm256_add_pd(_mm256_mul_pd(q, z), _mm256_set1_pd(4.853903996359136964868E2));
    q = _mm256_add_pd(_mm256_mul_pd(q, z), _mm256_set1_pd(1.945506571482613964425E2));
    __m256d r = _mm256_div_pd(_mm256_mul_pd(z, p), q);
    r = _mm256_add_pd(_mm256_mul_pd(t, r), t);
    return _mm256_add_pd(_mm256_add_pd(r, extra), base);
}

// atan(num / den) for num, den not negative, reduced without forming the quotient first:
// -den / num about pi/2, (num - den) / (num + den) about pi/4, num / den about 0.
__attribute__((target("avx2"))) inline __m256d atanRatio4(__m256d num, __m256d den) {
    const __m256d big =
        _mm256_cmp_pd(num, _mm256_mul_pd(den, _mm256_set1_pd(2.41421356237309504880)), _CMP_GT_OQ);
    const __m256d mid = _mm256_andnot_pd(
        big, _mm256_cmp_pd(num, _mm256_mul_pd(den, _mm256_set1_pd(0.66)), _CMP_GT_OQ));
    const __m256d n = _mm256_blendv_pd(_mm256_blendv_pd(num, _mm256_sub_pd(num, den), mid),
                                       _mm256_sub_pd(_mm256_setzero_pd(), den), big);
    const __m256d d =
        _mm256_blendv_pd(_mm256_blendv_pd(den, _mm256_add_pd(num, den), mid), num, big);
    return atanReduced(_mm256_div_pd(n, d), big, mid);
}

// atan of each lane.
__attribute__((target("avx2"))) inline __m256d atan4(__m256d x) {
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d sign = _mm256_and_pd(x, signBit);
    return _mm256_or_pd(atanRatio4(_mm256_andnot_pd(signBit, x), _mm256_set1_pd(1)), sign);
}

// Each lane of v rounded to float, and in `sure` the lanes whose float stays the same when the
// value moves by kAtanSlack of itself plus `floor` either way (NaN lanes are never sure). The
// floor covers values computed from an arc tangent by a difference, whose error is absolute.
__attribute__((target("avx2"))) inline __m128 roundSure(__m256d v, double floor, __m128& sure) {
    const __m256d slack = _mm256_add_pd(
        _mm256_mul_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), v), _mm256_set1_pd(kAtanSlack)),
        _mm256_set1_pd(floor));
    const __m128 lo = _mm256_cvtpd_ps(_mm256_sub_pd(v, slack));
    const __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(v, slack));
    sure = _mm_cmpeq_ps(lo, hi);
    return _mm256_cvtpd_ps(v);
}

// s of the dome for four lanes: 1 - atan(h / rho) / (pi / 2) rounded to float, as the scalar
// path computes it for rho > 0; `sure` as roundSure gives it.
__attribute__((target("avx2"))) inline __m128 domeSlope4(__m256d h, __m256d rho, __m128& sure) {
    const __m256d a = atanRatio4(h, rho);
    const __m256d y =
        _mm256_sub_pd(_mm256_set1_pd(1), _mm256_mul_pd(a, _mm256_set1_pd(0.63661977236758134308)));
    // 1 - w is exact for w near 1, so the difference from the scalar y is w's: below 2^-51
    // (the arc tangent's, and the product by 2 / pi for the quotient by pi / 2).
    return roundSure(y, 0x1p-48, sure);
}

// s of the profile for four lanes: atan(v) rounded to float.
__attribute__((target("avx2"))) inline __m128 profileSlope4(__m256d v, __m128& sure) {
    return roundSure(atan4(v), 0, sure);
}

} // namespace detail
} // namespace pixel
} // namespace kuv
#endif
