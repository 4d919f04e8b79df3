/*
 * Opens the scheme's open-command key and closes it at once, since only whether it opens matters.
 */
#include <windows.h>

#include "platform/link_handler.h"
#include "platform/utf16.h"

namespace tarvix::platform {

bool link_handler_registered(const std::string& scheme) {
  HKEY key = nullptr;
  const std::wstring path = to_utf16(scheme) + L"\\shell\\open\\command";
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  ::RegCloseKey(key);
  return true;
}

}  // namespace tarvix::platform
