// Private temporary folders.
#pragma once

#include <filesystem>
#include <string_view>

namespace tarvix::platform {

// Creates a new folder, readable by this user alone, inside `parent` (the system's temporary
// folder by default); its name starts with `prefix`. Throws std::system_error when none can be
// created.
std::filesystem::path make_temp_folder(
    std::string_view prefix,
    const std::filesystem::path& parent = std::filesystem::temp_directory_path());

}  // namespace tarvix::platform
