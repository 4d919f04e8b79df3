/*
 * Tests the tray's menu, its health icon, how balloon fields are cut to size, and a whole
 * `TarvixTray` run on its own thread. That run uses a fake tray facility, a fake dashboard server
 * and a recording command runner. The dashboard child is this same test program started again with
 * a gtest filter that selects `TrayStandInDashboard.Run`, plus arguments naming a pid file and,
 * optionally, a lock file. `TrayWorld` holds the state of one tray: its database, a fake dashboard
 * whose /status depends on that pid file, the runner and the facility. `start` must come before
 * any clicks, and `finish` joins the tray thread and ends the children. Tests observe the tray
 * only through the fake icon, the dashboard's recorded posts, the runner's commands and the
 * settings store.
 */
#include "desktop/tarvix_tray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "common/path_text.h"
#include "desktop/tarvix_tray_balloon.h"
#include "fake_dashboard.h"
#include "fake_tray.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "store/notification_queue.h"
#include "store/settings.h"
#include "support/own_arguments.h"
#include "support/process_helpers.h"
#include "support/recording_command_runner.h"
#include "support/test_database.h"

namespace tarvix::desktop {
namespace {

using namespace std::chrono_literals;
using test::image_named;

// ---- Menu, indicator, balloon -----------------------------------------------------------------

TEST(TrayMenu, SevenEntriesSixSeparatorsDisabledVersion) {
  std::vector<std::string> ran;
  // Each action appends its own name, and the actions are passed in menu order. Running every
  // entry's action in order must therefore reproduce that order.
  auto record = [&ran](std::string name) { return [&ran, name] { ran.push_back(name); }; };
  MenuActions actions{record("open"),    record("start"),   record("pause"),
                      record("support"), record("updates"), record("quit")};
  auto menu = build_menu(actions, "2.6.0");

  // Seven entries alternate with six separators, giving 13 items with the separators at the odd
  // indexes.
  ASSERT_EQ(menu.size(), 13u);
  std::vector<std::string> labels;
  for (size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(menu[i].separator, i % 2 == 1) << i;
    if (menu[i].separator) continue;
    labels.push_back(menu[i].label);
    // Only the first entry is the default, and only the version label is disabled.
    EXPECT_EQ(menu[i].is_default, i == 0) << i;
    EXPECT_EQ(menu[i].enabled, menu[i].label != "Versão 2.6.0");
    // An entry may have no action (the disabled version line, for one), so an action is run only
    // when present.
    if (menu[i].action) menu[i].action();
  }
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Abrir Tarvix", "Iniciar monitor", "Pausar monitor",
                                      "Suporte", "Instalar Atualizações", "Versão 2.6.0", "Sair"}));
  EXPECT_EQ(ran,
            (std::vector<std::string>{"open", "start", "pause", "support", "updates", "quit"}));
}

// The sequence false, false, true, true, true, false contains three changes, counting the first
// show as a change. So exactly three images and titles are set, not six.
TEST(HealthIndicator, ChangesTheIconOnlyOnTransitions) {
  auto icon = std::make_shared<test::FakeTrayIcon>();
  HealthIndicator indicator(icon, image_named("active"), image_named("inactive"));
  for (bool healthy : {false, false, true, true, true, false}) indicator.show(healthy);

  EXPECT_EQ(icon->images(),
            (std::vector<platform::RgbaImage>{image_named("inactive"), image_named("active"),
                                              image_named("inactive")}));
  EXPECT_EQ(icon->titles(),
            (std::vector<std::string>{UNHEALTHY_TITLE, HEALTHY_TITLE, UNHEALTHY_TITLE}));
  EXPECT_EQ(std::string(HEALTHY_TITLE), "Tarvix \u2014 Monitorando");
  EXPECT_EQ(std::string(UNHEALTHY_TITLE), "Tarvix \u2014 Parado, desconectado ou com erro");
}

