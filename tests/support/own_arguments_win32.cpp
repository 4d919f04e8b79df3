#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/utf16.h"
#include "support/own_arguments.h"

namespace tarvix::test {

// The command line Windows keeps, split by the same rules the C runtime uses.
std::vector<std::string> own_arguments() {
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; split != nullptr && i < count; ++i) {
    arguments.push_back(platform::to_utf8(split[i]));
  }
  ::LocalFree(split);
  return arguments;
}

}  // namespace tarvix::test
