// The host operations that modules call, and the host's default callbacks,
// served by the stand-in host and journaled.
#include <cstdio>
#include <cstring>

#include "callbacks.h"
#include "host.h"
#include "loader.h"
#include "operations.h"

using vhost::Host;
using vhost::HostCall;
using vhost::Op;
using vhost::Slot;
using vhost::Vessel;

namespace {

// A module's call on a vessel, journaled for its scope: `vessel` is that
// vessel, or null (with the refusal journaled) when the handle names no live
// vessel.
template <Op O>
struct VesselCall : HostCall<O> {
    // The base is built before the member, so the entry is open before the vessel is looked up,
    // and a refusal has an entry to go into.
    template <class... A>
    explicit VesselCall(VesselHandle handle, A&&... args)
        : HostCall<O>(handle, std::forward<A>(args)...), vessel(Host::Get().Find(handle)) {
        if (!vessel) {
            // Find has already failed here. If FindAny still knows the handle, the vessel existed
            // and was destroyed; otherwise the handle never named one the host remembers.
            this->Refuse(Host::Get().FindAny(handle) ? "vessel destroyed" : "no such vessel");
        }
    }
    // Looked up once, at construction. Each operation must test it for null before use; the
    // refusal is already journaled by then, so the operation can just skip its work.
    Vessel* const vessel;
};

// "Apr 25 2006" -> 60425 (yymmdd); 0 for text that is not such a date.
int DateNumber(const char* date) {
    // The order matters: a name's position plus one is its month number. The comparison is
    // case-sensitive, so "apr" matches nothing and gives 0.
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Three letters and the terminating null; the width in %3s keeps sscanf within it.
    char mon[4] = {};
    int day = 0, year = 0;
    // All three fields must convert. "April 25 2006" gives 0, because %3s takes "Apr" and %d then
    // fails on "il". Extra blanks do no harm, as %d skips them: "Apr  5 2006" reads as day 5.
    if (!date || std::sscanf(date, "%3s %d %d", mon, &day, &year) != 3) return 0;
    for (int m = 0; m < 12; ++m) {
        // For "Apr 25 2006", m is 3: 6 * 10000 + 4 * 100 + 25 = 60425. The century is dropped, so
        // 1906 and 2006 give the same number.
        if (std::strcmp(mon, months[m]) == 0) return (year % 100) * 10000 + (m + 1) * 100 + day;
    }
    return 0;
}

}  // namespace

// ---- registration ----

extern "C" void InitLib(ModuleInstance module) {
    Host& host = Host::Get();
    // Kept outside the journal entry, so the name is known to the host with the journal off too.
    // Registering the same instance again overwrites its name.
    host.instanceNames[module] = vhost::platform::NameOfLibrary(module);
    const HostCall<Op::InitLib> op(nullptr, module);
}

extern "C" int Date2Int(const char* date) {
    Host& host = Host::Get();
    const HostCall<Op::Date2Int> op(nullptr, date);
    // A configured answer replaces the parsing altogether, whatever the text. The test is for its
    // presence, not its value, so a configured 0 counts as an answer.
    const int result = host.settings.date2int ? *host.settings.date2int : DateNumber(date);
    op.Result(result);
    return result;
}

// ---- VESSEL ----

VESSEL::VESSEL(VesselHandle handle, int flightModel) : vessel_(handle), flightModel_(flightModel) {}

// Uses HostCall rather than VesselCall, so there is no look-up and no refusal: the object answers
// the handle it was built with, even after its vessel was destroyed.
VesselHandle VESSEL::GetHandle() const {
    const HostCall<Op::GetHandle> op(vessel_);
    op.Result(vessel_);
    return vessel_;
}

// Defines a setter that journals its value and stores it in one field of the vessel's caps. The
// first argument names both the method and its Op, so the two must be spelled alike. The value is
// stored as given, without a range check, and a refused call stores nothing.
#define VESSEL_SET(op, type, field)                       \
    void VESSEL::op(type value) const {                   \
        const VesselCall<Op::op> call(vessel_, value);    \
        if (call.vessel) call.vessel->caps.field = value; \
    }

