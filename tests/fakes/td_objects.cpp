/*
 * Builds the TDLib-shaped JSON the fake answers with. Small nlohmann::json builders cover users,
 * chats, groups, options, and auth and connection updates, and a hand-written serialiser covers
 * messages. A message spec goes through StoredMessage::set_content. Plain text stays in the
 * record, and anything else becomes serialised content via content_from_spec. message_json later
 * writes the whole message object as text, copying stored content verbatim and escaping strings
 * with append_json_string. The id helpers convert chat ids so that chat, supergroup and basicGroup
 * objects name the same group.
 */
#include "td_objects.h"

#include <map>
#include <stdexcept>

namespace fake_td {
namespace {

// Supergroup and channel chat ids are this base minus the supergroup id. Both conversions below
// use the same subtraction, so each undoes the other: chat -1000000000123 gives supergroup 123,
// and 123 gives back -1000000000123.
constexpr int64_t kChannelBase = -1000000000000;

std::string media_type_name(const std::string& content_type) {
  if (content_type == "photo") return "messagePhoto";
  if (content_type == "video") return "messageVideo";
  if (content_type == "document") return "messageDocument";
  if (content_type == "audio") return "messageAudio";
  if (content_type == "animation") return "messageAnimation";
  if (content_type == "voice_note") return "messageVoiceNote";
  // An unknown type throws out of content_from_spec instead of producing an object no reader
  // knows.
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
  // Every non-photo media object is only its @type. content_from_spec calls media_type_name first,
  // so an unknown type has already thrown before at() is reached.
  static const std::map<std::string, std::string> kObjects = {{"video", "video"},
                                                              {"document", "document"},
                                                              {"audio", "audio"},
                                                              {"animation", "animation"},
                                                              {"voice_note", "voiceNote"}};
  return {{"@type", kObjects.at(content_type)}};
}

}  // namespace

int64_t supergroup_id_of(int64_t chat_id) { return kChannelBase - chat_id; }
// Basic group ids are the negated chat id: chat -42 belongs to group 42.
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
  // Without a username the field is null instead of an empty usernames object; user_object and
  // supergroup_object embed this value directly.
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
  // The bot check comes after the deleted check, so a bot flag decides the type even for a deleted
  // user. Names and usernames still follow the deleted flag.
  if (user.bot) {
    type = {{"@type", "userTypeBot"},  {"can_be_edited", false},
            {"can_join_groups", true}, {"can_read_all_group_messages", false},
            {"is_inline", false},      {"inline_query_placeholder", ""},
            {"need_location", false}};
  }
  // A deleted user loses names and usernames and gets have_access false, but keeps the phone
  // number.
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
      // A private chat's id is its peer's user id, the same rule World uses when it synthesises
      // private chats.
      return {{"@type", "chatTypePrivate"}, {"user_id", chat.id}};
    case ChatKind::basic_group:
      return {{"@type", "chatTypeBasicGroup"}, {"basic_group_id", basic_group_id_of(chat.id)}};
    case ChatKind::supergroup:
    case ChatKind::channel:
      return {{"@type", "chatTypeSupergroup"},
              {"supergroup_id", supergroup_id_of(chat.id)},
              {"is_channel", chat.kind == ChatKind::channel}};
  }
  // Reached only for a kind value outside the enumerators.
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

