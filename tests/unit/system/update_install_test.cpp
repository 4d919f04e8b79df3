/*
 * Tests installing a downloaded update, using a local HTTPS server for the file and a
 * RecordingCommandRunner that logs each command and returns scripted results.
 * install_update_unguarded first checks the digest's form and the https address, then downloads
 * into a tarvix-update-* work folder under temp_root and verifies the SHA-256. On Windows it
 * starts the installer detached. On macOS it mounts the disk image, then either opens a package or
 * copies and checks the app before handing over to a detached script. Failures remove the work
 * folder. installed_app finds the enclosing .app, and InstallGuard serializes installs and holds
 * them off after a success.
 */
#include "system/update_install.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/crypto.h"
#include "platform/os.h"
#include "support/local_https_server.h"
#include "support/recording_command_runner.h"
#include "support/temp_dir.h"
#include "system/install_script.h"
#include "system/property_list.h"

namespace tarvix::system {
namespace {

namespace fs = std::filesystem;
using platform::Os;
using Commands = std::vector<std::vector<std::string>>;

// Permission bits are POSIX; a Windows file has a read-only flag only. The macOS paths that set
// them run on Windows too, but only their bits' absence can be seen there.
bool posix_permissions() { return platform::build_os() != Os::windows; }

// Each digest byte becomes two lowercase hex digits. The three-byte buffer holds two digits and
// the terminator.
std::string sha256_hex(const std::string& data) {
  platform::Sha256 hash;
  hash.update(data);
  std::string hex;
  char piece[3];
  for (unsigned char byte : hash.digest()) {
    std::snprintf(piece, sizeof piece, "%02x", byte);
    hex += piece;
  }
  return hex;
}

// Reads the whole file in binary mode, so the installer bytes compare exactly with package_.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// next line runs.
void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Only the bundle identifier and name are written. The identity check compares CFBundleIdentifier
// with the system's app_id.
std::string info_plist(const std::string& identifier) {
  return plist_xml({{"CFBundleIdentifier", PlistValue{identifier}},
                    {"CFBundleName", PlistValue{std::string("Tarvix")}}});
}

// `hdiutil attach -plist` output: a first entity without a mount point, then the volume.
std::string attach_output(const fs::path& mount) {
  // With an empty mount path, the second entity's mount-point is an empty string, which the cases
  // below expect to read as no volume.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>system-entities</key><array>
<dict><key>content-hint</key><string>GUID_partition_scheme</string><key>dev-entry</key><string>/dev/disk4</string></dict>
<dict><key>content-hint</key><string>Apple_HFS</string><key>mount-point</key><string>)" +
         mount.string() + R"(</string></dict>
</array></dict></plist>)";
}

// temp_ precedes server_ because server_'s initializer uses temp_.path().
class InstallTest : public ::testing::Test {
 protected:
  InstallTest() : server_(temp_.path() / "resources") {
    server_.route("/Tarvix.pkg", [this](const test::ServedRequest&) {
      test::Reply reply;
      reply.content_type = "application/octet-stream";
      reply.body = package_;
      return reply;
    });
    // directory_iterator throws on a missing folder, so temp_root must exist before work_folders
    // is first called.
    fs::create_directories(temp_root());
  }

  fs::path temp_root() const { return temp_.path() / "tmp"; }

