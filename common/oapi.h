// Declarations of the host simulator interface that the vessel modules use.
//
// The host exports these types and functions; a module links against the
// host library and calls them. They are written for this project from what
// the modules need of the host, and a stand-in host in host/ implements them.
// Every name here that is not the host's own is a plain name of ours.
//
// Ownership, in short: the host owns every vessel, every attachment point and
// every status it keeps; a module owns the vessel objects its ovcInit makes
// until the host hands them to its ovcExit. All calls come on the host's
// simulation thread, one at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define SYMBOL_EXPORT __declspec(dllexport)
#define SYMBOL_IMPORT __declspec(dllimport)
#else
#define SYMBOL_EXPORT __attribute__((visibility("default")))
#define SYMBOL_IMPORT __attribute__((visibility("default")))
#endif

// What the host library provides. The host library defines VHOST_BUILD;
// everything else imports from it.
#if defined(VHOST_BUILD)
#define HOST_API SYMBOL_EXPORT
#else
#define HOST_API SYMBOL_IMPORT
#endif

// A function that a module exports to the host, under its plain C name.
#define MODULE_EXPORT extern "C" SYMBOL_EXPORT

// The Windows device-context handle that clbkDrawHUD passes; declared as the
// platform declares it, so that <windows.h> may be included beside this.
#if defined(_WIN32)
struct HDC__;
typedef HDC__* HDC;
#else
typedef void* HDC;
#endif

struct VECTOR3 {
    double x, y, z;
};

// Opaque host handles; null means none. The host hands them out and keeps
// what they stand for; a module only passes them back.
typedef void* VesselHandle;      // a vessel of the host's world
typedef void* AttachmentHandle;  // an attachment point of a vessel
typedef void* OpaquePointer;     // host data a module never reads (files, visuals, surfaces)
typedef void* ModuleInstance;    // the loader's handle of a module library

// What the host hands to clbkDrawHUD; the modules never look inside.
struct HUDPAINTSPEC;

// The host's extended vessel status record, version 2. The caller zero-fills
// it and sets the version; the host fills the rest. The modules write only the
// version and the position and pass every other byte on unread.
struct StatusRecord {
    std::uint32_t version;
    unsigned char hostFields0[20];
    VECTOR3 position;
    unsigned char hostFields1[128];
};
static_assert(sizeof(VECTOR3) == 24, "VECTOR3 is three packed doubles");
static_assert(sizeof(StatusRecord) == 176, "the status record is 176 bytes");
static_assert(offsetof(StatusRecord, version) == 0, "version at byte 0");
static_assert(offsetof(StatusRecord, position) == 24, "position at byte 24");

// The host's lift coefficient callback: angle of attack in radians in, lift
// coefficient out. The host calls it, from its simulation thread, for as long
// as the vessel that registered it lives.
typedef double (*LiftCoeffFunc)(double angleOfAttack);

// The host's vessel interface, bound to one vessel handle. No virtual
// functions; every method acts on the bound vessel and may be called while
// that vessel lives. None of them destroys a vessel.
class HOST_API VESSEL {
  public:
    VESSEL(VesselHandle vessel, int flightModel = 1);

    // The handle of the vessel this interface is bound to.
    VesselHandle GetHandle() const;

    // Class capabilities: the host copies each value; nothing is kept by
    // reference.
    void SetSize(double meanRadius) const;
    void SetEmptyMass(double mass) const;
    // Drag coefficients for airflow along +z, along -z, along x and along y.
    void SetCW(double forward, double backward, double lateral, double vertical) const;
    void SetWingAspect(double aspectRatio) const;
    void SetWingEffectiveness(double effectiveness) const;
    void SetCrossSections(const VECTOR3& areas) const;
    void SetRotDrag(const VECTOR3& coefficients) const;
    int GetFlightModel() const;
    void SetPitchMomentScale(double scale) const;
    void SetBankMomentScale(double scale) const;
    void SetPMI(const VECTOR3& moments) const;
    void SetTrimScale(double scale) const;
    void SetCameraOffset(const VECTOR3& position) const;
    void SetCameraDefaultDirection(const VECTOR3& direction) const;
    void SetCameraRotationRange(double left, double right, double up, double down) const;
    void SetCameraShiftRange(const VECTOR3& forward, const VECTOR3& left,
                             const VECTOR3& right) const;
    // The function must stay callable while the vessel lives.
    void SetLiftCoeffFunc(LiftCoeffFunc function) const;
    void SetDockParams(const VECTOR3& position, const VECTOR3& direction,
                       const VECTOR3& rotation) const;
    void SetTouchdownPoints(const VECTOR3& front, const VECTOR3& left, const VECTOR3& right) const;
    // The host copies the name and the offset; the index it returns names
    // the mesh in later calls.
    unsigned int AddMesh(const char* meshName, const VECTOR3* offset = nullptr) const;
    void SetMeshVisibilityMode(unsigned int meshIndex, std::uint16_t mode) const;

