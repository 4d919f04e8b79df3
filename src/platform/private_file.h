// Keeping the data folder, the database and the login session readable by their owner alone.
#pragma once

#include <filesystem>

namespace tarvix::platform {

// Limits the folder or file to its owner (0700 / 0600 where permission bits exist). On Windows a
// user's profile folders are already private to that user and their files inherit that, so
// nothing changes there. Failures are ignored: the data stays usable.
void make_private(const std::filesystem::path& path);

}  // namespace tarvix::platform
