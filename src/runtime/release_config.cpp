/*
 * Determines the running release's version and channel, and writes the release.json that installed
 * builds read. RELEASE reads it once per process through installed_release, and APP_VERSION,
 * UPDATE_CHANNEL and UPDATE_URL derive from that cached value. A channel is accepted only when
 * FEEDS names it. write_build_config checks the channel and version from the environment, writes a
 * neighbour file and then replaces release.json with it.
 */
#include "runtime/release_config.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "runtime/app_paths.h"
#include "platform/environment.h"
#include "platform/replace_file.h"
#include "tarvix/build_settings.h"

namespace tarvix::runtime {
namespace {

constexpr const char* kInvalidMetadata = "Invalid installed release metadata";

}  // namespace

const std::map<std::string, std::string>& FEEDS() {
  static const std::map<std::string, std::string> feeds = {
      {"stable", build::UPDATE_FEED_STABLE},
      {"test", build::UPDATE_FEED_TEST},
  };
  return feeds;
}

bool valid_version(const std::string& version) {
  // regex_match needs the whole string to match: "2.6.0" passes, while "2.6" and "v2.6.0" fail.
  static const std::regex pattern(R"([0-9]+\.[0-9]+\.[0-9]+)");
  return std::regex_match(version, pattern);
}

Release read_release_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ReleaseError(kInvalidMetadata);
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object and
  // is refused below.
  nlohmann::json data = nlohmann::json::parse(in, nullptr, false);
  if (!data.is_object()) throw ReleaseError(kInvalidMetadata);
  auto version = data.find("version");
  auto channel = data.find("channel");
  if (version == data.end() || channel == data.end() || !version->is_string() ||
      !channel->is_string()) {
    throw ReleaseError(kInvalidMetadata);
  }
  Release release{version->get<std::string>(), channel->get<std::string>()};
  // Checking the channel against FEEDS here lets UPDATE_URL call at() on an installed build's
  // channel without throwing.
  if (!valid_version(release.version) || !FEEDS().contains(release.channel)) {
    throw ReleaseError(kInvalidMetadata);
  }
  return release;
}

Release installed_release() {
  if (!build::INSTALLED_BUILD) return Release{DEFAULT_VERSION, "stable"};
  return read_release_file(resource_dir() / "release.json");
}

const Release& RELEASE() {
  // When the release file is bad, this throws on first use, and the static is initialised again on
  // the next call.
  static const Release release = installed_release();
  return release;
}

const std::string& APP_VERSION() { return RELEASE().version; }

const std::string& UPDATE_CHANNEL() { return RELEASE().channel; }

const std::string& UPDATE_URL() { return FEEDS().at(UPDATE_CHANNEL()); }

std::string build_version() {
  auto value = platform::get_env("TARVIX_BUILD_VERSION");
  if (!value) return DEFAULT_VERSION;
  if (!valid_version(*value)) throw ReleaseError("Invalid build version");
  return *value;
}

std::filesystem::path write_build_config(const std::filesystem::path& module_dir) {
  std::string channel = platform::get_env_or("TARVIX_BUILD_CHANNEL", "stable");
  if (!FEEDS().contains(channel)) throw ReleaseError("Invalid release channel");
  std::string version = build_version();
  auto folder = module_dir / "build";
  // Only the last level is created, so module_dir must already exist; this overload throws on
  // failure.
  std::filesystem::create_directory(folder);
  nlohmann::ordered_json document;
  document["version"] = version;
  document["channel"] = channel;
  auto file = folder / "release.json";
  // Written to a neighbour first so that a failed write never leaves half a file.
  auto partial = folder / "release.json.partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << document.dump(2) << '\n';
    if (!out) throw std::runtime_error("cannot write " + partial.string());
  }
  // The stream closed at the end of the block above, before the partial file is moved over
  // release.json.
  platform::replace_file(partial, file);
  return file;
}

std::filesystem::path write_build_config() {
  // With SOURCE_RESOURCE_DIR as X/resources, the module folder is X/src/app.
  return write_build_config(std::filesystem::path(build::SOURCE_RESOURCE_DIR).parent_path() /
                            "src" / "app");
}

}  // namespace tarvix::runtime