// Each line pairs a method with the caps field it fills; the type must match the method's
// declaration in the class. This one becomes VESSEL::SetSize(double), which writes caps.size.
VESSEL_SET(SetSize, double, size)
VESSEL_SET(SetEmptyMass, double, emptyMass)
VESSEL_SET(SetWingAspect, double, wingAspect)
VESSEL_SET(SetWingEffectiveness, double, wingEffectiveness)
VESSEL_SET(SetPitchMomentScale, double, pitchMomentScale)
VESSEL_SET(SetBankMomentScale, double, bankMomentScale)
VESSEL_SET(SetTrimScale, double, trimScale)
VESSEL_SET(SetCrossSections, const VECTOR3&, crossSections)
VESSEL_SET(SetRotDrag, const VECTOR3&, rotDrag)
VESSEL_SET(SetPMI, const VECTOR3&, pmi)
VESSEL_SET(SetCameraOffset, const VECTOR3&, cameraOffset)
VESSEL_SET(SetCameraDefaultDirection, const VECTOR3&, cameraDirection)
#undef VESSEL_SET

void VESSEL::SetCW(double a, double b, double c, double d) const {
    const VesselCall<Op::SetCW> call(vessel_, a, b, c, d);
    // The four values are stored together in argument order, replacing what an earlier call
    // stored.
    if (Vessel* v = call.vessel) v->caps.cw = {{a, b, c, d}};
}

void VESSEL::SetCameraRotationRange(double a, double b, double c, double d) const {
    // The entry is made before the test for a live vessel, so the values a module passed are
    // journaled even when the call is refused.
    const VesselCall<Op::SetCameraRotationRange> call(vessel_, a, b, c, d);
    if (Vessel* v = call.vessel) {
        v->caps.cameraRotationRange = {{a, b, c, d}};
    }
}

void VESSEL::SetCameraShiftRange(const VECTOR3& a, const VECTOR3& b, const VECTOR3& c) const {
    const VesselCall<Op::SetCameraShiftRange> call(vessel_, a, b, c);
    if (Vessel* v = call.vessel) {
        v->caps.cameraShiftRange = {{a, b, c}};
    }
}

void VESSEL::SetDockParams(const VECTOR3& a, const VECTOR3& b, const VECTOR3& c) const {
    const VesselCall<Op::SetDockParams> call(vessel_, a, b, c);
    if (Vessel* v = call.vessel) {
        v->caps.dockParams = {{a, b, c}};
    }
}

void VESSEL::SetTouchdownPoints(const VECTOR3& a, const VECTOR3& b, const VECTOR3& c) const {
    const VesselCall<Op::SetTouchdownPoints> call(vessel_, a, b, c);
    if (Vessel* v = call.vessel) {
        // The points keep the order in which the module gave them; nothing here sorts them or
        // checks how they lie.
        v->caps.touchdownPoints = {{a, b, c}};
    }
}

void VESSEL::SetLiftCoeffFunc(LiftCoeffFunc function) const {
    const VesselCall<Op::SetLiftCoeffFunc> call(vessel_, function);
    // Stores the bare pointer, null included. It points into the module's code, so it can be
    // called only while that library stays loaded.
    if (Vessel* v = call.vessel) v->caps.liftCoeff = function;
}

int VESSEL::GetFlightModel() const {
    const VesselCall<Op::GetFlightModel> call(vessel_);
    // Answers the host's setting, not the flightModel_ given to the constructor. The answer is the
    // same when the vessel is gone, in which case the entry holds both the refusal and this
    // result.
    const int model = Host::Get().settings.flightModel;
    call.Result(model);
    return model;
}

unsigned int VESSEL::AddMesh(const char* meshName, const VECTOR3* offset) const {
    Host& host = Host::Get();
    const VesselCall<Op::AddMesh> call(vessel_, meshName, offset);
    Vessel* v = call.vessel;
    unsigned int index = 0;
    if (v) {
        // Without a configured index, the number of meshes before the push is the new mesh's
        // position: 0 for the first, 1 for the second. A configured index changes just the answer;
        // the mesh is still appended at the end. A refused call answers 0.
        index = host.settings.meshIndex ? *host.settings.meshIndex
                                        : static_cast<unsigned int>(v->meshes.size());
        vhost::MeshEntry mesh{meshName ? meshName : "", std::nullopt, 0};
        // A null offset leaves the field empty, so "no offset given" stays distinct from an offset
        // of zero.
        if (offset) mesh.offset = *offset;
        v->meshes.push_back(std::move(mesh));
    }
    call.Result(index);
    return index;
}

