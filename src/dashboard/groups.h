// What is monitored: the keyword list, the choice of groups among the rows of `chats`, and the
// settings form that saves both and, optionally, links a bot token in one go.
//
// None of these touches a running monitor's work: the monitor reads the keyword list and the
// selection for every message it receives.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "dashboard/http.h"

namespace tarvix::dashboard {

class MonitorSupervisor;

inline constexpr const char* GROUPS_UPDATED = "Grupos monitorados atualizados.";
// The groups form leaves the saved keywords alone when its field is empty; these say so.
inline constexpr const char* GROUPS_UPDATED_KEYWORDS_KEPT =
    "Grupos monitorados atualizados. O campo de palavras-chave estava vazio, então as palavras "
    "salvas foram mantidas. Para apagar todas, use “Remover todas as palavras”.";
inline constexpr const char* GROUPS_UPDATED_NO_KEYWORDS =
    "Grupos monitorados atualizados. Nenhuma palavra-chave cadastrada: cadastre ao menos uma para "
    "receber alertas.";
inline constexpr const char* GROUPS_DESELECTED = "Todos os grupos foram desmarcados.";
inline constexpr const char* KEYWORDS_CLEARED = "Todas as palavras monitoradas foram removidas.";
inline constexpr const char* KEYWORD_REQUIRED = "Informe ao menos uma palavra.";
inline constexpr const char* BOT_START_NEEDED =
    "Envie /start ao bot e tente salvar o token novamente.";
inline constexpr const char* BOT_CHECK_FAILED = "Não foi possível conectar o bot. Confira o token.";
inline constexpr const char* SETTINGS_SAVED =
    "Configurações salvas. O monitor continua funcionando.";

// A chat_ids value of a form that is not a whole number. Not caught by the handlers: it ends the
// request with the generic server error, the selection unchanged.
class ChatIdError : public std::invalid_argument {
 public:
  ChatIdError();
};

// Every value read as a whole number (blanks around it and a leading sign allowed); repeated
// values count once. A number beyond 64 bits names no chat and is left out. Throws ChatIdError.
std::set<std::int64_t> parse_chat_ids(const std::vector<std::string>& values);

// In one transaction: no row selected, then the rows with these ids selected. Ids without a row
// are ignored.
void replace_group_selection(const std::set<std::int64_t>& chat_ids);

// The chat of the last update in a getUpdates answer whose message comes from a private chat;
// nothing when there is none. Throws std::runtime_error when the answer is not shaped as the
// Bot API documents it (no result list, a private chat without an integer id).
std::optional<std::int64_t> last_private_chat_id(const nlohmann::json& updates_answer);

// The forms. Each returns where to land and what to say (view "palavras").

// `keyword` (kept as it was when empty after trimming), whether keywords ignore accents, and the
// ticked `chat_ids`.
Notice update_groups(const std::string& keyword, const std::vector<std::string>& chat_ids,
                     bool ignore_accents);
Notice deselect_all_groups();
Notice clear_all_keywords();

struct SettingsForm {
  std::string keyword;
  std::string bot_token;
  std::vector<std::string> chat_ids;
  bool groups_included = false;  // the form carried the field groups_included
};

// Saves the keyword (refused when empty), the selection when the form carried its groups, and a
// bot token once getMe and getUpdates show a private chat with the bot (the last one becomes
// bot_chat_id); then enables and starts the monitor. A bot check that fails or finds no chat
// saves no token and leaves the monitor alone.
Notice update_settings(const SettingsForm& form, MonitorSupervisor& supervisor);

}  // namespace tarvix::dashboard
