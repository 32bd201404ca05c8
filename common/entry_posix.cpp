// Stands in for the Windows loader on other platforms: calls the library entry
// point with process attach when the library is loaded and with process detach
// when it is unloaded, passing the library's own handle as the instance handle.
#if !defined(_WIN32)
#include <dlfcn.h>
#include <link.h>

#include "platform.h"

namespace {

// The loader's handle of this very library (the same value that dlopen gives).
HINSTANCE OwnHandle() {
    static const int anchor = 0;
    Dl_info info;
    void* map = nullptr;
    if (!dladdr1(&anchor, &info, &map, RTLD_DL_LINKMAP)) return nullptr;
    return static_cast<HINSTANCE>(map);
}

__attribute__((constructor)) void OnLoad() {
    DllMain(OwnHandle(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void OnUnload() {
    DllMain(OwnHandle(), DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
#endif
