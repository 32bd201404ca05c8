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
class HOST_API VESSEL2 : public VESSEL {
  public:
    VESSEL2(VesselHandle vessel, int flightModel = 1);

    virtual void clbkSetClassCaps(OpaquePointer classConfig);                        // 0
    virtual void clbkSaveState(OpaquePointer scenario);                              // 1
    virtual void clbkLoadStateEx(OpaquePointer scenario, void* status);              // 2
    virtual void clbkSetStateEx(const void* status);                                 // 3
    virtual void clbkPostCreation();                                                 // 4
    virtual void clbkFocusChanged(bool gained, VesselHandle to, VesselHandle from);  // 5
    virtual void clbkPreStep(double simTime, double stepLength, double date);        // 6
    virtual void clbkPostStep(double simTime, double stepLength, double date);       // 7
    virtual bool clbkPlaybackEvent(double simTime, double eventTime, const char* kind,
                                   const char* text);                                  // 8
    virtual void clbkVisualCreated(OpaquePointer visual, int references);              // 9
    virtual void clbkVisualDestroyed(OpaquePointer visual, int references);            // 10
    virtual void clbkDrawHUD(int mode, const HUDPAINTSPEC* paint, HDC dc);             // 11
    virtual void clbkRCSMode(int mode);                                                // 12
    virtual void clbkADCtrlMode(std::uint32_t mode);                                   // 13
    virtual void clbkHUDMode(int mode);                                                // 14
    virtual void clbkMFDMode(int display, int mode);                                   // 15
    virtual void clbkNavMode(int mode, bool active);                                   // 16
    virtual void clbkDockEvent(int port, VesselHandle other);                          // 17
    virtual void clbkAnimate(double simTime);                                          // 18
    virtual int clbkConsumeDirectKey(char* keyState);                                  // 19
    virtual int clbkConsumeBufferedKey(std::uint32_t key, bool down, char* keyState);  // 20
    virtual bool clbkLoadGenericCockpit();                                             // 21
    virtual bool clbkLoadPanel(int panel);                                             // 22
    virtual bool clbkPanelMouseEvent(int area, int event, int x, int y);               // 23
    virtual bool clbkPanelRedrawEvent(int area, int event, OpaquePointer surface);     // 24
    virtual bool clbkLoadVC(int position);                                             // 25
    virtual bool clbkVCMouseEvent(int area, int event, VECTOR3& point);                // 26
    virtual bool clbkVCRedrawEvent(int area, int event, OpaquePointer surface);        // 27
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
