/*
 * Decides, per system, whether the native Telegram app can be reached, which download address to
 * show, and how to hand the app a message link. open_alert_in_telegram chains these steps: it
 * looks up the alert's chat and message, checks for the app, builds the deep link and opens it. It
 * returns the notice for whichever step it stops at.
 */
#include "dashboard/page_telegram_app.h"

#include "dashboard/alert_history.h"
#include "dashboard/page_links.h"
#include "platform/open_url.h"
#include "tarvix/build_settings.h"

namespace tarvix::dashboard {

bool native_telegram_available(const TelegramDesktop& desktop) {
  switch (desktop.os) {
    case platform::Os::macos:
      return desktop.runner.run({"open", "-Ra", "Telegram"}).exit_code == 0;
    case platform::Os::windows:
      // A probe that throws, such as a registry read that fails, counts as not installed instead
      // of escaping into the page.
      try {
        return desktop.tg_link_handler_registered();
      } catch (...) {
        return false;
      }
    case platform::Os::other:
      break;
  }
  return false;
}

std::string telegram_download_link(platform::Os os) {
  switch (os) {
    case platform::Os::windows:
      return std::string("https://") + build::TELEGRAM_WEB_HOST + "/dl/desktop/win64";
    case platform::Os::macos:
      return std::string("https://") + build::TELEGRAM_DESKTOP_HOST + "/download?os=macos";
    case platform::Os::other:
      break;
  }
  return std::string("https://") + build::TELEGRAM_DESKTOP_HOST + "/";
}

void open_in_telegram(const TelegramDesktop& desktop, const std::string& link) {
  // On any other system nothing is run and the link goes nowhere.
  if (desktop.os == platform::Os::windows) {
    platform::open_url(desktop.runner, link);
  } else if (desktop.os == platform::Os::macos) {
    desktop.runner.run({"open", "-a", "Telegram", link});
  }
}

std::string open_alert_in_telegram(const TelegramDesktop& desktop, std::int64_t occurrence_id) {
  auto target = find_alert_target(occurrence_id);
  if (!target) return "Alerta não encontrado.";
  if (!native_telegram_available(desktop)) {
    return "Instale o Telegram para Mac para abrir a mensagem diretamente no aplicativo.";
  }
  auto link = telegram_app_link(target->chat_id, target->message_id, target->username);
  if (!link) return "Este grupo não oferece um link direto para a mensagem.";
  open_in_telegram(desktop, *link);
  return "Mensagem enviada para o aplicativo Telegram.";
}

}  // namespace tarvix::dashboard
