// Linked into the executable only: the linker routes the C++ runtime's throw through here
// (--wrap=__cxa_throw), so that the start-up error report can show where an escaping exception
// was thrown. The runtime is linked statically, so no run-time lookup of the real throw exists.
#include <typeinfo>

#include "app/throw_trace.h"

extern "C" {

[[noreturn]] void __real___cxa_throw(void* exception, std::type_info* type, void (*destroy)(void*));

[[noreturn]] void __wrap___cxa_throw(void* exception, std::type_info* type,
                                     void (*destroy)(void*)) {
  tarvix::app::record_throw_trace();
  __real___cxa_throw(exception, type, destroy);
}

}  // extern "C"
