#include "host.h"

#include <algorithm>
#include <new>

#include "callbacks.h"
#include "loader.h"
#include "module_code.h"
#include "world_step.h"

namespace vhost {

namespace {

constexpr std::uintptr_t kVesselTag = 1;
constexpr std::uintptr_t kAttachmentTag = 2;

std::uint64_t IdOf(const void* handle, std::uintptr_t tag) {
    const auto bits = reinterpret_cast<std::uintptr_t>(handle);
    if ((bits & 15) != tag) return 0;
    return bits >> 4;
}

}  // namespace

VesselHandle HandleOfVessel(std::uint64_t id) {
    return reinterpret_cast<VesselHandle>(static_cast<std::uintptr_t>(id << 4 | kVesselTag));
}

AttachmentHandle HandleOfAttachment(std::uint64_t id) {
    return reinterpret_cast<AttachmentHandle>(
        static_cast<std::uintptr_t>(id << 4 | kAttachmentTag));
}

// The one host, made when the library is loaded, before any module or any
// caller can ask for it: Get is a plain load, with no check of whether it
// was made yet.
Host Host::instance_;

Host& Host::Get() {
    return instance_;
}

void Host::Reset() {
    DestroyAll();
    while (!modules_.empty()) UnloadModule(modules_.back().get());
    classes_.clear();
    vessels_.clear();
    records_.Release();
    live_.clear();
    liveCount_ = 0;
    byName_.clear();
    attachments_.clear();
    pendingDeletes_.clear();
    instanceNames.clear();
    creationDepth_ = 0;
    running_.clear();
    inModule.clear();
    objectCounter_ = 0;
    journal.StreamTo(nullptr);
    journal.ObserveWith(nullptr);
    journal.Clear();
    journal.Keep(true);
    journal.enabled = true;
    settings = Settings{};
}

// ---- modules ----

Module* Host::LoadModule(const std::string& path, std::string* error) {
    Record(EntryKind::Host, "LoadLibrary", nullptr, {path});
    std::string why;
    // The library's entry point runs now, and may call the host.
    ++loading_;
    void* lib = platform::OpenLibrary(path, &why);
    --loading_;
    if (!lib) {
        if (error) *error = path + ": cannot load: " + why;
        return nullptr;
    }
    auto m = std::make_unique<Module>();
    m->name = platform::NameOfLibrary(lib);
    m->path = path;
    m->library = lib;
    m->ovcInit = reinterpret_cast<OvcInitFn>(platform::FindExport(lib, "ovcInit"));
    m->ovcExit = reinterpret_cast<OvcExitFn>(platform::FindExport(lib, "ovcExit"));
    m->getModuleVersion =
        reinterpret_cast<GetModuleVersionFn>(platform::FindExport(lib, "GetModuleVersion"));
    std::string missing;
    if (!m->ovcInit) missing += " ovcInit";
    if (!m->ovcExit) missing += " ovcExit";
    if (!m->getModuleVersion) missing += " GetModuleVersion";
    if (!missing.empty()) {
        Record(EntryKind::Host, "FreeLibrary", nullptr, {m->name});
        platform::CloseLibrary(lib);
        if (error) *error = path + ": not a vessel module: lacks the export(s)" + missing;
        return nullptr;
    }
    try {
        m->version = AskVersion(*m);
    } catch (const ModuleFault&) {
        Record(EntryKind::Host, "FreeLibrary", nullptr, {m->name});
        platform::CloseLibrary(lib);
        throw;
    }
    modules_.push_back(std::move(m));
    return modules_.back().get();
}

int Host::AskVersion(Module& module) {
    const Journaled op(EntryKind::Callback, "GetModuleVersion", nullptr, {});
    try {
        const int version =
            CallModule("GetModuleVersion", nullptr, [&] { return module.getModuleVersion(); });
        op.Result(static_cast<std::int64_t>(version));
        return version;
    } catch (const ModuleFault& fault) {
        op.Refuse(fault.what());
        throw;
    }
}

bool Host::UnloadModule(Module* module) {
    auto it = std::find_if(modules_.begin(), modules_.end(),
                           [module](const auto& m) { return m.get() == module; });
    if (it == modules_.end()) return false;
    // No vessel may come to be while the module goes: its ovcExit and its
    // entry point may ask for creations, which are refused meanwhile.
    // Counted while this runs, however it ends (a module may let an
    // exception out of its ovcExit).
    struct Counting {
        int& n;
        explicit Counting(int& count) : n(count) { ++n; }
        ~Counting() { --n; }
    } unloading(unloading_);
    for (Vessel* v : Vessels()) {
        // A destruction may have destroyed others meanwhile.
        if (v->alive && v->module == module) DestroyVessel(*v);
    }
    for (auto& [cls, binding] : classes_) {
        if (binding.module == module) binding.module = nullptr;
    }
    // The flight model calls lift functions: none may outlive its library,
    // whichever vessel it was registered for.
    for (const auto& v : vessels_) {
        const void* lift = reinterpret_cast<const void*>(v->caps.liftCoeff);
        if (lift && platform::NameOfAddress(lift) == module->name) v->caps.liftCoeff = nullptr;
    }
    Record(EntryKind::Host, "FreeLibrary", nullptr, {module->name});
    const std::string path = module->path;
    platform::CloseLibrary(module->library);
    modules_.erase(std::find_if(modules_.begin(), modules_.end(),
                                [module](const auto& m) { return m.get() == module; }));
    return !platform::IsLoaded(path);
}

Module* Host::FindModule(const std::string& name) const {
    for (const auto& m : modules_) {
        if (m->name == name) return m.get();
    }
    return nullptr;
}

// ---- classes ----

void Host::BindClass(const std::string& cls, Module* module) {
    classes_[cls] = ClassBinding{module ? module->path : std::string(), module, {}, {}};
}

void Host::BindClass(const std::string& cls, const std::string& modulePath) {
    classes_[cls] = ClassBinding{modulePath, nullptr, {}, {}};
}

void Host::AddPlainClass(const std::string& cls) {
    classes_[cls] = ClassBinding{};
}

bool Host::SetClassSetup(const std::string& cls, std::function<void(Vessel&)> setup) {
    auto it = classes_.find(cls);
    if (it == classes_.end()) return false;
    it->second.setup = std::move(setup);
    return true;
}

const ClassBinding* Host::FindClass(const std::string& cls) const {
    auto it = classes_.find(cls);
    return it == classes_.end() ? nullptr : &it->second;
}

// ---- vessels ----

Vessel* Host::FindAny(VesselHandle handle) const {
    const std::uint64_t id = IdOf(handle, kVesselTag);
    if (id == 0 || id > vessels_.size()) return nullptr;
    return vessels_[id - 1].get();
}

Vessel* Host::Find(VesselHandle handle) const {
    Vessel* v = FindAny(handle);
    return v && v->alive ? v : nullptr;
}

Vessel* Host::FindByName(std::string_view name) const {
    auto it = byName_.find(std::string(name));
    if (it == byName_.end() || it->second.empty()) return nullptr;
    return vessels_[*it->second.begin() - 1].get();
}

std::vector<Vessel*> Host::Vessels() const {
    std::vector<Vessel*> list;
    list.reserve(liveCount_);
    for (const LiveEntry& e : live_) {
        if (e.vessel) list.push_back(e.vessel);
    }
    return list;
}

Host::LiveEntry* Host::FindLive(const Vessel& v) {
    auto it = std::lower_bound(live_.begin(), live_.end(), v.id,
                               [](const LiveEntry& e, std::uint64_t id) { return e.id < id; });
    if (it == live_.end() || it->id != v.id || !it->vessel) return nullptr;
    return &*it;
}

void Host::RemoveLive(const Vessel& v) {
    LiveEntry* e = FindLive(v);
    if (!e) return;
    e->vessel = nullptr;
    e->callbacks = nullptr;
    --liveCount_;
    CompactLive();
}

void Host::CompactLive() {
    if (stepping_ == 0 && live_.size() > 2 * liveCount_ + 16) {
        std::erase_if(live_, [](const LiveEntry& e) { return !e.vessel; });
    }
}

VesselHandle Host::CreateVessel(const std::string& name, const std::string& cls,
                                const StatusRecord* status, bool postCreation, std::string* why) {
    const Journaled op(EntryKind::Host, "CreateVessel", nullptr, {name, cls});
    auto refuse = [&](std::string reason) -> VesselHandle {
        if (why) *why = reason;
        op.Refuse(std::move(reason));
        return nullptr;
    };
    if (settings.failCreation && settings.failCreation(name, cls)) {
        return refuse("creation set to fail");
    }
    if (destroyingAll_) return refuse("every vessel is being destroyed");
    if (unloading_ > 0) return refuse("a module is being unloaded");
    auto it = classes_.find(cls);
    if (it == classes_.end()) return refuse("unknown class");
    if (creationDepth_ >= settings.maxCreationDepth) return refuse("creations nested too deep");
    ClassBinding& binding = it->second;
    if (!binding.modulePath.empty() && !binding.module) {
        // A library's entry point must not have its own library (or another)
        // loaded while it runs.
        if (loading_ > 0) return refuse("a module is being loaded");
        // A library that did not load is not looked for again under this
        // binding.
        if (!binding.loadError.empty()) return refuse(binding.loadError);
        binding.module = LoadModule(binding.modulePath, &binding.loadError);
        if (!binding.module) return refuse(binding.loadError);
    }

    std::unique_ptr<Vessel, Unplace> owned(new (records_.Allocate(sizeof(Vessel))) Vessel());
    Vessel& v = *owned;
    v.id = NextVesselId();
    v.handle = HandleOfVessel(v.id);
    v.name = name;
    v.className = cls;
    v.module = binding.module;
    if (!running_.empty()) v.creator = IdOfVessel(running_.back());
    StatusRecord record;
    if (status) {
        std::memcpy(&record, status, sizeof record);
    } else {
        record = MakeStatus({0, 0, 0});
    }
    record.version = 2;
    v.SetStatus(record);
    vessels_.push_back(std::move(owned));
    live_.push_back({v.id, &v, nullptr});  // ids grow: the array stays in creation order
    ++liveCount_;
    byName_[v.name].insert(v.id);
    const VesselHandle handle = v.handle;
    op.Concerns(handle);
    if (binding.setup) binding.setup(v);

    if (!v.module) {
        v.plain = std::make_unique<VESSEL>(handle, settings.flightModel);
        v.object = v.plain.get();
        return handle;
    }

    // Vessel records live until Reset: `v` stays valid whatever the module
    // does from here on. The depth and the creating mark are restored even
    // when an exception (out of memory) passes through.
    struct Nesting {
        int& depth;
        explicit Nesting(int& d) : depth(d) { ++depth; }
        ~Nesting() { --depth; }
    } nesting(creationDepth_);
    Module& m = *v.module;
    VESSEL* object = nullptr;
    {
        const Journaled init(EntryKind::Callback, "ovcInit", handle,
                             {Ref(handle), static_cast<std::int64_t>(settings.flightModel)});
        {
            struct Creating {
                bool& flag;
                explicit Creating(bool& f) : flag(f) { flag = true; }
                ~Creating() { flag = false; }
            } creating(v.creating);
            try {
                object = CallModule("ovcInit", handle,
                                    [&] { return m.ovcInit(handle, settings.flightModel); });
            } catch (const ModuleFault& fault) {
                // The vessel never came to be, as when ovcInit fails.
                init.Refuse(fault.what());
                if (v.alive) {
                    v.alive = false;
                    RemoveLive(v);
                    byName_[v.name].erase(v.id);
                }
                throw;
            }
        }
        init.Result(object ? Value(Opaque{"object#" + std::to_string(++objectCounter_)})
                           : Value(nullptr));
    }
    if (!object) {
        // Nothing of the module's to destroy; the vessel never came to be.
        if (v.alive) {
            v.alive = false;
            RemoveLive(v);
            byName_[v.name].erase(v.id);
        }
        return nullptr;
    }
    v.object = object;
    if (LiveEntry* e = FindLive(v)) e->callbacks = Callbacks(v);
    ++m.objects;
    if (v.deleteAfterInit) {
        // Deleted from within its own creation: destroyed now that the host
        // holds its object, without the callbacks of a vessel that stays.
        DestroyVessel(v);
    } else {
        SetClassCaps(handle);
        if (postCreation) PostCreation(handle);
    }
    return handle;  // also when the vessel deleted itself: it was created
}

void Host::SetClassCaps(VesselHandle handle) {
    Vessel* v = Find(handle);
    if (!v) return;
    VESSEL2* cb = Callbacks(*v);
    if (!cb) return;
    auto binding = classes_.find(v->className);
    if (binding == classes_.end()) return;
    Invoke<Slot::SetClassCaps>(*cb, handle,
                               Detailed{static_cast<void*>(&binding->second), v->className});
}

void Host::PostCreation(VesselHandle handle) {
    Vessel* v = Find(handle);
    if (!v) return;
    VESSEL2* cb = Callbacks(*v);
    if (!cb) return;
    Invoke<Slot::PostCreation>(*cb, handle);
}

bool Host::DeleteVessel(VesselHandle handle) {
    Vessel* v = Find(handle);
    if (!v) return false;
    if (settings.onDelete && !v->pendingDelete && !v->deleteAfterInit) {
        settings.onDelete(*v, running_.empty() ? nullptr : Find(running_.back()));
    }
    if (v->creating) {
        v->deleteAfterInit = true;
        return true;
    }
    if (settings.deletion == DeleteMode::EndOfStep) {
        if (!v->pendingDelete) {
            v->pendingDelete = true;
            pendingDeletes_.push_back(v->id);
        }
        return true;
    }
    DestroyVessel(*v);
    return true;
}

void Host::DestroyVessel(Vessel& v) {
    if (!v.alive) return;
    if (v.creating) {
        v.deleteAfterInit = true;
        return;
    }
    // Release attachments at both ends.
    if (Vessel* parent = Find(v.parent)) {
        auto& c = parent->children;
        c.erase(std::remove(c.begin(), c.end(), v.handle), c.end());
        for (std::uint64_t id : parent->points[kParentSide]) {
            if (attachments_[id - 1].attached == v.handle) attachments_[id - 1].attached = nullptr;
        }
    }
    for (VesselHandle child : v.children) {
        if (Vessel* c = Find(child)) {
            c->parent = nullptr;
            for (std::uint64_t id : c->points[kChildSide]) attachments_[id - 1].attached = nullptr;
        }
    }
    v.children.clear();
    v.parent = nullptr;

    const Journaled op(EntryKind::Host, "DestroyVessel", v.handle, {Ref(v.handle)});
    v.alive = false;
    RemoveLive(v);
    byName_[v.name].erase(v.id);
    if (v.module) {
        VESSEL* object = v.object;
        v.object = nullptr;
        const Journaled exit(EntryKind::Callback, "ovcExit", v.handle, {Opaque{"object"}});
        --v.module->objects;
        try {
            CallModule("ovcExit", v.handle, [&] { v.module->ovcExit(object); });
        } catch (const ModuleFault& fault) {
            exit.Refuse(fault.what());
            throw;
        }
    } else {
        v.object = nullptr;
        v.plain.reset();
    }
}

void Host::DestroyAll() {
    // Creations are refused meanwhile, so this ends; each destruction may
    // destroy others (an ovcExit may delete vessels), hence one at a time.
    struct Destroying {
        bool& flag;
        const bool outer;
        explicit Destroying(bool& f) : flag(f), outer(!f) { flag = true; }
        ~Destroying() {
            if (outer) flag = false;
        }
    } destroying(destroyingAll_);
    for (Vessel* v : Vessels()) {
        // A vessel whose ovcInit runs is left to its creation to finish; one
        // destroyed by an earlier destruction is passed over.
        if (v->alive && !v->creating) DestroyVessel(*v);
    }
    pendingDeletes_.clear();
}

Attachment* Host::FindAttachment(AttachmentHandle handle) const {
    const std::uint64_t id = IdOf(handle, kAttachmentTag);
    if (id == 0 || id > attachments_.size()) return nullptr;
    return const_cast<Attachment*>(&attachments_[id - 1]);
}

AttachmentHandle Host::AddAttachment(Vessel& v, bool toParent, const VECTOR3& pos,
                                     const VECTOR3& dir, const VECTOR3& rot, std::string ident,
                                     bool loose) {
    Attachment a;
    a.id = attachments_.size() + 1;
    a.vessel = v.handle;
    a.toParent = toParent;
    auto& side = v.points[SideOf(toParent)];
    a.index = static_cast<std::uint32_t>(side.size());
    a.pos = pos;
    a.dir = dir;
    a.rot = rot;
    a.ident = std::move(ident);
    a.loose = loose;
    side.push_back(a.id);
    attachments_.push_back(std::move(a));
    return HandleOfAttachment(attachments_.back().id);
}

bool Host::Attach(Vessel& parent, VesselHandle childHandle, AttachmentHandle parentPoint,
                  AttachmentHandle childPoint, std::string* why) {
    auto refuse = [why](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    Vessel* child = Find(childHandle);
    if (!child) return refuse("no such child vessel");
    if (child == &parent) return refuse("a vessel cannot be its own child");
    Attachment* pp = FindAttachment(parentPoint);
    Attachment* cp = FindAttachment(childPoint);
    if (!pp || pp->vessel != parent.handle) return refuse("own point not of this vessel");
    if (pp->toParent) return refuse("own point is not a parent-side point");
    if (!cp || cp->vessel != child->handle) return refuse("child point not of the child vessel");
    if (!cp->toParent) return refuse("child point is not a child-side point");
    if (pp->attached) return refuse("own point already in use");
    if (child->parent) return refuse("child already attached");
    for (Vessel* up = &parent; up; up = Find(up->parent)) {
        if (up == child) return refuse("attachment would make a loop");
    }
    pp->attached = child->handle;
    cp->attached = parent.handle;
    child->parent = parent.handle;
    parent.children.push_back(child->handle);
    // Move the child so that the two points coincide; its orientation stays.
    // From now on it moves and turns with the parent: its velocity is the
    // parent's at its place (v + w x r), its angular velocity the parent's.
    HostStatus ps = ToHost(parent.Status());
    HostStatus cs = ToHost(child->Status());
    const VECTOR3 at = LocalToRel(ps, pp->pos);
    const VECTOR3 off = Rotate(RotationOf(cs.orientation), cp->pos);
    cs.position = {at.x - off.x, at.y - off.y, at.z - off.z};
    const flight::State p = StateOf(parent);
    const flight::Quat turn =
        flight::FromAngles({cs.orientation.x, cs.orientation.y, cs.orientation.z});
    const flight::Vec3 r = p.orientation.conjugate() *
                           (flight::Vec3(cs.position.x, cs.position.y, cs.position.z) - p.position);
    const flight::Vec3 spin = p.orientation * p.angularVelocity.cross(r);
    const flight::Quat relative = p.orientation.conjugate() * turn;
    const flight::Vec3 w = relative.conjugate() * p.angularVelocity;
    cs.velocity = {p.velocity[0] + spin[0], p.velocity[1] + spin[1], p.velocity[2] + spin[2]};
    cs.angularVelocity = {w[0], w[1], w[2]};
    cs.landed = p.landed ? 1 : 0;
    child->SetStatus(ToRecord(cs));
    return true;
}

// ---- simulation ----

flight::State Host::StateOf(const Vessel& v) const {
    return v.flight.Own() ? v.flight.state : StateOfRecord(v.Status(), settings.body);
}

VESSEL2* Host::Callbacks(Vessel& v) const {
    if (!v.module || !v.object) return nullptr;
    // Every module object derives from VESSEL2, as the host requires.
    return static_cast<VESSEL2*>(v.object);
}

void Host::CallSteps(bool post, std::size_t n, double simt, double simdt, double mjd) {
    // How far ahead the pass asks for the module objects it will call.
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < n && i < live_.size(); ++i) {
        if (i + kAhead < n && i + kAhead < live_.size()) {
            __builtin_prefetch(live_[i + kAhead].callbacks);
        }
        // Read afresh at each vessel's turn: a callback may have destroyed it.
        const LiveEntry e = live_[i];
        if (!e.vessel || !e.callbacks) continue;
        if (post) {
            Invoke<Slot::PostStep>(*e.callbacks, HandleOfVessel(e.id), simt, simdt, mjd);
        } else {
            Invoke<Slot::PreStep>(*e.callbacks, HandleOfVessel(e.id), simt, simdt, mjd);
        }
    }
}

void Host::Step(double simt, double simdt, double mjd) {
    // The module-served vessels live when the step begins: the first n
    // entries of the live array, which keeps its places while the step runs.
    // A vessel created meanwhile gets no callback of this step; one destroyed
    // meanwhile is passed over.
    struct Stepping {
        Host& host;
        explicit Stepping(Host& h) : host(h) { ++host.stepping_; }
        ~Stepping() {
            --host.stepping_;
            host.CompactLive();
        }
    };
    {
        const Stepping stepping(*this);
        const std::size_t n = live_.size();
        CallSteps(false, n, simt, simdt, mjd);
        if (settings.fly) FlyWorld(*this, simt, simdt);
        CallSteps(true, n, simt, simdt, mjd);
    }
    EndStep();
}

void Host::EndStep() {
    std::vector<std::uint64_t> pending;
    pending.swap(pendingDeletes_);
    for (std::uint64_t id : pending) {
        Vessel& v = *vessels_[id - 1];
        v.pendingDelete = false;
        DestroyVessel(v);
    }
}

int Host::DeliverKey(Vessel& v, std::uint32_t key, bool down, char* kstate) {
    VESSEL2* cb = Callbacks(v);
    if (!cb) return 0;
    return Invoke<Slot::ConsumeBufferedKey>(*cb, v.handle, key, down, kstate);
}

}  // namespace vhost
