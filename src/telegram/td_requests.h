// Every request the adapter sends to TDLib, built in one place so that their method and field
// names can be checked against the loaded library (all_request_shapes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "telegram/td_client.h"

namespace tarvix::telegram::td {

// What setTdlibParameters needs from the caller; the rest is fixed by the application.
struct Parameters {
  std::filesystem::path session_dir;  // database and files, absolute
  std::int32_t api_id = 0;
  std::string api_hash;
};

enum class ChatList { main, archive };

// The flat form (the nested "parameters" object of old TDLib versions is silently dropped).
Json set_tdlib_parameters(const Parameters& parameters);
Json set_authentication_phone_number(const std::string& phone);
Json check_authentication_code(const std::string& code);
Json check_authentication_password(const std::string& password);
Json get_me();
Json load_chats(ChatList list, int limit);
Json get_chats(ChatList list, int limit);
Json get_chat(std::int64_t chat_id);
Json get_user(std::int64_t user_id);
Json get_supergroup(std::int64_t supergroup_id);
// Newest first from from_message_id (0: the chat's last message), exclusive of it otherwise.
Json get_chat_history(std::int64_t chat_id, std::int64_t from_message_id, int limit);
Json get_message(std::int64_t chat_id, std::int64_t message_id);
// Needs a signed-in session and always reaches the server.
Json get_account_ttl();
Json create_private_chat(std::int64_t user_id);
// Plain text without link preview.
Json send_text_message(std::int64_t chat_id, const std::string& text);
Json close();

// One sample of each request above.
std::vector<Json> all_request_shapes();

}  // namespace tarvix::telegram::td
