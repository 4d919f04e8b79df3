#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <system_error>

#include "platform/file_lock.h"

// A byte-range lock of one byte at offset 0. The handle is kept as a C runtime descriptor so that
// the object looks the same on every system; closing the descriptor closes the handle, and the
// system drops the lock with it (also when the process dies).
namespace tarvix::platform {

std::optional<FileLock> FileLock::try_acquire(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            path.string());
  }
  OVERLAPPED at_start{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at_start)) {
    ::CloseHandle(file);
    return std::nullopt;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_NOINHERIT);
  if (fd < 0) {
    ::CloseHandle(file);
    throw std::system_error(EMFILE, std::generic_category(), "lock descriptor");
  }
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::_close(fd_);
}

}  // namespace tarvix::platform
