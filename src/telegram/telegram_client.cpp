#include "telegram/telegram_client.h"

#include <algorithm>
#include <asio/async_result.hpp>
#include <asio/detached.hpp>
#include <asio/execution.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/private_file.h"
#include "telegram/td_objects.h"
#include "telegram/td_requests.h"
#include "telegram/td_text_reader.h"
#include "telegram/td_updates.h"
#include "telegram/update_backlog.h"

namespace tarvix::telegram {
namespace {

using asio::awaitable;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;

constexpr const char* kClosedState = "authorizationStateClosed";
// How long a login step waits for TDLib's state report after the request's own answer.
constexpr Duration kStateReportWait = std::chrono::seconds(5);
// Chats announced per loadChats call.
constexpr int kChatsPerLoad = 100;
// Upper bound of one chat list; far above what an account can hold.
constexpr int kMaxChatsPerList = 100000;
// getChatHistory returns at most 100 messages per call.
constexpr int kMaxHistoryBatch = 100;

// GCC 12 may destroy twice a temporary that is bound to a reference inside a co_await
// expression: such values are built into named variables before the co_await.

// Sends one request and completes with its Reply on the executor of the awaiting coroutine. The
// outstanding work keeps that executor's event loop running until the reply has been handed
// over, so a loop run only for this operation does not end early.
template <class Token>
auto async_td_request(TdClient& td, Json request, Duration limit, Token&& token) {
  return asio::async_initiate<Token, void(Reply)>(
      [](auto handler, TdClient* td, Json request, Duration limit) {
        auto work = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        td->send(std::move(request), limit, [shared, work](Reply reply) {
          asio::post(work, [shared, reply = std::move(reply)]() mutable {
            std::move (*shared)(std::move(reply));
          });
        });
      },
      token, &td, std::move(request), limit);
}

// Like async_td_request, but the answer is turned into `T` by `decode` on the receive thread: the
// event loop gets only the small record, and the answer's JSON tree is freed by the thread that
// built it. Completes with the error of a failed request (or of `decode`).
template <class T, class Token>
auto async_td_decoded(TdClient& td, Json request, Duration limit, T (*decode)(const Json&),
                      Token&& token) {
  return asio::async_initiate<Token, void(std::exception_ptr, T)>(
      [](auto handler, TdClient* td, Json request, Duration limit, T (*decode)(const Json&)) {
        auto work = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        td->send(std::move(request), limit, [shared, work, decode](Reply reply) {
          std::exception_ptr error = reply.error;
          T value{};
          if (!error) {
            try {
              value = decode(reply.value);
            } catch (...) {
              error = std::current_exception();
            }
          }
          reply.value = Json();
          asio::post(work, [shared, error, value = std::move(value)]() mutable {
            std::move (*shared)(error, std::move(value));
          });
        });
      },
      token, &td, std::move(request), limit, decode);
}

Duration remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
  return std::max(left, Duration::zero());
}

bool is_not_found(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TelegramError& failure) {
    return failure.code() == 404;
  } catch (...) {
    return false;
  }
}

TelegramError error_of(const Json& error) {
  return TelegramError(static_cast<int>(td::read_int64(error, "code")),
                       td::read_string(error, "message"));
}

// Wakes the coroutines of one executor that wait for a change. Used on that executor only.
class Signal {
 public:
  // Returns at the next notify_all or at the deadline, whichever comes first.
  awaitable<void> wait_until(Clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto entry = waiters_.insert(waiters_.end(), &timer);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ignored));
    waiters_.erase(entry);
  }

  void notify_all() {
    for (auto* timer : waiters_) timer->cancel();
  }

 private:
  std::list<asio::steady_timer*> waiters_;
};

// What was last delivered for each recent message, so that an edit that keeps the text is
// dropped. A hash of the text stands for it: an entry costs the same whatever the text's length.
class DeliveredTexts {
 public:
  // Remembers the text; true when it differs from the one remembered or none was.
  bool update(std::int64_t chat_id, std::int64_t message_id, std::string_view text) {
    auto key = std::make_pair(chat_id, message_id);
    const std::size_t hash = std::hash<std::string_view>{}(text);
    auto [it, inserted] = texts_.try_emplace(key, hash);
    if (inserted) {
      order_.push_back(key);
      if (order_.size() > kCapacity) {
        texts_.erase(order_.front());
        order_.pop_front();
      }
      return true;
    }
    if (it->second == hash) return false;
    it->second = hash;
    return true;
  }

