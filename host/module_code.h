// Calling into a module's code: the one place where the host learns that a
// module did not come back as it should. An exception a module lets out is
// caught where the host called it and named by the function and the vessel;
// the module functions running are known, so that a module that ends the
// program (exit()) can be named too.
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "oapi.h"

namespace vhost {

// An exception that a module's function let out, caught where the host
// called it: "clbkPreStep of vessel "x" let an exception out: why".
class ModuleFault : public std::runtime_error {
  public:
    // `exception`: what the exception said; empty for one that is no
    // std::exception.
    ModuleFault(const char* function, VesselHandle vessel, const std::string& exception,
                bool isStd);
};

// A module function running for as long as this lives, innermost last.
class InModule {
  public:
    InModule(const char* function, VesselHandle vessel);
    ~InModule();
    InModule(const InModule&) = delete;
    InModule& operator=(const InModule&) = delete;
};

// Calls `f`, module code named by `function` and the vessel it runs for (or
// null), and turns any exception it lets out into a ModuleFault; running out
// of memory stays what it is, and a fault of a module function that this one
// led to passes on as it was named.
template <class F>
decltype(auto) CallModule(const char* function, VesselHandle vessel, F&& f) {
    const InModule in(function, vessel);
    try {
        return std::forward<F>(f)();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const ModuleFault&) {
        throw;
    } catch (const std::exception& e) {
        throw ModuleFault(function, vessel, e.what(), true);
    } catch (...) {
        throw ModuleFault(function, vessel, {}, false);
    }
}

}  // namespace vhost
