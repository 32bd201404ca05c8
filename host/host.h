// The stand-in host: loads vessel modules, keeps a world of vessels, serves
// every host operation the modules call, and journals all of it.
//
// There is one host per process, as there is one simulator: the host
// operations the modules call are free functions and plain VESSEL methods, so
// they reach the world through Host::Get().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "journal.h"
#include "journaled.h"
#include "oapi.h"
#include "record_blocks.h"
#include "status.h"
#include "vessel_flight.h"

namespace vhost {

// When a deleted vessel is destroyed (and its module's ovcExit called).
enum class DeleteMode { DuringCall, EndOfStep };

struct Vessel;

// What the host answers. Tests and the headless program set these.
struct Settings {
    int flightModel = 1;                    // GetFlightModel, and the integer to ovcInit
    std::optional<unsigned int> meshIndex;  // AddMesh; unset: the next index of the vessel
    std::optional<int> date2int;            // Date2Int; unset: yymmdd of the date text
    DeleteMode deletion = DeleteMode::DuringCall;
    // Return true to make a creation fail (name, class).
    std::function<bool(std::string_view name, std::string_view cls)> failCreation;
    int maxCreationDepth = 8;  // creations nested deeper than this fail
    // GetStatusEx writes only the fields of the host's layout, leaving the
    // reserved bytes of the caller's record as it finds them.
    bool statusFieldsOnly = false;
    // Flight: the central body, the integrator's tolerances and step floor,
    // whether each call of a lift function by the flight model is journaled
    // (as the host's own "LiftCoeff"), who hears of a touchdown (the vessel,
    // where and how, and the time: the step's simt plus the touchdown's time)
    // and who hears of a flight refused (the vessel, why, and the step's simt).
    flight::Body body;
    flight::Integration integration;
    bool journalLift = false;
    std::function<void(const Vessel&, const flight::Touchdown&, double simt)> onTouchdown;
    std::function<void(const Vessel&, const flight::Fault&, double simt)> onFault;
    // Who hears of each vessel whose deletion is asked for (once), and of the
    // vessel in whose callback it was asked (null: none was running).
    std::function<void(const Vessel& deleted, const Vessel* by)> onDelete;
    // Who hears of each lift coefficient that is not finite for a finite
    // angle (the vessel, the angle, the coefficient), which the flight
    // counts as 0.
    std::function<void(const Vessel&, double aoa, double cl)> onLiftNotFinite;
    // Whether a step flies the vessels; off, a step is its callbacks and the
    // deletions deferred to its end.
    bool fly = true;
};

typedef VESSEL* (*OvcInitFn)(VesselHandle, int);
typedef void (*OvcExitFn)(VESSEL*);
typedef int (*GetModuleVersionFn)();

struct Module {
    std::string name;  // file name without directory and extension
    std::string path;
    void* library = nullptr;  // the platform's handle
    OvcInitFn ovcInit = nullptr;
    OvcExitFn ovcExit = nullptr;
    GetModuleVersionFn getModuleVersion = nullptr;
    int version = 0;   // as GetModuleVersion answered at load
    long objects = 0;  // objects created by ovcInit and not yet freed
};

struct Attachment {
    std::uint64_t id = 0;
    VesselHandle vessel = nullptr;
    bool toParent = false;
    std::uint32_t index = 0;  // among the vessel's points of the same side
    VECTOR3 pos{}, dir{}, rot{};
    std::string ident;
    bool loose = false;
    VesselHandle attached = nullptr;  // the vessel at the other end, if any
};

struct MeshEntry {
    std::string name;
    std::optional<VECTOR3> offset;
    std::uint16_t visibility = 0;
};

// What a vessel's class capabilities have set; unset rows were never called.
// The rows the flight model reads in every step come first, side by side.
struct Caps {
    std::optional<double> size, emptyMass, wingAspect, wingEffectiveness;
    std::optional<std::array<double, 4>> cw;
    std::optional<VECTOR3> crossSections, rotDrag;
    LiftCoeffFunc liftCoeff = nullptr;
    std::optional<double> pitchMomentScale, bankMomentScale, trimScale;
    std::optional<std::array<double, 4>> cameraRotationRange;
    std::optional<VECTOR3> pmi, cameraOffset, cameraDirection;
    std::optional<std::array<VECTOR3, 3>> cameraShiftRange, dockParams, touchdownPoints;
};

// The two ends of an attachment: a parent-side point holds a child, a
// child-side point hangs its vessel on a parent.
enum Side : int { kParentSide = 0, kChildSide = 1 };
inline Side SideOf(bool toParent) {
    return toParent ? kChildSide : kParentSide;
}

// The members each host step reads (the step's callbacks, the flight) come
// first, so that a pass over many vessels touches few cache lines of each.
struct Vessel {
    std::uint64_t id = 0;
    VesselHandle handle = nullptr;
    Module* module = nullptr;  // null for a plain vessel
    VESSEL* object = nullptr;  // what ovcInit returned, or the host's own interface
    bool alive = true;
    bool pendingDelete = false;
    // Inside its ovcInit: the host has no object yet, so a deletion asked for
    // now is carried out once ovcInit has returned.
    bool creating = false;
    bool deleteAfterInit = false;
    VesselHandle parent = nullptr;
    std::vector<VesselHandle> children;
    // The vessel in one of whose callbacks this one was created (the stack
    // that split into it); 0 when the host created it of its own accord.
    std::uint64_t creator = 0;
    VesselFlight flight;
    // The status record, as GetStatusEx returns it. Setting one that is not
    // the flight's own makes the next step read the state from it.
    const StatusRecord& Status() const { return flight.Record(); }
    void SetStatus(const StatusRecord& record) { flight.SetRecord(record); }
    Caps caps;
    std::string name;
    std::string className;
    std::unique_ptr<VESSEL> plain;  // the host's interface of a plain vessel
    std::vector<MeshEntry> meshes;
    std::vector<std::uint64_t> points[2];  // attachment ids, by Side
};

// How a class is served: by a module, or by the host alone.
struct ClassBinding {
    std::string modulePath;  // empty: a plain vessel
    Module* module = nullptr;
    // What the class configuration sets of its own (attachment points, size,
    // meshes), applied to each new vessel before its module sees it.
    std::function<void(Vessel&)> setup;
    std::string loadError;  // why the module of modulePath did not load, once it did not
};

class Host {
  public:
    static Host& Get();

