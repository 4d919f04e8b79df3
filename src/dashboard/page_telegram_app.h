// The Telegram desktop application on this computer: whether it is installed, where to download
// it, and handing it the deep link of an alert. Everything that differs by system goes through
// the Os value and the command runner, so each system's rule runs in tests here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/command_runner.h"
#include "platform/link_handler.h"
#include "platform/os.h"

namespace tarvix::dashboard {

struct TelegramDesktop {
  platform::Os os = platform::build_os();
  platform::CommandRunner& runner;
  // Windows: whether HKEY_CLASSES_ROOT\tg\shell\open\command can be opened (the handler of tg
  // links). Tests replace the probe; elsewhere it is never asked.
  std::function<bool()> tg_link_handler_registered = [] {
    return platform::link_handler_registered("tg");
  };
};

// macOS: `open -Ra Telegram` exits with 0; Windows: the tg handler is registered; else false.
bool native_telegram_available(const TelegramDesktop& desktop);

// The Windows 64-bit download on Telegram's main web host, the macOS download page on the
// desktop host, or that host's front page on any other system.
std::string telegram_download_link(platform::Os os);

// Windows hands the link to the shell; macOS runs `open -a Telegram <link>` and waits for it,
// whatever its exit status.
void open_in_telegram(const TelegramDesktop& desktop, const std::string& link);

// The notice of GET /alertas/<id>/abrir-telegram, after opening the alert when that is possible.
std::string open_alert_in_telegram(const TelegramDesktop& desktop, std::int64_t occurrence_id);

}  // namespace tarvix::dashboard
