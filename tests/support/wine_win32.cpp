#include <windows.h>

#include "support/wine.h"

namespace tarvix::test {

// Wine's ntdll exports its own version call; Windows' has none.
bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace tarvix::test
