// The host operations that modules call, and the host's default callbacks,
// served by the stand-in host and journaled.
#include <cstdio>
#include <cstring>

#include "callbacks.h"
#include "host.h"
#include "loader.h"
#include "platform.h"

using vhost::EntryKind;
using vhost::Host;
using vhost::Value;
using vhost::Vessel;

namespace {

Value D(double d) {
    return d;
}
Value I(std::int64_t i) {
    return i;
}
Value U(std::uint64_t u) {
    return u;
}
Value S(const char* s) {
    return s ? Value(std::string(s)) : Value(nullptr);
}
Value V(const VECTOR3& v) {
    return v;
}
Value P(const void* p, const char* what) {
    return p ? Value(vhost::Opaque{what}) : Value(nullptr);
}

// A module's call on a vessel, journaled for its scope: `vessel` is that
// vessel, or null (with the refusal journaled) when the handle names no live
// vessel.
struct VesselCall : vhost::Journaled {
    VesselCall(VesselHandle handle, const char* op, std::vector<Value> args)
        : Journaled(EntryKind::Call, op, handle, std::move(args)),
          vessel(Host::Get().Find(handle)) {
        if (!vessel) Refuse(Host::Get().FindAny(handle) ? "vessel destroyed" : "no such vessel");
    }
    Vessel* const vessel;
};

// A host default callback ran: journaled under the name of its slot.
void Default(VesselHandle vessel, int slot, std::vector<Value> args) {
    const vhost::Journaled op(EntryKind::Default, vhost::kCallbackNames[slot], vessel,
                              std::move(args));
}

// "Apr 25 2006" -> 60425 (yymmdd); 0 for text that is not such a date.
int DateNumber(const char* date) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char mon[4] = {};
    int day = 0, year = 0;
    if (!date || std::sscanf(date, "%3s %d %d", mon, &day, &year) != 3) return 0;
    for (int m = 0; m < 12; ++m) {
        if (std::strcmp(mon, months[m]) == 0) return (year % 100) * 10000 + (m + 1) * 100 + day;
    }
    return 0;
}

}  // namespace

// ---- registration ----

extern "C" void InitLib(ModuleInstance module) {
    Host& host = Host::Get();
    const std::string name = vhost::platform::NameOfLibrary(module);
    host.instanceNames[module] = name;
    const vhost::Journaled op(EntryKind::Call, "InitLib", nullptr, {name});
}

extern "C" int Date2Int(const char* date) {
    Host& host = Host::Get();
    const vhost::Journaled op(EntryKind::Call, "Date2Int", nullptr, {S(date)});
    const int result = host.settings.date2int ? *host.settings.date2int : DateNumber(date);
    op.Result(I(result));
    return result;
}

// ---- VESSEL ----

VESSEL::VESSEL(VesselHandle handle, int flightModel) : vessel_(handle), flightModel_(flightModel) {}

VesselHandle VESSEL::GetHandle() const {
    const vhost::Journaled op(EntryKind::Call, "GetHandle", vessel_, {});
    op.Result(Host::Get().Ref(vessel_));
    return vessel_;
}

