// The host's use of the platform's library loader; one implementation per
// platform, in platform_posix.cpp and platform_win.cpp.
#pragma once

#include <string>

namespace vhost::platform {

// Loads a library; null and *error set on failure.
void* OpenLibrary(const std::string& path, std::string* error);
// An export of that library's own image, or null.
void* FindExport(void* library, const char* name);
void CloseLibrary(void* library);
// Whether the library at that path is still mapped in the process.
bool IsLoaded(const std::string& path);
// The file name, without directory and extension, of the library an
// instance handle stands for, and of the library containing an address.
std::string NameOfLibrary(void* library);
std::string NameOfAddress(const void* address);

}  // namespace vhost::platform