  // The work folders left in the temporary location.
  std::vector<fs::path> work_folders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp_root())) {
      if (entry.path().filename().string().starts_with("tarvix-update-"))
        found.push_back(entry.path());
    }
    return found;
  }

  // An empty url means the package served by this fixture.
  UpdateResult result(const std::string& sha256, const std::string& url = "") const {
    UpdateResult r;
    r.state = "available";
    r.latest_version = "2.7.0";
    r.download_url = url.empty() ? server_.url("/Tarvix.pkg") : url;
    r.sha256 = sha256;
    r.automatic_install_ready = true;
    return r;
  }

  // app_id matches the identifier of the good Info.plist. runner_ is shared, so every call made
  // through the system is visible to the test.
  InstallSystem windows() const {
    InstallSystem s;
    s.os = Os::windows;
    s.installed_build = true;
    s.executable = temp_.path() / "Tarvix" / "Tarvix.exe";
    s.temp_root = temp_root();
    s.ca_bundle = server_.ca_bundle();
    s.app_id = "br.com.tarvix.desktop";
    s.runner = runner_;
    return s;
  }

  // The executable sits inside installed_app_dir's bundle, so installed_app resolves it to that
  // .app.
  InstallSystem macos() const {
    InstallSystem s = windows();
    s.os = Os::macos;
    s.executable = installed_app_dir() / "Contents" / "MacOS" / "Tarvix";
    return s;
  }

  fs::path installed_app_dir() const { return temp_.path() / "Applications" / "Tarvix.app"; }
  fs::path volume() const { return temp_.path() / "Volumes" / "Tarvix 2.7.0"; }

  // The disk image's volume as `hdiutil attach` would mount it, and the tools acting on it.
  void mount_volume() {
    // An existing installed app is needed, or the macOS path stops at the not-installed refusal.
    write_text(installed_app_dir() / "Contents" / "MacOS" / "Tarvix", "old");
    fs::create_directories(volume());
    runner_->answer("hdiutil", 0);
    // attach returns a plist naming volume(). Every other hdiutil call, such as detach, succeeds
    // silently.
    runner_->on("hdiutil", [this](const std::vector<std::string>& argv) {
      if (argv[1] == "attach") return platform::CommandResult{0, attach_output(volume()), ""};
      return platform::CommandResult{0, "", ""};
    });
    // ditto really copies, so the app copy exists in the work folder for the later steps.
    runner_->on("ditto", [](const std::vector<std::string>& argv) {
      fs::copy(argv[1], argv[2], fs::copy_options::recursive);
      return platform::CommandResult{0, "", ""};
    });
  }

  // This turns the thrown UpdateError into its text so cases can compare messages directly;
  // success yields "<no error>".
  std::string install_error(const UpdateResult& r, const InstallSystem& s) {
    try {
      install_update_unguarded(r, s);
    } catch (const UpdateError& error) {
      return error.what();
    }
    return "<no error>";
  }

  test::TempDir temp_;
  test::LocalHttpsServer server_;
  // The package is just over 3 MiB, with a distinct tail.
  std::string package_ = std::string(3 * 1024 * 1024 + 17, 'p') + "end";
  std::shared_ptr<test::RecordingCommandRunner> runner_ =
      std::make_shared<test::RecordingCommandRunner>();
};

// Cases: a digest one character short, one character long, or empty; a plain http address; an
// uppercase "HTTPS" scheme; and no address at all. Each must be refused on both systems before any
// request, work folder or command.
TEST_F(InstallTest, InsecureSourcesAreRefusedBeforeAnyDownload) {
  std::string good = sha256_hex(package_);
  struct Case {
    std::string sha256;
    std::string url;
  };
  const Case cases[] = {
      {good.substr(1), ""},
      {good + "0", ""},
      {"", ""},
      {good, "http://127.0.0.1:" + std::to_string(server_.port()) + "/Tarvix.pkg"},
      {good, "HTTPS://127.0.0.1:" + std::to_string(server_.port()) + "/Tarvix.pkg"},
      {good, "ftp://example/Tarvix.pkg"},
  };
  for (const auto& c : cases) {
    UpdateResult r = result(c.sha256, c.url);
    // The ftp address is replaced by an absent one, so this case tests a missing download_url.
    if (c.url == "ftp://example/Tarvix.pkg") r.download_url = nullptr;  // absent address
    EXPECT_EQ(install_error(r, windows()), INSTALL_NOT_SECURE) << c.sha256 << ' ' << c.url;
    // A mounted volume is prepared each time, so the macOS refusal cannot come from a missing
    // volume.
    mount_volume();
    EXPECT_EQ(install_error(r, macos()), INSTALL_NOT_SECURE) << c.sha256 << ' ' << c.url;
  }
  EXPECT_EQ(server_.request_count("/Tarvix.pkg"), 0u);
  EXPECT_TRUE(work_folders().empty());
  EXPECT_TRUE(runner_->calls().empty());
}

TEST_F(InstallTest, WindowsStartsTheVerifiedInstallerDetached) {
  // The uppercase digest padded with spaces and a newline is still accepted, so the digest is
  // trimmed and compared without regard to case.
  std::string upper = sha256_hex(package_);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string message = install_update_unguarded(result("  " + upper + " \n"), windows());
  EXPECT_EQ(message,
            "Tarvix 2.7.0 baixado e validado. O instalador fechará e reabrirá o aplicativo.");

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers["user-agent"], "Tarvix/2.5.22 (Updater)");

  auto folders = work_folders();
  ASSERT_EQ(folders.size(), 1u);  // kept: the installer runs from it
  fs::path installer = folders[0] / "Tarvix-Update.exe";
  EXPECT_EQ(read_text(installer), package_);
  auto calls = runner_->calls();
  ASSERT_EQ(calls.size(), 1u);
  // The installer runs detached with silent flags and is told to close the running application.
  EXPECT_TRUE(calls[0].detached);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{installer.string(), "/VERYSILENT",
                                                     "/SUPPRESSMSGBOXES", "/CLOSEAPPLICATIONS"}));
}