std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Sizes are counted in UTF-16 units. An empty title becomes "Tarvix" (6 units), the text is cut to
// 255 units and the title to 63, and a false `sound` sets NIIF_NOSOUND. One hundred é are one unit
// each, so 63 remain. Forty two-unit emoji are 80 units, and since 63 would split a pair, the
// title keeps 31 pairs, which is 62 units.
TEST(Balloon, FieldsFitTheirCapacities) {
  struct Case {
    std::string text, title;
    bool sound;
    size_t text_units, title_units;
    std::u16string title_start;
    std::uint32_t flags;
  };
  const Case cases[] = {
      {repeat("a", 300), "", true, 255, 6, u"Tarvix", 0},
      {"curto", repeat("é", 100), false, 5, 63, u"ééé", NIIF_NOSOUND},
      // Characters outside the BMP take two units each: 127 of them fill 254 of the 255 units.
      {repeat("\U0001F6A8", 200), repeat("\U0001F6A8", 40), true, 254, 62, u"\U0001F6A8", 0},
  };
  for (const auto& c : cases) {
    auto fields = balloon_fields(c.text, c.title, c.sound);
    EXPECT_EQ(fields.text.size(), c.text_units);
    EXPECT_EQ(fields.title.size(), c.title_units);
    EXPECT_EQ(fields.title.substr(0, c.title_start.size()), c.title_start);
    EXPECT_EQ(fields.flags, c.flags);
  }
}

// The first balloon is shown before the sound setting is written, and its flags are 0. After the
// setting is set to "0", the next balloon carries NIIF_NOSOUND, which proves the setting is read
// for each balloon rather than once at construction.
TEST(Balloon, WindowsIconReadsTheSoundSettingAtEachBalloon) {
  test::TestDatabase db;
  auto icon = std::make_shared<test::FakeTrayIcon>();
  WindowsBalloonIcon balloon(icon);
  balloon.notify("um", "");
  store::set_setting(store::keys::NATIVE_SOUND, "0");
  balloon.notify("dois", "Alerta");

  auto shown = icon->balloons();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].flags, 0u);
  EXPECT_EQ(shown[0].title, u"Tarvix");
  EXPECT_EQ(shown[1].flags, NIIF_NOSOUND);
  EXPECT_EQ(shown[1].text, u"dois");
}

// ---- The tray with a fake facility and a stand-in dashboard -----------------------------------

// The dashboard child of these tests is this test program again, running only the test below: it
// takes the port lock when given one (a second stand-in exits at once while it is held, as a
// dashboard whose port is taken does), writes its pid and sleeps, serving nothing.
constexpr std::string_view STAND_IN_PID = "--stand-in-pid=";
constexpr std::string_view STAND_IN_PORT = "--stand-in-port=";

// Returns whatever follows the prefix in the first of this process's own arguments that starts
// with it.
std::optional<std::string> own_argument(std::string_view prefix) {
  for (const std::string& argument : test::own_arguments()) {
    if (argument.starts_with(prefix)) return argument.substr(prefix.size());
  }
  return std::nullopt;
}

TEST(TrayStandInDashboard, Run) {
  const auto pid_file = own_argument(STAND_IN_PID);
  if (!pid_file) GTEST_SKIP() << "started by the tray tests as their dashboard";
  std::optional<platform::FileLock> port;
  if (const auto port_file = own_argument(STAND_IN_PORT)) {
    port = platform::FileLock::try_acquire(common::path_from_utf8(*port_file));
    if (!port) std::exit(1);
  }
  // The pid is written only after the lock is taken, so once a pid appears, that child already
  // holds the port lock if it was given one.
  std::ofstream(common::path_from_utf8(*pid_file)) << platform::current_pid() << '\n';
  std::this_thread::sleep_for(60s);
  std::exit(0);
}

std::vector<std::string> stand_in_command(const std::string& pid_file,
                                          const std::string& port_file = "") {
  std::vector<std::string> command = {common::path_to_utf8(platform::current_executable()),
                                      "--gtest_filter=TrayStandInDashboard.Run",
                                      std::string(STAND_IN_PID) + pid_file};
  if (!port_file.empty()) command.push_back(std::string(STAND_IN_PORT) + port_file);
  return command;
}

// The three fields that `tray_is_healthy` accepts as healthy.
nlohmann::json healthy_status() {
  return {{"running", true}, {"monitor_connected", true}, {"monitor_error", ""}};
}

// A tray with a fake facility, a stand-in dashboard and its own database.
struct TrayWorld {
  test::TestDatabase db;
  // Kept inside this world's database folder, so that each tray has its own pid file.
  std::string pid_file = (db.folder() / "dashboard.pid").string();
  // A dashboard child that writes its pid and ignores /sistema/sair (it serves nothing).
  std::vector<std::string> child_command = stand_in_command(pid_file);
  // /status answers while the child that wrote the pid file runs.
  test::FakeDashboard dashboard{[this]() -> std::optional<nlohmann::json> {
    const int pid = test::pid_in(pid_file);
    // A non-positive pid, or a process no longer running, leaves /status unanswered, the way a
    // dashboard that is down would behave.
    if (pid <= 0 || !test::process_running(pid)) return std::nullopt;
    return healthy_status();
  }};
  std::shared_ptr<test::RecordingCommandRunner> runner =
      std::make_shared<test::RecordingCommandRunner>();
  std::shared_ptr<test::FakeTrayFacility> facility = std::make_shared<test::FakeTrayFacility>();
  std::unique_ptr<TarvixTray> tray;
  // Runs `tray->run()` once `start` has been called; `finish` stops the icon and joins this
  // thread.
  std::thread main_thread;
  // Pids the test itself records, so that `finish` ends them even if the tray lost track of them.
  std::vector<int> children;

