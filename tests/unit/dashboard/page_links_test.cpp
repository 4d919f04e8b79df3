/*
 * Checks the dashboard's pure link and text helpers: Telegram app and web links for a message,
 * WhatsApp and Telegram share links built from share_text, and the list of delivered channels read
 * from a JSON details string. Each test feeds in fixed inputs and compares exact output strings,
 * so any change in encoding or wording shows up here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dashboard/page_links.h"

namespace tarvix::dashboard {
namespace {

using std::nullopt;
using std::optional;
using std::string;

// A chat id of the form -100N maps to channel N in both kinds of link. A username takes precedence
// once its leading @ signs are removed, while an empty or bare @ username falls back to the id.
// Ids without the -100 prefix, such as basic groups and users, get no links.
TEST(PageLinks, DeepAndPublicLinksByUsernameThenChannelId) {
  struct Case {
    std::int64_t chat_id;
    optional<string> username;
    optional<string> app_link;
    optional<string> message_link;
  };
  const Case cases[] = {
      {-1001234567890, nullopt, "tg://privatepost?channel=1234567890&post=55",
       "https://t.me/c/1234567890/55"},
      {-1001234567890, "canal", "tg://resolve?domain=canal&post=55", "https://t.me/canal/55"},
      {-1001234567890, "@@canal", "tg://resolve?domain=canal&post=55", "https://t.me/canal/55"},
      {-1001234567890, "", "tg://privatepost?channel=1234567890&post=55",
       "https://t.me/c/1234567890/55"},
      {-1001234567890, "@", "tg://privatepost?channel=1234567890&post=55",
       "https://t.me/c/1234567890/55"},
      {-4123456, nullopt, nullopt, nullopt},  // basic group
      {777, nullopt, nullopt, nullopt},       // a user
  };
  for (const auto& c : cases) {
    // The trace names the failing row and prints (none) when there is no username.
    SCOPED_TRACE(std::to_string(c.chat_id) + " " + c.username.value_or("(none)"));
    EXPECT_EQ(telegram_app_link(c.chat_id, 55, c.username), c.app_link);
    EXPECT_EQ(resolved_message_link(std::nullopt, c.chat_id, 55, c.username), c.message_link);
  }
  // A stored message link is returned as given, even for an id with no channel form. An empty
  // stored link counts as absent, so the link is built instead.
  EXPECT_EQ(resolved_message_link(string("https://t.me/x/1"), -1001, 55, nullopt),
            "https://t.me/x/1");
  EXPECT_EQ(resolved_message_link(string(""), -1001234567890, 55, "canal"),
            "https://t.me/canal/55");
}

TEST(PageLinks, ShareLinksUseTheirExactEncodings) {
  const string text = share_text("erro", "Grupo A", "Olá mundo");
  EXPECT_EQ(text, "🚨 Alerta do Tarvix\nerro em Grupo A\n\nOlá mundo");
  const optional<string> link = "https://t.me/c/1234567890/55";

  // WhatsApp encodes spaces as %20 and leaves slashes alone, with the link appended to the text
  // after a blank line. Telegram encodes spaces as + and slashes as %2F, and passes the link as
  // its own url parameter.
  EXPECT_EQ(whatsapp_share_link(text, link),
            "https://wa.me/?text=%F0%9F%9A%A8%20Alerta%20do%20Tarvix%0Aerro%20em%20Grupo%20A%0A%0A"
            "Ol%C3%A1%20mundo%0A%0Ahttps%3A//t.me/c/1234567890/55");
  EXPECT_EQ(telegram_share_link(text, link),
            "https://t.me/share/url?url=https%3A%2F%2Ft.me%2Fc%2F1234567890%2F55&text=%F0%9F%9A%A8+"
            "Alerta+do+Tarvix%0Aerro+em+Grupo+A%0A%0AOl%C3%A1+mundo");

  // Without a link: no trailing lines on WhatsApp, an empty url on Telegram.
  EXPECT_EQ(whatsapp_share_link("a b", nullopt), "https://wa.me/?text=a%20b");
  // Telegram's encoding keeps ~ literal but escapes * as %2A.
  EXPECT_EQ(telegram_share_link("a~b*c", nullopt), "https://t.me/share/url?url=&text=a~b%2Ac");
}

TEST(PageLinks, ShareTextFallsBackForEmptyKeywordAndChat) {
  // An empty keyword falls back to BUG and an empty chat to grupo, and an empty message leaves the
  // text ending at the blank line.
  EXPECT_EQ(share_text("", "", ""), "🚨 Alerta do Tarvix\nBUG em grupo\n\n");
  EXPECT_EQ(share_text("Pix", "G", "m"), "🚨 Alerta do Tarvix\nPix em G\n\nm");  // not upper-cased
}

TEST(PageLinks, DeliveryChannelsListDeliveredInStoredOrder) {
  struct Case {
    const char* details;
    const char* channels;
  };
  // Only keys whose value is exactly the string delivered are listed, in the order they appear.
  // Known keys get display names and unknown keys such as x are shown as stored. A differently
  // cased value, a non-string value, invalid JSON, a JSON array or an empty string all give an
  // empty list.
  const Case cases[] = {
      {R"({"bot": "delivered", "desktop": "failed", "saved_messages": "delivered"})",
       "Bot, Mensagens Salvas"},
      {R"({"saved_messages": "delivered", "desktop": "delivered", "bot": "delivered"})",
       "Mensagens Salvas, Computador, Bot"},
      {R"({"bot": "failed"})", ""},
      {R"({"x": "delivered", "bot": "Delivered"})", "x"},
      {R"({"bot": true})", ""},
      {"not json", ""},
      {R"(["bot", "delivered"])", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(delivery_channels(c.details), c.channels) << c.details;
  }
}

}  // namespace
}  // namespace tarvix::dashboard
