/*
 * Moves alerts from the notification queue to native desktop notifications and records how
 * delivery went in the native_notification_status setting. On Windows a background thread takes
 * the queue once per tick and shows each entry as a balloon. On macOS the consumer polls on the
 * main run loop and waits until the authorization answer arrives. It then takes the queue and adds
 * requests only when permission was allowed. It also answers the delegate's events and starts the
 * test sound for each system.
 */
#include "desktop/native_notifications.h"

#include "platform/background_thread.h"
#include "store/notification_queue.h"
#include "store/settings.h"

namespace tarvix::desktop {
namespace {

// Read at each use, so a change to the setting applies to the next notification; only exactly "1"
// turns sound on.
bool sound_on() { return store::get_setting(store::keys::NATIVE_SOUND) == "1"; }

}  // namespace

void record_native_status(const char* status) noexcept {
  try {
    store::set_setting(store::keys::NATIVE_NOTIFICATION_STATUS, status);
  } catch (...) {
  }
}

// ---- Windows ----------------------------------------------------------------------------------

void deliver_windows_notifications(BalloonIcon& icon) {
  try {
    for (const auto& entry : store::take_notifications()) {
      icon.notify(entry.body, entry.title);
      // Recorded after every balloon, so a later success overwrites an earlier "delivery_failed".
      record_native_status(STATUS_READY);
    }
  } catch (...) {
    // The entries after a failed balloon are lost, because take_notifications already removed them
    // from the queue.
    record_native_status(STATUS_DELIVERY_FAILED);
  }
}

void start_windows_notifications(std::shared_ptr<BalloonIcon> icon,
                                 std::shared_ptr<const common::StopEvent> stopping) {
  // wait_for returns true once stopping is set, which ends the loop; each tick first waits
  // WINDOWS_TICK, so the first delivery comes about 1 s after start.
  platform::start_background_thread("windows-notifications", [icon, stopping] {
    while (!stopping->wait_for(WINDOWS_TICK)) deliver_windows_notifications(*icon);
  });
}

// ---- macOS ------------------------------------------------------------------------------------

MacosNotifications::MacosNotifications(std::shared_ptr<NotificationCenter> center,
                                       std::shared_ptr<MainRunLoop> loop,
                                       std::function<void()> open_dashboard,
                                       std::shared_ptr<const common::StopEvent> stopping)
    : center_(std::move(center)),
      loop_(std::move(loop)),
      open_dashboard_(std::move(open_dashboard)),
      stopping_(std::move(stopping)) {}

void MacosNotifications::authorization_answered(bool granted, bool failed) {
  // An error counts as a refusal even when access was granted: granted=true, failed=true gives
  // denied.
  const Permission answer = granted && !failed ? Permission::allowed : Permission::denied;
  Permission expected = Permission::pending;
  // Only the first answer moves permission away from pending; any later answer is ignored and
  // records nothing.
  if (!permission_.compare_exchange_strong(expected, answer)) return;
  record_native_status(answer == Permission::allowed ? STATUS_READY : STATUS_PERMISSION_DENIED);
}

void MacosNotifications::take_and_show() {
  const Permission now = permission_.load();
  if (now == Permission::pending) return;  // the queue waits for the answer
  // The queue is taken before the denied check, so alerts do not pile up while permission is
  // refused.
  auto entries = store::take_notifications();
  if (now == Permission::denied) return;  // taken only to keep the queue empty
  for (const auto& entry : entries) {
    NotificationContent content{entry.title, entry.body, sound_on()};
    // If add_request throws, the exception reaches poll's catch, and the rest of the taken batch
    // is lost.
    center_->add_request(entry.id, content, [](bool failed) {
      if (failed) record_native_status(STATUS_DELIVERY_FAILED);
    });
  }
}

void MacosNotifications::poll() {
  if (stopping_->is_set()) return;  // the only way polling ends
  try {
    take_and_show();
  } catch (...) {
    record_native_status(STATUS_DELIVERY_FAILED);
  }
  // The next poll is scheduled after the catch, so one failed pass does not stop polling. The
  // captured shared_from_this keeps the consumer alive while a poll is pending, which needs a
  // shared_ptr owner (start_macos_notifications creates one).
  loop_->schedule(POLL_INTERVAL, [self = shared_from_this()] { self->poll(); });
}

PresentationOptions MacosNotifications::will_present() const {
  PresentationOptions options;
  try {
    // If the setting cannot be read, sound stays off while banner and list stay on.
    options.sound = sound_on();
  } catch (...) {
  }
  return options;
}

void MacosNotifications::did_receive_response(const std::string& action,
                                              const std::string& default_action,
                                              const std::function<void()>& completion) {
  // The response arrives off the main thread; opening the dashboard is handed to it.
  auto open_on_main = [this] { loop_->schedule(std::chrono::milliseconds(0), open_dashboard_); };
  notification_clicked(action, default_action, open_on_main, completion);
}

std::shared_ptr<MacosNotifications> start_macos_notifications(
    std::shared_ptr<NotificationCenter> center, std::shared_ptr<MainRunLoop> loop,
    std::function<void()> open_dashboard, std::shared_ptr<const common::StopEvent> stopping) {
  auto consumer = std::make_shared<MacosNotifications>(center, loop, std::move(open_dashboard),
                                                       std::move(stopping));
  center->install_delegate(consumer);
  std::weak_ptr<MacosNotifications> weak = consumer;
  // The weak pointer lets the authorization callback arrive after the consumer is gone without
  // reviving it.
  center->request_authorization([weak](bool granted, bool failed) {
    if (auto alive = weak.lock()) alive->authorization_answered(granted, failed);
  });
  // The first poll runs as soon as the main loop starts; this task holds the consumer strongly
  // until then.
  loop->schedule(std::chrono::milliseconds(0), [consumer] { consumer->poll(); });
  return consumer;
}

void notification_clicked(const std::string& action, const std::string& default_action,
                          const std::function<void()>& open_dashboard,
                          const std::function<void()>& completion) {
  if (action == default_action) {
    // Errors from opening the dashboard are swallowed, so the completion below always runs.
    try {
      open_dashboard();
    } catch (...) {
    }
  }
  completion();
}

// ---- Test sound -------------------------------------------------------------------------------

bool play_test_sound(platform::Os os, platform::CommandRunner& runner,
                     const std::function<bool()>& start_beep) {
  switch (os) {
    case platform::Os::macos:
      return runner.start_detached({MACOS_SOUND_PLAYER, MACOS_TEST_SOUND});
    case platform::Os::windows:
      return start_beep();
    case platform::Os::other:
      break;
  }
  // Os::other, and any value not listed, plays nothing and reports false.
  return false;
}

}  // namespace tarvix::desktop
