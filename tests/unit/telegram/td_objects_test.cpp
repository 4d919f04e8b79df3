/*
 * Checks the helpers that read TDLib JSON objects: turning a message id into a server id, taking a
 * message's text or caption, chat kind and supergroup id, the primary username, account and
 * authorization-state reading, and int64 fields that arrive as strings.
 */
#include "telegram/td_objects.h"

#include <gtest/gtest.h>

namespace tarvix::telegram::td {
namespace {

TEST(TdObjects, ServerMessageIdIsTheIdShiftedBy20BitsOnlyForServerIds) {
  struct Case {
    std::int64_t td_id;
    std::optional<std::int64_t> server_id;
  };
  // 1048576 is 2^20. An id whose low 20 bits are zero maps to the id shifted right by 20, so
  // 7*2^20 gives 7 and 2^40 gives 2^20. Any nonzero low part, zero or a negative id gives none.
  const Case cases[] = {
      {7 * 1048576, 7},
      {1048576, 1},
      {(std::int64_t{1} << 40), std::int64_t{1} << 20},
      {7 * 1048576 + 1, std::nullopt},  // still being sent
      {0, std::nullopt},
      {-1048576, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(server_message_id(c.td_id), c.server_id) << c.td_id;
}

TEST(TdObjects, MessageTextIsTheTextOrTheCaption) {
  auto text = [](const char* value) {
    return Json{{"@type", "formattedText"}, {"text", value}, {"entities", Json::array()}};
  };
  struct Case {
    Json content;
    std::string expected;
  };
  // The text comes from text.text for messageText and from caption.text for media. A null caption,
  // a type without a caption, a poll's formatted-text question and null content all give an empty
  // string.
  const Case cases[] = {
      {{{"@type", "messageText"}, {"text", text("vaga de python")}}, "vaga de python"},
      {{{"@type", "messagePhoto"}, {"caption", text("foto da vaga")}}, "foto da vaga"},
      {{{"@type", "messageVideo"}, {"caption", text("vídeo")}}, "vídeo"},
      {{{"@type", "messageDocument"}, {"caption", text("")}}, ""},
      {{{"@type", "messagePhoto"}, {"caption", nullptr}}, ""},
      {{{"@type", "messageSticker"}, {"sticker", Json::object()}}, ""},
      {{{"@type", "messageUnsupported"}}, ""},
      {{{"@type", "messagePoll"}, {"poll", {{"question", text("qual?")}}}}, ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(message_text(c.content), c.expected) << c.content.dump();
}

TEST(TdObjects, ChatKindAndPublicUsername) {
  EXPECT_EQ(chat_kind({{"@type", "chatTypePrivate"}, {"user_id", 5}}), ChatKind::private_chat);
  // Secret chats count as private.
  EXPECT_EQ(chat_kind({{"@type", "chatTypeSecret"}, {"user_id", 5}}), ChatKind::private_chat);
  EXPECT_EQ(chat_kind({{"@type", "chatTypeBasicGroup"}}), ChatKind::group);
  EXPECT_EQ(chat_kind({{"@type", "chatTypeSupergroup"}, {"is_channel", false}}), ChatKind::group);
  EXPECT_EQ(chat_kind({{"@type", "chatTypeSupergroup"}, {"is_channel", true}}), ChatKind::channel);
  EXPECT_EQ(supergroup_id({{"@type", "chatTypeSupergroup"}, {"supergroup_id", 77}}), 77);
  // A basic group has no supergroup id, even when basic_group_id is present.
  EXPECT_EQ(supergroup_id({{"@type", "chatTypeBasicGroup"}, {"basic_group_id", 77}}), std::nullopt);

  // The first active username is taken.
  EXPECT_EQ(primary_username({{"active_usernames", {"vagasdev", "outro"}}}), "vagasdev");
  EXPECT_EQ(primary_username({{"active_usernames", Json::array()}}), std::nullopt);
  EXPECT_EQ(primary_username(nullptr), std::nullopt);
}

TEST(TdObjects, AccountAndLoginState) {
  Account account = read_account({{"id", 5000001},
                                  {"first_name", "Ana"},
                                  {"last_name", "Souza"},
                                  {"usernames", nullptr},
                                  {"phone_number", "5511987654321"}});
  EXPECT_EQ(account.id, 5000001);
  // A null usernames field gives no username.
  EXPECT_EQ(account.username, std::nullopt);
  EXPECT_EQ(account.phone, "5511987654321");

  Authorization code = read_authorization(
      {{"@type", "authorizationStateWaitCode"},
       {"code_info", {{"type", {{"@type", "authenticationCodeTypeSms"}, {"length", 5}}}}}});
  EXPECT_EQ(code.step, AuthStep::code);
  // code_delivery is the @type of code_info.type.
  EXPECT_EQ(code.code_delivery, "authenticationCodeTypeSms");
  EXPECT_EQ(read_authorization({{"@type", "authorizationStateWaitRegistration"}}).step,
            AuthStep::unsupported);
  // Logging out counts as closed, while registration is a step that is not supported.
  EXPECT_EQ(read_authorization({{"@type", "authorizationStateLoggingOut"}}).step, AuthStep::closed);
  EXPECT_EQ(read_int64({{"order", "4096"}}, "order"), 4096);  // int64 fields come as strings
}

}  // namespace
}  // namespace tarvix::telegram::td
