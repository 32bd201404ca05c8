#if !defined(_WIN32)
#include <dlfcn.h>
#include <link.h>

#include "host.h"
#include "loader.h"
#include "operations.h"
#include "platform.h"  // the modules' view of the loader

namespace vhost::platform {

namespace {

std::string Stem(const char* path) {
    std::string s = path ? path : "";
    const auto slash = s.find_last_of('/');
    if (slash != std::string::npos) s.erase(0, slash + 1);
    // The first dot ends the stem, so version suffixes go too: "/opt/libfoo.so.1" becomes "foo".
    // "lib.so" stays "lib", as stripping the prefix would leave nothing.
    const auto dot = s.find('.');
    if (dot != std::string::npos) s.erase(dot);
    if (s.rfind("lib", 0) == 0 && s.size() > 3 && s != "library") s.erase(0, 3);
    return s;
}

}  // namespace

void* OpenLibrary(const std::string& path, std::string* error) {
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib && error) {
        const char* why = dlerror();
        *error = why ? why : "cannot load library";
    }
    return lib;
}

void* FindExport(void* library, const char* name) {
    if (!library || !name) return nullptr;
    dlerror();
    void* sym = dlsym(library, name);
    if (!sym) return nullptr;
    // dlsym also searches the library's dependencies; keep only its own.
    Dl_info info;
    if (!dladdr(sym, &info)) return nullptr;
    const auto* map = static_cast<const link_map*>(library);
    // A symbol from a dependency lies in an object with another base. The two values agree for a
    // shared object linked at address 0, the usual case.
    if (reinterpret_cast<ElfW(Addr)>(info.dli_fbase) != map->l_addr) return nullptr;
    return sym;
}

void CloseLibrary(void* library) {
    if (library) dlclose(library);
}

bool IsLoaded(const std::string& path) {
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return false;
    // RTLD_NOLOAD loads nothing, yet a hit still takes a reference; keeping it would stop the
    // library from ever unloading.
    dlclose(lib);
    return true;
}

std::string NameOfLibrary(void* library) {
    if (!library) return "";
    return Stem(static_cast<const link_map*>(library)->l_name);
}

std::string NameOfAddress(const void* address) {
    Dl_info info;
    if (!address || !dladdr(address, &info)) return "";
    return Stem(info.dli_fname);
}

}  // namespace vhost::platform

// The look-up of an export by name, for modules on a platform without the
// Windows loader; journaled like every other host call.
extern "C" FARPROC GetProcAddress(HINSTANCE hModule, const char* name) {
    // A null name is journaled as the empty one, which finds nothing either.
    const vhost::HostCall<vhost::Op::GetProcAddress> op(nullptr, hModule, name ? name : "");
    void* sym = vhost::platform::FindExport(hModule, name);
    op.Result(sym ? name : nullptr);
    return reinterpret_cast<FARPROC>(sym);
}
#endif
