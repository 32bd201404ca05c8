// The platform's library services that the entry glue uses: the reason codes
// of the library entry point and the look-up of an export by name.
//
// On Windows these are the system's own. Elsewhere there is no Windows loader:
// the stand-in host library provides the look-up, and entry_posix.cpp calls
// the entry point when the library is loaded and unloaded.
#pragma once

#include "oapi.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
typedef std::uint32_t DWORD;
typedef void* HINSTANCE;
typedef int BOOL;
typedef void* LPVOID;
typedef void (*FARPROC)();
#define WINAPI
#define TRUE 1
#define FALSE 0
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// Finds an export of the library whose instance handle is given, in that
// library's own image only; null when it has none of that name.
extern "C" HOST_API FARPROC GetProcAddress(HINSTANCE hModule, const char* name);
#endif

// The library entry point. On Windows the loader calls it; elsewhere the glue
// in entry_posix.cpp does.
extern "C" BOOL WINAPI DllMain(HINSTANCE hModule, DWORD reason, LPVOID reserved);