 private:
  static constexpr std::size_t kCapacity = 20000;
  std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> texts_;
  std::deque<std::pair<std::int64_t, std::int64_t>> order_;
};

// ---------------------------------------------------------------------------------------------

class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(asio::any_io_executor executor, ClientSettings settings)
      : executor_(std::move(executor)), settings_(std::move(settings)) {}

  awaitable<void> connect() {
    if (td_) co_return;
    prepare_session_dir();
    std::weak_ptr<Core> weak = weak_from_this();
    asio::any_io_executor executor = executor_;
    auto backlog = backlog_;
    // Each update is reduced, on the receive thread, to the small record the client reads; the
    // others are dropped. The receive thread waits while the event loop is behind, so a flood of
    // updates holds bounded memory.
    auto hand_over = [weak, executor, backlog](td::Update record) {
      if (!backlog->enter([&weak] { return weak.expired(); })) return;
      asio::post(executor, [weak, record = std::move(record), backlog]() mutable {
        backlog->leave();
        if (auto self = weak.lock()) self->on_update(std::move(record));
      });
    };
    td_ = std::make_unique<TdClient>(
        [hand_over](const Json& update) {
          std::optional<td::Update> decoded = td::decode_update(update);
          if (decoded) hand_over(std::move(*decoded));
        },
        settings_.library,
        // Live messages, the bulk of the updates, are read from the text without a JSON tree.
        [hand_over](std::string_view text) {
          std::optional<td::RawMessage> message = td::read_new_message_text(text);
          if (!message) return false;
          if (td::server_message_id(message->td_message_id)) {
            hand_over(td::NewMessageUpdate{std::move(*message)});
          }
          return true;
        });
    const auto& limits = settings_.limits;
    const td::Parameters parameters{settings_.session_dir, settings_.api_id, settings_.api_hash};
    Json setup = td::set_tdlib_parameters(parameters);
    co_await request(std::move(setup), limits.start);
    auto deadline = Clock::now() + limits.start;
    while (authorization_.state.empty() ||
           authorization_.state == "authorizationStateWaitTdlibParameters") {
      if (Clock::now() >= deadline) throw TelegramTimeoutError("updateAuthorizationState");
      co_await auth_changed_.wait_until(deadline);
    }
  }

  Authorization authorization() const { return authorization_; }

  awaitable<Authorization> login_step(Json step) {
    std::uint64_t seen = auth_reports_;
    co_await request(std::move(step), settings_.limits.network);
    auto deadline = Clock::now() + kStateReportWait;
    while (auth_reports_ == seen && Clock::now() < deadline) {
      co_await auth_changed_.wait_until(deadline);
    }
    co_return authorization_;
  }

  awaitable<Account> me() {
    Json user = co_await request(td::get_me(), settings_.limits.local);
    Account account = td::read_account(user);
    me_id_ = account.id;
    co_return account;
  }

  awaitable<std::vector<Dialog>> dialogs() {
    std::vector<Dialog> result;
    std::set<std::int64_t> seen;
    for (auto list : {td::ChatList::main, td::ChatList::archive}) {
      co_await load_whole_list(list);
      Json chats = co_await request(td::get_chats(list, kMaxChatsPerList), settings_.limits.local);
      for (const Json& id : chats.value("chat_ids", Json::array())) {
        std::int64_t chat_id = id.is_number_integer() ? id.get<std::int64_t>() : 0;
        if (chat_id == 0 || !seen.insert(chat_id).second) continue;
        result.push_back(co_await dialog(chat_id, list == td::ChatList::archive));
      }
    }
    co_return result;
  }

  awaitable<std::vector<Message>> history(std::int64_t chat_id, HistoryRange range) {
    std::vector<Message> result;
    std::int64_t from = 0;  // 0: from the newest; then older than the oldest read so far
    while (static_cast<int>(result.size()) < range.limit) {
      int want = std::min(kMaxHistoryBatch, range.limit - static_cast<int>(result.size()));
      std::vector<td::RawMessage> batch = co_await page(chat_id, from, want);
      std::int64_t oldest = from;
      bool reached_cutoff = false;
      for (td::RawMessage& decoded : batch) {
        const std::int64_t id = decoded.td_message_id;
        if (from != 0 && id >= from) continue;  // never read a message twice
        if (oldest == 0 || id < oldest) oldest = id;
        if (range.newer_than && decoded.date <= *range.newer_than) {
          reached_cutoff = true;
          break;
        }
        if (!td::server_message_id(id)) continue;
        std::optional<Message> known = from_cache(decoded);
        if (!known) known = co_await read_message(std::move(decoded));
        Message message = std::move(*known);
        delivered_.update(message.chat_id, message.message_id, message.text);
        result.push_back(std::move(message));
        if (static_cast<int>(result.size()) >= range.limit) break;
      }
      if (reached_cutoff || oldest == from) break;  // cutoff, or the start of the history
      from = oldest;
    }
    co_return result;
  }

  void subscribe(MessageEvents events) { events_ = std::move(events); }

  // One liveness request at a time: while offline TDLib holds it until the connection is back,
  // so a new one per beat would pile up. A beat that finds one outstanding waits for its answer.
  awaitable<void> check_alive(Duration limit) {
    if (!td_) throw TelegramError(500, "Request aborted");
    auto deadline = Clock::now() + limit;
    const std::uint64_t seen = alive_answers_;
    if (!alive_outstanding_) {
      alive_outstanding_ = true;
      std::weak_ptr<Core> weak = weak_from_this();
      asio::any_io_executor executor = executor_;
      td_->send(td::get_account_ttl(), kAliveRequestLimit, [weak, executor](Reply reply) {
        asio::post(executor, [weak, reply = std::move(reply)]() mutable {
          auto self = weak.lock();
          if (!self) return;
          self->alive_outstanding_ = false;
          self->alive_answer_ = std::move(reply);
          ++self->alive_answers_;
          self->alive_answered_.notify_all();
        });
      });
    }
    while (alive_answers_ == seen) {
      if (Clock::now() >= deadline) throw TelegramTimeoutError("getAccountTtl");
      co_await alive_answered_.wait_until(deadline);
    }
    alive_answer_.get();
  }

  awaitable<void> send_to_saved_messages(std::string text, Duration limit) {
    auto deadline = Clock::now() + limit;
    if (!me_id_) {
      Json user = co_await request(td::get_me(), remaining(deadline));
      me_id_ = td::read_account(user).id;
    }
    if (!saved_messages_known_) {
      co_await request(td::create_private_chat(*me_id_), remaining(deadline));
      saved_messages_known_ = true;
    }
    Json sent = co_await request(td::send_text_message(*me_id_, text), remaining(deadline));
    const Json& state = sent.value("sending_state", Json());
    if (td::read_string(state, "@type") == "messageSendingStateFailed") {
      throw error_of(state.value("error", Json::object()));
    }
    if (!state.is_object()) co_return;  // already on the server
    std::int64_t pending_id = td::read_int64(sent, "id");
    for (;;) {
      if (auto it = send_outcomes_.find(pending_id); it != send_outcomes_.end()) {
        td::SendOutcome outcome = std::move(it->second);
        send_outcomes_.erase(it);
        if (!outcome.sent) throw TelegramError(outcome.error_code, outcome.error_message);
        co_return;
      }
      // TDLib holds the message and will still report whether it was sent: a time limit here
      // would count failed a message that may arrive later. Only a closed client ends the wait.
      if (authorization_.state == kClosedState) throw TelegramError(500, "Request aborted");
      co_await send_finished_.wait_until(Clock::now() + std::chrono::hours(1));
    }
  }

  awaitable<void> wait_closed() {
    while (authorization_.state != kClosedState) {
      co_await auth_changed_.wait_until(Clock::now() + std::chrono::hours(24));
    }
  }

  awaitable<void> close() {
    if (!td_ || authorization_.state == kClosedState) co_return;
    co_await async_td_request(*td_, td::close(), settings_.limits.close, use_awaitable);
    auto deadline = Clock::now() + settings_.limits.close;
    while (authorization_.state != kClosedState && Clock::now() < deadline) {
      co_await auth_changed_.wait_until(deadline);
    }
    if (authorization_.state != kClosedState) {
      td_->close(Duration::zero());  // gives up on TDLib's report
      authorization_ = td::read_authorization(Json{{"@type", kClosedState}});
      auth_changed_.notify_all();
      send_finished_.notify_all();
    }
  }

 private:
  void prepare_session_dir() {
    std::error_code ignored;
    std::filesystem::create_directories(settings_.session_dir, ignored);
    platform::make_private(settings_.session_dir);  // holds the login's keys
  }

  awaitable<Json> request(Json request, Duration limit) {
    if (!td_) throw TelegramError(500, "Request aborted");
    Reply reply = co_await async_td_request(*td_, std::move(request), limit, use_awaitable);
    co_return reply.get();
  }

  awaitable<std::vector<td::RawMessage>> page(std::int64_t chat_id, std::int64_t from, int want) {
    if (!td_) throw TelegramError(500, "Request aborted");
    Json request = td::get_chat_history(chat_id, from, want);
    co_return co_await async_td_decoded<std::vector<td::RawMessage>>(
        *td_, std::move(request), settings_.limits.network, &td::read_message_page, use_awaitable);
  }

  awaitable<void> load_whole_list(td::ChatList list) {
    for (;;) {
      Reply reply = co_await async_td_request(*td_, td::load_chats(list, kChatsPerLoad),
                                              settings_.limits.network, use_awaitable);
      if (!reply.error) continue;
      if (is_not_found(reply.error)) co_return;  // the whole list is loaded
      std::rethrow_exception(reply.error);
    }
  }

  // ---- updates, on the executor

  void on_update(td::Update update) {
    std::visit([this](auto& record) { handle(std::move(record)); }, update);
  }

  void handle(td::AuthorizationUpdate update) {
    authorization_ = std::move(update.authorization);
    ++auth_reports_;
    auth_changed_.notify_all();
    send_finished_.notify_all();  // a closed client ends the sends it still waits for
  }
  void handle(td::ChatInfo chat) { chats_[chat.id] = std::move(chat); }
  void handle(td::ChatTitleUpdate update) {
    auto it = chats_.find(update.chat_id);
    if (it != chats_.end()) it->second.title = std::move(update.title);
  }
  void handle(td::UserInfo user) { users_[user.id] = std::move(user); }
  void handle(td::SupergroupInfo group) { supergroups_[group.id] = std::move(group); }
  void handle(td::NewMessageUpdate update) { on_new_message(std::move(update.message)); }
  void handle(td::MessageEditedUpdate update) {
    if (!events_.on_edited) return;
    live_.push_back(update);
    start_live_lookups();
  }
  void handle(td::SendOutcome outcome) {
    std::optional<td::RawMessage> sent = outcome.sent;
    send_outcomes_[outcome.old_message_id] = std::move(outcome);
    while (send_outcomes_.size() > kKeptSendOutcomes) send_outcomes_.erase(send_outcomes_.begin());
    send_finished_.notify_all();
    if (sent && td::server_message_id(sent->td_message_id)) on_new_message(std::move(*sent));
  }
  void handle(td::ConnectionUpdate update) {
    if (events_.on_connection) events_.on_connection(update.ready);
  }

  // A message whose chat and sender are known is delivered at once. Any other waits for its
  // look-ups in arrival order, and every message after it waits behind it, so no message
  // overtakes another and a sender is looked up once however many of its messages arrive
  // meanwhile. Waiting messages leave the update backlog: the look-up's answer comes through the
  // same receive thread, behind the updates that a full backlog would hold there.
  void on_new_message(td::RawMessage raw) {
    if (!events_.on_new) return;
    if (live_.empty()) {
      if (std::optional<Message> message = from_cache(raw)) {
        deliver(std::move(*message), false);
        return;
      }
    }
    live_.push_back(std::move(raw));
    start_live_lookups();
  }

  void start_live_lookups() {
    if (live_lookups_running_) return;
    live_lookups_running_ = true;
    asio::co_spawn(executor_, run_live_lookups(shared_from_this()), asio::detached);
  }

  static awaitable<void> run_live_lookups(std::shared_ptr<Core> self) {
    while (!self->live_.empty()) {
      // The entry stays queued while it is read, so later messages keep waiting behind it.
      LiveItem item = std::move(self->live_.front());
      std::exception_ptr failure;
      try {
        if (auto* edit = std::get_if<td::MessageEditedUpdate>(&item)) {
          Json raw = co_await self->request(td::get_message(edit->chat_id, edit->message_id),
                                            self->settings_.limits.local);
          Message message = co_await self->read_message(td::read_raw_message(raw));
          self->deliver(std::move(message), true);
        } else {
          Message message = co_await self->read_message(std::get<td::RawMessage>(item));
          self->deliver(std::move(message), false);
        }
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) self->report(failure);
      self->live_.pop_front();
    }
    self->live_lookups_running_ = false;
  }

  void deliver(Message message, bool edited) {
    bool changed = delivered_.update(message.chat_id, message.message_id, message.text);
    auto& receiver = edited ? events_.on_edited : events_.on_new;
    if (!(changed || !edited) || !receiver) return;
    try {
      receiver(std::move(message));
    } catch (...) {
      report(std::current_exception());
    }
  }

  void report(std::exception_ptr failure) {
    if (events_.on_error) events_.on_error(failure);
  }

  // ---- look-ups, answered from the updates seen or from TDLib's local data

  awaitable<td::ChatInfo> chat(std::int64_t chat_id) {
    if (auto it = chats_.find(chat_id); it != chats_.end()) co_return it->second;
    Json raw = co_await request(td::get_chat(chat_id), settings_.limits.local);
    td::ChatInfo info = td::read_chat(raw);
    info.id = chat_id;
    chats_[chat_id] = info;
    co_return info;
  }

  awaitable<td::UserInfo> user(std::int64_t user_id) {
    if (auto it = users_.find(user_id); it != users_.end()) co_return it->second;
    Json raw = co_await request(td::get_user(user_id), settings_.limits.local);
    td::UserInfo info = td::read_user(raw);
    info.id = user_id;
    users_[user_id] = info;
    co_return info;
  }

  awaitable<td::SupergroupInfo> supergroup(std::int64_t supergroup_id) {
    if (auto it = supergroups_.find(supergroup_id); it != supergroups_.end()) co_return it->second;
    Json raw = co_await request(td::get_supergroup(supergroup_id), settings_.limits.local);
    td::SupergroupInfo info = td::read_supergroup(raw);
    info.id = supergroup_id;
    supergroups_[supergroup_id] = info;
    co_return info;
  }

  awaitable<std::optional<std::string>> public_username(const td::ChatInfo& chat) {
    if (chat.supergroup_id) {
      td::SupergroupInfo group = co_await supergroup(*chat.supergroup_id);
      co_return group.username;
    }
    if (chat.private_user_id) {
      td::UserInfo owner = co_await user(*chat.private_user_id);
      co_return owner.username;
    }
    co_return std::nullopt;
  }

  // The chat's public username when everything it needs is known; nothing inside when it has
  // none; nothing at all when a look-up is needed.
  std::optional<std::optional<std::string>> cached_username(const td::ChatInfo& chat) const {
    if (chat.supergroup_id) {
      auto it = supergroups_.find(*chat.supergroup_id);
      if (it == supergroups_.end()) return std::nullopt;
      return it->second.username;
    }
    if (chat.private_user_id) {
      auto it = users_.find(*chat.private_user_id);
      if (it == users_.end()) return std::nullopt;
      return it->second.username;
    }
    return std::optional<std::string>();
  }

  awaitable<Dialog> dialog(std::int64_t chat_id, bool archived) {
    td::ChatInfo info = co_await chat(chat_id);
    Dialog result;
    result.chat_id = chat_id;
    result.title = info.title;
    result.kind = info.kind;
    result.username = co_await public_username(info);
    result.archived = archived;
    co_return result;
  }

  static Message message_of(td::RawMessage raw) {
    Message message;
    message.chat_id = raw.chat_id;
    message.td_message_id = raw.td_message_id;
    message.message_id = td::server_message_id(raw.td_message_id).value_or(0);
    message.date = raw.date;
    message.text = std::move(raw.text);
    message.outgoing = raw.outgoing;
    return message;
  }

  // The message completed from what the client already knows; nothing when a look-up is needed.
  std::optional<Message> from_cache(const td::RawMessage& raw) const {
    auto chat = chats_.find(raw.chat_id);
    if (chat == chats_.end()) return std::nullopt;
    std::optional<std::optional<std::string>> username = cached_username(chat->second);
    if (!username) return std::nullopt;
    Message message = message_of(raw);
    message.chat_title = chat->second.title;
    message.chat_username = std::move(*username);
    if (raw.sender == td::RawMessage::Sender::user) {
      auto author = users_.find(raw.sender_id);
      if (author == users_.end()) return std::nullopt;
      message.sender_first_name = author->second.first_name;
      message.sender_last_name = author->second.last_name;
    } else if (raw.sender == td::RawMessage::Sender::chat) {
      auto author = chats_.find(raw.sender_id);
      if (author == chats_.end()) return std::nullopt;
      message.sender_title = author->second.title;
    }
    return message;
  }

  awaitable<Message> read_message(td::RawMessage raw) {
    const td::RawMessage::Sender sender = raw.sender;
    const std::int64_t sender_id = raw.sender_id;
    Message message = message_of(std::move(raw));
    td::ChatInfo info = co_await chat(message.chat_id);
    message.chat_title = info.title;
    message.chat_username = co_await public_username(info);
    if (sender == td::RawMessage::Sender::user) {
      td::UserInfo author = co_await user(sender_id);
      message.sender_first_name = author.first_name;
      message.sender_last_name = author.last_name;
    } else if (sender == td::RawMessage::Sender::chat) {
      td::ChatInfo author = co_await chat(sender_id);
      message.sender_title = author.title;
    }
    co_return message;
  }

  using LiveItem = std::variant<td::RawMessage, td::MessageEditedUpdate>;

  static constexpr std::size_t kKeptSendOutcomes = 256;

  asio::any_io_executor executor_;
  ClientSettings settings_;
  std::shared_ptr<UpdateBacklog> backlog_ = std::make_shared<UpdateBacklog>();
  std::unique_ptr<TdClient> td_;

  Authorization authorization_;
  std::uint64_t auth_reports_ = 0;
  Signal auth_changed_;

  std::map<std::int64_t, td::ChatInfo> chats_;
  std::map<std::int64_t, td::UserInfo> users_;
  std::map<std::int64_t, td::SupergroupInfo> supergroups_;
  std::optional<std::int64_t> me_id_;
  bool saved_messages_known_ = false;

  MessageEvents events_;
  DeliveredTexts delivered_;
  std::deque<LiveItem> live_;  // live messages and edits waiting for look-ups, in arrival order
  bool live_lookups_running_ = false;
  // The liveness request: at most one outstanding, its latest answer and how many came.
  static constexpr Duration kAliveRequestLimit = std::chrono::hours(24);
  bool alive_outstanding_ = false;
  Reply alive_answer_;
  std::uint64_t alive_answers_ = 0;
  Signal alive_answered_;
  std::map<std::int64_t, td::SendOutcome> send_outcomes_;  // by the pending message's id
  Signal send_finished_;
};

