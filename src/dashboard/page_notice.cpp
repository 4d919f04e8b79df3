/*
 * Sorts a notice text into success, info or error by comparing it with fixed confirmation and news
 * texts, and removes the "monitor keeps running" sentence while the monitor is paused. Matching is
 * by exact text or by a fixed beginning or ending. If a listed message's wording changes where it
 * is produced, it no longer matches here and falls through to error.
 */
#include "dashboard/page_notice.h"

#include <array>

#include "dashboard/groups.h"
#include "dashboard/routes_system.h"
#include "system/startup_service.h"
#include "system/uninstall.h"
#include "system/update_install.h"
#include "system/update_result.h"

namespace tarvix::dashboard {
namespace {

// Compared by whole text; confirmations with a variable part belong in kConfirmationBeginnings
// instead.
constexpr std::array<std::string_view, 15> kConfirmations = {
    "Alerta excluído.",
    "Mensagem enviada para o aplicativo Telegram.",
    "Bot salvo e confirmado. Enviamos uma mensagem de teste ao seu celular.",
    "Token excluído. Agora você pode cadastrar outro token ou outro bot.",
    "Mensagem de teste enviada ao celular.",
    "Grupos monitorados atualizados.",
    "Todos os grupos foram desmarcados.",
    "Todas as palavras monitoradas foram removidas.",
    "Configurações salvas. O monitor continua funcionando.",
    "Lista de grupos atualizada.",
    "Backup restaurado com segurança.",
    STARTUP_ON_MESSAGE,
    STARTUP_OFF_MESSAGE,
    UPDATE_PREFERENCES_SAVED,
    system::UPDATE_MESSAGE_CURRENT,
};

// Confirmations that carry a count or a name after these words.
constexpr std::array<std::string_view, 3> kConfirmationBeginnings = {
    "Lista limpa: ", "Tudo certo! ", "Lista atualizada: "};

constexpr std::array<std::string_view, 10> kNews = {
    GROUPS_UPDATED_KEYWORDS_KEPT,
    GROUPS_UPDATED_NO_KEYWORDS,
    system::INSTALL_BUSY,
    system::INSTALL_PENDING,
    system::INSTALL_WINDOWS_NOT_INSTALLED,
    system::INSTALL_MACOS_NOT_INSTALLED,
    system::INSTALL_UNSUPPORTED,
    system::STARTUP_UNSUPPORTED,
    system::UNINSTALL_UNSUPPORTED_NOTICE,
    "O monitor ainda está sendo encerrado. Aguarde alguns segundos e tente novamente.",
};

// The longer sentence first, so that its end is not left behind.
constexpr std::array<std::string_view, 2> kMonitorKeepsRunning = {
    " O monitor continua funcionando normalmente.", " O monitor continua funcionando."};

bool starts_with(std::string_view text, std::string_view start) {
  // substr clamps to the text's length, so a text shorter than `start` simply does not match.
  return text.substr(0, start.size()) == start;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

template <std::size_t N>
bool listed(std::string_view text, const std::array<std::string_view, N>& list) {
  for (auto entry : list) {
    if (text == entry) return true;
  }
  return false;
}

}  // namespace

NoticeTone notice_tone(std::string_view notice) {
  // Confirmations are checked before news, so a text in both lists counts as a success.
  if (listed(notice, kConfirmations)) return NoticeTone::success;
  for (auto start : kConfirmationBeginnings) {
    if (starts_with(notice, start)) return NoticeTone::success;
  }
  if (listed(notice, kNews)) return NoticeTone::info;
  // A version announcement is recognised by its fixed start and end, whatever version sits between
  // them.
  if (starts_with(notice, "A versão ") && ends_with(notice, " está disponível.")) {
    return NoticeTone::info;
  }
  // Anything not recognised, including a confirmation whose wording changed, is shown as an error.
  return NoticeTone::error;
}

const char* tone_name(NoticeTone tone) {
  switch (tone) {
    case NoticeTone::success:
      return "success";
    case NoticeTone::info:
      return "info";
    case NoticeTone::error:
      return "error";
  }
  // Reached only for a value outside the three enumerators.
  return "info";
}

std::string agree_with_monitor(std::string text, bool running) {
  if (running) return text;
  for (auto sentence : kMonitorKeepsRunning) {
    // Each search restarts from the beginning after an erase, so every occurrence of the sentence
    // is removed, not just the first.
    for (auto at = text.find(sentence); at != std::string::npos; at = text.find(sentence)) {
      text.erase(at, sentence.size());
    }
  }
  return text;
}

}  // namespace tarvix::dashboard
