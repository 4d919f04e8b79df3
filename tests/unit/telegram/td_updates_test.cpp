/*
 * Checks decode_update, which keeps only the update types the client reads and turns each into a
 * typed variant such as NewMessageUpdate or SendOutcome, and read_chat, which records where a
 * chat's username can be looked up.
 */
#include "telegram/td_updates.h"

#include <gtest/gtest.h>

namespace tarvix::telegram::td {
namespace {

TEST(TdUpdates, OnlyTheUpdatesTheClientReadsAreKept) {
  struct Case {
    const char* update;
    bool kept;
  };
  // Option, last-message and content-change updates are dropped. A new message is kept only when
  // its id has zero low 20 bits, so 1048577 is dropped and 1048576 is kept, while edits,
  // connection state and user updates are kept.
  const Case cases[] = {
      {R"({"@type":"updateOption","name":"version","value":{"@type":"optionValueString"}})", false},
      {R"({"@type":"updateChatLastMessage","chat_id":-1001,"last_message":null})", false},
      {R"({"@type":"updateMessageContent","chat_id":-1001,"message_id":1048576})", false},
      // Still being sent: its outcome brings it back with its final id.
      {R"({"@type":"updateNewMessage","message":{"id":1048577,"chat_id":5}})", false},
      {R"({"@type":"updateNewMessage","message":{"id":1048576,"chat_id":5}})", true},
      {R"({"@type":"updateMessageEdited","chat_id":5,"message_id":1048576})", true},
      {R"({"@type":"updateConnectionState","state":{"@type":"connectionStateReady"}})", true},
      {R"({"@type":"updateUser","user":{"id":7}})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_update(Json::parse(c.update)).has_value(), c.kept) << c.update;
  }
}

TEST(TdUpdates, AMessageKeepsItsTextTimeAndSender) {
  // The chat and sender ids arrive as strings but come out as integers, and the reply markup plays
  // no part in the result.
  auto update = decode_update(Json::parse(R"({"@type":"updateNewMessage","message":{
      "id":3145728,"chat_id":"-1001000000001","date":1700000000,"is_outgoing":false,
      "sender_id":{"@type":"messageSenderUser","user_id":"6000001"},
      "content":{"@type":"messagePhoto","caption":{"@type":"formattedText","text":"vaga"}},
      "reply_markup":{"@type":"replyMarkupInlineKeyboard","rows":[]}}})"));
  ASSERT_TRUE(update.has_value());
  const auto* message = std::get_if<NewMessageUpdate>(&*update);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->message.chat_id, -1001000000001);
  EXPECT_EQ(message->message.td_message_id, 3145728);
  EXPECT_EQ(message->message.date, 1700000000);
  EXPECT_EQ(message->message.text, "vaga");
  EXPECT_EQ(message->message.sender, RawMessage::Sender::user);
  EXPECT_EQ(message->message.sender_id, 6000001);

  // A failed send carries the old id and the error code and message, but no sent message.
  auto failed = decode_update(Json::parse(R"({"@type":"updateMessageSendFailed",
      "old_message_id":9,"message":{"id":10},"error":{"code":400,"message":"Message is too long"}})"));
  ASSERT_TRUE(failed.has_value());
  const auto* outcome = std::get_if<SendOutcome>(&*failed);
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->old_message_id, 9);
  EXPECT_FALSE(outcome->sent.has_value());
  EXPECT_EQ(outcome->error_code, 400);
  EXPECT_EQ(outcome->error_message, "Message is too long");
}

TEST(TdUpdates, ChatsKnowWhereTheirUsernameLives) {
  // A supergroup's id comes from its type, a private user id is set only for private chats, and a
  // basic group has neither.
  ChatInfo group = read_chat(Json::parse(R"({"id":-1001000000001,"title":"Vagas",
      "type":{"@type":"chatTypeSupergroup","supergroup_id":1000000001,"is_channel":false}})"));
  EXPECT_EQ(group.kind, ChatKind::group);
  EXPECT_EQ(group.supergroup_id, 1000000001);
  EXPECT_EQ(group.private_user_id, std::nullopt);
  ChatInfo person = read_chat(Json::parse(
      R"({"id":6000001,"title":"Bruno","type":{"@type":"chatTypePrivate","user_id":6000001}})"));
  EXPECT_EQ(person.kind, ChatKind::private_chat);
  EXPECT_EQ(person.private_user_id, 6000001);
  ChatInfo basic = read_chat(
      Json::parse(R"({"id":-4001,"title":"Família","type":{"@type":"chatTypeBasicGroup"}})"));
  EXPECT_EQ(basic.supergroup_id, std::nullopt);
  EXPECT_EQ(basic.private_user_id, std::nullopt);
}

}  // namespace
}  // namespace tarvix::telegram::td
