/*
 * Exercises delivery of the store's native notification queue. On Windows, a balloon icon is fed
 * by one delivery tick or by a thread that repeats until a stop event. On macOS, a consumer talks
 * to a fake notification center and a fake run loop whose scheduled tasks the tests run by hand,
 * so that authorization answers, polls, completions and clicks can be stepped one at a time. The
 * outcome of each step is read from the status setting and from the rows left in the queue.
 * play_test_sound's choice per system is checked against a recording command runner and an
 * injected beep.
 */
#include "desktop/native_notifications.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/iso_time.h"
#include "platform/background_thread.h"
#include "store/database.h"
#include "store/notification_queue.h"
#include "store/settings.h"
#include "support/recording_command_runner.h"
#include "support/test_database.h"

namespace tarvix::desktop {
namespace {

std::string status() { return store::get_setting(store::keys::NATIVE_NOTIFICATION_STATUS); }

// Rows still queued; delivery and discarding both remove rows.
int queued_count() {
  return store::read_transaction([](store::Connection& db) {
    auto rows = db.prepare("SELECT COUNT(*) FROM native_notifications");
    rows.step();
    return static_cast<int>(rows.int64(0));
  });
}

// Queues an entry that is `age` seconds old now.
void enqueue_aged(const std::string& body, double age) {
  // Backdates the entry through the clock function given to the queue; the tests show entries past
  // 60 s are dropped rather than shown.
  const double created = common::epoch_seconds_now() - age;
  store::enqueue_notification("Tarvix", body, [created] { return created; });
}

// ---- Windows ----------------------------------------------------------------------------------

class FakeBalloonIcon : public BalloonIcon {
 public:
  // The attempt and the thread name are recorded before the failure, so a failed attempt is still
  // counted.
  void notify(const std::string& text, const std::string& title) override {
    std::lock_guard lock(mutex);
    attempts.push_back(text);
    thread_name = platform::current_thread_name();
    if (static_cast<int>(attempts.size()) == fail_at) throw std::runtime_error("balloon failed");
    shown.push_back(title + ": " + text);
  }
  std::mutex mutex;
  std::vector<std::string> attempts;
  std::vector<std::string> shown;
  std::string thread_name;
  // With 2, the second call throws after the first has been shown.
  int fail_at = 0;  // 1-based attempt that throws; 0: none
};

// When the second balloon fails, the third is dropped too and the queue ends empty; the next tick
// delivers again and sets the status back to ready.
TEST(WindowsNotifications, FailureLosesTheRestOfTheBatch) {
  test::TestDatabase db;
  for (const char* body : {"um", "dois", "três"}) store::enqueue_notification("Alerta", body);
  FakeBalloonIcon icon;
  icon.fail_at = 2;

  deliver_windows_notifications(icon);

  EXPECT_EQ(icon.shown, std::vector<std::string>{"Alerta: um"});
  EXPECT_EQ(icon.attempts.size(), 2u);
  EXPECT_EQ(status(), STATUS_DELIVERY_FAILED);
  EXPECT_EQ(queued_count(), 0);

  store::enqueue_notification("Alerta", "quatro");
  deliver_windows_notifications(icon);  // the next tick goes on
  EXPECT_EQ(icon.shown.back(), "Alerta: quatro");
  EXPECT_EQ(status(), STATUS_READY);
}

TEST(WindowsNotifications, ThreadShowsQueuedEntriesUntilStopped) {
  test::TestDatabase db;
  auto icon = std::make_shared<FakeBalloonIcon>();
  auto stopping = std::make_shared<common::StopEvent>();
  store::enqueue_notification("Alerta", "fresco");
  // At 61 s this entry is already too old, so only the fresh one may be shown.
  enqueue_aged("velho", 61);

  start_windows_notifications(icon, stopping);
  // Waits up to 5 s for the thread to drain the queue, then stops it and gives it 200 ms to
  // notice.
  for (int i = 0; i < 50 && queued_count() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stopping->set();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  std::lock_guard lock(icon->mutex);
  EXPECT_EQ(icon->shown, std::vector<std::string>{"Alerta: fresco"});
  // The system keeps only 15 bytes of a thread name, so the expected name is cut short.
  EXPECT_EQ(icon->thread_name, "windows-notific");  // the system keeps 15 bytes of the name
}

// ---- macOS ------------------------------------------------------------------------------------

class FakeCenter : public NotificationCenter {
 public:
  void install_delegate(const std::shared_ptr<MacosNotifications>& consumer) override {
    delegate = consumer;
  }
  // The callback is kept so the test can answer later, from any thread.
  void request_authorization(std::function<void(bool, bool)> answer_in) override {
    answer = std::move(answer_in);
  }
  void add_request(const std::string& identifier, const NotificationContent& content,
                   std::function<void(bool)> completion) override {
    if (fail_adding) throw std::runtime_error("request refused");
    requests.push_back({identifier, content});
    completions.push_back(std::move(completion));
  }

  struct Added {
    std::string identifier;
    NotificationContent content;
  };
  // A weak reference, so the center does not keep the consumer alive.
  std::weak_ptr<MacosNotifications> delegate;
  std::function<void(bool, bool)> answer;
  std::vector<Added> requests;
  std::vector<std::function<void(bool)>> completions;
  bool fail_adding = false;
};

class FakeRunLoop : public MainRunLoop {
 public:
  void schedule(std::chrono::milliseconds delay, std::function<void()> task) override {
    tasks.push_back({delay, std::move(task)});
  }
  // Runs the tasks queued so far, in order; returns their delays.
  std::vector<std::chrono::milliseconds> run_pending() {
    std::vector<std::chrono::milliseconds> delays;
    // The batch is moved out first, so tasks scheduled while it runs (the next poll) wait for the
    // next call; clear() leaves the moved-from deque surely empty.
    auto batch = std::move(tasks);
    tasks.clear();
    for (auto& [delay, task] : batch) {
      delays.push_back(delay);
      task();
    }
    return delays;
  }
  std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> tasks;
};

struct MacosFixture : ::testing::Test {
  test::TestDatabase db;
  std::shared_ptr<FakeCenter> center = std::make_shared<FakeCenter>();
  std::shared_ptr<FakeRunLoop> loop = std::make_shared<FakeRunLoop>();
  std::shared_ptr<common::StopEvent> stopping = std::make_shared<common::StopEvent>();
  int dashboard_opened = 0;
  // Starts at fixture construction; center, loop and stopping are declared above, so they already
  // exist.
  std::shared_ptr<MacosNotifications> consumer = start_macos_notifications(
      center, loop, [this] { ++dashboard_opened; }, stopping);
};

TEST_F(MacosFixture, PendingTakesNothingThenGrantShowsEntriesStillFresh) {
  EXPECT_EQ(center->delegate.lock(), consumer);
  enqueue_aged("ainda vale", 5);
  enqueue_aged("vai vencer", 59.5);
  // The first poll runs at once (0 ms) but takes nothing while authorization is pending.
  EXPECT_EQ(loop->run_pending(),
            std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(0)});
  EXPECT_EQ(queued_count(), 2);  // untouched while the answer is pending

  std::thread([this] {
    center->answer(true, false);
  }).join();  // the answer comes off the main thread
  EXPECT_EQ(status(), STATUS_READY);
  // After 600 ms the 59.5 s entry is past 60 s and is dropped, while "ainda vale" is shown without
  // sound and the next poll is scheduled at POLL_INTERVAL.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // "vai vencer" is now over 60 s
  store::set_setting(store::keys::NATIVE_SOUND, "0");
  EXPECT_EQ(loop->run_pending(),
            std::vector<std::chrono::milliseconds>{MacosNotifications::POLL_INTERVAL});

  ASSERT_EQ(center->requests.size(), 1u);
  EXPECT_EQ(center->requests[0].content.body, "ainda vale");
  EXPECT_EQ(center->requests[0].content.title, "Tarvix");
  EXPECT_FALSE(center->requests[0].content.default_sound);
  EXPECT_EQ(center->requests[0].identifier.size(), 32u);
  EXPECT_EQ(queued_count(), 0);

  // A completion called with true is recorded as a failed delivery.
  center->completions[0](true);
  EXPECT_EQ(status(), STATUS_DELIVERY_FAILED);
}

TEST_F(MacosFixture, DeniedEmptiesTheQueueSilentlyEachPoll) {
  // An answer carrying an error counts as denied; the later grant is ignored because permission is
  // set only once.
  center->answer(true, true);  // granted, but with an error
  EXPECT_EQ(status(), STATUS_PERMISSION_DENIED);
  center->answer(true, false);  // permission changes once
  EXPECT_EQ(consumer->permission(), Permission::denied);

  // Each poll while denied empties the queue without adding any request.
  for (int poll = 0; poll < 2; ++poll) {
    store::enqueue_notification("Tarvix", "descartada");
    loop->run_pending();
    EXPECT_EQ(queued_count(), 0);
  }
  EXPECT_TRUE(center->requests.empty());
  EXPECT_EQ(status(), STATUS_PERMISSION_DENIED);
}

TEST_F(MacosFixture, FailuresAreRecordedAndPollingGoesOnUntilStopped) {
  center->answer(true, false);
  loop->run_pending();
  center->fail_adding = true;
  store::enqueue_notification("Tarvix", "recusada");
  loop->run_pending();
  EXPECT_EQ(status(), STATUS_DELIVERY_FAILED);
  // A failed poll still schedules the next; once the stop event is set, running the pending poll
  // schedules nothing more.
  EXPECT_FALSE(loop->tasks.empty());  // a failed poll still schedules the next

  stopping->set();
  loop->run_pending();
  EXPECT_TRUE(loop->tasks.empty());  // the stop event is the only end of polling
}

TEST_F(MacosFixture, ClicksOpenTheDashboardOnTheRunLoopAndAlwaysComplete) {
  int completed = 0;
  // The completion runs at once for both the dismiss action and a default click; only the default
  // click opens the dashboard, and that happens later on the run loop.
  consumer->did_receive_response("com.apple.UNNotificationDismissActionIdentifier", "default",
                                 [&] { ++completed; });
  consumer->did_receive_response("default", "default", [&] { ++completed; });
  EXPECT_EQ(completed, 2);
  EXPECT_EQ(dashboard_opened, 0);  // not on the callback's thread
  loop->run_pending();
  EXPECT_EQ(dashboard_opened, 1);

  // The completion runs even when opening the dashboard throws.
  notification_clicked(
      "default", "default", [] { throw std::runtime_error("no browser"); }, [&] { ++completed; });
  EXPECT_EQ(completed, 3);
}

TEST_F(MacosFixture, PresentationSoundFollowsTheSetting) {
  // The third option follows NATIVE_SOUND; the first two stay set.
  EXPECT_EQ(consumer->will_present(), (PresentationOptions{true, true, true}));
  store::set_setting(store::keys::NATIVE_SOUND, "0");
  EXPECT_EQ(consumer->will_present(), (PresentationOptions{true, true, false}));
}

// ---- Test sound -------------------------------------------------------------------------------

TEST(TestSound, StartsTheSystemSoundPerSystem) {
  test::RecordingCommandRunner runner;
  int beeps = 0;
  // Counts calls and always succeeds, so `beeps` shows whether the Windows rule used it.
  auto beep = [&] { return ++beeps > 0; };

  // On macOS the system sound is started as a detached command and the beep is left alone.
  EXPECT_TRUE(play_test_sound(platform::Os::macos, runner, beep));
  ASSERT_EQ(runner.calls().size(), 1u);
  EXPECT_TRUE(runner.calls()[0].detached);
  EXPECT_EQ(runner.calls()[0].argv,
            (std::vector<std::string>{"/usr/bin/afplay", "/System/Library/Sounds/Ping.aiff"}));

  EXPECT_TRUE(play_test_sound(platform::Os::windows, runner, beep));
  EXPECT_EQ(beeps, 1);
  EXPECT_FALSE(play_test_sound(platform::Os::windows, runner, [] { return false; }));
  EXPECT_FALSE(play_test_sound(platform::Os::other, runner, beep));
  // Where the build has no system beep, the Windows rule has nothing to play. (A Windows build
  // would play the real sound, which a test leaves alone.)
  if (platform::build_os() != platform::Os::windows) {
    EXPECT_FALSE(play_test_sound(platform::Os::windows, runner));
  }

  // When the detached start fails, the macOS rule reports false.
  runner.fail_detached_starts();
  EXPECT_FALSE(play_test_sound(platform::Os::macos, runner, beep));
}

}  // namespace
}  // namespace tarvix::desktop