// Positions and the last message come in prebuilt: World::chat passes an empty array for a chat
// with no list position, and null for a chat with no messages. Unread counters are always zero.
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
  // The id is derived from the chat id, so it matches the supergroup_id written by
  // chat_type_object.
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
  // Precedence is content, then caption, then text. For example, {"caption":"hi"} becomes a
  // messagePhoto captioned "hi", {"text":"x","caption":"y"} takes the caption branch, and a spec
  // with none of the three becomes a messageText with empty text.
  if (spec.contains("content")) return spec["content"];
  if (spec.contains("caption")) {
    // The photo default applies only when a caption is present; a text spec ignores content_type.
    const std::string type = spec.value("content_type", std::string("photo"));
    const std::string name = media_type_name(type);
    json content = {{"@type", name},
                    {"caption", formatted_text(spec["caption"].get<std::string>())}};
    const std::string payload_key = type == "voice_note" ? "voice_note" : type;
    content[payload_key] = media_payload(type);
    // Only these three media types get the caption-placement, spoiler and secret flags.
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

// The type is move-only because of the unique_ptr, so copies are explicit. Extras are deep-copied,
// so editing the twin never changes the original.
StoredMessage StoredMessage::copy() const {
  StoredMessage twin;
  twin.id = id;
  twin.chat_id = chat_id;
  twin.date = date;
  twin.edit_date = edit_date;
  twin.sender_id = sender_id;
  twin.sender_is_chat = sender_is_chat;
  twin.is_outgoing = is_outgoing;
  twin.is_channel_post = is_channel_post;
  twin.text = text;
  if (extras) twin.extras = std::make_unique<Extras>(*extras);
  return twin;
}

void StoredMessage::set_content(const json& spec) {
  // A plain-text spec keeps any Extras and empties only its content, so content_json falls back to
  // the text while the signature and album id survive.
  if (!spec.contains("content") && !spec.contains("caption")) {
    text = spec.value("text", std::string());
    if (extras) extras->content.clear();
    return;
  }
  // The serialised content replaces the text, and a stale text would otherwise sit unused in the
  // record.
  text.clear();
  if (!extras) extras = std::make_unique<Extras>();
  extras->content = dump_json(content_from_spec(spec));
}

const std::string& StoredMessage::author_signature() const {
  // A static empty string lets a reference be returned when the message has no Extras.
  static const std::string kNone;
  return extras ? extras->author_signature : kNone;
}

std::string StoredMessage::media_album_id() const {
  // An empty stored album id reads as "0", the same value as a message without Extras.
  return extras && !extras->media_album_id.empty() ? extras->media_album_id : "0";
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // The cast matters where char is signed: a UTF-8 lead byte such as 0xC3 would otherwise be
    // negative, fall below 0x20 and be escaped as a control character.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
      }
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string dump_json(const json& value) {
  // The dump is compact, keeps non-ASCII as UTF-8, and replaces invalid UTF-8 with U+FFFD instead
  // of throwing.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string content_json(const StoredMessage& message) {
  // Stored content is already serialised and is returned as is. Otherwise a messageText is built
  // by hand with the same fields as content_from_spec's text branch.
  if (message.extras && !message.extras->content.empty()) return message.extras->content;
  std::string out = R"({"@type":"messageText","text":{"@type":"formattedText","text":)";
  append_json_string(out, message.text);
  out += R"(,"entities":[]},"link_preview":null,"link_preview_options":null})";
  return out;
}

std::string message_json(const StoredMessage& message, std::string_view sending_state) {
  std::string out;
  out.reserve(720 + message.text.size());
  // field prefixes a comma to each pair, so the object opens with @type and no trailing comma, and
  // every later field brings its own separator. The value is inserted raw and must already be JSON
  // text.
  auto field = [&out](std::string_view name, std::string_view raw) {
    out += ",\"";
    out += name;
    out += "\":";
    out += raw;
  };
  auto number = [&field](std::string_view name, int64_t value) {
    field(name, std::to_string(value));
  };
  auto flag = [&field](std::string_view name, bool value) {
    field(name, value ? "true" : "false");
  };
  out += R"({"@type":"message")";
  number("id", message.id);
  // The raw value written here is only the start of the sender object; the id and the closing
  // brace are appended on the next line.
  field("sender_id", message.sender_is_chat ? R"({"@type":"messageSenderChat","chat_id":)"
                                            : R"({"@type":"messageSenderUser","user_id":)");
  out += std::to_string(message.sender_id) + "}";
  number("chat_id", message.chat_id);
  // sending_state is spliced in unescaped, so callers must pass valid JSON such as "null".
  field("sending_state", sending_state);
  field("scheduling_state", "null");
  flag("is_outgoing", message.is_outgoing);
  flag("is_pinned", false);
  flag("is_from_offline", false);
  flag("can_be_saved", true);
  flag("has_timestamped_media", true);
  flag("is_channel_post", message.is_channel_post);
  flag("contains_unread_mention", false);
  number("date", message.date);
  number("edit_date", message.edit_date);
  field("forward_info", "null");
  field("import_info", "null");
  field("interaction_info", "null");
  field("unread_reactions", "[]");
  field("reply_to", "null");
  number("message_thread_id", 0);
  field("self_destruct_type", "null");
  field("self_destruct_in", "0.0");
  field("auto_delete_in", "0.0");
  number("via_bot_user_id", 0);
  // An empty raw value writes only the key; the escaped signature string follows as its value.
  field("author_signature", "");
  append_json_string(out, message.author_signature());
  field("media_album_id", "");
  append_json_string(out, message.media_album_id());
  field("restriction_info", "null");
  // content_json already returns serialised JSON, so it is spliced in without escaping.
  field("content", content_json(message));
  field("reply_markup", "null");
  out += '}';
  return out;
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
  // An unrecognised name throws instead of sending a state no client knows.
  if (found == kStates.end())
    throw std::runtime_error("unknown connection state \"" + state + "\"");
  return {{"@type", "updateConnectionState"}, {"state", {{"@type", found->second}}}};
}

size_t utf16_length(std::string_view utf8) {
  // Continuation bytes are skipped, each sequence counts once, and four-byte sequences count
  // twice: "a€😀" is 1 + 1 + 2 = 4 units.
  size_t units = 0;
  for (const unsigned char byte : utf8) {
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
  }
  return units;
}

}  // namespace fake_td
