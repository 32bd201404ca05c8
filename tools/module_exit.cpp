// The C library's ways of ending the program at once, without its exit
// handlers (_exit, _Exit, quick_exit), defined by the program itself: a
// module loaded later finds these first (the program exports them), so that
// a module's _exit(0) inside a callback cannot end a run with status 0 and
// no word. Outside module code each does what the library's does.
#include <dlfcn.h>

#include <cstdlib>

#include "session.h"

namespace {

template <class Function>
[[noreturn]] void Library(const char* name, int status) {
    if (auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name))) real(status);
    std::abort();
}

}  // namespace

extern "C" {

void _exit(int status) {
    vtool::EndedByModule("_exit()");
    Library<void (*)(int)>("_exit", status);
}

void _Exit(int status) noexcept {
    vtool::EndedByModule("_Exit()");
    Library<void (*)(int)>("_Exit", status);
}

void quick_exit(int status) noexcept {
    vtool::EndedByModule("quick_exit()");
    Library<void (*)(int)>("quick_exit", status);
}

}  // extern "C"
