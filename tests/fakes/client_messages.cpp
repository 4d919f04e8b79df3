// History, single messages, links and sending for a fake client.
#include <algorithm>
#include <memory>

#include "fake_client.h"
#include "td_objects.h"

namespace fake_td {
namespace {

// Caps a history page at 100 messages whatever limit is asked, and bounds the offset from below:
// an offset of -100 or less is refused.
constexpr int kHistoryLimitMax = 100;
// Compared in finish_send with the text's UTF-16 length, so a character outside the basic plane
// counts as two.
constexpr size_t kMessageLengthMax = 4096;
// failed_sending_state reads the number after this prefix of an error message as the retry delay
// in seconds.
const std::string kRetryPrefix = "Too Many Requests: retry after ";

// The argument checks of getChatHistory, in TDLib's order; empty when they pass.
std::string history_arguments_error(int64_t offset, int64_t limit) {
  // The order decides which error a request with several bad arguments gets: limit 0 with offset 5
  // reports the limit, not the offset.
  if (limit <= 0) return "Parameter limit must be positive";
  if (offset > 0) return "Parameter offset must be non-positive";
  if (offset <= -kHistoryLimitMax) return "Parameter offset must be greater than -100";
  // With limit 10, offset -10 passes and -11 fails; with the check above, offset ranges from
  // -min(limit, 99) to 0.
  if (offset < -limit) return "Parameter offset must be greater than or equal to -limit";
  return "";
}

// True for an empty text and for one made only of bytes 9 to 13 and spaces; other Unicode spaces
// count as content.
bool is_blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// can_retry is true only when the message starts with the retry prefix and the number after it is
// positive: a message ending in "retry after 7" gives retry_after 7 and can_retry true, while any
// other message gives 0 and false.
json failed_sending_state(const json& error) {
  double retry_after = 0;
  const std::string message = error.value("message", std::string());
  if (message.rfind(kRetryPrefix, 0) == 0) {
    // atof stops at the first character that cannot continue a number and gives 0 when there is
    // none.
    retry_after = std::atof(message.c_str() + kRetryPrefix.size());
  }
  return {{"@type", "messageSendingStateFailed"},  {"error", error},
          {"can_retry", retry_after > 0},          {"need_another_sender", false},
          {"need_another_reply_quote", false},     {"need_drop_reply", false},
          {"required_paid_message_star_count", 0}, {"retry_after", retry_after}};
}

}  // namespace

// Like TDLib, a chat's first page from the newest message is short; the caller must go on from
// the oldest message it got until a page comes back empty.
void FakeClient::on_get_chat_history(const json& request, const FaultRule*) {
  const ChatSpec* chat = chat_for(request);
  // A null chat ends the handler without any answer from here.
  if (!chat) return;
  const int64_t from = int_field(request, "from_message_id");
  const int64_t offset = int_field(request, "offset");
  const int64_t limit = int_field(request, "limit");
  if (const std::string error = history_arguments_error(offset, limit); !error.empty()) {
    answer_error(request, 400, error);
    return;
  }
  const Scenario& scenario = world_->scenario();
  int cap = scenario.history_max_per_call;
  // The shorter first page is given once per chat and client: insert succeeds only on the first
  // request from the newest message, so a later restart from the newest gets history_max_per_call.
  if (from == 0 && history_started_.insert(chat->id).second) cap = scenario.history_first_call_max;
  // The page size is the least of limit, 100 and the cap: limit 50 with caps 10 (first) and 20
  // (later) gives 10 on the first call and 20 afterwards.
  const int count = static_cast<int>(std::min<int64_t>({limit, kHistoryLimitMax, cap}));
  const std::vector<const StoredMessage*> page =
      world_->history(chat->id, from, static_cast<int>(offset), count);
  // Built as text from message_json pieces; total_count is the page size, not the chat's message
  // count. The object is left open for answer_serialized to append @extra and for the host to
  // close it.
  std::string text =
      R"({"@type":"messages","total_count":)" + std::to_string(page.size()) + R"(,"messages":[)";
  for (size_t i = 0; i < page.size(); ++i) {
    if (i > 0) text += ',';
    text += message_json(*page[i]);
  }
  text += ']';
  answer_serialized(request, std::move(text));
}

void FakeClient::on_get_message(const json& request, const FaultRule*) {
  const ChatSpec* chat = chat_for(request);
  if (!chat) return;
  const StoredMessage* message = world_->find_message(chat->id, int_field(request, "message_id"));
  if (!message) {
    // An unknown message is 404 here, while getMessageLink answers 400 for the same case.
    answer_error(request, 404, "Not Found");
    return;
  }
  std::string text = message_json(*message);
  text.pop_back();  // the closing brace: the answer goes on with @extra
  answer_serialized(request, std::move(text));
}

// Only supergroups and channels have links; they carry the server id, and the supergroup id
// (not the chat id) for private ones.
void FakeClient::on_get_message_link(const json& request, const FaultRule*) {
  const ChatSpec* chat = chat_for(request);
  if (!chat) return;
  if (chat->kind != ChatKind::supergroup && chat->kind != ChatKind::channel) {
    answer_error(request, 400, "Message can't have link");
    return;
  }
  const StoredMessage* message = world_->find_message(chat->id, int_field(request, "message_id"));
  if (!message) {
    answer_error(request, 400, "Message not found");
    return;
  }
  const int64_t id = message->id;
  // A message without a server id, such as one still being sent, gets the same error as a chat
  // without links.
  if (!is_server_message_id(id)) {
    answer_error(request, 400, "Message can't have link");
    return;
  }
  // The link carries the server part of the id, the message id shifted right by kServerIdShift.
  const std::string server_id = std::to_string(id >> kServerIdShift);
  std::string link =
      chat->username.empty()
          ? "https://t.me/c/" + std::to_string(supergroup_id_of(chat->id)) + "/" + server_id
          : "https://t.me/" + chat->username + "/" + server_id;
  // Anything but a literal true for for_album counts as false.
  const bool for_album = request.contains("for_album") && request["for_album"] == true;
  // A message in an album links to itself alone unless the link is for the whole album; an album
  // id of "0" marks a message outside any album.
  if (message->media_album_id() != "0" && !for_album) link += "?single";
  answer(request,
         {{"@type", "messageLink"}, {"link", link}, {"is_public", !chat->username.empty()}});
}

void FakeClient::on_send_message(const json& request, const FaultRule* fault) {
  const ChatSpec* chat = chat_for(request);
  if (!chat) return;
  // A missing content becomes null and fails the object check below.
  const json content = request.value("input_message_content", json());
  if (!content.is_object() || content.value("@type", std::string()) != "inputMessageText" ||
      !content.contains("text") || !content["text"].is_object()) {
    answer_error(request, 400, "Fake TDLib: only inputMessageText is scripted");
    return;
  }
  const std::string text = content["text"].value("text", std::string());
  if (is_blank(text)) {
    answer_error(request, 400, "Text must be non-empty");
    return;
  }
  // A message being sent has a temporary id whose low bits are not zero.
  ++temporary_ids_;
  StoredMessage pending;
  // The temporary id is one past the id of the last server message, plus the counter modulo
  // kServerIdUnit - 1, so the added part is at least 1 and consecutive sends differ until the
  // counter wraps.
  pending.id = message_id_from_server(world_->next_server_id(chat->id) - 1) + 1 +
               temporary_ids_ % (kServerIdUnit - 1);
  pending.chat_id = chat->id;
  pending.sender_id = world_->me().id;
  pending.date = now_unix();
  pending.is_outgoing = true;
  pending.text = text;
  // The same parsed object goes into updateNewMessage and into the answer, so both carry the same
  // temporary id and pending state.
  const json pending_object = json::parse(
      message_json(pending, R"({"@type":"messageSendingStatePending","sending_id":0})"));
  emit({{"@type", "updateNewMessage"}, {"message", pending_object}});
  answer(request, pending_object);
  // With a late_outcome fault the answer and update go out now and the outcome after delay_ms; the
  // message moves into a shared_ptr because the task outlives this call, nothing is reported if
  // the client has closed by then, and the delayed finish gets no fault, so only the length check
  // can fail it.
  if (fault && fault->action == FaultRule::Action::late_outcome) {
    auto kept = std::make_shared<StoredMessage>(std::move(pending));
    host_.schedule(fault->delay_ms, [this, kept] {
      if (open()) finish_send(*kept, nullptr);
    });
    return;
  }
  finish_send(pending, fault);
}

void FakeClient::finish_send(const StoredMessage& pending, const FaultRule* fault) {
  const int64_t chat_id = pending.chat_id;
  const int64_t temporary_id = pending.id;
  const std::string& text = pending.text;
  json error;
  // A send_failed fault wins over the length check, so its code and message are reported even for
  // a short text.
  if (fault && fault->action == FaultRule::Action::send_failed) {
    error = error_object(fault->code, fault->message);
  } else if (utf16_length(text) > kMessageLengthMax) {
    error = error_object(400, "Message is too long");
  }
  // saved_messages is true when the chat id equals the user's own id.
  json sent = {{"kind", "sent"},
               {"chat_id", chat_id},
               {"saved_messages", chat_id == world_->me().id},
               {"text", text}};
  if (!error.is_null()) {
    // The failed message keeps its temporary id and gets a failed sending state; it is not stored
    // in the world.
    const json failed = json::parse(message_json(pending, dump_json(failed_sending_state(error))));
    emit({{"@type", "updateMessageSendFailed"},
          {"message", failed},
          {"old_message_id", temporary_id},
          {"error", error}});
    sent["result"] = "failed";
    sent["message_id"] = 0;
    sent["error"] = error;
  } else {
    // Only a successful send reaches the world's history, under a fresh server id; the update
    // names the temporary id it replaces.
    StoredMessage final_message = pending.copy();
    final_message.id = message_id_from_server(world_->next_server_id(chat_id));
    const int64_t final_id = final_message.id;
    emit({{"@type", "updateMessageSendSucceeded"},
          {"message", json::parse(message_json(final_message))},
          {"old_message_id", temporary_id}});
    // final_id was copied before this move, so the record line can still use it.
    world_->store_message(std::move(final_message));
    sent["result"] = "succeeded";
    sent["message_id"] = final_id;
  }
  record(std::move(sent));
}

}  // namespace fake_td