    Settings settings;
    Journal journal;

    // Destroys every vessel, unloads every module and forgets everything,
    // settings included.
    void Reset();

    // Modules. Load returns null and sets *error when the library cannot be
    // loaded or lacks one of the three exports.
    Module* LoadModule(const std::string& path, std::string* error = nullptr);
    // Destroys the module's vessels first. Returns false when the library
    // stayed resident after the platform unloaded it.
    bool UnloadModule(Module* module);
    const std::vector<std::unique_ptr<Module>>& Modules() const { return modules_; }
    // Asks the module's GetModuleVersion, journaled as the host's callback.
    int AskVersion(Module& module);
    Module* FindModule(const std::string& name) const;

    // Classes. A class bound to a module path is loaded on first use.
    void BindClass(const std::string& cls, Module* module);
    void BindClass(const std::string& cls, const std::string& modulePath);
    void AddPlainClass(const std::string& cls);
    // Sets the setup of a class already bound or added; false if unknown.
    bool SetClassSetup(const std::string& cls, std::function<void(Vessel&)> setup);
    const ClassBinding* FindClass(const std::string& cls) const;

    // Vessels. CreateVessel is what oapiCreateVesselEx does: null when the
    // class cannot be served, creation is set to fail, or ovcInit fails.
    // With postCreation false the host stops after clbkSetClassCaps, as when
    // it loads a scenario: PostCreation then finishes each vessel. A refusal's
    // reason goes to the journal and to *why.
    VesselHandle CreateVessel(const std::string& name, const std::string& cls,
                              const StatusRecord* status, bool postCreation = true,
                              std::string* why = nullptr);
    void PostCreation(VesselHandle handle);
    // Calls clbkSetClassCaps on a module vessel, with its class's
    // configuration, as creation does; a host may do so again later.
    void SetClassCaps(VesselHandle handle);
    bool DeleteVessel(VesselHandle handle);  // as oapiDeleteVessel
    void DestroyVessel(Vessel& vessel);      // now: ovcExit and removal
    void DestroyAll();

    Vessel* Find(VesselHandle handle) const;     // live vessels only
    Vessel* FindAny(VesselHandle handle) const;  // destroyed ones too
    Vessel* FindByName(std::string_view name) const;
    std::vector<Vessel*> Vessels() const;  // live, in creation order
    std::size_t VesselCount() const { return liveCount_; }

    Attachment* FindAttachment(AttachmentHandle handle) const;
    AttachmentHandle AddAttachment(Vessel& vessel, bool toParent, const VECTOR3& pos,
                                   const VECTOR3& dir, const VECTOR3& rot, std::string ident,
                                   bool loose);
    // The host's attach: false, with nothing changed, on any mismatch.
    bool Attach(Vessel& parent, VesselHandle child, AttachmentHandle parentPoint,
                AttachmentHandle childPoint, std::string* why);

