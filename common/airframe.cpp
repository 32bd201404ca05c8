/*
 * Interpolates lift from a constant table and copies one vessel class's column of the airframe
 * table to the host. ApplyAirframe also registers LiftCoeff, which the host then calls while the
 * vessel lives. Neither function changes any module state.
 */
#include "airframe.h"

double LiftCoeff(double aoa) {
    const LiftProfile& p = kLiftProfile;
    int i = 0;
    // Plain less-than: a NaN angle stops the scan at the first segment.
    while (i < LiftProfile::kPoints - 1 && p.radians[i + 1] < aoa) ++i;
    // At 17.5 degrees the scan stops at the 15-degree point, giving 0.2 + 2.5 * 0.01 = 0.225.
    // Beyond either end the slope is 0, so lift stays 0.
    return (aoa - p.radians[i]) * p.slopes[i] + p.coefficients[i];
}

void ApplyAirframe(const VESSEL& v, VesselClass cls) {
    const AirframeParams& a = kAirframe;
    // Returns a reference into the constant table, so the references held below stay valid.
    auto pick = [cls](const auto& column) -> const auto& {
        return cls == VesselClass::Stack ? column.stack : column.module;
    };

    v.SetSize(pick(a.size));
    v.SetEmptyMass(pick(a.emptyMass));
    const DragCoefficients& cw = pick(a.cw);
    v.SetCW(cw.zPos, cw.zNeg, cw.x, cw.y);
    v.SetWingAspect(pick(a.wingAspect));
    v.SetWingEffectiveness(pick(a.wingEffectiveness));
    v.SetCrossSections(pick(a.crossSections));
    v.SetRotDrag(pick(a.rotDrag));
    if (v.GetFlightModel() >= 1) {
        v.SetPitchMomentScale(pick(a.pitchMomentScale));
        v.SetBankMomentScale(pick(a.bankMomentScale));
    }
    v.SetPMI(pick(a.pmi));
    v.SetTrimScale(pick(a.trimScale));
    v.SetCameraOffset(pick(a.cameraOffset));
    v.SetCameraDefaultDirection(pick(a.cameraDirection));
    const Angles4& rot = pick(a.cameraRotationRange);
    v.SetCameraRotationRange(rot.left, rot.right, rot.up, rot.down);
    const Vectors3& shift = pick(a.cameraShiftRange);
    v.SetCameraShiftRange(shift.a, shift.b, shift.c);
    v.SetLiftCoeffFunc(LiftCoeff);
    if (const auto& dock = pick(a.dockParams)) v.SetDockParams(dock->a, dock->b, dock->c);
    const Vectors3& td = pick(a.touchdownPoints);
    v.SetTouchdownPoints(td.a, td.b, td.c);
    if (const auto& mesh = pick(a.mesh)) {
        // AddMesh runs first because its index names the mesh for the visibility call.
        v.SetMeshVisibilityMode(v.AddMesh(mesh->name, nullptr), mesh->visibilityMode);
    }
}
