// LiftCoeff over every bit pattern of a double: no crash; a finite angle gives
// a finite coefficient within [-0.1, 0.25]; NaN gives NaN; and always the very
// bits of a plain evaluation of the profile's formula, built here from the
// degree table alone.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "airframe.h"

namespace {

constexpr double kDegToRad = 0.017453292519943278;
static_assert(kDegToRad == DegToRad);

constexpr int kPoints = 9;
const double kDegrees[kPoints] = {-180, -60, -30, -1, 15, 20, 25, 60, 180};
const double kCoefficients[kPoints] = {0, 0, -0.1, 0, 0.2, 0.25, 0.2, 0, 0};

struct Reference {
    double radians[kPoints];
    double slopes[kPoints];

    Reference() {
        for (int i = 0; i < kPoints; ++i) radians[i] = kDegrees[i] * kDegToRad;
        for (int i = 0; i < kPoints - 1; ++i) {
            slopes[i] = (kCoefficients[i + 1] - kCoefficients[i]) / (radians[i + 1] - radians[i]);
        }
        slopes[kPoints - 1] = 0;
    }

    double operator()(double aoa) const {
        int i = 0;
        while (i < kPoints - 1 && radians[i + 1] < aoa) ++i;
        return (aoa - radians[i]) * slopes[i] + kCoefficients[i];
    }
};

std::uint64_t Bits(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

[[noreturn]] void Fail(const char* what, double aoa, double got, double want) {
    std::fprintf(stderr, "LiftCoeff(%a) [bits %016llx] = %a [bits %016llx]: %s (reference %a)\n",
                 aoa, static_cast<unsigned long long>(Bits(aoa)), got,
                 static_cast<unsigned long long>(Bits(got)), what, want);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Reference reference;
    double aoa = 0;
    std::memcpy(&aoa, data, size < sizeof aoa ? size : sizeof aoa);
    const double got = LiftCoeff(aoa);
    const double want = reference(aoa);
    if (std::isnan(aoa) && !std::isnan(got)) Fail("NaN in but not out", aoa, got, want);
    if (std::isfinite(aoa)) {
        if (!std::isfinite(got)) Fail("not finite for a finite angle", aoa, got, want);
        if (got < -0.1 || got > 0.25) Fail("outside [-0.1, 0.25]", aoa, got, want);
    }
    if (Bits(got) != Bits(want)) Fail("other bits than the formula's", aoa, got, want);
    return 0;
}
