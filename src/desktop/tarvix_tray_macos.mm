// What the tray uses of macOS beyond its status item: the main run loop for the notification
// polls, the user-notification center, and the application delegate that reopens the dashboard.
// Built with ARC.
#import <AppKit/AppKit.h>
#include <dispatch/dispatch.h>

#include "desktop/native_notifications_macos.h"
#include "desktop/tarvix_tray.h"

@interface TarvixApplicationDelegate : NSObject <NSApplicationDelegate>
- (instancetype)initWithReopen:(std::function<void()>)reopen;
@end

@implementation TarvixApplicationDelegate {
  std::function<void()> reopen_;
}

- (instancetype)initWithReopen:(std::function<void()>)reopen {
  if ((self = [super init])) reopen_ = std::move(reopen);
  return self;
}

// The user opened the application again (Finder, Dock) while it runs.
- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag {
  try {
    if (reopen_) reopen_();
  } catch (...) {
  }
  return YES;
}

@end

namespace tarvix::desktop {
namespace {

// Tasks on the main dispatch queue, which the main thread's run loop serves.
class MainDispatchLoop final : public MainRunLoop {
 public:
  void schedule(std::chrono::milliseconds delay, std::function<void()> task) override {
    auto* held = new std::function<void()>(std::move(task));
    dispatch_after_f(
        dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(delay.count()) * NSEC_PER_MSEC),
        dispatch_get_main_queue(), held, [](void* context) {
          auto* run = static_cast<std::function<void()>*>(context);
          try {
            (*run)();
          } catch (...) {
          }
          delete run;
        });
  }
};

std::shared_ptr<void> install_application_delegate(std::function<void()> reopen) {
  NSApplication* application = [NSApplication sharedApplication];
  if (application == nil) return nullptr;
  TarvixApplicationDelegate* delegate =
      [[TarvixApplicationDelegate alloc] initWithReopen:std::move(reopen)];
  application.delegate = delegate;  // held weakly by the application
  // The returned holder keeps a strong reference for the life of the tray.
  return std::shared_ptr<void>((__bridge_retained void*)delegate,
                               [](void* object) { CFRelease(object); });
}

}  // namespace

MacosServices macos_services() {
  MacosServices services;
  services.notification_center = user_notification_center;
  services.main_loop = std::make_shared<MainDispatchLoop>();
  services.install_application_delegate = install_application_delegate;
  return services;
}

}  // namespace tarvix::desktop