    // Status. GetStatusEx fills the caller's record, whose version the caller
    // has set; Local2Rel turns a point of the vessel's own frame into the
    // frame of the record's position.
    void GetStatusEx(void* record) const;
    void Local2Rel(const VECTOR3& local, VECTOR3& rel) const;

    // Attachments. The host owns every point; a handle stays valid as long
    // as the vessel that carries it.
    AttachmentHandle CreateAttachment(bool toParent, const VECTOR3& position,
                                      const VECTOR3& direction, const VECTOR3& rotation,
                                      const char* identifier, bool loose = false) const;
    AttachmentHandle GetAttachmentHandle(bool toParent, std::uint32_t index) const;
    bool AttachChild(VesselHandle child, AttachmentHandle own, AttachmentHandle childPoint) const;

  protected:
    VesselHandle vessel_;
    int flightModel_;
};

// The host's callback class. The host calls these virtual functions on every
// vessel object; each has a host default. The slot order is the host's and
// must not change. There is deliberately no virtual destructor.
//
// All callbacks come on the host's simulation thread, one at a time, while
// the vessel lives. Inside any of them a module may call the host on any live
// vessel, create vessels and delete vessels, its own included; once it has
// asked for its own deletion it touches nothing of its own, since the host may
// destroy the object inside that call. No exception leaves a callback. A
// callback that returns bool or int tells the host whether the vessel dealt
// with the event itself; the defaults never do (false, 0).
class HOST_API VESSEL2 : public VESSEL {
  public:
    VESSEL2(VesselHandle vessel, int flightModel = 1);

