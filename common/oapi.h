// Declarations of the host simulator interface that the vessel modules use.
//
// The host exports these types and functions; a module links against the
// host library and calls them. They are written for this project from what
// the modules need of the host, and a stand-in host in host/ implements them.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define OAPI_EXPORT __declspec(dllexport)
#define OAPI_IMPORT __declspec(dllimport)
#else
#define OAPI_EXPORT __attribute__((visibility("default")))
#define OAPI_IMPORT __attribute__((visibility("default")))
#endif

// The host library defines VHOST_BUILD; everything else imports from it.
#if defined(VHOST_BUILD)
#define OAPIFUNC OAPI_EXPORT
#else
#define OAPIFUNC OAPI_IMPORT
#endif

// A function that a module exports to the host, under its plain C name.
#define DLLCLBK extern "C" OAPI_EXPORT

// Integer types of the host's callback signatures. On Windows they are the
// platform's own, so that <windows.h> may be included beside this header.
#if defined(_WIN32)
typedef unsigned long DWORD;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
struct HDC__;
typedef HDC__* HDC;
#else
typedef std::uint32_t DWORD;
typedef void* HINSTANCE;
typedef void* HDC;
#endif
typedef unsigned int UINT;
typedef unsigned short WORD;

struct VECTOR3 {
    double x, y, z;
};

// Opaque host handles; null means none.
typedef void* OBJHANDLE;
typedef void* ATTACHMENTHANDLE;
typedef void* FILEHANDLE;
typedef void* VISHANDLE;
typedef void* SURFHANDLE;

// What the host hands to clbkDrawHUD.
struct HUDPAINTSPEC {
    int W, H;
    int CX, CY;
    double Scale;
    int Markersize;
};

// The host's extended vessel status record, version 2. The caller zero-fills
// it and sets the version; the host fills the rest. The modules write only the
// version and the position and pass every other byte on unread.
struct StatusRecord {
    std::uint32_t version;
    unsigned char hostFields0[20];
    VECTOR3 rpos;
    unsigned char hostFields1[128];
};
static_assert(sizeof(VECTOR3) == 24, "VECTOR3 is three packed doubles");
static_assert(sizeof(StatusRecord) == 176, "the status record is 176 bytes");
static_assert(offsetof(StatusRecord, version) == 0, "version at byte 0");
static_assert(offsetof(StatusRecord, rpos) == 24, "position at byte 24");

// The host's lift coefficient callback: angle of attack in radians in, lift
// coefficient out.
typedef double (*LiftCoeffFunc)(double aoa);

// The host's vessel interface, bound to one vessel handle. No virtual
// functions; every method acts on the bound vessel.
class OAPIFUNC VESSEL {
  public:
    VESSEL(OBJHANDLE hVessel, int fmodel = 1);

    // The handle of the vessel this interface is bound to.
    OBJHANDLE GetHandle() const;

    // Class capabilities.
    void SetSize(double size) const;
    void SetEmptyMass(double emass) const;
    void SetCW(double cw_z_pos, double cw_z_neg, double cw_x, double cw_y) const;
    void SetWingAspect(double aspect) const;
    void SetWingEffectiveness(double eff) const;
    void SetCrossSections(const VECTOR3& cs) const;
    void SetRotDrag(const VECTOR3& rd) const;
    int GetFlightModel() const;
    void SetPitchMomentScale(double scale) const;
    void SetBankMomentScale(double scale) const;
    void SetPMI(const VECTOR3& pmi) const;
    void SetTrimScale(double scale) const;
    void SetCameraOffset(const VECTOR3& co) const;
    void SetCameraDefaultDirection(const VECTOR3& cd) const;
    void SetCameraRotationRange(double left, double right, double up, double down) const;
    void SetCameraShiftRange(const VECTOR3& fpos, const VECTOR3& lpos, const VECTOR3& rpos) const;
    void SetLiftCoeffFunc(LiftCoeffFunc lcf) const;
    void SetDockParams(const VECTOR3& pos, const VECTOR3& dir, const VECTOR3& rot) const;
    void SetTouchdownPoints(const VECTOR3& pt1, const VECTOR3& pt2, const VECTOR3& pt3) const;
    UINT AddMesh(const char* meshname, const VECTOR3* ofs = nullptr) const;
    void SetMeshVisibilityMode(UINT meshidx, WORD mode) const;

