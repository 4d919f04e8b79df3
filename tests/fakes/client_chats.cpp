// Users and chats as a fake client sees them. A client may use a chat only once it has learnt
// it (loadChats, getChats, createPrivateChat, a live update, or the session's chat database),
// and TDLib announces each chat with updateNewChat before its id reaches the application.
#include "fake_client.h"
#include "td_objects.h"

namespace fake_td {
namespace {

// "main", "archive" or "folder" for a request's chat_list; a null list is the main one.
std::string list_name(const json& request) {
  // Any other list type counts as a folder, and folders get an empty chat list in the load and get
  // handlers.
  if (!request.contains("chat_list") || request["chat_list"].is_null()) return "main";
  const std::string type = request["chat_list"].value("@type", std::string());
  if (type == "chatListArchive") return "archive";
  if (type == "chatListMain") return "main";
  return "folder";
}

}  // namespace

// A known chat that has not been announced yet, such as one restored from the chat database, is
// announced on first use. An unknown id, or one missing from the world, fails.
bool FakeClient::reach_chat(int64_t chat_id) {
  if (announced_chats_.count(chat_id)) return true;
  if (!known_chats_.count(chat_id)) return false;
  const ChatSpec* chat = world_->find_chat(chat_id);
  if (!chat) return false;
  announce_chat(*chat);
  return true;
}

void FakeClient::learn_chat(const ChatSpec& chat) {
  // Only a newly inserted id marks the known set for saving, and only with a chat database. The
  // chat is announced at most once.
  if (known_chats_.insert(chat.id).second && chat_database_) known_chats_dirty_ = true;
  if (!announced_chats_.count(chat.id)) announce_chat(chat);
}

// Users and groups come before the chat that refers to them; the chat's place in a list follows
// as its own update, as TDLib sends it.
void FakeClient::announce_chat(const ChatSpec& chat) {
  // For a private chat, the user is looked up by the chat's own id. Positions are emptied in
  // updateNewChat because they follow as separate updates, and a chat with a null position gets no
  // list updates.
  announced_chats_.insert(chat.id);
  switch (chat.kind) {
    case ChatKind::private_chat:
      if (const UserSpec* user = world_->find_user(chat.id)) {
        emit({{"@type", "updateUser"}, {"user", user_object(*user)}});
      }
      break;
    case ChatKind::basic_group:
      emit({{"@type", "updateBasicGroup"}, {"basic_group", basic_group_object(chat)}});
      break;
    case ChatKind::supergroup:
    case ChatKind::channel:
      emit({{"@type", "updateSupergroup"}, {"supergroup", supergroup_object(chat)}});
      break;
  }
  json announced = world_->chat(chat);
  announced["positions"] = json::array();
  emit({{"@type", "updateNewChat"}, {"chat", announced}});
  const json position = world_->chat_position(chat);
  if (position.is_null()) return;
  emit({{"@type", "updateChatPosition"}, {"chat_id", chat.id}, {"position", position}});
  emit({{"@type", "updateChatAddedToList"}, {"chat_id", chat.id}, {"chat_list", position["list"]}});
}

// This helper sends the error answer itself, so callers only test for null.
const ChatSpec* FakeClient::chat_for(const json& request) {
  const int64_t chat_id = int_field(request, "chat_id");
  if (!reach_chat(chat_id)) {
    answer_error(request, 400, "Chat not found");
    return nullptr;
  }
  return world_->find_chat(chat_id);
}

void FakeClient::on_get_me(const json& request, const FaultRule*) {
  answer(request, user_object(world_->me()));
}

void FakeClient::on_get_user(const json& request, const FaultRule*) {
  const UserSpec* user = world_->find_user(int_field(request, "user_id"));
  if (!user) {
    answer_error(request, 400, "User not found");
    return;
  }
  answer(request, user_object(*user));
}

void FakeClient::on_load_chats(const json& request, const FaultRule*) {
  const int64_t limit = int_field(request, "limit");
  if (limit <= 0) {
    answer_error(request, 400, "Parameter limit must be positive");
    return;
  }
  const std::string list = list_name(request);
  const std::vector<const ChatSpec*> chats =
      list == "folder" ? std::vector<const ChatSpec*>{} : world_->dialogs(list == "archive");
  // The load count per list persists across calls. With 2 chats and chats_per_load 1, the first
  // two calls load one chat each and the third answers 404.
  size_t& loaded = loaded_per_list_[list];
  if (loaded >= chats.size()) {
    answer_error(request, 404, "Not Found");
    return;
  }
  // The batch is the smallest of the limit, the scenario's chats_per_load and the chats still
  // unloaded.
  const size_t batch = std::min<size_t>({static_cast<size_t>(limit),
                                         static_cast<size_t>(world_->scenario().chats_per_load),
                                         chats.size() - loaded});
  for (size_t i = 0; i < batch; ++i) learn_chat(*chats[loaded + i]);
  loaded += batch;
  answer(request, ok_object());
}

void FakeClient::on_get_chats(const json& request, const FaultRule*) {
  const int64_t limit = int_field(request, "limit");
  if (limit <= 0) {
    answer_error(request, 400, "Parameter limit must be positive");
    return;
  }
  const std::string list = list_name(request);
  const std::vector<const ChatSpec*> chats =
      list == "folder" ? std::vector<const ChatSpec*>{} : world_->dialogs(list == "archive");
  json ids = json::array();
  // getChats ignores the load count. It learns and returns the first limit chats, while
  // total_count counts every chat in the list.
  for (const ChatSpec* chat : chats) {
    if (static_cast<int64_t>(ids.size()) >= limit) break;
    learn_chat(*chat);
    ids.push_back(chat->id);
  }
  answer(request, {{"@type", "chats"}, {"total_count", chats.size()}, {"chat_ids", ids}});
}

void FakeClient::on_get_chat(const json& request, const FaultRule*) {
  if (const ChatSpec* chat = chat_for(request)) answer(request, world_->chat(*chat));
}

void FakeClient::on_get_supergroup(const json& request, const FaultRule*) {
  // Only supergroups and channels match. The chat id comes from chat_id_of_supergroup.
  const ChatSpec* chat =
      world_->find_chat(chat_id_of_supergroup(int_field(request, "supergroup_id")));
  if (!chat || (chat->kind != ChatKind::supergroup && chat->kind != ChatKind::channel)) {
    answer_error(request, 400, "Supergroup not found");
    return;
  }
  answer(request, supergroup_object(*chat));
}

void FakeClient::on_get_basic_group(const json& request, const FaultRule*) {
  // A basic group's chat id is the negated group id, so group 7 maps to chat -7.
  const ChatSpec* chat = world_->find_chat(-int_field(request, "basic_group_id"));
  if (!chat || chat->kind != ChatKind::basic_group) {
    answer_error(request, 400, "Basic group not found");
    return;
  }
  answer(request, basic_group_object(*chat));
}

void FakeClient::on_create_private_chat(const json& request, const FaultRule*) {
  const int64_t user_id = int_field(request, "user_id");
  // A private chat needs both a user and a chat with the same id.
  const ChatSpec* chat = world_->find_user(user_id) ? world_->find_chat(user_id) : nullptr;
  if (!chat) {
    answer_error(request, 400, "User not found");
    return;
  }
  learn_chat(*chat);
  answer(request, world_->chat(*chat));
}

}  // namespace fake_td
