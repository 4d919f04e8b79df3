// The running version and release channel, and the build-time writer of release.json.
#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace tarvix::runtime {

inline constexpr const char* DEFAULT_VERSION = "2.6.0";

struct Release {
  std::string version;
  std::string channel;
};

// A refused release file, version or channel; the message is the one the product defines.
class ReleaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Release channel to update feed address (build settings).
const std::map<std::string, std::string>& FEEDS();

// Three groups of decimal digits separated by dots, and nothing else.
bool valid_version(const std::string& version);

// The installed build reads release.json from the resource folder ("Invalid installed release
// metadata" on any fault); the development build is 2.6.0 on "stable".
Release installed_release();
Release read_release_file(const std::filesystem::path& file);

// RELEASE and the names derived from it, computed once per process on first use.
const Release& RELEASE();
const std::string& APP_VERSION();
const std::string& UPDATE_CHANNEL();
const std::string& UPDATE_URL();

// TARVIX_BUILD_VERSION, or 2.6.0 when unset ("Invalid build version" when it breaks the rule).
std::string build_version();

// Writes build/release.json beside the sources of this module ("version", then "channel") and
// returns its path. Run by the build, never by a role.
std::filesystem::path write_build_config();
std::filesystem::path write_build_config(const std::filesystem::path& module_dir);

}  // namespace tarvix::runtime
