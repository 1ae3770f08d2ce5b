// The vector arithmetic of the Phong loops against the scalar path: the arc tangent over its
// whole range, and the slopes it gives, rounded to float, for every float rho the dome can meet
// in a range and for sampled depths and profile drops.
#include <cmath>
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "pixel/detail/PhongMath.h"

#if KUV_HAVE_AVX2_PATHS

namespace {

using kuv::pixel::detail::atan4;
using kuv::pixel::detail::domeSlope4;
using kuv::pixel::detail::hasAvx2;
using kuv::pixel::detail::profileSlope4;

__attribute__((target("avx2"))) void atanLanes(const double* v, double* out) {
    _mm256_storeu_pd(out, atan4(_mm256_loadu_pd(v)));
}

// Four lanes of s with their certainty (one bit per lane).
__attribute__((target("avx2"))) int domeLanes(const double* h, const double* rho, float* s) {
    __m128 sure;
    _mm_storeu_ps(s, domeSlope4(_mm256_loadu_pd(h), _mm256_loadu_pd(rho), sure));
    return _mm_movemask_ps(sure);
}

__attribute__((target("avx2"))) int profileLanes(const double* v, float* s) {
    __m128 sure;
    _mm_storeu_ps(s, profileSlope4(_mm256_loadu_pd(v), sure));
    return _mm_movemask_ps(sure);
}

float scalarDome(float h, float rho) {
    return static_cast<float>(1 - std::atan(double(h) / rho) / 1.5707963267948966);
}

// Counts lanes that were sure but differ from the scalar float, and lanes left to the scalar
// path.
struct Tally {
    long checked = 0, wrong = 0, unsure = 0;
};

} // namespace

// The relative difference from the C library stays within a few units in the last place of a
// double, far inside the slack the certainty test allows.
TEST(PhongLanes, ArcTangentFollowsTheLibrary) {
    if (!hasAvx2()) GTEST_SKIP() << "no AVX2 loops here";
    std::mt19937_64 random(3);
    double worst = 0;
    double v[4], out[4];
    auto check = [&] {
        atanLanes(v, out);
        for (int k = 0; k < 4; ++k) {
            const double want = std::atan(v[k]);
            const double e =
                want == 0 ? std::fabs(out[k]) : std::fabs(out[k] - want) / std::fabs(want);
            worst = std::max(worst, e);
        }
    };
    for (int i = 0; i < 1000000; ++i) {
        for (int k = 0; k < 4; ++k) {
            const double m = double(random() >> 11) * 0x1p-53;
            v[k] = std::ldexp(m, int(random() % 120) - 60) * (random() & 1 ? -1 : 1);
        }
        check();
    }
    // Around the reduction's switch points, densely.
    for (double centre : {0.0, 0.66, 2.41421356237309504880, 1.0}) {
        for (int i = -20000; i < 20000; i += 4) {
            for (int k = 0; k < 4; ++k) v[k] = centre + (i + k) * 1e-9;
            check();
        }
    }
    const double edges[4] = {0, INFINITY, 1e300, -1e-300};
    std::copy(edges, edges + 4, v);
    check();
    EXPECT_LT(worst, 0x1p-50);
}

// Every float rho from 1/4 up to 1 on a sphere: each lane is either sure and equal to the
// scalar float, or left to the scalar path; almost all are sure.
TEST(PhongLanes, DomeSlopesOfEveryRhoInARange) {
    if (!hasAvx2()) GTEST_SKIP() << "no AVX2 loops here";
    Tally t;
    double h[4], rho[4];
    float s[4], r[4];
    int n = 0;
    auto flush = [&] {
        const int sure = domeLanes(h, rho, s);
        for (int k = 0; k < n; ++k) {
            ++t.checked;
            if (!(sure >> k & 1))
                ++t.unsure;
            else if (s[k] != scalarDome(float(h[k]), r[k]))
                ++t.wrong;
        }
        n = 0;
    };
    for (float x = 0.25f; x < 1; x = std::nextafter(x, 2.0f)) {
        r[n] = x;
        rho[n] = x;
        h[n] = static_cast<float>(std::sqrt(1 - double(x) * x));
        if (++n == 4) flush();
    }
    if (n) flush();
    EXPECT_EQ(t.wrong, 0);
    EXPECT_LT(t.unsure * 10000, t.checked) << t.unsure << " of " << t.checked;
}

// Sampled rho and depths (flat to very deep domes), and profile drops of any size and sign.
TEST(PhongLanes, SampledDomesAndProfiles) {
    if (!hasAvx2()) GTEST_SKIP() << "no AVX2 loops here";
    std::mt19937 random(9);
    std::uniform_real_distribution<float> unit(0, 1);
    Tally dome, profile;
    for (int i = 0; i < 500000; ++i) {
        double h[4], rho[4], v[4];
        float s[4], p[4];
        for (int k = 0; k < 4; ++k) {
            const float r = std::ldexp(unit(random), -int(random() % 12));
            const float depth = std::ldexp(unit(random), int(random() % 40) - 20);
            rho[k] = r;
            h[k] = static_cast<float>(std::sqrt((1 - double(r) * r) * depth));
            v[k] = double(std::ldexp(unit(random), int(random() % 60) - 30)) -
                   double(std::ldexp(unit(random), int(random() % 60) - 30));
        }
        const int sure = domeLanes(h, rho, s), sureP = profileLanes(v, p);
        for (int k = 0; k < 4; ++k) {
            if (rho[k] == 0) continue;
            ++dome.checked;
            if (!(sure >> k & 1))
                ++dome.unsure;
            else if (s[k] != scalarDome(float(h[k]), float(rho[k])))
                ++dome.wrong;
            ++profile.checked;
            if (!(sureP >> k & 1))
                ++profile.unsure;
            else if (p[k] != static_cast<float>(std::atan(v[k])))
                ++profile.wrong;
        }
    }
    EXPECT_EQ(dome.wrong, 0);
    EXPECT_EQ(profile.wrong, 0);
    EXPECT_LT(dome.unsure * 100, dome.checked) << dome.unsure;
    // Drops below a millionth that lie halfway between two floats (a difference of floats of
    // other exponents often does) have an arc tangent within the slack of that halfway point:
    // those few go the scalar way.
    EXPECT_LT(profile.unsure * 100, profile.checked) << profile.unsure;
}

#endif
