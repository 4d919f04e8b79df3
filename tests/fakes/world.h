// The Telegram side of one scenario as this process sees it: users, chats, every chat's messages
// (the scripted history plus what arrived or was sent since), the liveness and connection the
// server currently shows, and the bookkeeping of fault rules. Clients of the same scenario share
// one World, so a message injected once reaches all of them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inbox_reader.h"
#include "scenario.h"
#include "td_objects.h"

namespace fake_td {

class World {
 public:
  World(Scenario scenario, std::string inbox_path);

  const Scenario& scenario() const { return scenario_; }
  const UserSpec& me() const { return scenario_.account; }
  const UserSpec* find_user(int64_t id) const;
  // A chat of the dialog list, or the private chat with a known user (Saved Messages for the
  // account itself).
  const ChatSpec* find_chat(int64_t id) const;
  std::vector<const ChatSpec*> dialogs(bool archived) const;
  bool is_dialog(int64_t chat_id) const { return dialog_index_.count(chat_id) > 0; }
  // The full chat object as getChat answers it.
  json chat(const ChatSpec& chat) const;
  json chat_position(const ChatSpec& chat) const;

  // Builds a message from a spec (README: "A message") and stores it; throws std::runtime_error
  // on a spec that names no known chat or has a bad field. The reference is valid until the
  // chat's next stored message.
  const StoredMessage& add_message(const json& spec, int64_t chat_id);
  // Replaces the content of a stored message; nullptr when there is no such message.
  const StoredMessage* edit_message(const json& spec);
  void store_message(StoredMessage message);
  const StoredMessage* find_message(int64_t chat_id, int64_t message_id) const;
  const StoredMessage* last_message(int64_t chat_id) const;
  // Newest first: messages older than `from_message_id` (0: from the newest), preceded by up to
  // -offset newer ones, at most `count`.
  std::vector<const StoredMessage*> history(int64_t chat_id, int64_t from_message_id, int offset,
                                            int count) const;
  int64_t next_server_id(int64_t chat_id) const;

  // The first rule that applies to this request, counted as used.
  const FaultRule* match_fault(const json& request);

  Liveness liveness;
  std::string connection;
  bool live_started = false;
  // Messages marked "missed": TDLib's catch-up delivers them to the first session that is Ready.
  std::vector<std::pair<int64_t, int64_t>> missed_messages;  // chat id, message id
  std::optional<InboxReader> inbox;
  std::deque<std::string> inbox_backlog;  // lines read but not applied yet
  const std::string inbox_path;

 private:
  void set_sender(StoredMessage& message, const json& spec, const ChatSpec& chat) const;
  StoredMessage* find_stored(int64_t chat_id, int64_t message_id);

  Scenario scenario_;
  std::map<int64_t, size_t> dialog_index_;
  std::map<int64_t, ChatSpec> private_chats_;
  std::map<int64_t, const UserSpec*> users_;
  // Chat id → its messages in id order.
  std::map<int64_t, std::vector<StoredMessage>> messages_;
  std::vector<int> fault_uses_;
};

// Reads an int53 request field given as a number or a numeric string; `fallback` when absent.
int64_t int_field(const json& object, const char* name, int64_t fallback = 0);

}  // namespace fake_td