  TrayConfig config(platform::Os os = platform::Os::other) {
    TrayConfig config;
    config.os = os;
    config.dashboard_url = dashboard.url();
    config.support_url = "https://suporte.example/";
    config.version = "2.6.0";
    config.dashboard_command = child_command;
    config.working_dir = db.folder();
    config.resource_dir = std::filesystem::path(TARVIX_TEST_SOURCE_DIR) / "resources";
    // Short periods let health changes and restarts happen well within the tests' waits.
    config.timings.health_period = 200ms;
    config.timings.supervisor_period = 500ms;
    return config;
  }

  // Builds the tray, runs it on its own thread and blocks until the facility reports an icon. It
  // throws if none arrives, for example when `run` fails before creating one.
  test::FakeTrayIcon& start(TrayConfig config, MacosServices macos = {}) {
    tray = std::make_unique<TarvixTray>(std::move(config), runner, facility, std::move(macos));
    main_thread = std::thread([this] { tray->run(); });
    auto* icon = facility->wait_for_icon();
    if (icon == nullptr) throw std::runtime_error("the tray created no icon");
    return *icon;
  }

  // The addresses handed to this system's opener (the open-URL seam's own tests check its form).
  std::vector<std::string> opened() const {
    // The opener is chosen by the OS the tests were built for, not the configured one. A test
    // configured for Windows on another system therefore still reads xdg-open. The address is the
    // command's last argument.
    const bool windows = platform::build_os() == platform::Os::windows;
    std::vector<std::string> addresses;
    for (const auto& command : runner->commands_of(windows ? "rundll32.exe" : "xdg-open")) {
      addresses.push_back(command.back());
    }
    return addresses;
  }

  // Can be called more than once. The thread is stopped and joined only if it is still joinable,
  // then the recorded children and any pid in the pid file are ended, and the file is removed.
  // This lets both `TearDown` and the destructor call it.
  void finish() {
    if (main_thread.joinable()) {
      if (auto* icon = facility->wait_for_icon()) icon->stop();
      main_thread.join();
    }
    for (int pid : children) test::end_process(pid);
    children.clear();
    if (int pid = test::pid_in(pid_file); pid > 0) test::end_process(pid);
    std::filesystem::remove(pid_file);
  }
  ~TrayWorld() { finish(); }
};

struct TrayFixture : ::testing::Test, TrayWorld {
  // Finishes the tray in `TearDown`, before the fixture and its `TrayWorld` members are destroyed.
  void TearDown() override { finish(); }
};

TEST_F(TrayFixture, StartsTheDashboardAndQuitTerminatesAChildThatIgnoresExit) {
  // Asks for the dashboard to be opened once; the tray opens the URL and then clears this setting
  // to "".
  store::set_setting(store::keys::OPEN_DASHBOARD_ONCE, "1");
  auto& icon = start(config());
  EXPECT_EQ(facility->created_id, "tarvix");
  EXPECT_EQ(facility->created_title, "Tarvix");
  EXPECT_EQ(facility->created_image, image_named("tray-inactive.png"));
  const int child = tray->dashboard_child_pid().value_or(0);
  ASSERT_GT(child, 0);
  EXPECT_EQ(opened(), std::vector<std::string>{dashboard.url()});
  EXPECT_EQ(store::get_setting(store::keys::OPEN_DASHBOARD_ONCE), "");
  EXPECT_TRUE(icon.wait_until([](auto& i) { return !i.images_unlocked().empty(); }));
  EXPECT_EQ(icon.images().front(), image_named("tray-active.png"));

  const auto quit_at = std::chrono::steady_clock::now();
  icon.click("Sair");
  main_thread.join();
  // The icon is stopped first; the child then gets its 3 s before it is terminated.
  for (int i = 0; i < 500 && test::process_running(child); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(test::process_running(child));
  EXPECT_GE(std::chrono::steady_clock::now() - quit_at, 3s);
  EXPECT_EQ(dashboard.posts(), std::vector<std::string>{"/sistema/sair"});
}

TEST_F(TrayFixture, DashboardAlreadyAnsweringStartsNoneAndMenuTalksToIt) {
  // /status answers from the start, so the tray starts no child and, without the open-once
  // setting, opens nothing.
  dashboard.set_status([] { return std::optional<nlohmann::json>(healthy_status()); });
  auto& icon = start(config());
  EXPECT_FALSE(tray->dashboard_child_pid());
  EXPECT_TRUE(opened().empty());  // open-once not asked for

  icon.click("Iniciar monitor");
  icon.click("Pausar monitor");
  icon.click("Suporte");
  icon.click("Instalar Atualizações");
  icon.click("Abrir Tarvix");
  icon.click("Sair");
  main_thread.join();

  // Only start, pause and quit post to the dashboard. Support, updates and open go to the opener
  // instead, in click order.
  EXPECT_EQ(dashboard.posts(),
            (std::vector<std::string>{"/monitor/start", "/monitor/stop", "/sistema/sair"}));
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://suporte.example/",
                                                dashboard.url() + "?view=notificacoes#updates",
                                                dashboard.url()}));
}

