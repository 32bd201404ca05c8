// The library entry glue and the version export shared by every module.
#include "platform.h"

// The date of the module's version ("Apr 25 2006"), which each module
// defines: add_vessel_module writes it from its VERSION_DATE.
extern const char kVesselModuleVersionDate[];

namespace {

// A routine that a module may export to be called when it is unloaded.
typedef void (*UnloadRoutine)(HINSTANCE hModule);

UnloadRoutine g_unload = nullptr;  // written at process attach only
int g_version = 0;                 // 0 until the host has answered non-zero

UnloadRoutine FindUnloadRoutine(HINSTANCE hModule, const char* name) {
    return reinterpret_cast<UnloadRoutine>(reinterpret_cast<void*>(GetProcAddress(hModule, name)));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hModule, DWORD reason, LPVOID /*reserved*/) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            InitLib(hModule);
            g_unload = FindUnloadRoutine(hModule, "ExitModule");
            if (!g_unload) g_unload = FindUnloadRoutine(hModule, "opcDLLExit");
            break;
        case DLL_PROCESS_DETACH:
            if (g_unload) g_unload(hModule);
            break;
        default:  // thread attach and detach
            break;
    }
    return TRUE;
}

MODULE_EXPORT int GetModuleVersion() {
    if (g_version == 0) g_version = Date2Int(kVesselModuleVersionDate);
    return g_version;
}
