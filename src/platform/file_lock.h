// An exclusive lock on a file, taken without waiting, held until the object goes away or the
// process ends (the system releases it even after a crash).
#pragma once

#include <filesystem>
#include <optional>

namespace tarvix::platform {

class FileLock {
 public:
  // Takes the lock, or returns nothing when another holder has it. Throws std::system_error
  // when the file cannot be opened.
  static std::optional<FileLock> try_acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tarvix::platform
