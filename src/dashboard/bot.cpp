/*
 * Saving, testing and deleting the notification bot, and the bot values for the main page. Saving
 * first normalizes and pattern-checks the pasted token. It then calls getMe, calls getUpdates only
 * when no Telegram user id is stored, and sends a confirmation message. A stage label follows
 * these calls so that any exception becomes the failure notice for the call that was under way.
 * The three bot settings are written in one write transaction, and only after every call has
 * succeeded. The tutorial address comes from the environment or the build default and is reduced
 * to a video id before the embed address is built.
 */
#include "dashboard/bot.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "dashboard/bot_failure.h"
#include "platform/environment.h"
#include "store/settings.h"
#include "tarvix/build_settings.h"
#include "telegram/bot_api.h"

namespace tarvix::dashboard {
namespace {

namespace keys = store::keys;

constexpr const char* CONFIRMATION_TEXT =
    "Tarvix conectado com sucesso. Seus próximos alertas chegarão aqui.";
constexpr const char* TEST_TEXT = "Teste do Tarvix: as notificações no celular estão funcionando.";

common::FormFields message_to(const std::string& chat_id, const char* text) {
  // With disable_notification set to false, the message arrives with a normal notification instead
  // of silently.
  return {{"chat_id", chat_id}, {"text", text}, {"disable_notification", "false"}};
}

// The chat ids of the private chats among the updates, in their order. Updates that carry no
// message (a member change, a callback) are skipped; a private chat without an integer id is an
// unexpected answer.
std::vector<std::int64_t> private_chat_ids(const nlohmann::json& answer) {
  std::vector<std::int64_t> ids;
  auto result = answer.find("result");
  // No result member gives an empty list, which the save path turns into the "open your bot and
  // tap Start" notice.
  if (result == answer.end()) return ids;
  // The invalid_argument throws here become the RESPOSTA-INVALIDA category in
  // classify_bot_failure.
  if (!result->is_array()) throw std::invalid_argument("result");
  for (const auto& update : *result) {
    if (!update.is_object()) throw std::invalid_argument("update");
    auto message = update.find("message");
    if (message == update.end() || !message->is_object()) continue;
    auto chat = message->find("chat");
    if (chat == message->end() || !chat->is_object()) continue;
    auto type = chat->find("type");
    // A type that is not the text "private" compares unequal, so group and channel chats are
    // skipped along with malformed types.
    if (type == chat->end() || *type != "private") continue;
    auto id = chat->find("id");
    if (id == chat->end() || !id->is_number_integer()) throw std::invalid_argument("chat id");
    ids.push_back(id->get<std::int64_t>());
  }
  return ids;
}

std::string username_of(const nlohmann::json& me) {
  auto result = me.find("result");
  // A missing username does not fail the save; an empty username is stored instead.
  if (result == me.end() || !result->is_object()) return "";
  auto username = result->find("username");
  if (username == result->end() || !username->is_string()) return "";
  return username->get<std::string>();
}

std::string trim(const std::string& text) {
  // Example: "  abc \n" gives first 2 and last 4, so substr(2, 3) is "abc".
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// The 11-character id after the first short link "<short host>/" or main-host address
// "<main host>/watch?v=", "/embed/" or "/shorts/". The main host is matched without its "www."
// so that every subdomain's address counts.
std::optional<std::string> youtube_video_id(const std::string& text) {
  std::string main_host = build::YOUTUBE_HOST;
  if (main_host.starts_with("www.")) main_host.erase(0, 4);
  const std::string prefixes[] = {
      std::string(build::YOUTUBE_SHORT_HOST) + "/",
      main_host + "/watch?v=",
      main_host + "/embed/",
      main_host + "/shorts/",
  };
  auto id_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  };
  constexpr std::size_t ID_LENGTH = 11;
  // Positions are scanned left to right, and at each position the prefixes are tried in listed
  // order. A candidate with a bad character does not end the search.
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (const auto& prefix : prefixes) {
      if (text.compare(at, prefix.size(), prefix) != 0) continue;
      const std::size_t start = at + prefix.size();
      // compare is equal only when the whole prefix fits, so start never exceeds the size and this
      // subtraction cannot wrap.
      if (text.size() - start < ID_LENGTH) continue;
      // Exactly eleven characters are taken, and anything after them is ignored. A trailing "&t=5"
      // therefore still yields the id.
      const std::string id = text.substr(start, ID_LENGTH);
      bool valid = true;
      for (char c : id) valid = valid && id_char(c);
      if (valid) return id;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string save_notification_bot(const std::string& pasted_token) {
  const std::string token = telegram::normalize_bot_token(pasted_token);
  if (token.empty()) return "Cole o token fornecido pelo BotFather.";
  if (!telegram::matches_bot_token_pattern(token)) {
    return "Formato do token inválido. Cole somente o código completo do BotFather: números, "
           "dois-pontos e a chave. Não cole URL, aspas ou o nome do bot.";
  }

  // Read before any call, so that only Bot API failures reach the failure notice.
  std::string chat_id = store::get_setting(keys::TELEGRAM_USER_ID);
  // The stage moves forward before each later call, so the catch below names the call that threw.
  const char* stage = STAGE_VALIDATE_TOKEN;
  std::string username;
  try {
    const nlohmann::json me = telegram::telegram_bot_call(token, "getMe");
    username = username_of(me);
    // When an account is confirmed, its id is used as the chat id and getUpdates is skipped.
    if (chat_id.empty()) {
      stage = STAGE_FIND_CHAT;
      const auto ids = private_chat_ids(telegram::telegram_bot_call(token, "getUpdates"));
      if (ids.empty()) {
        return "Abra o seu bot no Telegram, toque em Iniciar e depois clique novamente em Salvar "
               "bot.";
      }
      // The last private chat in the update list is chosen.
      chat_id = std::to_string(ids.back());
    }
    stage = STAGE_CONFIRM;
    telegram::telegram_bot_call(token, "sendMessage", message_to(chat_id, CONFIRMATION_TEXT));
  } catch (...) {
    return bot_failure_notice(stage, std::current_exception());
  }

  // A failed save leaves the previous bot settings as they were, because all three are written
  // together only after the confirmation was sent.
  store::write_transaction([&](store::Connection& db) {
    store::set_setting(db, keys::BOT_TOKEN.name, token);
    store::set_setting(db, keys::BOT_CHAT_ID.name, chat_id);
    store::set_setting(db, keys::BOT_USERNAME.name, username);
  });
  return "Bot salvo e confirmado. Enviamos uma mensagem de teste ao seu celular.";
}

BotTestOutcome test_notification_bot() {
  const std::string token = store::get_setting(keys::BOT_TOKEN);
  const std::string chat_id = store::get_setting(keys::BOT_CHAT_ID);
  // No network call is made unless both the token and the chat id are saved.
  if (token.empty() || chat_id.empty()) return BotTestOutcome::not_configured;
  try {
    telegram::telegram_bot_call(token, "sendMessage", message_to(chat_id, TEST_TEXT));
    return BotTestOutcome::sent;
  } catch (...) {
    return BotTestOutcome::failed;
  }
}

std::string delete_notification_bot() {
  // The keys are kept with empty values, which every reader here treats as "no bot".
  store::write_transaction([](store::Connection& db) {
    store::set_setting(db, keys::BOT_TOKEN.name, "");
    store::set_setting(db, keys::BOT_CHAT_ID.name, "");
    store::set_setting(db, keys::BOT_USERNAME.name, "");
  });
  return "Token excluído. Agora você pode cadastrar outro token ou outro bot.";
}

std::string bot_tutorial_embed_url() {
  const std::string address =
      trim(platform::get_env("TARVIX_BOT_TUTORIAL_VIDEO").value_or(build::BOT_TUTORIAL_VIDEO));
  const auto id = youtube_video_id(address);
  if (!id) return "";
  return "https://" + std::string(build::YOUTUBE_EMBED_HOST) + "/embed/" + *id + "?rel=0";
}

BotPageValues bot_page_values() {
  BotPageValues values;
  const std::string token = store::get_setting(keys::BOT_TOKEN);
  const std::string chat_id = store::get_setting(keys::BOT_CHAT_ID);
  // The environment token counts only when it is not blank after trimming.
  const bool env_token = !trim(platform::get_env_or("TARVIX_BOT_TOKEN", "")).empty();
  values.connected = (!token.empty() && !chat_id.empty()) ||
                     (env_token && !store::get_setting(keys::TELEGRAM_USER_ID).empty());
  values.username = store::get_setting(keys::BOT_USERNAME);
  values.token_saved = !token.empty();
  values.tutorial_embed_url = bot_tutorial_embed_url();
  return values;
}

}  // namespace tarvix::dashboard
