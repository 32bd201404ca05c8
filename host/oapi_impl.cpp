// The host operations that modules call, and the host's default callbacks,
// served by the stand-in host and journaled.
#include <cstdio>
#include <cstring>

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

// Journals a call on a vessel and returns that vessel, or null (with the
// refusal journaled) when the handle names no live vessel.
Vessel* Call(OBJHANDLE handle, const char* op, std::vector<Value> args, long* entry = nullptr) {
    Host& host = Host::Get();
    const long e = host.Record(EntryKind::Call, op, handle, std::move(args));
    if (entry) *entry = e;
    Vessel* v = host.Find(handle);
    if (!v) host.journal.SetError(e, host.FindAny(handle) ? "vessel destroyed" : "no such vessel");
    return v;
}

void Default(OBJHANDLE vessel, const char* op, std::vector<Value> args) {
    Host::Get().Record(EntryKind::Default, op, vessel, std::move(args));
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

extern "C" void InitLib(HINSTANCE hModule) {
    Host& host = Host::Get();
    const std::string name = vhost::platform::NameOfLibrary(hModule);
    host.instanceNames[hModule] = name;
    host.Record(EntryKind::Call, "InitLib", nullptr, {name});
}

extern "C" int Date2Int(const char* date) {
    Host& host = Host::Get();
    const long e = host.Record(EntryKind::Call, "Date2Int", nullptr, {S(date)});
    const int result = host.settings.date2int ? *host.settings.date2int : DateNumber(date);
    host.journal.SetResult(e, I(result));
    return result;
}

// ---- VESSEL ----

VESSEL::VESSEL(OBJHANDLE hVessel, int fmodel) : hVessel_(hVessel), flightmodel_(fmodel) {}

OBJHANDLE VESSEL::GetHandle() const {
    Host& host = Host::Get();
    const long e = host.Record(EntryKind::Call, "GetHandle", hVessel_, {});
    host.journal.SetResult(e, host.Ref(hVessel_));
    return hVessel_;
}

#define VESSEL_SET(op, type, conv, field)                                          \
    void VESSEL::op(type value) const {                                            \
        if (Vessel* v = Call(hVessel_, #op, {conv(value)})) v->caps.field = value; \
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
    if (Vessel* v = Call(hVessel_, "SetCW", {D(a), D(b), D(c), D(d)})) v->caps.cw = {{a, b, c, d}};
}

void VESSEL::SetCameraRotationRange(double a, double b, double c, double d) const {
    if (Vessel* v = Call(hVessel_, "SetCameraRotationRange", {D(a), D(b), D(c), D(d)})) {
        v->caps.cameraRotationRange = {{a, b, c, d}};
    }
}

void VESSEL::SetCameraShiftRange(const VECTOR3& a, const VECTOR3& b, const VECTOR3& c) const {
    if (Vessel* v = Call(hVessel_, "SetCameraShiftRange", {V(a), V(b), V(c)})) {
        v->caps.cameraShiftRange = {{a, b, c}};
    }
}

void VESSEL::SetDockParams(const VECTOR3& a, const VECTOR3& b, const VECTOR3& c) const {
    if (Vessel* v = Call(hVessel_, "SetDockParams", {V(a), V(b), V(c)})) {
        v->caps.dockParams = {{a, b, c}};
    }
}

void VESSEL::SetTouchdownPoints(const VECTOR3& a, const VECTOR3& b, const VECTOR3& c) const {
    if (Vessel* v = Call(hVessel_, "SetTouchdownPoints", {V(a), V(b), V(c)})) {
        v->caps.touchdownPoints = {{a, b, c}};
    }
}

void VESSEL::SetLiftCoeffFunc(LiftCoeffFunc lcf) const {
    const std::string where = vhost::platform::NameOfAddress(reinterpret_cast<const void*>(lcf));
    Value arg = lcf ? Value(vhost::Opaque{"function in " + where}) : Value(nullptr);
    if (Vessel* v = Call(hVessel_, "SetLiftCoeffFunc", {arg})) v->caps.liftCoeff = lcf;
}

int VESSEL::GetFlightModel() const {
    long e = -1;
    Call(hVessel_, "GetFlightModel", {}, &e);
    const int model = Host::Get().settings.flightModel;
    Host::Get().journal.SetResult(e, I(model));
    return model;
}

UINT VESSEL::AddMesh(const char* meshname, const VECTOR3* ofs) const {
    Host& host = Host::Get();
    long e = -1;
    Vessel* v = Call(hVessel_, "AddMesh", {S(meshname), ofs ? V(*ofs) : Value(nullptr)}, &e);
    UINT index = 0;
    if (v) {
        index = host.settings.meshIndex ? *host.settings.meshIndex
                                        : static_cast<UINT>(v->meshes.size());
        vhost::MeshEntry mesh{meshname ? meshname : "", std::nullopt, 0};
        if (ofs) mesh.offset = *ofs;
        v->meshes.push_back(std::move(mesh));
    }
    host.journal.SetResult(e, U(index));
    return index;
}

void VESSEL::SetMeshVisibilityMode(UINT meshidx, WORD mode) const {
    long e = -1;
    Vessel* v = Call(hVessel_, "SetMeshVisibilityMode", {U(meshidx), U(mode)}, &e);
    if (!v) return;
    if (meshidx < v->meshes.size()) {
        v->meshes[meshidx].visibility = mode;
    } else {
        Host::Get().journal.SetError(e, "no such mesh");
    }
}

void VESSEL::GetStatusEx(void* status) const {
    long e = -1;
    Vessel* v = Call(hVessel_, "GetStatusEx", {P(status, "record")}, &e);
    if (!v || !status) return;
    StatusRecord* out = static_cast<StatusRecord*>(status);
    if (out->version != 2) {
        Host::Get().journal.SetError(e, "record version is not 2");
        return;
    }
    std::memcpy(out, &v->status, sizeof *out);
    out->version = 2;
    Host::Get().journal.SetResult(e, vhost::StatusBytes(out));
}

void VESSEL::Local2Rel(const VECTOR3& local, VECTOR3& rel) const {
    long e = -1;
    Vessel* v = Call(hVessel_, "Local2Rel", {V(local)}, &e);
    if (!v) return;
    rel = vhost::LocalToRel(vhost::ToHost(v->status), local);
    Host::Get().journal.SetResult(e, V(rel));
}

ATTACHMENTHANDLE VESSEL::CreateAttachment(bool toparent, const VECTOR3& pos, const VECTOR3& dir,
                                          const VECTOR3& rot, const char* id, bool loose) const {
    Host& host = Host::Get();
    long e = -1;
    Vessel* v =
        Call(hVessel_, "CreateAttachment", {toparent, V(pos), V(dir), V(rot), S(id), loose}, &e);
    if (!v) return nullptr;
    ATTACHMENTHANDLE h = host.AddAttachment(*v, toparent, pos, dir, rot, id ? id : "", loose);
    host.journal.SetResult(e, host.AttachmentValue(h));
    return h;
}

ATTACHMENTHANDLE VESSEL::GetAttachmentHandle(bool toparent, DWORD i) const {
    Host& host = Host::Get();
    long e = -1;
    Vessel* v = Call(hVessel_, "GetAttachmentHandle", {toparent, U(i)}, &e);
    ATTACHMENTHANDLE h = nullptr;
    if (v) {
        const auto& side = v->points[toparent ? 1 : 0];
        if (i < side.size()) h = vhost::AttachmentHandle(side[i]);
    }
    host.journal.SetResult(e, host.AttachmentValue(h));
    return h;
}

bool VESSEL::AttachChild(OBJHANDLE child, ATTACHMENTHANDLE attachment,
                         ATTACHMENTHANDLE child_attachment) const {
    Host& host = Host::Get();
    long e = -1;
    Vessel* v = Call(
        hVessel_, "AttachChild",
        {host.Ref(child), host.AttachmentValue(attachment), host.AttachmentValue(child_attachment)},
        &e);
    bool ok = false;
    if (v) {
        std::string why;
        ok = host.Attach(*v, child, attachment, child_attachment, &why);
        if (!ok) host.journal.SetError(e, why);
    }
    host.journal.SetResult(e, ok);
    return ok;
}

// ---- host functions ----

OBJHANDLE oapiCreateVesselEx(const char* name, const char* classname, const void* status) {
    Host& host = Host::Get();
    Value rec = nullptr;
    if (status) {
        rec = vhost::StatusBytes(status);
    }
    const long e =
        host.Record(EntryKind::Call, "oapiCreateVesselEx", nullptr, {S(name), S(classname), rec});
    if (!name || !classname) {
        host.journal.SetError(e, "null name or class");
        host.journal.SetResult(e, nullptr);
        return nullptr;
    }
    OBJHANDLE h = host.CreateVessel(name, classname, static_cast<const StatusRecord*>(status));
    host.journal.SetResult(e, host.Ref(h));
    return h;
}

bool oapiDeleteVessel(OBJHANDLE hVessel, OBJHANDLE hAlternativeCameraTarget) {
    Host& host = Host::Get();
    const long e = host.Record(EntryKind::Call, "oapiDeleteVessel", nullptr,
                               {host.Ref(hVessel), host.Ref(hAlternativeCameraTarget)});
    // The result is journaled before the deletion, which may destroy the caller.
    const bool known = host.Find(hVessel) != nullptr;
    host.journal.SetResult(e, known);
    if (!known) {
        host.journal.SetError(e, "no such vessel");
        return false;
    }
    return host.DeleteVessel(hVessel);
}

OBJHANDLE oapiGetVesselByName(const char* name) {
    Host& host = Host::Get();
    const long e = host.Record(EntryKind::Call, "oapiGetVesselByName", nullptr, {S(name)});
    Vessel* v = name ? host.FindByName(name) : nullptr;
    OBJHANDLE h = v ? v->handle : nullptr;
    host.journal.SetResult(e, host.Ref(h));
    return h;
}

VESSEL* oapiGetVesselInterface(OBJHANDLE hVessel) {
    Host& host = Host::Get();
    const long e =
        host.Record(EntryKind::Call, "oapiGetVesselInterface", nullptr, {host.Ref(hVessel)});
    Vessel* v = host.Find(hVessel);
    host.journal.SetResult(e, v ? Value(vhost::Opaque{"VESSEL of " + v->name}) : Value(nullptr));
    return v ? v->object : nullptr;
}

// ---- VESSEL2 and its defaults ----

VESSEL2::VESSEL2(OBJHANDLE hVessel, int fmodel) : VESSEL(hVessel, fmodel) {
    Host& host = Host::Get();
    host.Record(EntryKind::Call, "VESSEL2", hVessel, {host.Ref(hVessel), I(fmodel)});
}

void VESSEL2::clbkSetClassCaps(FILEHANDLE cfg) {
    Default(hVessel_, "clbkSetClassCaps", {P(cfg, "cfg")});
}
void VESSEL2::clbkSaveState(FILEHANDLE scn) {
    Default(hVessel_, "clbkSaveState", {P(scn, "scn")});
}
void VESSEL2::clbkLoadStateEx(FILEHANDLE scn, void* status) {
    Default(hVessel_, "clbkLoadStateEx", {P(scn, "scn"), P(status, "status")});
}
void VESSEL2::clbkSetStateEx(const void* status) {
    Default(hVessel_, "clbkSetStateEx", {P(status, "status")});
}
void VESSEL2::clbkPostCreation() {
    Default(hVessel_, "clbkPostCreation", {});
}
void VESSEL2::clbkFocusChanged(bool getfocus, OBJHANDLE hNew, OBJHANDLE hOld) {
    Host& host = Host::Get();
    Default(hVessel_, "clbkFocusChanged", {getfocus, host.Ref(hNew), host.Ref(hOld)});
}
void VESSEL2::clbkPreStep(double simt, double simdt, double mjd) {
    Default(hVessel_, "clbkPreStep", {D(simt), D(simdt), D(mjd)});
}
void VESSEL2::clbkPostStep(double simt, double simdt, double mjd) {
    Default(hVessel_, "clbkPostStep", {D(simt), D(simdt), D(mjd)});
}
bool VESSEL2::clbkPlaybackEvent(double simt, double event_t, const char* type, const char* event) {
    Default(hVessel_, "clbkPlaybackEvent", {D(simt), D(event_t), S(type), S(event)});
    return false;
}
void VESSEL2::clbkVisualCreated(VISHANDLE vis, int refcount) {
    Default(hVessel_, "clbkVisualCreated", {P(vis, "visual"), I(refcount)});
}
void VESSEL2::clbkVisualDestroyed(VISHANDLE vis, int refcount) {
    Default(hVessel_, "clbkVisualDestroyed", {P(vis, "visual"), I(refcount)});
}
void VESSEL2::clbkDrawHUD(int mode, const HUDPAINTSPEC* hps, HDC hDC) {
    Default(hVessel_, "clbkDrawHUD", {I(mode), P(hps, "hudpaintspec"), P(hDC, "hdc")});
}
void VESSEL2::clbkRCSMode(int mode) {
    Default(hVessel_, "clbkRCSMode", {I(mode)});
}
void VESSEL2::clbkADCtrlMode(DWORD mode) {
    Default(hVessel_, "clbkADCtrlMode", {U(mode)});
}
void VESSEL2::clbkHUDMode(int mode) {
    Default(hVessel_, "clbkHUDMode", {I(mode)});
}
void VESSEL2::clbkMFDMode(int mfd, int mode) {
    Default(hVessel_, "clbkMFDMode", {I(mfd), I(mode)});
}
void VESSEL2::clbkNavMode(int mode, bool active) {
    Default(hVessel_, "clbkNavMode", {I(mode), active});
}
void VESSEL2::clbkDockEvent(int dock, OBJHANDLE mate) {
    Default(hVessel_, "clbkDockEvent", {I(dock), Host::Get().Ref(mate)});
}
void VESSEL2::clbkAnimate(double simt) {
    Default(hVessel_, "clbkAnimate", {D(simt)});
}
int VESSEL2::clbkConsumeDirectKey(char* kstate) {
    Default(hVessel_, "clbkConsumeDirectKey", {P(kstate, "kstate")});
    return 0;
}
int VESSEL2::clbkConsumeBufferedKey(DWORD key, bool down, char* kstate) {
    Default(hVessel_, "clbkConsumeBufferedKey", {U(key), down, P(kstate, "kstate")});
    return 0;
}
bool VESSEL2::clbkLoadGenericCockpit() {
    Default(hVessel_, "clbkLoadGenericCockpit", {});
    return false;
}
bool VESSEL2::clbkLoadPanel(int id) {
    Default(hVessel_, "clbkLoadPanel", {I(id)});
    return false;
}
bool VESSEL2::clbkPanelMouseEvent(int id, int event, int mx, int my) {
    Default(hVessel_, "clbkPanelMouseEvent", {I(id), I(event), I(mx), I(my)});
    return false;
}
bool VESSEL2::clbkPanelRedrawEvent(int id, int event, SURFHANDLE surf) {
    Default(hVessel_, "clbkPanelRedrawEvent", {I(id), I(event), P(surf, "surface")});
    return false;
}
bool VESSEL2::clbkLoadVC(int id) {
    Default(hVessel_, "clbkLoadVC", {I(id)});
    return false;
}
bool VESSEL2::clbkVCMouseEvent(int id, int event, VECTOR3& p) {
    Default(hVessel_, "clbkVCMouseEvent", {I(id), I(event), V(p)});
    return false;
}
bool VESSEL2::clbkVCRedrawEvent(int id, int event, SURFHANDLE surf) {
    Default(hVessel_, "clbkVCRedrawEvent", {I(id), I(event), P(surf, "surface")});
    return false;
}
