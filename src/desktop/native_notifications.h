// Shows queued alerts as native desktop notifications from the tray process: on Windows as
// balloons of the tray icon, on macOS through the user-notification center. The system parts sit
// behind the small interfaces below, so the rules of both consumers run and are tested on any
// system; the native bodies live in the *_win32.cpp / *_macos.mm files.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/stop_event.h"
#include "platform/command_runner.h"
#include "platform/os.h"

namespace tarvix::desktop {

// Values of the native_notification_status setting.
inline constexpr const char* STATUS_READY = "ready";
inline constexpr const char* STATUS_PERMISSION_DENIED = "permission_denied";
inline constexpr const char* STATUS_DELIVERY_FAILED = "delivery_failed";
inline constexpr const char* STATUS_UNAVAILABLE = "unavailable";

// Records the last known state of native delivery. Only for diagnosis, so a failure to record it
// is swallowed: it must never break a consumer or a system callback.
void record_native_status(const char* status) noexcept;

// ---- Windows ----------------------------------------------------------------------------------

// The tray icon's balloon operation; throws when the balloon cannot be shown.
class BalloonIcon {
 public:
  virtual ~BalloonIcon() = default;
  virtual void notify(const std::string& text, const std::string& title) = 0;
};

inline constexpr std::chrono::milliseconds WINDOWS_TICK{1000};

// One tick of the Windows consumer: takes the queue and shows each entry as a balloon, recording
// "ready" after each. A failed take or balloon records "delivery_failed" and loses the rest of
// the batch, which the take already removed.
void deliver_windows_notifications(BalloonIcon& icon);

// Starts the thread "windows-notifications", which runs a tick every second until `stopping` is
// set (noticed within 1 s). The thread never keeps the process alive.
void start_windows_notifications(std::shared_ptr<BalloonIcon> icon,
                                 std::shared_ptr<const common::StopEvent> stopping);

// ---- macOS ------------------------------------------------------------------------------------

enum class Permission { pending, allowed, denied };

struct NotificationContent {
  std::string title;
  std::string body;
  bool default_sound = false;  // the system's default notification sound
};

class MacosNotifications;

// What the consumer uses of the user-notification center. Callbacks may arrive on any thread.
class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;
  // Installs the delegate that forwards the center's events to `consumer`. The system's center
  // does not keep its delegate alive, so the implementation holds it for as long as it lives.
  virtual void install_delegate(const std::shared_ptr<MacosNotifications>& consumer) = 0;
  // Asks for alerts and sounds; `answer` gets the granted flag and whether an error came with it.
  virtual void request_authorization(std::function<void(bool granted, bool failed)> answer) = 0;
  // Adds a request delivered at once (no trigger). Throws when it cannot be built or added;
  // `completion` gets true when the center reports an error for it.
  virtual void add_request(const std::string& identifier, const NotificationContent& content,
                           std::function<void(bool failed)> completion) = 0;
};

// The main thread's run loop: tasks run there, in order, after their delay.
class MainRunLoop {
 public:
  virtual ~MainRunLoop() = default;
  virtual void schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// Options for a notification shown while the application is frontmost.
struct PresentationOptions {
  bool banner = true;
  bool list = true;
  bool sound = false;
  bool operator==(const PresentationOptions&) const = default;
};

// The macOS consumer: one per tray process, driven on the main thread by its polls.
class MacosNotifications : public std::enable_shared_from_this<MacosNotifications> {
 public:
  static constexpr std::chrono::milliseconds POLL_INTERVAL{1000};

  MacosNotifications(std::shared_ptr<NotificationCenter> center, std::shared_ptr<MainRunLoop> loop,
                     std::function<void()> open_dashboard,
                     std::shared_ptr<const common::StopEvent> stopping);

  Permission permission() const { return permission_.load(); }

  // The authorization answer (any thread). Permission changes once, from pending.
  void authorization_answered(bool granted, bool failed);

  // One poll (main thread): nothing while permission is pending; otherwise takes the queue and,
  // when allowed, adds one request per entry. Schedules the next poll unless stopping is set.
  void poll();

  // The delegate's events.
  PresentationOptions will_present() const;
  void did_receive_response(const std::string& action, const std::string& default_action,
                            const std::function<void()>& completion);

 private:
  void take_and_show();

  std::shared_ptr<NotificationCenter> center_;
  std::shared_ptr<MainRunLoop> loop_;
  std::function<void()> open_dashboard_;
  std::shared_ptr<const common::StopEvent> stopping_;
  std::atomic<Permission> permission_{Permission::pending};
};

// Set-up on the main thread before its run loop starts: installs the delegate, requests
// authorization and schedules the first poll. The caller holds the result for the life of the
// tray.
std::shared_ptr<MacosNotifications> start_macos_notifications(
    std::shared_ptr<NotificationCenter> center, std::shared_ptr<MainRunLoop> loop,
    std::function<void()> open_dashboard, std::shared_ptr<const common::StopEvent> stopping);

// The user acted on a delivered notification: opens the dashboard only for the default action
// (a click on the notification itself) and always runs `completion`, also when opening fails.
void notification_clicked(const std::string& action, const std::string& default_action,
                          const std::function<void()>& open_dashboard,
                          const std::function<void()>& completion);

// ---- Test sound -------------------------------------------------------------------------------

inline constexpr const char* MACOS_SOUND_PLAYER = "/usr/bin/afplay";
inline constexpr const char* MACOS_TEST_SOUND = "/System/Library/Sounds/Ping.aiff";

// Starts the Windows asterisk beep on a background thread; false when it cannot be started or
// this system has no such beep.
bool start_message_beep();

// Starts the system's test sound without waiting for it; true when it was started (not that it
// was heard). macOS runs the sound player detached, Windows beeps; other systems play nothing.
bool play_test_sound(platform::Os os, platform::CommandRunner& runner,
                     const std::function<bool()>& start_beep = start_message_beep);

}  // namespace tarvix::desktop