TEST_F(InstallTest, FailedDownloadsAndVerificationRemoveTheWorkFolder) {
  // 64 characters pass the form check, so the download happens and only the digest comparison
  // refuses it.
  std::string not_hex(64, 'z');
  EXPECT_EQ(install_error(result(not_hex), windows()), INSTALL_DIGEST_MISMATCH);
  EXPECT_EQ(server_.request_count("/Tarvix.pkg"), 1u);  // downloaded, then refused

  // Both a path the server does not route and a port with nothing listening give the generic
  // failure.
  EXPECT_EQ(install_error(result(sha256_hex(package_), server_.url("/missing.pkg")), windows()),
            INSTALL_FAILED);
  EXPECT_EQ(
      install_error(result(sha256_hex(package_), "https://127.0.0.1:1/Tarvix.pkg"), windows()),
      INSTALL_FAILED);

  // The right bytes, but led to plain HTTP by a redirect: refused like a failed TLS check.
  test::LocalHttpsServer plain(temp_.path() / "plain", test::LocalHttpsServer::Scheme::http);
  plain.route("/Tarvix.pkg", [this](const test::ServedRequest&) {
    test::Reply reply;
    reply.body = package_;
    return reply;
  });
  server_.route("/moved.pkg", [&plain](const test::ServedRequest&) {
    test::Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", plain.url("/Tarvix.pkg")}};
    return reply;
  });
  EXPECT_EQ(install_error(result(sha256_hex(package_), server_.url("/moved.pkg")), windows()),
            INSTALL_FAILED);
  // The plain server was reached, so the bytes were fetched and then refused because of the
  // redirect's scheme.
  EXPECT_EQ(plain.request_count("/Tarvix.pkg"), 1u);

  // Download and verification succeed here, and only the detached launch fails. The work folder
  // must still go.
  runner_->fail_detached_starts();
  EXPECT_EQ(install_error(result(sha256_hex(package_)), windows()), INSTALL_FAILED);
  EXPECT_TRUE(work_folders().empty());
}

// A development build is refused with a system-specific message, any other OS is unsupported, and
// a macOS executable outside an .app counts as not installed. None of these download anything.
TEST_F(InstallTest, RefusalsBySystemAndBuild) {
  std::string digest = sha256_hex(package_);
  InstallSystem dev_windows = windows();
  dev_windows.installed_build = false;
  EXPECT_EQ(install_error(result(digest), dev_windows), INSTALL_WINDOWS_NOT_INSTALLED);

  InstallSystem other = windows();
  other.os = Os::other;
  EXPECT_EQ(install_error(result(digest), other), INSTALL_UNSUPPORTED);

  mount_volume();
  InstallSystem dev_macos = macos();
  dev_macos.installed_build = false;
  EXPECT_EQ(install_error(result(digest), dev_macos), INSTALL_MACOS_NOT_INSTALLED);
  InstallSystem loose = macos();
  loose.executable = temp_.path() / "bin" / "Tarvix";
  write_text(loose.executable, "exe");
  EXPECT_EQ(install_error(result(digest), loose), INSTALL_MACOS_NOT_INSTALLED);
  EXPECT_EQ(server_.request_count("/Tarvix.pkg"), 0u);
}

