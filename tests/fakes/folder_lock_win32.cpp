/*
 * Implements the Windows side of the folder lock with LockFileEx over the whole file; the HANDLE
 * travels inside the caller's integer and closing it releases the lock.
 */
#include <windows.h>

#include <filesystem>

#include "folder_lock.h"

namespace fake_td {

FileLockOutcome lock_file(const std::string& path, std::intptr_t& handle) {
  // CreateFileW takes a wide path, so the UTF-8 text is converted first.
  const std::wstring wide = std::filesystem::u8path(path).wstring();
  // Full sharing lets a second opener succeed, so a held folder shows up as busy from LockFileEx
  // rather than as cannot_open.
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileLockOutcome::cannot_open;
  OVERLAPPED whole{};
  // A zero offset with MAXDWORD in both length halves covers the whole file.
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole)) {
    ::CloseHandle(file);
    return FileLockOutcome::busy;
  }
  handle = reinterpret_cast<std::intptr_t>(file);
  return FileLockOutcome::locked;
}

void unlock_file(std::intptr_t handle) { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

}  // namespace fake_td
