// Linked into the executable only: wraps the C++ runtime's throw so that the start-up error
// report can show where an escaping exception was thrown.
#include <dlfcn.h>

#include <typeinfo>

#include "app/throw_trace.h"

extern "C" {

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

[[noreturn]] void __cxa_throw(void* exception, std::type_info* type, void (*destroy)(void*)) {
  static CxaThrow real_throw = reinterpret_cast<CxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  tarvix::app::record_throw_trace();
  real_throw(exception, type, destroy);
  __builtin_unreachable();
}

}  // extern "C"