    // Simulation. A step runs clbkPreStep on every module vessel, flies every
    // vessel (world_step.h; unless settings.fly is off), runs clbkPostStep
    // on every module vessel, then carries out the deletions requested during
    // the step.
    void Step(double simt, double simdt, double mjd);
    // The vessel's current flight state: the flight model's own while the
    // record is what it wrote, else the state the record describes.
    flight::State StateOf(const Vessel& vessel) const;
    void EndStep();  // deletions deferred to the end of the step
    int DeliverKey(Vessel& vessel, std::uint32_t key, bool down, char* kstate);

    // The callbacks, journaled; for a module vessel only.
    VESSEL2* Callbacks(Vessel& vessel) const;

    // Journal helpers for the host operations. Record journals a whole entry,
    // with its result if it has one, and closes it at once; a result set on
    // it later reaches only the entries kept in memory. Journaled below keeps
    // its entry open for the operation's scope.
    Entry MakeEntry(EntryKind kind, std::string op, VesselHandle vessel,
                    std::vector<Value> args) const;
    long Record(EntryKind kind, std::string op, VesselHandle vessel, std::vector<Value> args,
                std::optional<Value> result = std::nullopt);
    Value Ref(VesselHandle vessel) const;
    Value AttachmentValue(AttachmentHandle attachment) const;
    std::string NameOf(VesselHandle vessel) const;
    std::uint64_t IdOfVessel(VesselHandle vessel) const;  // 0: none ever

    // The instance handles that modules passed to InitLib, by module name.
    std::unordered_map<void*, std::string> instanceNames;

    // The vessels whose callbacks are running, innermost last (a callback's
    // journal entry keeps the list): a vessel created meanwhile is the
    // innermost one's creation.
    void EnterCallback(VesselHandle vessel) { running_.push_back(vessel); }
    void LeaveCallback() {
        if (!running_.empty()) running_.pop_back();
    }

    // The module functions running, innermost last (InModule keeps the
    // list): what a module that ends the program is named by.
    struct ModuleCall {
        const char* function;
        VesselHandle vessel;
    };
    std::vector<ModuleCall> inModule;

  private:
    Host() = default;
    static Host instance_;
    std::uint64_t NextVesselId() const { return vessels_.size() + 1; }

    std::vector<std::unique_ptr<Module>> modules_;
    std::unordered_map<std::string, ClassBinding> classes_;
    // The vessel records, placed one after another in blocks of their own
    // (record_blocks.h), by id - 1; never shrinks until Reset.
    struct Unplace {
        void operator()(Vessel* v) const { v->~Vessel(); }
    };
    RecordBlocks records_;
    std::deque<std::unique_ptr<Vessel, Unplace>> vessels_;
    // The live vessels in creation order (by id), in one array that the
    // per-step passes walk. A destroyed vessel's entry is nulled and dropped
    // once the nulled ones outnumber the rest.
    // The step's callbacks read only this array and the module objects, so
    // that a world larger than the caches costs them few misses.
    struct LiveEntry {
        std::uint64_t id;
        Vessel* vessel;      // null once destroyed
        VESSEL2* callbacks;  // the module's object, once ovcInit gave it; else null
    };
    std::vector<LiveEntry> live_;
    std::size_t liveCount_ = 0;
    // Steps running: the array is not compacted meanwhile, so that a pass
    // over it by index stays in place whatever the callbacks destroy.
    int stepping_ = 0;
    void RemoveLive(const Vessel& vessel);
    // Drops the nulled entries once they outnumber the rest, unless a step
    // runs.
    void CompactLive();
    LiveEntry* FindLive(const Vessel& vessel);
    // Calls clbkPreStep (or clbkPostStep) on each vessel of the first n
    // entries of the live array that is still alive.
    void CallSteps(bool post, std::size_t n, double simt, double simdt, double mjd);
    std::unordered_map<std::string, std::set<std::uint64_t>> byName_;
    std::deque<Attachment> attachments_;  // by id - 1
    std::vector<std::uint64_t> pendingDeletes_;
    int creationDepth_ = 0;
    std::vector<VesselHandle> running_;
    long objectCounter_ = 0;
    // Tear-down in progress: creations are refused meanwhile, so that no
    // vessel outlives its module or escapes the destruction of every vessel.
    int loading_ = 0;    // LoadModule calls running (a library's entry point may run)
    int unloading_ = 0;  // UnloadModule calls running
    bool destroyingAll_ = false;
};

// Handles are tagged ids, never reused while the world lasts.
VesselHandle HandleOfVessel(std::uint64_t id);
AttachmentHandle HandleOfAttachment(std::uint64_t id);

}  // namespace vhost