// Tarvix.app also exists on the volume, yet the package is opened, so a package takes precedence.
// The package is copied out before detach, keeping its read-only mode and modification time, so
// open works after the volume is gone.
TEST_F(InstallTest, MacosPackagePathOpensTheInstallerPackage) {
  mount_volume();
  write_text(volume() / "Instalar Tarvix.pkg", "package");
  fs::permissions(volume() / "Instalar Tarvix.pkg", fs::perms::owner_read | fs::perms::group_read);
  write_text(volume() / "Tarvix.app" / "Contents" / "Info.plist",
             info_plist("br.com.tarvix.desktop"));

  std::string message = install_update_unguarded(result(sha256_hex(package_)), macos());
  EXPECT_EQ(message, INSTALL_PACKAGE_OPENED);
  EXPECT_EQ(server_.requests().at(0).headers["user-agent"], "Tarvix/2.5.4 (Installer)");

  auto folders = work_folders();
  ASSERT_EQ(folders.size(), 1u);
  fs::path work = folders[0];
  fs::path copy = work / "Instalar Tarvix.pkg";
  EXPECT_EQ(read_text(copy), "package");
  if (posix_permissions()) {
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::group_read);
  }
  EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(volume() / "Instalar Tarvix.pkg"));
  EXPECT_EQ(read_text(work / "Tarvix-update.dmg"), package_);
  Commands expected = {
      {"hdiutil", "attach", "-nobrowse", "-readonly", "-plist",
       (work / "Tarvix-update.dmg").string()},
      {"hdiutil", "detach", volume().string()},
      {"/usr/bin/open", copy.string()},
  };
  EXPECT_EQ(runner_->commands(), expected);
}

// The app is copied with ditto and codesign checks the copy, not the volume. The detached script
// gets the installed app, the copy and the work folder, is written as install_script(), and is
// owner-only rwx.
TEST_F(InstallTest, MacosApplicationPathHandsOverToTheDetachedScript) {
  mount_volume();
  write_text(volume() / "Tarvix.app" / "Contents" / "Info.plist",
             info_plist("br.com.tarvix.desktop"));
  write_text(volume() / "Tarvix.app" / "Contents" / "MacOS" / "Tarvix", "new");

  std::string message = install_update_unguarded(result(sha256_hex(package_)), macos());
  EXPECT_EQ(message, "Tarvix 2.7.0 baixado e validado. O aplicativo será reiniciado.");

  auto folders = work_folders();
  ASSERT_EQ(folders.size(), 1u);
  fs::path work = folders[0];
  fs::path copy = work / "Tarvix.app";
  fs::path script = work / "install-update.sh";
  Commands expected = {
      {"hdiutil", "attach", "-nobrowse", "-readonly", "-plist",
       (work / "Tarvix-update.dmg").string()},
      {"ditto", (volume() / "Tarvix.app").string(), copy.string()},
      {"codesign", "--verify", "--deep", "--strict", copy.string()},
      {"hdiutil", "detach", volume().string()},
      {"/bin/sh", script.string(), installed_app_dir().string(), copy.string(), work.string()},
  };
  EXPECT_EQ(runner_->commands(), expected);
  EXPECT_TRUE(runner_->calls().back().detached);
  EXPECT_EQ(read_text(script), install_script());
  if (posix_permissions()) {
    EXPECT_EQ(fs::status(script).permissions(), fs::perms::owner_all);
  }
}

// Wrong identity still detaches the volume and starts nothing detached. A codesign exit of 1 is a
// generic failure, and a volume without Tarvix.app is its own error. Each of these removes the
// work folder.
TEST_F(InstallTest, MacosRefusedApplicationsRemoveTheWorkFolder) {
  mount_volume();
  write_text(volume() / "Tarvix.app" / "Contents" / "Info.plist", info_plist("com.example.other"));
  EXPECT_EQ(install_error(result(sha256_hex(package_)), macos()), INSTALL_WRONG_IDENTITY);
  EXPECT_TRUE(work_folders().empty());
  EXPECT_EQ(runner_->commands_of("hdiutil").back(),
            (std::vector<std::string>{"hdiutil", "detach", volume().string()}));
  for (const auto& call : runner_->calls()) EXPECT_FALSE(call.detached);

  // This answer persists into the third case, which stops earlier at the missing app.
  runner_->answer("codesign", 1);  // unsigned or altered
  write_text(volume() / "Tarvix.app" / "Contents" / "Info.plist",
             info_plist("br.com.tarvix.desktop"));
  EXPECT_EQ(install_error(result(sha256_hex(package_)), macos()), INSTALL_FAILED);
  EXPECT_TRUE(work_folders().empty());

  fs::remove_all(volume() / "Tarvix.app");
  EXPECT_EQ(install_error(result(sha256_hex(package_)), macos()), INSTALL_NO_APPLICATION);
  EXPECT_TRUE(work_folders().empty());
}