    // Status.
    void GetStatusEx(void* status) const;
    void Local2Rel(const VECTOR3& local, VECTOR3& rel) const;

    // Attachments.
    ATTACHMENTHANDLE CreateAttachment(bool toparent, const VECTOR3& pos, const VECTOR3& dir,
                                      const VECTOR3& rot, const char* id, bool loose = false) const;
    ATTACHMENTHANDLE GetAttachmentHandle(bool toparent, DWORD i) const;
    bool AttachChild(OBJHANDLE child, ATTACHMENTHANDLE attachment,
                     ATTACHMENTHANDLE child_attachment) const;

  protected:
    OBJHANDLE hVessel_;
    int flightmodel_;
};

// The host's callback class. The host calls these virtual functions on every
// vessel object; each has a host default. The slot order is the host's and
// must not change. There is deliberately no virtual destructor.
class OAPIFUNC VESSEL2 : public VESSEL {
  public:
    VESSEL2(OBJHANDLE hVessel, int fmodel = 1);

    virtual void clbkSetClassCaps(FILEHANDLE cfg);               // 0
    virtual void clbkSaveState(FILEHANDLE scn);                  // 1
    virtual void clbkLoadStateEx(FILEHANDLE scn, void* status);  // 2
    virtual void clbkSetStateEx(const void* status);             // 3
    virtual void clbkPostCreation();                             // 4
    virtual void clbkFocusChanged(bool getfocus, OBJHANDLE hNewVessel, OBJHANDLE hOldVessel);
    virtual void clbkPreStep(double simt, double simdt, double mjd);   // 6
    virtual void clbkPostStep(double simt, double simdt, double mjd);  // 7
    virtual bool clbkPlaybackEvent(double simt, double event_t, const char* event_type,
                                   const char* event);                       // 8
    virtual void clbkVisualCreated(VISHANDLE vis, int refcount);             // 9
    virtual void clbkVisualDestroyed(VISHANDLE vis, int refcount);           // 10
    virtual void clbkDrawHUD(int mode, const HUDPAINTSPEC* hps, HDC hDC);    // 11
    virtual void clbkRCSMode(int mode);                                      // 12
    virtual void clbkADCtrlMode(DWORD mode);                                 // 13
    virtual void clbkHUDMode(int mode);                                      // 14
    virtual void clbkMFDMode(int mfd, int mode);                             // 15
    virtual void clbkNavMode(int mode, bool active);                         // 16
    virtual void clbkDockEvent(int dock, OBJHANDLE mate);                    // 17
    virtual void clbkAnimate(double simt);                                   // 18
    virtual int clbkConsumeDirectKey(char* kstate);                          // 19
    virtual int clbkConsumeBufferedKey(DWORD key, bool down, char* kstate);  // 20
    virtual bool clbkLoadGenericCockpit();                                   // 21
    virtual bool clbkLoadPanel(int id);                                      // 22
    virtual bool clbkPanelMouseEvent(int id, int event, int mx, int my);     // 23
    virtual bool clbkPanelRedrawEvent(int id, int event, SURFHANDLE surf);   // 24
    virtual bool clbkLoadVC(int id);                                         // 25
    virtual bool clbkVCMouseEvent(int id, int event, VECTOR3& p);            // 26
    virtual bool clbkVCRedrawEvent(int id, int event, SURFHANDLE surf);      // 27
};

// Host functions.
OAPIFUNC OBJHANDLE oapiCreateVesselEx(const char* name, const char* classname, const void* status);
OAPIFUNC bool oapiDeleteVessel(OBJHANDLE hVessel, OBJHANDLE hAlternativeCameraTarget = nullptr);
OAPIFUNC OBJHANDLE oapiGetVesselByName(const char* name);
OAPIFUNC VESSEL* oapiGetVesselInterface(OBJHANDLE hVessel);

// Registration of a module with the host.
extern "C" OAPIFUNC void InitLib(HINSTANCE hModule);
extern "C" OAPIFUNC int Date2Int(const char* date);