#define VESSEL_SET(op, type, conv, field)                   \
    void VESSEL::op(type value) const {                     \
        const VesselCall call(vessel_, #op, {conv(value)}); \
        if (call.vessel) call.vessel->caps.field = value;   \
    }

VESSEL_SET(SetSize, double, D, size)
VESSEL_SET(SetEmptyMass, double, D, emptyMass)
VESSEL_SET(SetWingAspect, double, D, wingAspect)
VESSEL_SET(SetWingEffectiveness, double, D, wingEffectiveness)
VESSEL_SET(SetPitchMomentScale, double, D, pitchMomentScale)
VESSEL_SET(SetBankMomentScale, double, D, bankMomentScale)
VESSEL_SET(SetTrimScale, double, D, trimScale)
VESSEL_SET(SetCrossSections, const VECTOR3&, V, crossSections)
VESSEL_SET(SetRotDrag, const VECTOR3&, V, rotDrag)
VESSEL_SET(SetPMI, const VECTOR3&, V, pmi)
VESSEL_SET(SetCameraOffset, const VECTOR3&, V, cameraOffset)
VESSEL_SET(SetCameraDefaultDirection, const VECTOR3&, V, cameraDirection)
#undef VESSEL_SET

void VESSEL::SetCW(double a, double b, double c, double d) const {
    const VesselCall call(vessel_, "SetCW", {D(a), D(b), D(c), D(d)});
    if (Vessel* v = call.vessel) v->caps.cw = {{a, b, c, d}};
}

void VESSEL::SetCameraRotationRange(double a, double b, double c, double d) const {
    const VesselCall call(vessel_, "SetCameraRotationRange", {D(a), D(b), D(c), D(d)});
    if (Vessel* v = call.vessel) {
        v->caps.cameraRotationRange = {{a, b, c, d}};
    }
}

void VESSEL::SetCameraShiftRange(const VECTOR3& a, const VECTOR3& b, const VECTOR3& c) const {
    const VesselCall call(vessel_, "SetCameraShiftRange", {V(a), V(b), V(c)});
    if (Vessel* v = call.vessel) {
        v->caps.cameraShiftRange = {{a, b, c}};
    }
}

void VESSEL::SetDockParams(const VECTOR3& a, const VECTOR3& b, const VECTOR3& c) const {
    const VesselCall call(vessel_, "SetDockParams", {V(a), V(b), V(c)});
    if (Vessel* v = call.vessel) {
        v->caps.dockParams = {{a, b, c}};
    }
}

void VESSEL::SetTouchdownPoints(const VECTOR3& a, const VECTOR3& b, const VECTOR3& c) const {
    const VesselCall call(vessel_, "SetTouchdownPoints", {V(a), V(b), V(c)});
    if (Vessel* v = call.vessel) {
        v->caps.touchdownPoints = {{a, b, c}};
    }
}

void VESSEL::SetLiftCoeffFunc(LiftCoeffFunc function) const {
    const std::string where =
        vhost::platform::NameOfAddress(reinterpret_cast<const void*>(function));
    Value arg = function ? Value(vhost::Opaque{"function in " + where}) : Value(nullptr);
    const VesselCall call(vessel_, "SetLiftCoeffFunc", {arg});
    if (Vessel* v = call.vessel) v->caps.liftCoeff = function;
}

int VESSEL::GetFlightModel() const {
    const VesselCall call(vessel_, "GetFlightModel", {});
    const int model = Host::Get().settings.flightModel;
    call.Result(I(model));
    return model;
}

unsigned int VESSEL::AddMesh(const char* meshName, const VECTOR3* offset) const {
    Host& host = Host::Get();
    const VesselCall call(vessel_, "AddMesh", {S(meshName), offset ? V(*offset) : Value(nullptr)});
    Vessel* v = call.vessel;
    unsigned int index = 0;
    if (v) {
        index = host.settings.meshIndex ? *host.settings.meshIndex
                                        : static_cast<unsigned int>(v->meshes.size());
        vhost::MeshEntry mesh{meshName ? meshName : "", std::nullopt, 0};
        if (offset) mesh.offset = *offset;
        v->meshes.push_back(std::move(mesh));
    }
    call.Result(U(index));
    return index;
}

void VESSEL::SetMeshVisibilityMode(unsigned int meshIndex, std::uint16_t mode) const {
    const VesselCall call(vessel_, "SetMeshVisibilityMode", {U(meshIndex), U(mode)});
    Vessel* v = call.vessel;
    if (!v) return;
    if (meshIndex < v->meshes.size()) {
        v->meshes[meshIndex].visibility = mode;
    } else {
        call.Refuse("no such mesh");
    }
}

void VESSEL::GetStatusEx(void* status) const {
    const VesselCall call(vessel_, "GetStatusEx", {P(status, "record")});
    Vessel* v = call.vessel;
    if (!v || !status) return;
    StatusRecord* out = static_cast<StatusRecord*>(status);
    if (out->version != 2) {
        call.Refuse("record version is not 2");
        return;
    }
    if (Host::Get().settings.statusFieldsOnly) {
        vhost::CopyFields(v->status, *out);
    } else {
        std::memcpy(out, &v->status, sizeof *out);
    }
    out->version = 2;
    call.Result(vhost::StatusBytes(out));
}

void VESSEL::Local2Rel(const VECTOR3& local, VECTOR3& rel) const {
    const VesselCall call(vessel_, "Local2Rel", {V(local)});
    Vessel* v = call.vessel;
    if (!v) return;
    rel = vhost::LocalToRel(vhost::ToHost(v->status), local);
    call.Result(V(rel));
}

AttachmentHandle VESSEL::CreateAttachment(bool toParent, const VECTOR3& position,
                                          const VECTOR3& direction, const VECTOR3& rotation,
                                          const char* identifier, bool loose) const {
    Host& host = Host::Get();
    const VesselCall call(vessel_, "CreateAttachment",
                          {toParent, V(position), V(direction), V(rotation), S(identifier), loose});
    Vessel* v = call.vessel;
    if (!v) return nullptr;
    AttachmentHandle h = host.AddAttachment(*v, toParent, position, direction, rotation,
                                            identifier ? identifier : "", loose);
    call.Result(host.AttachmentValue(h));
    return h;
}

AttachmentHandle VESSEL::GetAttachmentHandle(bool toParent, std::uint32_t index) const {
    Host& host = Host::Get();
    const VesselCall call(vessel_, "GetAttachmentHandle", {toParent, U(index)});
    Vessel* v = call.vessel;
    AttachmentHandle h = nullptr;
    if (v) {
        const auto& side = v->points[vhost::SideOf(toParent)];
        if (index < side.size()) h = vhost::HandleOfAttachment(side[index]);
    }
    call.Result(host.AttachmentValue(h));
    return h;
}

bool VESSEL::AttachChild(VesselHandle child, AttachmentHandle attachment,
                         AttachmentHandle childPoint) const {
    Host& host = Host::Get();
    const VesselCall call(
        vessel_, "AttachChild",
        {host.Ref(child), host.AttachmentValue(attachment), host.AttachmentValue(childPoint)});
    Vessel* v = call.vessel;
    bool ok = false;
    if (v) {
        std::string why;
        ok = host.Attach(*v, child, attachment, childPoint, &why);
        if (!ok) call.Refuse(why);
    }
    call.Result(ok);
    return ok;
}

// ---- host functions ----

VesselHandle oapiCreateVesselEx(const char* name, const char* classname, const void* status) {
    Host& host = Host::Get();
    Value rec = nullptr;
    if (status) {
        rec = vhost::StatusBytes(status);
    }
    const vhost::Journaled op(EntryKind::Call, "oapiCreateVesselEx", nullptr,
                              {S(name), S(classname), rec});
    if (!name || !classname) {
        op.Refuse("null name or class");
        op.Result(nullptr);
        return nullptr;
    }
    std::string why;
    VesselHandle h =
        host.CreateVessel(name, classname, static_cast<const StatusRecord*>(status), true, &why);
    if (!h && !why.empty()) op.Refuse(why);
    op.Result(host.Ref(h));
    op.Concerns(h);
    return h;
}

bool oapiDeleteVessel(VesselHandle handle, VesselHandle showInstead) {
    Host& host = Host::Get();
    const vhost::Journaled op(EntryKind::Call, "oapiDeleteVessel", nullptr,
                              {host.Ref(handle), host.Ref(showInstead)});
    op.Concerns(handle);
    // The result is journaled before the deletion, which may destroy the caller.
    const bool known = host.Find(handle) != nullptr;
    op.Result(known);
    if (!known) {
        op.Refuse("no such vessel");
        return false;
    }
    return host.DeleteVessel(handle);
}

VesselHandle oapiGetVesselByName(const char* name) {
    Host& host = Host::Get();
    const vhost::Journaled op(EntryKind::Call, "oapiGetVesselByName", nullptr, {S(name)});
    Vessel* v = name ? host.FindByName(name) : nullptr;
    VesselHandle h = v ? v->handle : nullptr;
    op.Result(host.Ref(h));
    op.Concerns(h);
    return h;
}

VESSEL* oapiGetVesselInterface(VesselHandle handle) {
    Host& host = Host::Get();
    const vhost::Journaled op(EntryKind::Call, "oapiGetVesselInterface", nullptr,
                              {host.Ref(handle)});
    op.Concerns(handle);
    Vessel* v = host.Find(handle);
    op.Result(v ? Value(vhost::Opaque{"VESSEL of " + v->name}) : Value(nullptr));
    return v ? v->object : nullptr;
}

// ---- VESSEL2 and its defaults ----

VESSEL2::VESSEL2(VesselHandle handle, int flightModel) : VESSEL(handle, flightModel) {
    const vhost::Journaled op(EntryKind::Call, "VESSEL2", handle,
                              {Host::Get().Ref(handle), I(flightModel)});
}

void VESSEL2::clbkSetClassCaps(OpaquePointer classConfig) {
    Default(vessel_, 0, {P(classConfig, "cfg")});
}
void VESSEL2::clbkSaveState(OpaquePointer scenario) {
    Default(vessel_, 1, {P(scenario, "scenario")});
}
void VESSEL2::clbkLoadStateEx(OpaquePointer scenario, void* status) {
    Default(vessel_, 2, {P(scenario, "scenario"), P(status, "status")});
}
void VESSEL2::clbkSetStateEx(const void* status) {
    Default(vessel_, 3, {P(status, "status")});
}
void VESSEL2::clbkPostCreation() {
    Default(vessel_, 4, {});
}
void VESSEL2::clbkFocusChanged(bool gained, VesselHandle to, VesselHandle from) {
    Host& host = Host::Get();
    Default(vessel_, 5, {gained, host.Ref(to), host.Ref(from)});
}
void VESSEL2::clbkPreStep(double simTime, double stepLength, double date) {
    Default(vessel_, 6, {D(simTime), D(stepLength), D(date)});
}
void VESSEL2::clbkPostStep(double simTime, double stepLength, double date) {
    Default(vessel_, 7, {D(simTime), D(stepLength), D(date)});
}
bool VESSEL2::clbkPlaybackEvent(double simTime, double eventTime, const char* kind,
                                const char* text) {
    Default(vessel_, 8, {D(simTime), D(eventTime), S(kind), S(text)});
    return false;
}
void VESSEL2::clbkVisualCreated(OpaquePointer visual, int references) {
    Default(vessel_, 9, {P(visual, "visual"), I(references)});
}
void VESSEL2::clbkVisualDestroyed(OpaquePointer visual, int references) {
    Default(vessel_, 10, {P(visual, "visual"), I(references)});
}
void VESSEL2::clbkDrawHUD(int mode, const HUDPAINTSPEC* paint, HDC dc) {
    Default(vessel_, 11, {I(mode), P(paint, "hud paint"), P(dc, "hdc")});
}
void VESSEL2::clbkRCSMode(int mode) {
    Default(vessel_, 12, {I(mode)});
}
void VESSEL2::clbkADCtrlMode(std::uint32_t mode) {
    Default(vessel_, 13, {U(mode)});
}
void VESSEL2::clbkHUDMode(int mode) {
    Default(vessel_, 14, {I(mode)});
}
void VESSEL2::clbkMFDMode(int display, int mode) {
    Default(vessel_, 15, {I(display), I(mode)});
}
void VESSEL2::clbkNavMode(int mode, bool active) {
    Default(vessel_, 16, {I(mode), active});
}
void VESSEL2::clbkDockEvent(int port, VesselHandle other) {
    Default(vessel_, 17, {I(port), Host::Get().Ref(other)});
}
void VESSEL2::clbkAnimate(double simTime) {
    Default(vessel_, 18, {D(simTime)});
}
int VESSEL2::clbkConsumeDirectKey(char* keyState) {
    Default(vessel_, 19, {P(keyState, "keyState")});
    return 0;
}
int VESSEL2::clbkConsumeBufferedKey(std::uint32_t key, bool down, char* keyState) {
    Default(vessel_, 20, {U(key), down, P(keyState, "keyState")});
    return 0;
}
bool VESSEL2::clbkLoadGenericCockpit() {
    Default(vessel_, 21, {});
    return false;
}
bool VESSEL2::clbkLoadPanel(int id) {
    Default(vessel_, 22, {I(id)});
    return false;
}
bool VESSEL2::clbkPanelMouseEvent(int id, int event, int mx, int my) {
    Default(vessel_, 23, {I(id), I(event), I(mx), I(my)});
    return false;
}
bool VESSEL2::clbkPanelRedrawEvent(int id, int event, OpaquePointer surface) {
    Default(vessel_, 24, {I(id), I(event), P(surface, "surface")});
    return false;
}
bool VESSEL2::clbkLoadVC(int id) {
    Default(vessel_, 25, {I(id)});
    return false;
}
bool VESSEL2::clbkVCMouseEvent(int id, int event, VECTOR3& p) {
    Default(vessel_, 26, {I(id), I(event), V(p)});
    return false;
}
bool VESSEL2::clbkVCRedrawEvent(int id, int event, OpaquePointer surface) {
    Default(vessel_, 27, {I(id), I(event), P(surface, "surface")});
    return false;
}
