/*
 * Installs an update that the caller has already found to be available. The download address must
 * be HTTPS and the digest must have 64 characters. The package is downloaded into a private
 * temporary work folder and compared with that digest. On Windows the installer is then started
 * detached. On macOS the disk image is mounted and either its installer package is opened, or its
 * application is copied, its signature and identifier are checked, and it is handed to a detached
 * shell script. The work folder is deleted on every failure and kept only when a started program
 * still needs it. InstallGuard lets one installation run at a time and refuses new ones for a
 * while after a success.
 */
#include "system/update_install.h"

#include <fstream>

#include "runtime/app_paths.h"
#include "common/http_client.h"
#include "common/path_text.h"
#include "platform/dll_search_path.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "system/install_script.h"
#include "system/property_list.h"
#include "system/update_download.h"
#include "tarvix/build_settings.h"

namespace tarvix::system {
namespace {

namespace fs = std::filesystem;

// The Windows installer download may wait twice as long as the disk image on macOS.
constexpr std::chrono::seconds kWindowsDownloadTimeout{120};
constexpr std::chrono::seconds kMacosDownloadTimeout{60};

// A tool that exited with a failure, a program that could not be started, or output that could
// not be read: reported to the user as the generic installation failure.
class StepFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The private folder an installation works in. Removed with everything in it unless kept for the
// installer that reads from it.
class WorkFolder {
 public:
  explicit WorkFolder(const fs::path& temp_root)
      : path_(platform::make_temp_folder("tarvix-update-", temp_root)) {}
  // Errors are collected in an error_code, so destruction never throws and a failed removal goes
  // unreported.
  ~WorkFolder() {
    if (!kept_) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const fs::path& path() const { return path_; }
  // Called only after a handoff has succeeded; any earlier throw still deletes the folder.
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

struct VerifiedSource {
  std::string url;
  std::string sha256;  // lower case, 64 characters
};

// Example: " ab \n" gives "ab"; a text made only of blanks gives "".
std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Only the length of the digest is tested here: a value that is not hexadecimal can never equal
// a computed digest, so it fails the comparison after the download.
VerifiedSource require_secure_source(const UpdateResult& result) {
  // Trimmed and lower-cased so that a digest sent with spaces or capitals still matches the
  // lower-case digest of the download.
  VerifiedSource source{json_text(result.download_url), trim(result.sha256.value_or(""))};
  for (char& c : source.sha256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!source.url.starts_with("https://") || source.sha256.size() != 64) {
    throw UpdateError(INSTALL_NOT_SECURE);
  }
  return source;
}

void download_verified(const VerifiedSource& source, const fs::path& target, const char* user_agent,
                       std::chrono::seconds timeout, const InstallSystem& system) {
  std::string digest =
      download_with_sha256(PackageDownload{source.url, user_agent, timeout, system.ca_bundle}, target);
  // UpdateError passes through in_work_folder unchanged, so the user sees the mismatch, and the
  // folder holding the bad file is removed.
  if (digest != source.sha256) throw UpdateError(INSTALL_DIGEST_MISMATCH);
}

platform::CommandResult run_checked(platform::CommandRunner& runner, const std::vector<std::string>& argv) {
  platform::CommandResult result = runner.run(argv);
  // argv must not be empty; the output is returned because hdiutil's plist is read from it.
  if (result.exit_code != 0) throw StepFailure(argv.front() + " failed");
  return result;
}

// Runs the steps in the work folder; on any failure the folder goes (and with it the download),
// and failures of the network, files, programs and parsing become the generic message.
template <typename Steps>
std::string in_work_folder(const InstallSystem& system, Steps steps) {
  try {
    // The folder object is destroyed before any handler runs, so the folder is already gone when
    // the translated error leaves.
    WorkFolder work(system.temp_root);
    return steps(work);
  } catch (const UpdateError&) {
    throw;
  } catch (const common::HttpError&) {
    throw UpdateError(INSTALL_FAILED);
  } catch (const common::HttpStatusError&) {
    throw UpdateError(INSTALL_FAILED);
  } catch (const InsecureAnswerError&) {
    throw UpdateError(INSTALL_FAILED);
  } catch (const std::system_error&) {  // files, folders, starting programs
    throw UpdateError(INSTALL_FAILED);
  } catch (const StepFailure&) {
    throw UpdateError(INSTALL_FAILED);
  }
}

std::string install_on_windows(const UpdateResult& result, const InstallSystem& system) {
  // Refused before any network traffic when this build is not an installed one.
  if (!system.installed_build) throw UpdateError(INSTALL_WINDOWS_NOT_INSTALLED);
  VerifiedSource source = require_secure_source(result);
  return in_work_folder(system, [&](WorkFolder& work) {
    fs::path installer = work.path() / "Tarvix-Update.exe";
    download_verified(source, installer, WINDOWS_DOWNLOAD_AGENT, kWindowsDownloadTimeout, system);
    // The installer must not inherit the resource folder as its DLL search directory.
    bool started = platform::with_default_dll_search([&] {
      return system.runner->start_detached(
          {common::path_to_utf8(installer), "/VERYSILENT", "/SUPPRESSMSGBOXES",
           "/CLOSEAPPLICATIONS"});
    });
    if (!started) throw StepFailure("installer not started");
    work.keep();  // the installer runs from it
    return "Tarvix " + result.latest_version.value_or("") +
           " baixado e validado. O instalador fechará e reabrirá o aplicativo.";
  });
}

// A mounted disk image, detached again when the holder goes (its outcome ignored).
class MountedImage {
 public:
  MountedImage(platform::CommandRunner& runner, const fs::path& image) : runner_(runner) {
    // -plist makes the output machine-readable; -nobrowse and -readonly mount it hidden and
    // unwritable.
    platform::CommandResult attached =
        run_checked(runner, {"hdiutil", "attach", "-nobrowse", "-readonly", "-plist", image.string()});
    ParsedPlist plist = ParsedPlist::parse(attached.output);
    if (!plist.root_is_dict()) throw StepFailure("hdiutil output unreadable");
    // The first entity with a non-empty mount point wins; entities without one are passed over.
    for (const auto& mount : plist.member_of_each("system-entities", "mount-point")) {
      if (!mount.empty()) {
        mount_ = mount;
        break;
      }
    }
    if (mount_.empty()) throw UpdateError(INSTALL_NO_VOLUME);
  }
  ~MountedImage() {
    try {
      detach();
    } catch (...) {  // a failing detach changes nothing for the caller
    }
  }
  MountedImage(const MountedImage&) = delete;
  MountedImage& operator=(const MountedImage&) = delete;

  const fs::path& mount() const { return mount_; }
  void detach() {
    if (mount_.empty() || detached_) return;
    // Marked before running, so a throwing detach is never tried a second time from the
    // destructor.
    detached_ = true;
    runner_.run({"hdiutil", "detach", mount_.string()});
  }

 private:
  platform::CommandRunner& runner_;
  fs::path mount_;
  bool detached_ = false;
};

// Copies a file keeping its permissions and modification time.
void copy_preserving(const fs::path& from, const fs::path& to) {
  // Permissions and modification time are copied after the contents, because copy_file alone does
  // not carry them over.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::status(from).permissions());
  fs::last_write_time(to, fs::last_write_time(from));
}

void write_private_script(const fs::path& file) {
  {
    // The inner scope closes the stream before the permissions change; replace with owner_all
    // leaves the owner full rights and the group and others none.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << install_script();
    out.close();
    if (!out) throw std::system_error(errno, std::generic_category(), "install script");
  }
  fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace);
}

std::string open_installer_package(const fs::path& package, MountedImage& image, WorkFolder& work,
                                   const InstallSystem& system) {
  // The package is copied out of the image so that the image can be detached before the system
  // installer opens it.
  fs::path copy = work.path() / "Instalar Tarvix.pkg";
  copy_preserving(package, copy);
  image.detach();
  run_checked(*system.runner, {"/usr/bin/open", copy.string()});
  work.keep();  // the system installer reads the package from it
  return INSTALL_PACKAGE_OPENED;
}

std::string hand_over_application(const fs::path& target, MountedImage& image, WorkFolder& work,
                                   const UpdateResult& result, const InstallSystem& system) {
  // Order of checks: the bundle must exist, ditto copies it, codesign verifies it deeply and
  // strictly, and its CFBundleIdentifier must equal app_id before anything is started.
  fs::path source = image.mount() / "Tarvix.app";
  if (!fs::is_directory(source)) throw UpdateError(INSTALL_NO_APPLICATION);
  fs::path copy = work.path() / "Tarvix.app";
  run_checked(*system.runner, {"ditto", source.string(), copy.string()});
  run_checked(*system.runner, {"codesign", "--verify", "--deep", "--strict", copy.string()});
  ParsedPlist info = ParsedPlist::read_file(copy / "Contents" / "Info.plist");
  if (!info.valid()) throw StepFailure("Info.plist unreadable");
  if (info.string_at("CFBundleIdentifier") != system.app_id) throw UpdateError(INSTALL_WRONG_IDENTITY);
  image.detach();
  fs::path script = work.path() / "install-update.sh";
  write_private_script(script);
  // The script receives the installed bundle to replace, the verified copy and the work folder, in
  // that order.
  if (!system.runner->start_detached({"/bin/sh", script.string(), target.string(), copy.string(),
                                      work.path().string()})) {
    throw StepFailure("install script not started");
  }
  work.keep();  // the script removes it once the copy is in place
  return "Tarvix " + result.latest_version.value_or("") +
         " baixado e validado. O aplicativo será reiniciado.";
}

std::string install_on_macos(const UpdateResult& result, const InstallSystem& system) {
  if (system.os != platform::Os::macos) throw UpdateError(INSTALL_UNSUPPORTED);
  // installed_app is consulted only on installed builds, and its result is the bundle the update
  // replaces.
  std::optional<fs::path> target = system.installed_build ? installed_app(system.executable) : std::nullopt;
  if (!target) throw UpdateError(INSTALL_MACOS_NOT_INSTALLED);
  VerifiedSource source = require_secure_source(result);
  return in_work_folder(system, [&](WorkFolder& work) {
    fs::path image_file = work.path() / "Tarvix-update.dmg";
    download_verified(source, image_file, MACOS_DOWNLOAD_AGENT, kMacosDownloadTimeout, system);
    MountedImage image(*system.runner, image_file);
    fs::path package = image.mount() / "Instalar Tarvix.pkg";
    // An installer package on the image takes precedence over a bare application bundle.
    if (fs::is_regular_file(package)) return open_installer_package(package, image, work, system);
    return hand_over_application(*target, image, work, result, system);
  });
}

}  // namespace

InstallSystem default_install_system() {
  InstallSystem system;
  system.installed_build = build::INSTALLED_BUILD;
  system.executable = platform::current_executable();
  system.temp_root = fs::temp_directory_path();
  system.ca_bundle = runtime::ca_bundle_path();
  system.app_id = build::APP_ID;
  system.runner = std::make_shared<platform::SystemCommandRunner>();
  return system;
}

std::optional<fs::path> installed_app(const fs::path& executable) {
  std::error_code ec;
  // canonical resolves links first, so the bundle is found from the real location; a resolution
  // failure gives nullopt.
  fs::path resolved = fs::canonical(executable, ec);
  if (ec) return std::nullopt;
  // Walks upward and stops at the root, for example /Applications/Tarvix.app/Contents/MacOS/tarvix
  // gives /Applications/Tarvix.app; the nearest ancestor ending in .app wins.
  for (fs::path folder = resolved.parent_path(); folder.has_relative_path();
       folder = folder.parent_path()) {
    if (folder.filename().string().ends_with(".app")) return folder;
  }
  return std::nullopt;
}

std::string install_update_unguarded(const UpdateResult& result, const InstallSystem& system) {
  // Every system other than Windows goes to the macOS path, which refuses non-macOS systems with
  // INSTALL_UNSUPPORTED.
  if (system.os == platform::Os::windows) return install_on_windows(result, system);
  return install_on_macos(result, system);
}

std::string InstallGuard::install(const UpdateResult& result,
                                  const std::function<std::string(const UpdateResult&)>& steps) {
  // try_to_lock makes a second concurrent call fail at once with INSTALL_BUSY instead of waiting.
  std::unique_lock lock(lock_, std::try_to_lock);
  if (!lock.owns_lock()) throw UpdateError(INSTALL_BUSY);
  if (pending_until_ && clock_() < *pending_until_) throw UpdateError(INSTALL_PENDING);
  std::string message = steps(result);
  // Set only after steps returns; a throwing installation leaves the earlier deadline, if any, in
  // place.
  pending_until_ = clock_() + INSTALL_PENDING_PERIOD;
  return message;
}

std::string install_update(const UpdateResult& result) {
  // Static, so every call in the process shares one lock and one pending deadline.
  static InstallGuard guard;  // one per dashboard process
  return guard.install(result, [](const UpdateResult& r) {
    // A fresh system description is built for each attempt, so the runner and temporary root are
    // read anew each time.
    return install_update_unguarded(r, default_install_system());
  });
}

}  // namespace tarvix::system