// An empty mount point or a plist without entities means no volume. Unparsable output or a nonzero
// exit is a generic failure. In every case the work folder is removed.
TEST_F(InstallTest, MacosImagesThatDoNotMount) {
  mount_volume();
  struct Case {
    int exit_code;
    std::string output;
    const char* message;
  };
  const Case cases[] = {
      {0, attach_output(""), INSTALL_NO_VOLUME},
      {0, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>", INSTALL_NO_VOLUME},
      {0, "not a property list", INSTALL_FAILED},
      {1, attach_output(volume()), INSTALL_FAILED},
  };
  for (const auto& c : cases) {
    runner_->answer("hdiutil", c.exit_code, c.output);
    EXPECT_EQ(install_error(result(sha256_hex(package_)), macos()), c.message) << c.output;
    EXPECT_TRUE(work_folders().empty());
  }
}

// installed_app returns the nearest enclosing .app after canonicalizing. The nested helper
// resolves to Inner.app, not Outer.app, and an executable outside any bundle or a missing path
// gives no value.
TEST(InstalledApp, NearestApplicationFolderAfterResolvingLinks) {
  test::TempDir temp;
  fs::path app = temp.path() / "Applications" / "Tarvix.app";
  fs::path executable = app / "Contents" / "MacOS" / "Tarvix";
  write_text(executable, "exe");
  EXPECT_EQ(installed_app(executable), fs::canonical(app));

  fs::path nested =
      temp.path() / "Outer.app" / "Contents" / "Helpers" / "Inner.app" / "Contents" / "MacOS" / "x";
  write_text(nested, "exe");
  EXPECT_EQ(installed_app(nested)->filename(), "Inner.app");

  // Making a symbolic link on Windows takes a privilege that a test cannot count on.
  if (platform::build_os() != Os::windows) {
    fs::create_directories(temp.path() / "bin");
    fs::create_symlink(executable, temp.path() / "bin" / "tarvix");
    EXPECT_EQ(installed_app(temp.path() / "bin" / "tarvix"), fs::canonical(app));
  }

  write_text(temp.path() / "plain" / "tarvix", "exe");
  EXPECT_FALSE(installed_app(temp.path() / "plain" / "tarvix"));
  EXPECT_FALSE(installed_app(temp.path() / "missing"));
}

// attempt counts how often the install step runs, so a refusal can be told apart from a step that
// ran and failed.
class InstallGuardTest : public ::testing::Test {
 protected:
  std::string attempt(InstallGuard& guard, bool succeed = true) {
    try {
      return guard.install(UpdateResult{}, [&](const UpdateResult&) -> std::string {
        ++steps_run_;
        if (!succeed) throw UpdateError(INSTALL_FAILED);
        return "ok";
      });
    } catch (const UpdateError& error) {
      return error.what();
    }
  }

  // The clock starts at an arbitrary point and is advanced only by hand.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  InstallGuard guard_{[this] { return now_; }};
  int steps_run_ = 0;
};

// The first install holds the guard inside its step until released. A second attempt meanwhile
// must fail with INSTALL_BUSY at once, without running its step.
TEST_F(InstallGuardTest, ConcurrentInstallationFailsAtOnce) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto first = std::async(std::launch::async, [&] {
    return guard_.install(UpdateResult{}, [&](const UpdateResult&) {
      entered.set_value();
      released.wait();
      return std::string("ok");
    });
  });
  // Waiting here ensures the first install holds the guard before the second tries.
  entered.get_future().wait();
  EXPECT_EQ(attempt(guard_), INSTALL_BUSY);
  EXPECT_EQ(steps_run_, 0);
  release.set_value();
  EXPECT_EQ(first.get(), "ok");
}

// Failed installs leave the guard open. After a success, attempts are refused as pending until 120
// seconds have passed: at 119 s the step is not run, and at 120 s it runs again.
TEST_F(InstallGuardTest, HandOverBlocksFor120SecondsAndFailuresDoNot) {
  EXPECT_EQ(attempt(guard_, false), INSTALL_FAILED);
  EXPECT_EQ(attempt(guard_, false), INSTALL_FAILED);  // retried at once after a failure
  EXPECT_EQ(attempt(guard_), "ok");
  EXPECT_EQ(steps_run_, 3);

  now_ += std::chrono::seconds(119);
  EXPECT_EQ(attempt(guard_), INSTALL_PENDING);
  EXPECT_EQ(steps_run_, 3);
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(attempt(guard_), "ok");
  EXPECT_EQ(steps_run_, 4);
}

}  // namespace
}  // namespace tarvix::system
