/*
 * Builds each TDLib request as a JSON object, one function per method, filling every fixed field
 * here so that callers pass only ids, text and limits. Nothing is sent from here; the objects go
 * to TdClient. all_request_shapes collects one sample of each builder so that their method and
 * field names can be checked together.
 */
#include "telegram/td_requests.h"

#include "runtime/release_config.h"
#include "common/path_text.h"

namespace tarvix::telegram::td {
namespace {

// Any value other than main maps to the archive list.
Json chat_list(ChatList list) {
  return Json{{"@type", list == ChatList::main ? "chatListMain" : "chatListArchive"}};
}

// An empty entities array sends the text as plain text, with no formatting.
Json formatted_text(const std::string& text) {
  return Json{{"@type", "formattedText"}, {"text", text}, {"entities", Json::array()}};
}

}  // namespace

// Database and files share session_dir, so that one folder holds the whole session; use_test_dc
// false selects the production servers, and secret chats stay off.
Json set_tdlib_parameters(const Parameters& p) {
  const std::string dir = common::path_to_utf8(p.session_dir);  // TDLib reads paths as UTF-8
  return Json{
      {"@type", "setTdlibParameters"},
      {"use_test_dc", false},
      {"database_directory", dir},
      {"files_directory", dir},
      {"database_encryption_key", ""},
      {"use_file_database", true},
      {"use_chat_info_database", true},
      // Chat state survives restarts, so updates missed while offline are replayed and unsent
      // messages are retried.
      {"use_message_database", true},
      {"use_secret_chats", false},
      {"api_id", p.api_id},
      {"api_hash", p.api_hash},
      {"system_language_code", "pt"},
      {"device_model", "Tarvix Desktop"},
      {"system_version", ""},
      {"application_version", "Tarvix " + runtime::APP_VERSION()},
  };
}

// "settings" is sent as an explicit null rather than left out.
Json set_authentication_phone_number(const std::string& phone) {
  return Json{
      {"@type", "setAuthenticationPhoneNumber"}, {"phone_number", phone}, {"settings", nullptr}};
}

Json check_authentication_code(const std::string& code) {
  return Json{{"@type", "checkAuthenticationCode"}, {"code", code}};
}

Json check_authentication_password(const std::string& password) {
  return Json{{"@type", "checkAuthenticationPassword"}, {"password", password}};
}

Json get_me() { return Json{{"@type", "getMe"}}; }

Json load_chats(ChatList list, int limit) {
  return Json{{"@type", "loadChats"}, {"chat_list", chat_list(list)}, {"limit", limit}};
}

Json get_chats(ChatList list, int limit) {
  return Json{{"@type", "getChats"}, {"chat_list", chat_list(list)}, {"limit", limit}};
}

Json get_chat(std::int64_t chat_id) { return Json{{"@type", "getChat"}, {"chat_id", chat_id}}; }

Json get_user(std::int64_t user_id) { return Json{{"@type", "getUser"}, {"user_id", user_id}}; }

Json get_supergroup(std::int64_t supergroup_id) {
  return Json{{"@type", "getSupergroup"}, {"supergroup_id", supergroup_id}};
}

// only_local false lets TDLib fetch history from the server when its local database lacks it;
// offset stays 0, so paging goes by from_message_id alone.
Json get_chat_history(std::int64_t chat_id, std::int64_t from_message_id, int limit) {
  return Json{{"@type", "getChatHistory"},
              {"chat_id", chat_id},
              {"from_message_id", from_message_id},
              {"offset", 0},
              {"limit", limit},
              {"only_local", false}};
}

Json get_message(std::int64_t chat_id, std::int64_t message_id) {
  return Json{{"@type", "getMessage"}, {"chat_id", chat_id}, {"message_id", message_id}};
}

Json get_account_ttl() { return Json{{"@type", "getAccountTtl"}}; }

Json create_private_chat(std::int64_t user_id) {
  // force false asks TDLib to create the chat only when it can do so normally.
  return Json{{"@type", "createPrivateChat"}, {"user_id", user_id}, {"force", false}};
}

// No topic: the field is left out rather than sent empty, as the older TDLib of the Windows
// package names it differently (message_thread_id) and both default it to none.
Json send_text_message(std::int64_t chat_id, const std::string& text) {
  // reply_to, options and reply_markup are null, so the message is not a reply, uses default send
  // options and carries no keyboard; clear_draft false leaves any draft in that chat as it was.
  return Json{
      {"@type", "sendMessage"},
      {"chat_id", chat_id},
      {"reply_to", nullptr},
      {"options", nullptr},
      {"reply_markup", nullptr},
      {"input_message_content",
       Json{{"@type", "inputMessageText"},
            {"text", formatted_text(text)},
            {"link_preview_options", Json{{"@type", "linkPreviewOptions"}, {"is_disabled", true}}},
            {"clear_draft", false}}},
  };
}

Json close() { return Json{{"@type", "close"}}; }

// 1048576 is 1 << 20, which server_message_id maps to server id 1, so the history and message
// samples carry a well-formed server message id.
std::vector<Json> all_request_shapes() {
  return {
      set_tdlib_parameters({"/tmp/tarvix-shape", 1, "hash"}),
      set_authentication_phone_number("+5511999999999"),
      check_authentication_code("12345"),
      check_authentication_password("senha"),
      get_me(),
      load_chats(ChatList::main, 100),
      load_chats(ChatList::archive, 100),
      get_chats(ChatList::main, 100),
      get_chat(-1001234567890),
      get_user(42),
      get_supergroup(1234567890),
      get_chat_history(-1001234567890, 1048576, 100),
      get_message(-1001234567890, 1048576),
      get_account_ttl(),
      create_private_chat(42),
      send_text_message(42, "alerta"),
      close(),
  };
}

}  // namespace tarvix::telegram::td
