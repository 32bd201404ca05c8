// Atmospheres of the central body: the U.S. Standard Atmosphere 1976, an
// exponential atmosphere for analytic checks, or none.
#pragma once

namespace vhost::flight {

enum class AtmosphereKind { None, US1976, Exponential };

struct Atmosphere {
    AtmosphereKind kind = AtmosphereKind::US1976;
    double rho0 = 1.225;          // exponential: density at the surface, kg/m^3
    double scaleHeight = 7200.0;  // exponential: e-folding height, m
};

// The air at one altitude. Vacuum is all zeros.
struct Air {
    double density = 0;      // kg/m^3
    double pressure = 0;     // Pa
    double temperature = 0;  // K
};

// The U.S. Standard Atmosphere 1976 at a geometric altitude above the surface
// (m). Up to 86 km: the standard's seven layers of linear molecular-scale
// temperature in geopotential altitude (radius 6,356,766 m), pressure from the
// barometric law, density from the gas law with the sea-level molar mass; the
// temperature returned is the molecular-scale one, which equals the kinetic
// temperature below 80 km and differs from it by less than 0.05 % up to
// 86 km. From 86 km to the ceiling the 86 km temperature continues
// isothermally in geopotential altitude, pressure and density falling with
// the barometric law (100 km: 5.80e-7 kg/m^3, 120 km: 1.70e-8 kg/m^3,
// 200 km: 1.54e-14 kg/m^3).
// Above the ceiling: vacuum. Below the surface: sea-level air.
constexpr double kUS1976Ceiling = 200000.0;  // m
Air US1976(double altitude);

// rho0 * exp(-altitude / scaleHeight), with the pressure and temperature of an
// isothermal column under the given surface gravity g (m/s^2):
// p = rho * g * scaleHeight, T = p * M / (rho * R) with the molar mass and gas
// constant of the 1976 standard. No ceiling.
Air Exponential(double rho0, double scaleHeight, double g, double altitude);

// The air of an atmosphere at an altitude; g is the surface gravity of the
// body (only the exponential atmosphere uses it).
Air AirAt(const Atmosphere& atmosphere, double g, double altitude);

}  // namespace vhost::flight
