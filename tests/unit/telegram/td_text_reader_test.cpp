/*
 * Checks the text readers that pick fields out of raw update text without building a tree. The
 * first test compares every field read_new_message_text gives with read_raw_message on the parsed
 * tree, so the two readers must agree. The second lists inputs it must decline, returning nothing
 * so the caller parses normally. The third checks that read_envelope gives the client id, the type
 * and whether the text is an answer.
 */
#include "telegram/td_text_reader.h"

#include <gtest/gtest.h>

namespace tarvix::telegram::td {
namespace {

// What the text reader gives must equal what the tree reader gives, whatever the field order,
// escapes, int64 spelling or content.
TEST(TdTextReader, ReadsANewMessageAsTheTreeReaderDoes) {
  // The full shape includes arrays, nulls and a fractional number in fields the reader does not
  // use, and it must skip over them.
  const char* const updates[] = {
      R"({"@type":"updateNewMessage","message":{"@type":"message","id":1048576,"sender_id":{"@type":"messageSenderUser","user_id":6000001},"chat_id":-1001000000001,"sending_state":null,"is_outgoing":false,"date":1700000000,"unread_reactions":[],"self_destruct_in":0.0,"author_signature":"","content":{"@type":"messageText","text":{"@type":"formattedText","text":"vaga de python","entities":[{"@type":"textEntity","offset":0,"length":4}]},"link_preview":null},"reply_markup":null},"@client_id":1})",
      // Escapes, an astral character as a surrogate pair, strings with braces and quotes inside.
      R"({"message":{"content":{"@type":"messageText","text":{"text":"a\"b\\c\/d\n\u00e7\ud83d\ude80 {x} [y]","@type":"formattedText"}},"date":"1700000001","chat_id":"-1001000000002","id":"2097152","is_outgoing":true,"sender_id":{"chat_id":-1001000000002,"@type":"messageSenderChat"}},"@client_id":3,"@type":"updateNewMessage"})",
      // Media: the caption is the text; a null caption is none.
      R"({"@type":"updateNewMessage","message":{"id":3145728,"chat_id":5,"date":1,"is_outgoing":false,"sender_id":{"@type":"messageSenderUser","user_id":5},"content":{"@type":"messagePhoto","photo":{"sizes":[{"width":90}]},"caption":{"@type":"formattedText","text":"foto da vaga"}}}})",
      R"({"@type":"updateNewMessage","message":{"id":4194304,"chat_id":5,"date":2,"content":{"@type":"messageSticker","sticker":{},"caption":null}}})",
      " { \"@type\" : \"updateNewMessage\" ,\n \"message\" : { \"id\" : 5242880 , \"chat_id\" : 9 "
      "} } ",
  };
  for (const char* text : updates) {
    const std::optional<RawMessage> read = read_new_message_text(text);
    ASSERT_TRUE(read.has_value()) << text;
    const RawMessage expected = read_raw_message(Json::parse(text)["message"]);
    EXPECT_EQ(read->chat_id, expected.chat_id) << text;
    EXPECT_EQ(read->td_message_id, expected.td_message_id) << text;
    EXPECT_EQ(read->date, expected.date) << text;
    EXPECT_EQ(read->text, expected.text) << text;
    EXPECT_EQ(read->outgoing, expected.outgoing) << text;
    EXPECT_EQ(read->sender, expected.sender) << text;
    EXPECT_EQ(read->sender_id, expected.sender_id) << text;
  }
}

// Whatever the reader cannot follow goes to the ordinary parser instead.
TEST(TdTextReader, DeclinesWhatItCannotFollow) {
  // The reader declines another update type, a missing message, a lone high surrogate, a
  // fractional id, a null where a boolean is expected, text after the object, a truncated object
  // and empty input.
  const char* const texts[] = {
      R"({"@type":"updateMessageEdited","chat_id":5,"message_id":1048576})",
      R"({"@type":"updateNewMessage"})",
      R"({"@type":"updateNewMessage","message":{"id":1048576,"content":{"@type":"messageText","text":{"text":"\ud83d"}}}})",
      R"({"@type":"updateNewMessage","message":{"id":1.5}})",
      R"({"@type":"updateNewMessage","message":{"id":1048576,"is_outgoing":null}})",
      R"({"@type":"updateNewMessage","message":{"id":1048576}} trailing)",
      R"({"@type":"updateNewMessage","message":{"id":1048576)",
      "",
  };
  for (const char* text : texts) EXPECT_FALSE(read_new_message_text(text).has_value()) << text;
}

TEST(TdTextReader, EnvelopeNamesClientTypeAndWhetherItAnswers) {
  // "@extra" appears only as a string value inside the user, not as a top-level key, so this is
  // not an answer.
  auto update = read_envelope(R"({"@type":"updateUser","user":{"id":"@extra"},"@client_id":2})");
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(update->client_id, 2);
  EXPECT_EQ(update->type, "updateUser");
  EXPECT_FALSE(update->answer);
  // A top-level @extra marks an answer, whatever the shape of its value.
  auto answer = read_envelope(R"({"@type":"ok","@extra":{"id":[1,2]},"@client_id":7})");
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->answer);
  // Without @client_id, no envelope is returned.
  EXPECT_FALSE(read_envelope(R"({"@type":"ok"})").has_value());
}

}  // namespace
}  // namespace tarvix::telegram::td