    // Once ovcInit has returned, before clbkPostCreation: hand the host the
    // class capabilities. The argument is the class configuration, opaque. A
    // host may call it again later.
    virtual void clbkSetClassCaps(OpaquePointer classConfig);  // 0
    // When the host writes a scenario: the vessel's own part of the scenario
    // file (opaque).
    virtual void clbkSaveState(OpaquePointer scenario);  // 1
    // When the host reads the vessel from a scenario: its part of the
    // scenario file, and the status record being read (both opaque).
    virtual void clbkLoadStateEx(OpaquePointer scenario, void* status);  // 2
    // When the host sets the vessel's state from a status record (opaque).
    virtual void clbkSetStateEx(const void* status);  // 3
    // Once per vessel, after its class capabilities; when a scenario loads,
    // once all of its vessels exist.
    virtual void clbkPostCreation();  // 4
    // The input focus came (true) or went: the vessel that has it now and the
    // one that had it, either null for none.
    virtual void clbkFocusChanged(bool gained, VesselHandle to, VesselHandle from);  // 5
    // In each step, before the host moves the vessels: the simulated time and
    // the step's length in seconds, and the date as a modified Julian date.
    virtual void clbkPreStep(double simTime, double stepLength, double date);  // 6
    // In each step, once the vessels have moved: as clbkPreStep, the status
    // now that of the step's end.
    virtual void clbkPostStep(double simTime, double stepLength, double date);  // 7
    // A recorded event of the vessel is played back: the simulated time, the
    // event's time, its kind and its text. True: the vessel carried it out.
    virtual bool clbkPlaybackEvent(double simTime, double eventTime, const char* kind,
                                   const char* text);  // 8
    // The host made a visual of the vessel (opaque): its reference count.
    virtual void clbkVisualCreated(OpaquePointer visual, int references);  // 9
    // The host is about to destroy that visual.
    virtual void clbkVisualDestroyed(OpaquePointer visual, int references);  // 10
    // The head-up display is drawn in the mode, with the host's paint data
    // and device context (never read by a module): the vessel may add to it.
    virtual void clbkDrawHUD(int mode, const HUDPAINTSPEC* paint, HDC dc);  // 11
    // The reaction control mode changed to the one given.
    virtual void clbkRCSMode(int mode);  // 12
    // The aerodynamic control mode changed to the one given (bit flags).
    virtual void clbkADCtrlMode(std::uint32_t mode);  // 13
    // The head-up display's mode changed to the one given.
    virtual void clbkHUDMode(int mode);  // 14
    // A multifunction display changed to the mode given.
    virtual void clbkMFDMode(int display, int mode);  // 15
    // A navigation mode was switched on (true) or off.
    virtual void clbkNavMode(int mode, bool active);  // 16
    // A docking port of the vessel changed: the vessel docked there now, or
    // null when it came free.
    virtual void clbkDockEvent(int port, VesselHandle other);  // 17
    // Before each frame in which the vessel is seen: its animations at the
    // simulated time.
    virtual void clbkAnimate(double simTime);  // 18
    // In each frame, with the keyboard state (256 bytes, 0x80 for a key held
    // down). Non-zero: the vessel took the keys, the host does not act on them.
    virtual int clbkConsumeDirectKey(char* keyState);  // 19
    // For each key pressed (down true) or released, with the keyboard state,
    // which may be null. 1: the vessel consumed the key, the host does not act
    // on it; 0: the host handles it.
    virtual int clbkConsumeBufferedKey(std::uint32_t key, bool down, char* keyState);  // 20
    // The generic cockpit view is chosen. True: the vessel set it up.
    virtual bool clbkLoadGenericCockpit();  // 21
    // Panel `panel` is to be shown. True: the vessel made it; false: it has
    // no such panel.
    virtual bool clbkLoadPanel(int panel);  // 22
    // A mouse event in an area of a panel, at x, y. True: the vessel handled it.
    virtual bool clbkPanelMouseEvent(int area, int event, int x, int y);  // 23
    // An area of a panel is to be redrawn on the surface (opaque). True: the
    // vessel redrew it.
    virtual bool clbkPanelRedrawEvent(int area, int event, OpaquePointer surface);  // 24
    // The virtual cockpit at a position is to be shown. True: the vessel made
    // it; false: it has none there.
    virtual bool clbkLoadVC(int position);  // 25
    // A mouse event in an area of the virtual cockpit, at the point (which the
    // vessel may change). True: the vessel handled it.
    virtual bool clbkVCMouseEvent(int area, int event, VECTOR3& point);  // 26
    // An area of the virtual cockpit is to be redrawn on the surface
    // (opaque). True: the vessel redrew it.
    virtual bool clbkVCRedrawEvent(int area, int event, OpaquePointer surface);  // 27
};

// Host functions.

// Creates a vessel of the class under the name, with the status of the
// record (read only, not kept). The new vessel's module may run inside the
// call. Null when the host cannot create it.
HOST_API VesselHandle oapiCreateVesselEx(const char* name, const char* className,
                                         const void* record);
// Deletes the vessel. The host may destroy its object (through its module's
// ovcExit) inside the call, so a vessel deleting itself touches nothing of its
// own afterwards. The second handle is the vessel to show instead, or null.
HOST_API bool oapiDeleteVessel(VesselHandle vessel, VesselHandle showInstead = nullptr);
HOST_API VesselHandle oapiGetVesselByName(const char* name);
// The interface of a live vessel, owned by the host or by its module; valid
// until that vessel is destroyed.
HOST_API VESSEL* oapiGetVesselInterface(VesselHandle vessel);

// Registration of a module with the host, from its library entry point.
extern "C" HOST_API void InitLib(ModuleInstance module);
// The host's number of a date text such as "Apr 25 2006"; 0 for none.
extern "C" HOST_API int Date2Int(const char* date);