// Children of this process that have ended and were not reaped.
std::set<int> zombie_children() {
  // Collected into a set so it can feed `set_difference`.
  const std::vector<pid_t> zombies = test::zombie_children(platform::current_pid());
  return {zombies.begin(), zombies.end()};
}

std::vector<std::string> logged_events() {
  // Each row of `system_events` is returned as "type: message".
  return store::read_transaction([](store::Connection& c) {
    std::vector<std::string> found;
    auto rows = c.prepare("SELECT event_type, message FROM system_events");
    while (rows.step()) found.push_back(rows.text(0) + ": " + rows.text(1));
    return found;
  });
}

// Polls the condition until it holds (true) or 10 s have passed (false).
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Whatever befalls the dashboard child, the tray reaps every child it started and logs the
// reopening only when a new dashboard answers. The stand-in dashboards take a lock file the way
// a real one takes its port: a second one exits at once while the port is held.
TEST(TraySupervisorChildren, EveryChildIsReapedAndOnlyARealReopeningIsLogged) {
  // Killed: the first child is ended while /status is held silent, so a restart is needed. Exits
  // at once: the test holds the lock, so every replacement exits with status 1. Stopped: the first
  // child is suspended while it still holds the lock.
  enum class Fate { killed, exits_at_once, stopped };
  struct Case {
    const char* name;
    Fate fate;
    bool reopened;
  };
  const Case cases[] = {
      {"killed", Fate::killed, true},
      {"every new one exits at once (port taken)", Fate::exits_at_once, false},
      {"stopped (hung, holds the port)", Fate::stopped, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fate == Fate::stopped && platform::build_os() == platform::Os::windows) {
      continue;  // no process on Windows can hold another stopped, as a hang would
    }
    TrayWorld fixture;
    const std::string port = (fixture.db.folder() / "port.lock").string();
    fixture.child_command = stand_in_command(fixture.pid_file, port);
    // A real dashboard takes a while before it answers; the stand-in answers at once, so the
    // supervisor could replace it between two looks of the indicator. While `held`, /status
    // stays silent, as a dashboard still starting does.
    std::atomic<bool> held{false};
    fixture.dashboard.set_status([&fixture, &held]() -> std::optional<nlohmann::json> {
      if (held) return std::nullopt;
      const int pid = test::pid_in(fixture.pid_file);
      if (pid <= 0 || !test::process_running(pid) || test::process_stopped(pid)) {
        return std::nullopt;
      }
      return healthy_status();
    });
    // Zombies that existed before this tray started are excluded from the check.
    const std::set<int> earlier_zombies = zombie_children();  // left by earlier tests
    TrayConfig config = fixture.config();
    // Keeps quitting short instead of the 3 s grace period seen in the first tray test.
    config.timings.quit_wait = 100ms;
    auto& icon = fixture.start(config);
    const int first = fixture.tray->dashboard_child_pid().value_or(0);
    ASSERT_GT(first, 0);
    // Recorded so that `finish` ends the first child even after the tray has replaced it.
    fixture.children.push_back(first);
    ASSERT_TRUE(icon.wait_until([](auto& i) { return !i.images_unlocked().empty(); }))
        << "the first dashboard shown healthy";

    std::optional<platform::FileLock> taken;
    switch (c.fate) {
      case Fate::killed:
        held = true;
        test::end_process(first);
        break;
      case Fate::exits_at_once:
        test::end_process(first);
        while (!(taken = platform::FileLock::try_acquire(port))) std::this_thread::sleep_for(10ms);
        break;
      case Fate::stopped:
        ASSERT_TRUE(test::stop_process(first));
        break;
    }
    // While `held`, /status is silent, so the icon turns unhealthy (second image). Clearing `held`
    // lets the new child answer, which brings the third image.
    if (c.reopened) {
      EXPECT_TRUE(icon.wait_until([](auto& i) { return i.images_unlocked().size() >= 2; }))
          << "unhealthy while it was gone";
      held = false;
      EXPECT_TRUE(icon.wait_until([](auto& i) { return i.images_unlocked().size() >= 3; }))
          << "healthy again";
      EXPECT_NE(fixture.tray->dashboard_child_pid().value_or(first), first);
      EXPECT_TRUE(eventually([] { return !logged_events().empty(); })) << "reopening logged";
    } else {
      // The supervisor tried a new dashboard, and that one has ended.
      EXPECT_TRUE(eventually([&] {
        // `value_or(first)` counts "no child pid" as "no restart yet".
        const int latest = fixture.tray->dashboard_child_pid().value_or(first);
        return latest != first && !test::process_running(latest);
      })) << "a restart attempted";
    }
    auto new_zombies = [&] {
      std::vector<int> found;
      std::ranges::set_difference(zombie_children(), earlier_zombies, std::back_inserter(found));
      return found;
    };
    std::vector<int> zombies = new_zombies();
    // Allows up to 100 × 10 ms = 1 s for the last child to be reaped.
    for (int i = 0; i < 100 && !zombies.empty(); ++i) {
      std::this_thread::sleep_for(10ms);  // a child that has just ended is reaped on the next look
      zombies = new_zombies();
    }
    EXPECT_EQ(zombies, std::vector<int>{});
    // The reopening message is written only when a new dashboard answered, which is the killed
    // case alone.
    EXPECT_EQ(logged_events(),
              c.reopened ? std::vector<std::string>{"sistema: O dashboard fechou e foi reaberto "
                                                    "automaticamente."}
                         : std::vector<std::string>{});
    icon.click("Sair");  // ends the supervisor too
    fixture.main_thread.join();
    // Resumes the suspended child before `finish` ends it.
    if (c.fate == Fate::stopped) test::continue_process(first);
    fixture.finish();
  }
}

