/*
 * Implements the POSIX side of the folder lock with a non-blocking exclusive flock; the descriptor
 * is the handle, and closing it drops the lock.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "folder_lock.h"

namespace fake_td {

FileLockOutcome lock_file(const std::string& path, std::intptr_t& handle) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return FileLockOutcome::cannot_open;
  // On refusal the new descriptor is closed at once, so only a held lock keeps one open.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return FileLockOutcome::busy;
  }
  handle = fd;
  return FileLockOutcome::locked;
}

void unlock_file(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

}  // namespace fake_td
