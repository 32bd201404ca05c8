#include "atmosphere.h"

#include <cmath>

namespace vhost::flight {

namespace {

// The constants of the 1976 standard.
constexpr double kG0 = 9.80665;             // m/s^2
constexpr double kR = 8.31432;              // J/(mol K)
constexpr double kM = 0.0289644;            // kg/mol
constexpr double kEarthRadius = 6356766.0;  // m, for geopotential altitude
constexpr double kGMR = kG0 * kM / kR;      // K/m

// Base geopotential altitude (m) and temperature gradient (K/m) of each layer.
struct Layer {
    double base;
    double lapse;
};
constexpr Layer kLayers[] = {{0.0, -0.0065},    {11000.0, 0.0}, {20000.0, 0.001},
                             {32000.0, 0.0028}, {47000.0, 0.0}, {51000.0, -0.0028},
                             {71000.0, -0.002}};
constexpr int kLayerCount = 7;
constexpr double kTop = 84852.0;  // m geopotential: 86 km geometric

struct Base {
    double temperature, pressure;
};

// Temperature and pressure at the base of every layer and at the top, built
// from sea level by the same laws as within a layer.
struct Bases {
    Base at[kLayerCount + 1];
};

Base Within(const Layer& layer, const Base& base, double h) {
    const double dh = h - layer.base;
    if (layer.lapse == 0.0) {
        return {base.temperature, base.pressure * std::exp(-kGMR * dh / base.temperature)};
    }
    const double t = base.temperature + layer.lapse * dh;
    return {t, base.pressure * std::pow(base.temperature / t, kGMR / layer.lapse)};
}

const Bases& LayerBases() {
    static const Bases bases = [] {
        Bases b{};
        b.at[0] = {288.15, 101325.0};
        for (int i = 0; i < kLayerCount; ++i) {
            const double next = i + 1 < kLayerCount ? kLayers[i + 1].base : kTop;
            b.at[i + 1] = Within(kLayers[i], b.at[i], next);
        }
        return b;
    }();
    return bases;
}

Air FromTP(double t, double p) {
    return {p * kM / (kR * t), p, t};
}

}  // namespace

Air US1976(double altitude) {
    if (altitude > kUS1976Ceiling) return {};
    const double z = altitude < 0.0 ? 0.0 : altitude;
    const double h = kEarthRadius * z / (kEarthRadius + z);
    const Bases& b = LayerBases();
    if (h >= kTop) {
        const Base& top = b.at[kLayerCount];
        return FromTP(top.temperature,
                      top.pressure * std::exp(-kGMR * (h - kTop) / top.temperature));
    }
    int i = kLayerCount - 1;
    while (i > 0 && h < kLayers[i].base) --i;
    const Base at = Within(kLayers[i], b.at[i], h);
    return FromTP(at.temperature, at.pressure);
}

Air Exponential(double rho0, double scaleHeight, double g, double altitude) {
    const double z = altitude < 0.0 ? 0.0 : altitude;
    const double rho = rho0 * std::exp(-z / scaleHeight);
    if (rho <= 0.0) return {};
    const double p = rho * g * scaleHeight;
    return {rho, p, p * kM / (rho * kR)};
}

Air AirAt(const Atmosphere& a, double g, double altitude) {
    switch (a.kind) {
        case AtmosphereKind::US1976:
            return US1976(altitude);
        case AtmosphereKind::Exponential:
            return Exponential(a.rho0, a.scaleHeight, g, altitude);
        case AtmosphereKind::None:
            break;
    }
    return {};
}

}  // namespace vhost::flight