void VESSEL::SetMeshVisibilityMode(unsigned int meshIndex, std::uint16_t mode) const {
    const VesselCall<Op::SetMeshVisibilityMode> call(vessel_, meshIndex, mode);
    Vessel* v = call.vessel;
    if (!v) return;
    // Tests against the real list, not the index AddMesh answered. With two meshes, 0 and 1 are
    // accepted and 2 is refused, so a configured mesh index can lead to the refusal below.
    if (meshIndex < v->meshes.size()) {
        v->meshes[meshIndex].visibility = mode;
    } else {
        call.Refuse("no such mesh");
    }
}

void VESSEL::GetStatusEx(void* status) const {
    const VesselCall<Op::GetStatusEx> call(vessel_, status);
    Vessel* v = call.vessel;
    // A null record returns quietly, without a refusal or a result, and must be caught before the
    // version is read through it.
    if (!v || !status) return;
    StatusRecord* out = static_cast<StatusRecord*>(status);
    // The version is read from the caller's record, so the module has to set it to 2 before the
    // call. On any other value the record is left untouched.
    if (out->version != 2) {
        call.Refuse("record version is not 2");
        return;
    }
    // The memcpy overwrites the whole of the caller's record, including any padding between
    // fields. The setting chooses CopyFields in its place.
    if (Host::Get().settings.statusFieldsOnly) {
        vhost::CopyFields(v->Status(), *out);
    } else {
        std::memcpy(out, &v->Status(), sizeof *out);
    }
    // Set again after the copy, since either way of copying may have replaced it with the version
    // in the vessel's own status.
    out->version = 2;
    // Journaled once the record is filled. It passes the typed pointer, since Fits accepts a
    // StatusRecord* as a Record but not a plain void*.
    call.Result(out);
}

void VESSEL::Local2Rel(const VECTOR3& local, VECTOR3& rel) const {
    const VesselCall<Op::Local2Rel> call(vessel_, local, rel);
    Vessel* v = call.vessel;
    // With no live vessel rel keeps whatever the caller had in it, and no result is journaled.
    if (!v) return;
    // Uses the vessel's status at the moment of the call, so the same local point can give another
    // answer once the status changes.
    rel = vhost::LocalToRel(vhost::ToHost(v->Status()), local);
    call.Result(rel);
}

AttachmentHandle VESSEL::CreateAttachment(bool toParent, const VECTOR3& position,
                                          const VECTOR3& direction, const VECTOR3& rotation,
                                          const char* identifier, bool loose) const {
    Host& host = Host::Get();
    const VesselCall<Op::CreateAttachment> call(vessel_, toParent, position, direction, rotation,
                                                identifier, loose);
    Vessel* v = call.vessel;
    if (!v) return nullptr;
    // A null identifier is handed on as an empty one. A call on a vessel that is gone has already
    // returned null above, without a result in its entry.
    AttachmentHandle h = host.AddAttachment(*v, toParent, position, direction, rotation,
                                            identifier ? identifier : "", loose);
    call.Result(h);
    return h;
}

AttachmentHandle VESSEL::GetAttachmentHandle(bool toParent, std::uint32_t index) const {
    const VesselCall<Op::GetAttachmentHandle> call(vessel_, toParent, index);
    Vessel* v = call.vessel;
    AttachmentHandle h = nullptr;
    if (v) {
        // The two sides have separate lists, each counted from 0, so an index means something only
        // together with toParent.
        const auto& side = v->points[vhost::SideOf(toParent)];
        // An index past the end is no refusal: the answer is null, journaled as the result. That
        // lets a module count up until it gets null.
        if (index < side.size()) h = vhost::HandleOfAttachment(side[index]);
    }
    call.Result(h);
    return h;
}

bool VESSEL::AttachChild(VesselHandle child, AttachmentHandle attachment,
                         AttachmentHandle childPoint) const {
    Host& host = Host::Get();
    const VesselCall<Op::AttachChild> call(vessel_, child, attachment, childPoint);
    Vessel* v = call.vessel;
    bool ok = false;
    if (v) {
        std::string why;
        // Only the parent is resolved here; the child and both points go on as handles for Attach
        // to judge. When it declines, the reason it leaves in why becomes the refusal.
        ok = host.Attach(*v, child, attachment, childPoint, &why);
        if (!ok) call.Refuse(why);
    }
    // Also reached for a vessel that is gone, so every call has a result, and a failed one has its
    // reason beside it.
    call.Result(ok);
    return ok;
}

