// Putting a finished file in place of another in one step.
#pragma once

#include <filesystem>

namespace tarvix::platform {

// Renames `from` to `to`, replacing `to` when it exists: a reader sees either the old file or the
// new one, never a mix. Both must lie in the same folder. Throws std::filesystem::filesystem_error.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tarvix::platform
