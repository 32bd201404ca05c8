// The host loader on Windows: the system's own loader. The modules look up
// their exports with kernel32's GetProcAddress, so those look-ups are not
// journaled here.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "loader.h"

namespace vhost::platform {

namespace {

// "C:\dir\name.dll" -> "name"
std::string BaseName(std::string path) {
    const auto sep = path.find_last_of("\\/");
    if (sep != std::string::npos) path.erase(0, sep + 1);
    // Cuts at the first dot, not the last: "name.v2.dll" also gives "name".
    const auto ext = path.find('.');
    if (ext != std::string::npos) path.erase(ext);
    return path;
}

std::string FileOf(HMODULE module) {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD n = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return "";
        // A path that does not fit is cut and the returned count equals the buffer size, so only a
        // smaller count proves the path whole. Otherwise the buffer doubles, from 260 to 520 and
        // so on, and the call is repeated.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The module whose image contains the address, without taking a reference.
HMODULE ModuleAt(const void* address) {
    HMODULE module = nullptr;
    const DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    // With the FROM_ADDRESS flag this parameter is taken as an address inside the module, not as a
    // name, hence the cast.
    if (!GetModuleHandleExA(flags, static_cast<LPCSTR>(address), &module)) return nullptr;
    return module;
}

std::string ErrorText(DWORD code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, so a
    // pointer to that pointer is passed and LocalFree must release it. IGNORE_INSERTS leaves
    // placeholders such as %1 alone, since no arguments are given.
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message = n ? std::string(text, n) : std::string();
    if (text) LocalFree(text);
    // System messages end in a full stop and a line break, which would spoil a one-line message:
    // code 126 gives "error 126: The specified module could not be found".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

}  // namespace

void* OpenLibrary(const std::string& path, std::string* error) {
    HMODULE lib = LoadLibraryA(path.c_str());
    // The error code is read at once, before another system call can replace it.
    if (!lib && error) *error = ErrorText(GetLastError());
    return lib;
}

void* FindExport(void* library, const char* name) {
    if (!library || !name) return nullptr;
    HMODULE module = static_cast<HMODULE>(library);
    void* sym = reinterpret_cast<void*>(GetProcAddress(module, name));
    // An export may forward to another library; keep only the library's own.
    if (!sym || ModuleAt(sym) != module) return nullptr;
    return sym;
}

void CloseLibrary(void* library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

bool IsLoaded(const std::string& path) {
    // This look-up takes no reference, so there is nothing to give back.
    return GetModuleHandleA(path.c_str()) != nullptr;
}

std::string NameOfLibrary(void* library) {
    if (!library) return "";
    return BaseName(FileOf(static_cast<HMODULE>(library)));
}

std::string NameOfAddress(const void* address) {
    if (!address) return "";
    HMODULE module = ModuleAt(address);
    return module ? BaseName(FileOf(module)) : "";
}

}  // namespace vhost::platform
#endif