// ---- host functions ----

VesselHandle oapiCreateVesselEx(const char* name, const char* classname, const void* status) {
    Host& host = Host::Get();
    // The vessel acted on is null: the new one does not exist yet, and the entry learns of it
    // through Concerns at the end.
    const HostCall<Op::oapiCreateVesselEx> op(nullptr, name, classname, status);
    if (!name || !classname) {
        op.Refuse("null name or class");
        // Spelled with its type, because a bare nullptr is a std::nullptr_t, which is no vessel
        // handle to the journal's shapes.
        op.Result(VesselHandle{nullptr});
        return nullptr;
    }
    std::string why;
    VesselHandle h =
        host.CreateVessel(name, classname, static_cast<const StatusRecord*>(status), true, &why);
    // A null handle without a reason is journaled as a null result alone, not as a refusal.
    if (!h && !why.empty()) op.Refuse(why);
    op.Result(h);
    // Comes after the creation because it looks up the id of the new vessel, which is not there to
    // be found earlier.
    op.Concerns(h);
    return h;
}

bool oapiDeleteVessel(VesselHandle handle, VesselHandle showInstead) {
    Host& host = Host::Get();
    const HostCall<Op::oapiDeleteVessel> op(nullptr, handle, showInstead);
    // Notes the id before the deletion, while the vessel can surely still be looked up.
    op.Concerns(handle);
    // The result is journaled before the deletion, which may destroy the caller.
    const bool known = host.Find(handle) != nullptr;
    op.Result(known);
    if (!known) {
        op.Refuse("no such vessel");
        return false;
    }
    // op is still in scope during the deletion, so what the deletion journals lies inside this
    // entry. The caller gets DeleteVessel's own answer, while the entry holds the one noted above.
    return host.DeleteVessel(handle);
}

VesselHandle oapiGetVesselByName(const char* name) {
    Host& host = Host::Get();
    const HostCall<Op::oapiGetVesselByName> op(nullptr, name);
    // A null name skips the search and gives the same answer as a name nobody has: null, without a
    // refusal.
    Vessel* v = name ? host.FindByName(name) : nullptr;
    VesselHandle h = v ? v->handle : nullptr;
    op.Result(h);
    op.Concerns(h);
    return h;
}

VESSEL* oapiGetVesselInterface(VesselHandle handle) {
    Host& host = Host::Get();
    const HostCall<Op::oapiGetVesselInterface> op(nullptr, handle);
    op.Concerns(handle);
    const Vessel* v = host.Find(handle);
    // Hands over the host's Vessel rather than the interface pointer, because InterfaceValue needs
    // its name to write "VESSEL of NAME".
    op.Result(v);
    return v ? v->object : nullptr;
}

// ---- VESSEL2 and its defaults ----

VESSEL2::VESSEL2(VesselHandle handle, int flightModel) : VESSEL(handle, flightModel) {
    // The handle appears twice: first as the vessel acted on, then as the constructor's first
    // argument. The entry closes when this body ends, so what a derived class does in its own
    // constructor comes after it.
    const HostCall<Op::VESSEL2> op(handle, handle, flightModel);
}

