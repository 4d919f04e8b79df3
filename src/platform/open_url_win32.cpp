#include <windows.h>
#include <shellapi.h>

#include "platform/open_url.h"
#include "platform/utf16.h"

namespace tarvix::platform {

// The shell's open verb starts the default browser for web addresses and the registered handler
// for others (tg: links); the runner is not needed here.
bool open_url(CommandRunner&, const std::string& url) {
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", to_utf16(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;  // values up to 32 are errors
}

}  // namespace tarvix::platform