class TdTelegramClient final : public TelegramClient {
 public:
  TdTelegramClient(asio::any_io_executor executor, ClientSettings settings)
      : core_(std::make_shared<Core>(std::move(executor), std::move(settings))) {}

  awaitable<void> connect() override { return core_->connect(); }
  Authorization authorization() const override { return core_->authorization(); }
  awaitable<Authorization> request_code(std::string phone) override {
    return core_->login_step(td::set_authentication_phone_number(phone));
  }
  awaitable<Authorization> check_code(std::string code) override {
    return core_->login_step(td::check_authentication_code(code));
  }
  awaitable<Authorization> check_password(std::string password) override {
    return core_->login_step(td::check_authentication_password(password));
  }
  awaitable<Account> me() override { return core_->me(); }
  awaitable<std::vector<Dialog>> dialogs() override { return core_->dialogs(); }
  awaitable<std::vector<Message>> history(std::int64_t chat_id, HistoryRange range) override {
    return core_->history(chat_id, range);
  }
  void subscribe(MessageEvents events) override { core_->subscribe(std::move(events)); }
  awaitable<void> check_alive(Duration limit) override { return core_->check_alive(limit); }
  awaitable<void> send_to_saved_messages(std::string text, Duration limit) override {
    return core_->send_to_saved_messages(std::move(text), limit);
  }
  awaitable<void> wait_closed() override { return core_->wait_closed(); }
  awaitable<void> close() override { return core_->close(); }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

std::unique_ptr<TelegramClient> make_td_telegram_client(asio::any_io_executor executor,
                                                        ClientSettings settings) {
  return std::make_unique<TdTelegramClient>(std::move(executor), std::move(settings));
}

}  // namespace tarvix::telegram
