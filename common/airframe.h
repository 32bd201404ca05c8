// Airframe parameters and lift profile, shared by both vessel classes.
#pragma once

#include <optional>

#include "oapi.h"

// pi/180 with pi taken as 3.14159265358979; every angle handed to the host is
// written in degrees and multiplied by this.
inline constexpr double DegToRad = 0.017453292519943278;

// Lift coefficient for an angle of attack in radians: piecewise linear over
// nine breakpoints from -180 to 180 degrees; NaN in gives NaN out.
double LiftCoeff(double aoa);

// The lift profile's tables, indexed by breakpoint.
struct LiftProfile {
    static constexpr int kPoints = 9;
    double degrees[kPoints];
    double radians[kPoints];  // degrees * DegToRad
    double coefficients[kPoints];
    double slopes[kPoints];  // of the segment that starts at each point
};

constexpr LiftProfile MakeLiftProfile() {
    LiftProfile p = {
        {-180, -60, -30, -1, 15, 20, 25, 60, 180},
        {},
        {0, 0, -0.1, 0, 0.2, 0.25, 0.2, 0, 0},
        {},
    };
    for (int i = 0; i < LiftProfile::kPoints; ++i) p.radians[i] = p.degrees[i] * DegToRad;
    for (int i = 0; i + 1 < LiftProfile::kPoints; ++i) {
        p.slopes[i] =
            (p.coefficients[i + 1] - p.coefficients[i]) / (p.radians[i + 1] - p.radians[i]);
    }
    p.slopes[LiftProfile::kPoints - 1] = 0;  // no segment follows the last point
    return p;
}

// Built by the compiler, so every call sees the same finished tables.
inline constexpr LiftProfile kLiftProfile = MakeLiftProfile();

// One value per vessel class.
template <class T>
struct PerClass {
    T stack;
    T module;
};

struct DragCoefficients {
    double zPos, zNeg, x, y;
};
struct Angles4 {
    double left, right, up, down;
};
struct Vectors3 {
    VECTOR3 a, b, c;
};
struct Mesh {
    const char* name;
    std::uint16_t visibilityMode;
};

// The class capabilities, one row per host call in the order they are made.
// A row that a class does not make holds nullopt in that class's column.
struct AirframeParams {
    PerClass<double> size;
    PerClass<double> emptyMass;
    PerClass<DragCoefficients> cw;
    PerClass<double> wingAspect;
    PerClass<double> wingEffectiveness;
    PerClass<VECTOR3> crossSections;
    PerClass<VECTOR3> rotDrag;
    PerClass<double> pitchMomentScale;  // only with flight model 1 or more
    PerClass<double> bankMomentScale;   // only with flight model 1 or more
    PerClass<VECTOR3> pmi;
    PerClass<double> trimScale;
    PerClass<VECTOR3> cameraOffset;
    PerClass<VECTOR3> cameraDirection;
    PerClass<Angles4> cameraRotationRange;
    PerClass<Vectors3> cameraShiftRange;
    PerClass<std::optional<Vectors3>> dockParams;
    PerClass<Vectors3> touchdownPoints;
    PerClass<std::optional<Mesh>> mesh;
};

constexpr double Deg(double degrees) {
    return degrees * DegToRad;
}

// clang-format off
inline constexpr AirframeParams kAirframe = {
    //                      StackVessel                                  ModuleVessel
    .size                = {5.0,                                         5.0},
    .emptyMass           = {10000.0,                                     3000.0},
    .cw                  = {{0.3, 0.3, 0.6, 0.9},                        {0.3, 0.3, 0.6, 0.9}},
    .wingAspect          = {0.7,                                         0.7},
    .wingEffectiveness   = {2.5,                                         2.5},
    .crossSections       = {{403.0, 1767.9, 323.7},                      {403.0, 1767.9, 323.7}},
    .rotDrag             = {{5.0, 1.5, 1.5},                             {5.0, 1.5, 1.5}},
    .pitchMomentScale    = {0.00005,                                     0.00005},
    .bankMomentScale     = {0.00005,                                     0.00005},
    .pmi                 = {{15.5, 22.1, 7.7},                           {15.5, 22.1, 7.7}},
    .trimScale           = {0.05,                                        0.05},
    .cameraOffset        = {{-0.25, 1.67, 18.5},                         {0.0, 3.8, -3.1}},
    .cameraDirection     = {{0, 0, 1},                                   {0, 0, 1}},
    .cameraRotationRange = {{Deg(360), Deg(360), Deg(70), Deg(70)},      {Deg(360), Deg(360), Deg(70), Deg(70)}},
    .cameraShiftRange    = {{{0, 0, 0.1}, {-0.2, 0, 0}, {0, 0, 0}},       {{0, 0, 0.1}, {-0.2, 0, 0}, {0, 0, 0}}},
    .dockParams          = {Vectors3{{0, 0, -13.794}, {0, -1, 0}, {0, 0, -1}}, std::nullopt},
    .touchdownPoints     = {{{0, -5.73, 10}, {-10, -5.73, -10}, {10, -5.73, -10}},
                            {{0, -5.73, 10}, {-10, -5.73, -10}, {10, -5.73, -10}}},
    .mesh                = {std::nullopt,                                Mesh{"tavrin_dov", 3}},
};
// clang-format on

enum class VesselClass { Stack, Module };

// Hands the host one class's capabilities, row by row, and registers LiftCoeff.
void ApplyAirframe(const VESSEL& vessel, VesselClass cls);