TEST_F(TrayFixture, WindowsShowsQueuedAlertsAsBalloonsAndClicksOpenTheDashboard) {
  dashboard.set_status([] { return std::optional<nlohmann::json>(healthy_status()); });
  // With the Windows configuration, a queued notification is shown as a balloon, and clicking that
  // balloon opens the dashboard URL.
  auto& icon = start(config(platform::Os::windows));
  store::enqueue_notification("Alerta", "palavra encontrada");

  ASSERT_TRUE(icon.wait_until([](auto& i) { return !i.balloons_unlocked().empty(); }));
  EXPECT_EQ(icon.balloons()[0].text, u"palavra encontrada");
  EXPECT_EQ(icon.balloons()[0].title, u"Alerta");
  icon.click_balloon();
  icon.click("Sair");
  main_thread.join();
  EXPECT_EQ(opened(), std::vector<std::string>{dashboard.url()});
}

TEST_F(TrayFixture, MacosWithoutANotificationCenterRunsOnAsUnavailable) {
  dashboard.set_status([] { return std::optional<nlohmann::json>(healthy_status()); });
  auto config_macos = config(platform::Os::macos);
  config_macos.installed = true;
  MacosServices services;
  // The notification centre cannot be created. The tray keeps running, records its status as
  // "unavailable" and still answers the menu.
  services.notification_center = []() -> std::shared_ptr<NotificationCenter> {
    throw std::runtime_error("not in an application bundle");
  };
  auto& icon = start(config_macos, services);
  icon.click("Sair");  // the menu comes after the platform set-up
  main_thread.join();
  EXPECT_EQ(store::get_setting(store::keys::NATIVE_NOTIFICATION_STATUS), "unavailable");
}

TEST_F(TrayFixture, MissingTrayImageEndsTheTrayWithAnError) {
  auto broken = config();
  // The database folder holds no tray images, so `run`, called here on the test thread, throws
  // instead of creating an icon.
  broken.resource_dir = db.folder();
  dashboard.set_status([] { return std::optional<nlohmann::json>(healthy_status()); });
  TarvixTray tray_without_images(broken, runner, facility);
  EXPECT_THROW(tray_without_images.run(), std::runtime_error);
}

}  // namespace
}  // namespace tarvix::desktop