void VESSEL2::clbkSetClassCaps(OpaquePointer classConfig) {
    // This and the defaults below run when a module does not override the callback or calls the
    // base version. They journal the call under its Slot and do nothing else to the vessel.
    vhost::JournalDefault<Slot::SetClassCaps>(vessel_, classConfig);
}
void VESSEL2::clbkSaveState(OpaquePointer scenario) {
    vhost::JournalDefault<Slot::SaveState>(vessel_, scenario);
}
void VESSEL2::clbkLoadStateEx(OpaquePointer scenario, void* status) {
    vhost::JournalDefault<Slot::LoadStateEx>(vessel_, scenario, status);
}
void VESSEL2::clbkSetStateEx(const void* status) {
    // The const matters to the journal: Fits allows a const void* to be written as a Record, but
    // not a plain void*.
    vhost::JournalDefault<Slot::SetStateEx>(vessel_, status);
}
void VESSEL2::clbkPostCreation() {
    vhost::JournalDefault<Slot::PostCreation>(vessel_);
}
void VESSEL2::clbkFocusChanged(bool gained, VesselHandle to, VesselHandle from) {
    vhost::JournalDefault<Slot::FocusChanged>(vessel_, gained, to, from);
}
void VESSEL2::clbkPreStep(double simTime, double stepLength, double date) {
    vhost::JournalDefault<Slot::PreStep>(vessel_, simTime, stepLength, date);
}
void VESSEL2::clbkPostStep(double simTime, double stepLength, double date) {
    vhost::JournalDefault<Slot::PostStep>(vessel_, simTime, stepLength, date);
}
bool VESSEL2::clbkPlaybackEvent(double simTime, double eventTime, const char* kind,
                                const char* text) {
    vhost::JournalDefault<Slot::PlaybackEvent>(vessel_, simTime, eventTime, kind, text);
    // A default that must answer gives a fixed value, false or 0, whatever its arguments.
    return false;
}
void VESSEL2::clbkVisualCreated(OpaquePointer visual, int references) {
    vhost::JournalDefault<Slot::VisualCreated>(vessel_, visual, references);
}
void VESSEL2::clbkVisualDestroyed(OpaquePointer visual, int references) {
    vhost::JournalDefault<Slot::VisualDestroyed>(vessel_, visual, references);
}
void VESSEL2::clbkDrawHUD(int mode, const HUDPAINTSPEC* paint, HDC dc) {
    vhost::JournalDefault<Slot::DrawHUD>(vessel_, mode, paint, dc);
}
void VESSEL2::clbkRCSMode(int mode) {
    vhost::JournalDefault<Slot::RCSMode>(vessel_, mode);
}
void VESSEL2::clbkADCtrlMode(std::uint32_t mode) {
    vhost::JournalDefault<Slot::ADCtrlMode>(vessel_, mode);
}
void VESSEL2::clbkHUDMode(int mode) {
    vhost::JournalDefault<Slot::HUDMode>(vessel_, mode);
}
void VESSEL2::clbkMFDMode(int display, int mode) {
    vhost::JournalDefault<Slot::MFDMode>(vessel_, display, mode);
}
void VESSEL2::clbkNavMode(int mode, bool active) {
    vhost::JournalDefault<Slot::NavMode>(vessel_, mode, active);
}
void VESSEL2::clbkDockEvent(int port, VesselHandle other) {
    vhost::JournalDefault<Slot::DockEvent>(vessel_, port, other);
}
void VESSEL2::clbkAnimate(double simTime) {
    vhost::JournalDefault<Slot::Animate>(vessel_, simTime);
}
int VESSEL2::clbkConsumeDirectKey(char* keyState) {
    vhost::JournalDefault<Slot::ConsumeDirectKey>(vessel_, keyState);
    // The key state is handed to the journal and not interpreted here, so no key changes the
    // answer.
    return 0;
}
int VESSEL2::clbkConsumeBufferedKey(std::uint32_t key, bool down, char* keyState) {
    vhost::JournalDefault<Slot::ConsumeBufferedKey>(vessel_, key, down, keyState);
    return 0;
}
bool VESSEL2::clbkLoadGenericCockpit() {
    vhost::JournalDefault<Slot::LoadGenericCockpit>(vessel_);
    // The answer is the same for every vessel; a module that has a cockpit to load must override
    // this.
    return false;
}
bool VESSEL2::clbkLoadPanel(int id) {
    vhost::JournalDefault<Slot::LoadPanel>(vessel_, id);
    return false;
}
bool VESSEL2::clbkPanelMouseEvent(int id, int event, int mx, int my) {
    vhost::JournalDefault<Slot::PanelMouseEvent>(vessel_, id, event, mx, my);
    return false;
}
bool VESSEL2::clbkPanelRedrawEvent(int id, int event, OpaquePointer surface) {
    vhost::JournalDefault<Slot::PanelRedrawEvent>(vessel_, id, event, surface);
    return false;
}
bool VESSEL2::clbkLoadVC(int id) {
    vhost::JournalDefault<Slot::LoadVC>(vessel_, id);
    return false;
}
bool VESSEL2::clbkVCMouseEvent(int id, int event, VECTOR3& p) {
    // p is a reference the caller can read back, and this default assigns nothing to it itself.
    vhost::JournalDefault<Slot::VCMouseEvent>(vessel_, id, event, p);
    return false;
}
bool VESSEL2::clbkVCRedrawEvent(int id, int event, OpaquePointer surface) {
    vhost::JournalDefault<Slot::VCRedrawEvent>(vessel_, id, event, surface);
    // As with the other redraw default, nothing is drawn on the surface before the fixed answer.
    return false;
}
