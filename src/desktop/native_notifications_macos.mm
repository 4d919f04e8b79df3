// The macOS user-notification center behind the NotificationCenter interface, and the delegate
// class that forwards the center's events to the consumer. Built with ARC.
#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

#include <stdexcept>

#include "desktop/native_notifications.h"
#include "desktop/native_notifications_macos.h"

using tarvix::desktop::MacosNotifications;
using tarvix::desktop::PresentationOptions;

@interface TarvixNotificationDelegate : NSObject <UNUserNotificationCenterDelegate>
- (instancetype)initWithConsumer:(std::weak_ptr<MacosNotifications>)consumer;
@end

@implementation TarvixNotificationDelegate {
  // Weak: the consumer owns the center wrapper, which owns this delegate.
  std::weak_ptr<MacosNotifications> consumer_;
}

- (instancetype)initWithConsumer:(std::weak_ptr<MacosNotifications>)consumer {
  if ((self = [super init])) consumer_ = std::move(consumer);
  return self;
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler {
  void (^complete)(void) = [completionHandler copy];
  auto consumer = consumer_.lock();
  if (!consumer) {
    complete();
    return;
  }
  const char* action = response.actionIdentifier.UTF8String;
  consumer->did_receive_response(action != nullptr ? action : "",
                                 UNNotificationDefaultActionIdentifier.UTF8String,
                                 [complete] { complete(); });
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:(void (^)(UNNotificationPresentationOptions))completionHandler {
  auto consumer = consumer_.lock();
  const PresentationOptions wanted = consumer ? consumer->will_present() : PresentationOptions{};
  UNNotificationPresentationOptions options = 0;
  if (wanted.banner) options |= UNNotificationPresentationOptionBanner;
  if (wanted.list) options |= UNNotificationPresentationOptionList;
  if (wanted.sound) options |= UNNotificationPresentationOptionSound;
  completionHandler(options);
}

@end

namespace tarvix::desktop {
namespace {

NSString* ns(const std::string& text) {
  return [NSString stringWithUTF8String:text.c_str()] ?: @"";
}

class UserNotificationCenter final : public NotificationCenter {
 public:
  explicit UserNotificationCenter(UNUserNotificationCenter* center) : center_(center) {}

  void install_delegate(const std::shared_ptr<MacosNotifications>& consumer) override {
    delegate_ = [[TarvixNotificationDelegate alloc] initWithConsumer:consumer];
    center_.delegate = delegate_;
  }

  void request_authorization(std::function<void(bool, bool)> answer) override {
    [center_
        requestAuthorizationWithOptions:(UNAuthorizationOptionAlert | UNAuthorizationOptionSound)
                      completionHandler:^(BOOL granted, NSError* error) {
                        answer(granted, error != nil);
                      }];
  }

  void add_request(const std::string& identifier, const NotificationContent& content,
                   std::function<void(bool)> completion) override {
    @try {
      UNMutableNotificationContent* body = [[UNMutableNotificationContent alloc] init];
      body.title = ns(content.title);
      body.body = ns(content.body);
      if (content.default_sound) body.sound = UNNotificationSound.defaultSound;
      UNNotificationRequest* request = [UNNotificationRequest requestWithIdentifier:ns(identifier)
                                                                            content:body
                                                                            trigger:nil];
      if (request == nil) throw std::runtime_error("no notification request");
      [center_ addNotificationRequest:request
                withCompletionHandler:^(NSError* error) {
                  completion(error != nil);
                }];
    } @catch (NSException* exception) {
      throw std::runtime_error(exception.reason.UTF8String ?: "notification request refused");
    }
  }

 private:
  UNUserNotificationCenter* center_;
  TarvixNotificationDelegate* delegate_ = nil;  // strong: the center holds its delegate weakly
};

}  // namespace

std::shared_ptr<NotificationCenter> user_notification_center() {
  @try {
    UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];
    if (center == nil) throw std::runtime_error("no user-notification center");
    return std::make_shared<UserNotificationCenter>(center);
  } @catch (NSException* exception) {
    // Raised outside an application bundle.
    throw std::runtime_error(exception.reason.UTF8String ?: "no user-notification center");
  }
}

}  // namespace tarvix::desktop
