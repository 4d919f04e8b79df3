/*
 * Holds one scenario's users, chats and per-chat message lists, and answers lookups against them.
 * The constructor first completes the scenario, adding users for listed private chats, private
 * chats for users without one, and missing titles. It then turns the scripted history into
 * StoredMessage records through add_message. store_message keeps each chat's messages sorted by id
 * without duplicates. find_stored, history, last_message and next_server_id depend on that order
 * for binary search and for the newest message being last. Fault rules are tried in scenario
 * order, and each rule's uses are counted in fault_uses_.
 */
#include "world.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "td_objects.h"

namespace fake_td {
namespace {

// Current Unix time in whole seconds, used for default message and edit dates.
int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Numbers in rules match numbers or numeric strings in requests (int53 fields may be either).
bool field_matches(const json& wanted, const json& actual) {
  // An integer rule value matches the same number given as a JSON number or a numeric string: 5
  // matches both 5 and "5". A string that will not parse simply fails to match.
  if (wanted.is_number_integer() && (actual.is_number() || actual.is_string())) {
    try {
      const int64_t value =
          actual.is_string() ? std::stoll(actual.get<std::string>()) : actual.get<int64_t>();
      return value == wanted.get<int64_t>();
    } catch (const std::exception&) {
      return false;
    }
  }
  // Any other rule value must equal the request field exactly, by JSON equality.
  return wanted == actual;
}

std::string request_text(const json& request) {
  const json content = request.value("input_message_content", json::object());
  // Only input_message_content.text.text counts as request text; any other shape yields "".
  if (!content.is_object() || !content.contains("text") || !content["text"].is_object()) return "";
  return content["text"].value("text", std::string());
}

bool rule_applies(const FaultRule& rule, const json& request) {
  // A rule needs the request's @type to equal its method, every field in when to be present and
  // matching, and, if set, text_contains to appear in the request text.
  if (rule.method != request.value("@type", std::string())) return false;
  for (const auto& [name, wanted] : rule.when.items()) {
    if (!request.contains(name) || !field_matches(wanted, request[name])) return false;
  }
  return rule.text_contains.empty() ||
         request_text(request).find(rule.text_contains) != std::string::npos;
}

ChatSpec private_chat_with(const UserSpec& user) {
  ChatSpec chat;
  chat.id = user.id;
  chat.kind = ChatKind::private_chat;
  // A user named "Ann" "Lee" gets the title "Ann Lee"; without a last name the title is the first
  // name alone.
  chat.title = user.last_name.empty() ? user.first_name : user.first_name + " " + user.last_name;
  chat.username = user.username;
  chat.bot = user.bot;
  return chat;
}

UserSpec user_of_private_chat(const ChatSpec& chat) {
  UserSpec user;
  user.id = chat.id;
  // The title is split at its first space: "Ann Lee Smith" gives first name "Ann" and last name
  // "Lee Smith", and a title with no space is all first name.
  const size_t space = chat.title.find(' ');
  user.first_name = chat.title.substr(0, space);
  if (space != std::string::npos) user.last_name = chat.title.substr(space + 1);
  user.username = chat.username;
  user.bot = chat.bot;
  return user;
}

}  // namespace

int64_t int_field(const json& object, const char* name, int64_t fallback) {
  // Numbers are read directly and strings are parsed with stoll. A missing field, a non-object, an
  // unparsable string or any other JSON type yields the fallback.
  if (!object.is_object() || !object.contains(name)) return fallback;
  const json& value = object[name];
  if (value.is_number()) return value.get<int64_t>();
  if (value.is_string()) {
    try {
      return std::stoll(value.get<std::string>());
    } catch (const std::exception&) {
      return fallback;
    }
  }
  return fallback;
}

World::World(Scenario scenario, std::string inbox_file)
    : liveness(scenario.liveness),
      connection(scenario.connection),
      inbox_path(std::move(inbox_file)),
      scenario_(std::move(scenario)),
      fault_uses_(scenario_.faults.size(), 0) {
  // A private chat of the list brings its user along when the scenario does not list it.
  for (const ChatSpec& chat : scenario_.chats) {
    if (chat.kind != ChatKind::private_chat) continue;
    // The account counts as listed because it enters users_ separately below.
    bool listed = chat.id == scenario_.account.id;
    for (const UserSpec& user : scenario_.users) listed = listed || user.id == chat.id;
    // All push_backs to scenario_.users happen in this loop, before users_ stores pointers into
    // that vector; growing it later would leave those pointers dangling.
    if (!listed) scenario_.users.push_back(user_of_private_chat(chat));
  }
  users_[scenario_.account.id] = &scenario_.account;
  for (const UserSpec& user : scenario_.users) users_[user.id] = &user;
  for (size_t i = 0; i < scenario_.chats.size(); ++i) dialog_index_[scenario_.chats[i].id] = i;
  for (const auto& [id, user] : users_) {
    // Every user without a listed dialog gets a private chat in private_chats_. find_chat can find
    // it, but dialogs never lists it.
    if (!dialog_index_.count(id)) private_chats_[id] = private_chat_with(*user);
  }
  for (const ChatSpec& chat : scenario_.chats) {
    // A listed private chat with a blank title takes its user's name. users_ always has this id,
    // because the first loop added any unlisted user.
    if (chat.kind == ChatKind::private_chat && chat.title.empty()) {
      scenario_.chats[dialog_index_[chat.id]].title = private_chat_with(*users_[chat.id]).title;
    }
  }
  // The scripted history becomes stored messages; the scenario keeps no copy of it. Large
  // histories arrive serialised per message (see load_scenario), read one at a time.
  for (ChatSpec& chat : scenario_.chats) {
    // The history is moved out and replaced with an empty array. Each spec is set to null once
    // stored, so the parsed JSON is freed as the loop goes.
    json history = std::move(chat.history);
    chat.history = json::array();
    for (json& spec : history) {
      // A string entry holds one serialised message and is parsed only when it is reached.
      if (spec.is_string()) spec = json::parse(spec.get_ref<const std::string&>());
      add_message(spec, chat.id);
      spec = nullptr;
    }
  }
}

const UserSpec* World::find_user(int64_t id) const {
  const auto found = users_.find(id);
  return found == users_.end() ? nullptr : found->second;
}

const ChatSpec* World::find_chat(int64_t id) const {
  const auto dialog = dialog_index_.find(id);
  // Listed dialogs are searched before the synthesised private chats.
  if (dialog != dialog_index_.end()) return &scenario_.chats[dialog->second];
  const auto found = private_chats_.find(id);
  return found == private_chats_.end() ? nullptr : &found->second;
}

std::vector<const ChatSpec*> World::dialogs(bool archived) const {
  std::vector<const ChatSpec*> list;
  for (const ChatSpec& chat : scenario_.chats) {
    if (chat.archived == archived) list.push_back(&chat);
  }
  return list;
}

// Order values fall down the list, as TDLib sorts chats by descending order.
json World::chat_position(const ChatSpec& chat) const {
  const auto index = dialog_index_.find(chat.id);
  if (index == dialog_index_.end()) return nullptr;
  // Only listed dialogs get a position. The order falls with the index, so index 0 gets 1000000
  // and index 2 gets 999998, keeping the scenario's order. Synthesised private chats get null.
  return chat_position_object(chat.archived, 1000000 - static_cast<int64_t>(index->second));
}

json World::chat(const ChatSpec& spec) const {
  json positions = json::array();
  if (const json position = chat_position(spec); !position.is_null()) positions.push_back(position);
  const StoredMessage* last = last_message(spec.id);
  // The last message is written out as text by message_json and parsed back so it can be embedded
  // in the chat object.
  return chat_object(spec, positions, last ? json::parse(message_json(*last)) : json(nullptr));
}

void World::set_sender(StoredMessage& message, const json& spec, const ChatSpec& chat) const {
  message.sender_is_chat = false;
  // The sender is chosen in this order: an explicit sender chat, then an explicit sender user,
  // then the channel itself for channel posts, then the peer of a private chat. Anything else uses
  // the first listed user, or the account when no users are listed.
  if (spec.contains("sender_chat_id")) {
    message.sender_is_chat = true;
    message.sender_id = int_field(spec, "sender_chat_id");
  } else if (spec.contains("sender_user_id")) {
    message.sender_id = int_field(spec, "sender_user_id");
  } else if (chat.kind == ChatKind::channel) {
    message.sender_is_chat = true;
    message.sender_id = chat.id;
  } else if (chat.kind == ChatKind::private_chat) {
    message.sender_id = chat.id;
  } else {
    message.sender_id = scenario_.users.empty() ? scenario_.account.id : scenario_.users[0].id;
  }
}

const StoredMessage& World::add_message(const json& spec, int64_t chat_id) {
  if (!spec.is_object()) throw std::runtime_error("a message must be a JSON object");
  const ChatSpec* chat = find_chat(chat_id);
  if (!chat) throw std::runtime_error("unknown chat " + std::to_string(chat_id));
  StoredMessage message;
  message.chat_id = chat_id;
  // An explicit id is a full TDLib id. Otherwise server_id, or the chat's next free server id, is
  // shifted: server id 3 becomes 3 << 20 = 3145728.
  if (spec.contains("id")) {
    message.id = int_field(spec, "id");
  } else {
    const int64_t server_id =
        spec.contains("server_id") ? int_field(spec, "server_id") : next_server_id(chat_id);
    message.id = message_id_from_server(server_id);
  }
  // A zero or negative id throws, as does a non-object spec or an unknown chat above.
  if (message.id <= 0) throw std::runtime_error("a message id must be positive");
  // An explicit date wins; otherwise the date is now minus ago seconds, so {"ago":60} dates the
  // message one minute back.
  message.date =
      spec.contains("date") ? int_field(spec, "date") : now_seconds() - int_field(spec, "ago", 0);
  message.edit_date = int_field(spec, "edit_date", 0);
  set_sender(message, spec, *chat);
  // Only a user sender equal to the account makes a message outgoing; a chat sender never does.
  message.is_outgoing = !message.sender_is_chat && message.sender_id == scenario_.account.id;
  message.is_channel_post = chat->kind == ChatKind::channel;
  message.set_content(spec);
  std::string signature = spec.value("author_signature", std::string());
  // Extras are created only when a signature or an album id is given, so most messages stay
  // without them.
  if (!signature.empty() || spec.contains("media_album_id")) {
    if (!message.extras) message.extras = std::make_unique<StoredMessage::Extras>();
    message.extras->author_signature = std::move(signature);
    if (spec.contains("media_album_id")) {
      const json& album = spec["media_album_id"];
      // A non-string album id keeps its JSON text: 123 is stored as "123".
      message.extras->media_album_id = album.is_string() ? album.get<std::string>() : album.dump();
    }
  }
  // Messages flagged missed are recorded only until live_started is set.
  if (!live_started && spec.contains("missed") && spec["missed"] == true) {
    missed_messages.emplace_back(chat_id, message.id);
  }
  const int64_t id = message.id;
  store_message(std::move(message));
  // The message was moved into storage, so it is looked up again by id. A duplicate id has
  // replaced the earlier message.
  return *find_message(chat_id, id);
}

StoredMessage* World::find_stored(int64_t chat_id, int64_t message_id) {
  const auto chat = messages_.find(chat_id);
  if (chat == messages_.end()) return nullptr;
  auto& list = chat->second;
  // Binary search that relies on store_message keeping each list sorted by id.
  const auto found =
      std::lower_bound(list.begin(), list.end(), message_id,
                       [](const StoredMessage& message, int64_t id) { return message.id < id; });
  return found == list.end() || found->id != message_id ? nullptr : &*found;
}

const StoredMessage* World::edit_message(const json& spec) {
  const int64_t chat_id = int_field(spec, "chat_id");
  const int64_t id = spec.contains("id") ? int_field(spec, "id")
                                         : message_id_from_server(int_field(spec, "server_id"));
  StoredMessage* message = find_stored(chat_id, id);
  // Returns null when the chat or message is absent, leaving nothing changed.
  if (!message) return nullptr;
  message->set_content(spec);
  // An edit without an explicit edit_date is stamped with the current time.
  message->edit_date = spec.contains("edit_date") ? int_field(spec, "edit_date") : now_seconds();
  return message;
}

// Messages mostly arrive in id order, so the new one usually goes at the end.
void World::store_message(StoredMessage message) {
  auto& list = messages_[message.chat_id];
  // Appending keeps the order whenever the new id is above the current highest.
  if (list.empty() || list.back().id < message.id) {
    list.push_back(std::move(message));
    return;
  }
  const auto at =
      std::lower_bound(list.begin(), list.end(), message.id,
                       [](const StoredMessage& stored, int64_t id) { return stored.id < id; });
  // A message with an id already stored replaces the old one, so ids stay unique in each chat.
  if (at != list.end() && at->id == message.id) {
    *at = std::move(message);
  } else {
    list.insert(at, std::move(message));
  }
}

const StoredMessage* World::find_message(int64_t chat_id, int64_t message_id) const {
  // find_stored changes nothing, so the const_cast only lets the search be shared.
  return const_cast<World*>(this)->find_stored(chat_id, message_id);
}

const StoredMessage* World::last_message(int64_t chat_id) const {
  const auto chat = messages_.find(chat_id);
  if (chat == messages_.end() || chat->second.empty()) return nullptr;
  // The back of the sorted list holds the highest id.
  return &chat->second.back();
}

std::vector<const StoredMessage*> World::history(int64_t chat_id, int64_t from_message_id,
                                                 int offset, int count) const {
  std::vector<const StoredMessage*> page;
  const auto chat = messages_.find(chat_id);
  if (chat == messages_.end()) return page;
  const auto& messages = chat->second;
  // `end` is one past the newest message to return.
  auto end = from_message_id == 0
                 ? messages.end()
                 : std::lower_bound(
                       messages.begin(), messages.end(), from_message_id,
                       [](const StoredMessage& message, int64_t id) { return message.id < id; });
  // A negative offset moves the end newer: with ids 1 to 5, from 4, offset 0 and count 2, the page
  // is 3, 2; with offset -1 it is 4, 3. A zero or positive offset adds nothing.
  for (int i = 0; i < -offset && end != messages.end(); ++i) ++end;
  // The page is filled newest first, walking back from end until count messages or the oldest one.
  for (auto it = end; it != messages.begin() && static_cast<int>(page.size()) < count;) {
    --it;
    page.push_back(&*it);
  }
  return page;
}

int64_t World::next_server_id(int64_t chat_id) const {
  int64_t highest = 0;
  const auto chat = messages_.find(chat_id);
  if (chat != messages_.end()) {
    for (auto it = chat->second.rbegin(); it != chat->second.rend(); ++it) {
      // Walking back from the newest, the first id that is a multiple of 2^20 is the highest
      // server id. Local ids are skipped, and an empty chat gives 1.
      if (is_server_message_id(it->id)) {
        highest = it->id >> kServerIdShift;
        break;
      }
    }
  }
  return highest + 1;
}

const FaultRule* World::match_fault(const json& request) {
  for (size_t i = 0; i < scenario_.faults.size(); ++i) {
    const FaultRule& rule = scenario_.faults[i];
    // A negative times means no limit, and zero means the rule never fires.
    if (rule.times >= 0 && fault_uses_[i] >= rule.times) continue;
    if (!rule_applies(rule, request)) continue;
    // Only the first applicable rule in scenario order is used and counted.
    ++fault_uses_[i];
    return &rule;
  }
  return nullptr;
}

}  // namespace fake_td
