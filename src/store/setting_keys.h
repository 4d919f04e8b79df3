// Every setting key in use, with the value a reader gets when the key is absent. Flags are "1"
// for on and "0" for off; "emptied" means set to empty text (no setting is ever deleted).
#pragma once

#include <cstdint>
#include <string>

namespace tarvix::store::keys {

struct Key {
  const char* name;
  const char* absent;  // what a reader passes to get_setting as the default
};

inline constexpr Key BOT_CHAT_ID{"bot_chat_id", ""};
inline constexpr Key BOT_TOKEN{"bot_token", ""};
inline constexpr Key BOT_USERNAME{"bot_username", ""};
inline constexpr Key KEYWORD{"keyword", ""};
inline constexpr Key KEYWORD_IGNORE_ACCENTS{"keyword_ignore_accents", "0"};
inline constexpr Key MONITOR_CONNECTION_HEARTBEAT{"monitor_connection_heartbeat", ""};
inline constexpr Key MONITOR_ENABLED{"monitor_enabled", "1"};
inline constexpr Key MONITOR_LAST_ERROR{"monitor_last_error", ""};
inline constexpr Key MONITOR_NOTIFICATION_ERROR{"monitor_notification_error", ""};
inline constexpr Key NATIVE_ENABLED{"native_enabled", "1"};
inline constexpr Key NATIVE_NOTIFICATION_STATUS{"native_notification_status", ""};
inline constexpr Key NATIVE_SOUND{"native_sound", "1"};
inline constexpr Key ONBOARDING_COMPLETED{"onboarding_completed", ""};
inline constexpr Key OPEN_DASHBOARD_ONCE{"open_dashboard_once", ""};
inline constexpr Key STARTUP_CONFIGURED{"startup_configured", ""};
inline constexpr Key STARTUP_ENABLED{"startup_enabled", ""};
inline constexpr Key TELEGRAM_API_HASH{"telegram_api_hash", ""};
inline constexpr Key TELEGRAM_API_ID{"telegram_api_id", ""};
inline constexpr Key TELEGRAM_PHONE{"telegram_phone", ""};
inline constexpr Key TELEGRAM_PHONE_CODE_HASH{"telegram_phone_code_hash", ""};
inline constexpr Key TELEGRAM_USER_ID{"telegram_user_id", ""};
inline constexpr Key TELEGRAM_USERNAME{"telegram_username", ""};
inline constexpr Key UPDATE_LAST_RESULT{"update_last_result", ""};
inline constexpr Key UPDATES_AUTO_ATTEMPT{"updates_auto_attempt", ""};
inline constexpr Key UPDATES_AUTOMATIC{"updates_automatic", "0"};
inline constexpr Key UPDATES_DISMISSED_VERSION{"updates_dismissed_version", ""};
inline constexpr Key UPDATES_INSTALL_MESSAGE{"updates_install_message", ""};
inline constexpr Key UPDATES_LAST_SCHEDULED_CHECK{"updates_last_scheduled_check", "0"};
inline constexpr Key UPDATES_NOTIFY{"updates_notify", "0"};

// The catch-up checkpoint of one chat: "last_message_scan_at:<chat id>", absent = empty.
std::string last_message_scan_at(std::int64_t chat_id);

}  // namespace tarvix::store::keys
