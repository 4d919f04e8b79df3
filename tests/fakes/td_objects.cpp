#include "td_objects.h"

#include <map>
#include <stdexcept>

namespace fake_td {
namespace {

constexpr int64_t kChannelBase = -1000000000000;

std::string media_type_name(const std::string& content_type) {
  if (content_type == "photo") return "messagePhoto";
  if (content_type == "video") return "messageVideo";
  if (content_type == "document") return "messageDocument";
  if (content_type == "audio") return "messageAudio";
  if (content_type == "animation") return "messageAnimation";
  if (content_type == "voice_note") return "messageVoiceNote";
  throw std::runtime_error("unknown content_type \"" + content_type + "\"");
}

// The media object of a captioned message: only its type matters to a text reader.
json media_payload(const std::string& content_type) {
  if (content_type == "photo") {
    return {{"@type", "photo"},
            {"has_stickers", false},
            {"minithumbnail", nullptr},
            {"sizes", json::array()}};
  }
  static const std::map<std::string, std::string> kObjects = {{"video", "video"},
                                                              {"document", "document"},
                                                              {"audio", "audio"},
                                                              {"animation", "animation"},
                                                              {"voice_note", "voiceNote"}};
  return {{"@type", kObjects.at(content_type)}};
}

}  // namespace

int64_t supergroup_id_of(int64_t chat_id) { return kChannelBase - chat_id; }
int64_t basic_group_id_of(int64_t chat_id) { return -chat_id; }
int64_t chat_id_of_supergroup(int64_t supergroup_id) { return kChannelBase - supergroup_id; }

json error_object(int code, std::string_view message) {
  return {{"@type", "error"}, {"code", code}, {"message", message}};
}

json ok_object() { return {{"@type", "ok"}}; }

json formatted_text(const std::string& text) {
  return {{"@type", "formattedText"}, {"text", text}, {"entities", json::array()}};
}

json usernames_object(const std::string& username) {
  if (username.empty()) return nullptr;
  return {{"@type", "usernames"},
          {"active_usernames", {username}},
          {"disabled_usernames", json::array()},
          {"editable_username", username},
          {"collectible_usernames", json::array()}};
}

json user_object(const UserSpec& user) {
  json type = {{"@type", "userTypeRegular"}};
  if (user.deleted) type = {{"@type", "userTypeDeleted"}};
  if (user.bot) {
    type = {{"@type", "userTypeBot"},  {"can_be_edited", false},
            {"can_join_groups", true}, {"can_read_all_group_messages", false},
            {"is_inline", false},      {"inline_query_placeholder", ""},
            {"need_location", false}};
  }
  return {{"@type", "user"},
          {"id", user.id},
          {"first_name", user.deleted ? "" : user.first_name},
          {"last_name", user.deleted ? "" : user.last_name},
          {"usernames", user.deleted ? json(nullptr) : usernames_object(user.username)},
          {"phone_number", user.phone},
          {"status", {{"@type", "userStatusEmpty"}}},
          {"profile_photo", nullptr},
          {"is_contact", false},
          {"is_mutual_contact", false},
          {"is_premium", false},
          {"is_support", false},
          {"restriction_info", nullptr},
          {"have_access", !user.deleted},
          {"type", type},
          {"language_code", ""}};
}

json chat_type_object(const ChatSpec& chat) {
  switch (chat.kind) {
    case ChatKind::private_chat:
      return {{"@type", "chatTypePrivate"}, {"user_id", chat.id}};
    case ChatKind::basic_group:
      return {{"@type", "chatTypeBasicGroup"}, {"basic_group_id", basic_group_id_of(chat.id)}};
    case ChatKind::supergroup:
    case ChatKind::channel:
      return {{"@type", "chatTypeSupergroup"},
              {"supergroup_id", supergroup_id_of(chat.id)},
              {"is_channel", chat.kind == ChatKind::channel}};
  }
  return nullptr;
}

json chat_list_object(bool archived) {
  return {{"@type", archived ? "chatListArchive" : "chatListMain"}};
}

json chat_position_object(bool archived, int64_t order) {
  return {{"@type", "chatPosition"},
          {"list", chat_list_object(archived)},
          {"order", std::to_string(order)},
          {"is_pinned", false},
          {"source", nullptr}};
}

json chat_object(const ChatSpec& chat, const json& positions, const json& last_message) {
  return {{"@type", "chat"},
          {"id", chat.id},
          {"type", chat_type_object(chat)},
          {"title", chat.title},
          {"photo", nullptr},
          {"positions", positions},
          {"chat_lists", json::array()},
          {"last_message", last_message},
          {"message_sender_id", nullptr},
          {"has_protected_content", false},
          {"is_marked_as_unread", false},
          {"unread_count", 0},
          {"last_read_inbox_message_id", 0},
          {"last_read_outbox_message_id", 0},
          {"unread_mention_count", 0},
          {"client_data", ""}};
}

json supergroup_object(const ChatSpec& chat) {
  return {{"@type", "supergroup"},
          {"id", supergroup_id_of(chat.id)},
          {"usernames", usernames_object(chat.username)},
          {"date", 0},
          {"status", {{"@type", "chatMemberStatusMember"}, {"member_until_date", 0}}},
          {"member_count", chat.member_count},
          {"has_linked_chat", false},
          {"has_location", false},
          {"sign_messages", false},
          {"is_slow_mode_enabled", false},
          {"is_channel", chat.kind == ChatKind::channel},
          {"is_broadcast_group", false},
          {"is_forum", false},
          {"restriction_info", nullptr},
          {"is_scam", false},
          {"is_fake", false}};
}

json basic_group_object(const ChatSpec& chat) {
  return {{"@type", "basicGroup"},
          {"id", basic_group_id_of(chat.id)},
          {"member_count", chat.member_count},
          {"status", {{"@type", "chatMemberStatusMember"}, {"member_until_date", 0}}},
          {"is_active", true},
          {"upgraded_to_supergroup_id", 0}};
}

json option_update(const std::string& name, const json& value) {
  return {{"@type", "updateOption"}, {"name", name}, {"value", value}};
}

json string_option(const std::string& value) {
  return {{"@type", "optionValueString"}, {"value", value}};
}

// int64 values travel as JSON strings.
json integer_option(int64_t value) {
  return {{"@type", "optionValueInteger"}, {"value", std::to_string(value)}};
}

json content_from_spec(const json& spec) {
  if (spec.contains("content")) return spec["content"];
  if (spec.contains("caption")) {
    const std::string type = spec.value("content_type", std::string("photo"));
    const std::string name = media_type_name(type);
    json content = {{"@type", name},
                    {"caption", formatted_text(spec["caption"].get<std::string>())}};
    const std::string payload_key = type == "voice_note" ? "voice_note" : type;
    content[payload_key] = media_payload(type);
    if (type == "photo" || type == "video" || type == "animation") {
      content["show_caption_above_media"] = false;
      content["has_spoiler"] = false;
      content["is_secret"] = false;
    }
    return content;
  }
  return {{"@type", "messageText"},
          {"text", formatted_text(spec.value("text", std::string()))},
          {"link_preview", nullptr},
          {"link_preview_options", nullptr}};
}

json sender_user(int64_t user_id) { return {{"@type", "messageSenderUser"}, {"user_id", user_id}}; }

json sender_chat(int64_t chat_id) { return {{"@type", "messageSenderChat"}, {"chat_id", chat_id}}; }

json message_object(const MessageFields& fields) {
  return {{"@type", "message"},
          {"id", fields.id},
          {"sender_id", fields.sender},
          {"chat_id", fields.chat_id},
          {"sending_state", fields.sending_state},
          {"scheduling_state", nullptr},
          {"is_outgoing", fields.is_outgoing},
          {"is_pinned", false},
          {"is_from_offline", false},
          {"can_be_saved", true},
          {"has_timestamped_media", true},
          {"is_channel_post", fields.is_channel_post},
          {"contains_unread_mention", false},
          {"date", fields.date},
          {"edit_date", fields.edit_date},
          {"forward_info", nullptr},
          {"import_info", nullptr},
          {"interaction_info", nullptr},
          {"unread_reactions", json::array()},
          {"reply_to", nullptr},
          {"message_thread_id", 0},
          {"self_destruct_type", nullptr},
          {"self_destruct_in", 0.0},
          {"auto_delete_in", 0.0},
          {"via_bot_user_id", 0},
          {"author_signature", fields.author_signature},
          {"media_album_id", fields.media_album_id},
          {"restriction_info", nullptr},
          {"content", fields.content},
          {"reply_markup", nullptr}};
}

json auth_state_update(const json& state) {
  return {{"@type", "updateAuthorizationState"}, {"authorization_state", state}};
}

json simple_auth_state(std::string_view type) { return {{"@type", type}}; }

json connection_state_update(const std::string& state) {
  static const std::map<std::string, std::string> kStates = {
      {"ready", "connectionStateReady"},
      {"connecting", "connectionStateConnecting"},
      {"updating", "connectionStateUpdating"},
      {"waiting_for_network", "connectionStateWaitingForNetwork"},
      {"connecting_to_proxy", "connectionStateConnectingToProxy"}};
  const auto found = kStates.find(state);
  if (found == kStates.end())
    throw std::runtime_error("unknown connection state \"" + state + "\"");
  return {{"@type", "updateConnectionState"}, {"state", {{"@type", found->second}}}};
}

size_t utf16_length(std::string_view utf8) {
  size_t units = 0;
  for (const unsigned char byte : utf8) {
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
  }
  return units;
}

}  // namespace fake_td
