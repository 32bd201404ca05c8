// The host's journal helpers: how the host names vessels, attachments and
// entries in its journal, and the scoped entry of one operation.
#include "journaled.h"

#include "host.h"
#include "loader.h"
#include "module_code.h"

namespace vhost {

// Looks through FindAny, which can also find a destroyed vessel, so entries about one keep its id.
// 0 stands for a handle the host does not know.
std::uint64_t Host::IdOfVessel(VesselHandle handle) const {
    const Vessel* v = FindAny(handle);
    return v ? v->id : 0;
}

// A handle that FindAny does not know gives "?" instead of failing, so a bad handle from a module
// can still be journaled.
std::string Host::NameOf(VesselHandle handle) const {
    if (const Vessel* v = FindAny(handle)) return v->name;
    return "?";
}

// Null and unknown handles stay apart: null becomes a null value, while an unknown one becomes a
// VesselRef named "?".
Value Host::Ref(VesselHandle handle) const {
    if (!handle) return nullptr;
    return VesselRef{NameOf(handle)};
}

Value Host::AttachmentValue(AttachmentHandle handle) const {
    if (!handle) return nullptr;
    const Attachment* a = FindAttachment(handle);
    // An attachment handle the host cannot resolve gets its own marker, since without the
    // Attachment there is no vessel, side or index to write.
    if (!a) return Opaque{"?attachment"};
    return std::make_shared<const AttachmentRef>(
        AttachmentRef{NameOf(a->vessel), a->toParent, a->index, a->ident});
}

Entry Host::MakeEntry(EntryKind kind, std::string op, VesselHandle vessel,
                      std::vector<Value> args) const {
    Entry e{kind, std::move(op), std::nullopt, std::move(args), std::nullopt, {}};
    // With a null vessel the entry keeps an empty vessel name, which marks an operation not made
    // on a vessel.
    if (vessel) {
        e.vessel = NameOf(vessel);
        e.vesselId = IdOfVessel(vessel);
    }
    return e;
}

// Adds an entry that is complete at once, with its result set before it goes in. Answers its
// index, or -1 with the journal off, when the arguments are dropped.
long Host::Record(EntryKind kind, std::string op, VesselHandle vessel, std::vector<Value> args,
                  std::optional<Value> result) {
    if (!journal.enabled) return -1;
    Entry entry = MakeEntry(kind, std::move(op), vessel, std::move(args));
    entry.result = std::move(result);
    const long index = journal.Add(std::move(entry));
    journal.Close(index, false);  // what follows does not run inside it
    return index;
}

Value VesselValue(VesselHandle vessel) {
    return Host::Get().Ref(vessel);
}

Value AttachmentValue(AttachmentHandle attachment) {
    return Host::Get().AttachmentValue(attachment);
}

Value FunctionValue(LiftCoeffFunc function) {
    if (!function) return nullptr;
    // The cast turns the function pointer into a plain address, from which the loader finds the
    // library containing it.
    return Opaque{"function in " +
                  platform::NameOfAddress(reinterpret_cast<const void*>(function))};
}

Value LibraryValue(void* library) {
    return platform::NameOfLibrary(library);
}

Value InterfaceValue(const Vessel* vessel) {
    if (!vessel) return nullptr;
    return Opaque{"VESSEL of " + vessel->name};
}

Journaled::Journaled(EntryKind kind, VesselHandle vessel) {
    // Done whether or not the journal is on, because the host tracks running callbacks for itself.
    // callback_ makes the destructor leave exactly what was entered here.
    if (kind == EntryKind::Callback && vessel) {
        Host::Get().EnterCallback(vessel);
        callback_ = true;
    }
}

Journaled::Journaled(EntryKind kind, const char* op, VesselHandle vessel,
                     std::initializer_list<Value> args)
    : Journaled(kind, vessel) {
    // The delegated constructor has finished by now, so if building the entry throws, the
    // destructor still runs and leaves the callback.
    if (JournalOn()) {
        Host& host = Host::Get();
        index_ = host.journal.Add(host.MakeEntry(kind, op, vessel, std::vector<Value>(args)));
    }
}

bool Journaled::JournalOn() {
    return Host::Get().journal.enabled;
}

// Moves the values out of the caller's array, which must not be read afterwards. Does not test
// whether the journal is on: the caller asks JournalOn first, as ShapedEntry does.
void Journaled::Open(EntryKind kind, const char* op, VesselHandle vessel, std::span<Value> args) {
    Host& host = Host::Get();
    index_ =
        host.journal.Add(host.MakeEntry(kind, op, vessel,
                                        std::vector<Value>(std::make_move_iterator(args.begin()),
                                                           std::make_move_iterator(args.end()))));
}

Journaled::~Journaled() {
    Host& host = Host::Get();
    // Undoes the constructor in reverse: the entry closes first, then the callback is left. index_
    // is still -1 if no entry was opened.
    host.journal.Close(index_);
    if (callback_) host.LeaveCallback();
}

void Journaled::Result(Value result) const {
    Host::Get().journal.SetResult(index_, std::move(result));
}

void Journaled::Refuse(std::string why) const {
    Host::Get().journal.SetError(index_, std::move(why));
}

// Replaces just the vessel id of the entry; the vessel name that MakeEntry wrote stays.
void Journaled::Concerns(VesselHandle vessel) const {
    Host& host = Host::Get();
    host.journal.SetVesselId(index_, host.IdOfVessel(vessel));
}

namespace {

std::string FaultText(const char* function, VesselHandle vessel, const std::string& exception,
                      bool isStd) {
    std::string text = function;
    if (vessel) text += " of vessel \"" + Host::Get().NameOf(vessel) + "\"";
    text += " let an exception out";
    // A std::exception adds its own text after a colon; anything else has no text to show, so the
    // message says that instead.
    text += isStd ? ": " + exception : std::string(" that is no std::exception");
    return text;
}

}  // namespace

ModuleFault::ModuleFault(const char* function, VesselHandle vessel, const std::string& exception,
                         bool isStd)
    : std::runtime_error(FaultText(function, vessel, exception, isStd)) {}

InModule::InModule(const char* function, VesselHandle vessel) {
    Host& host = Host::Get();
    // Pushed here and popped in the destructor, so nested calls into modules stack up and the last
    // element is the innermost function running.
    host.inModule.push_back({function, vessel});
    host.journal.Guard();
}

InModule::~InModule() {
    std::vector<Host::ModuleCall>& calls = Host::Get().inModule;
    // pop_back on an empty vector is undefined, so a list that was emptied in the meantime is left
    // alone.
    if (!calls.empty()) calls.pop_back();
}

}  // namespace vhost
