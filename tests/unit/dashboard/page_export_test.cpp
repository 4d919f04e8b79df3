/*
 * Tests the history export and the helpers around it. history_csv must produce text a spreadsheet
 * opens as-is. channel_outcomes must turn stored delivery JSON into readable labels.
 * deleted_alert_location must send the browser back to the page the delete came from. The CSV is
 * checked by reading it back with a small parser that follows the same quoting rules.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dashboard/alert_export.h"
#include "dashboard/page_history_display.h"
#include "page_fixture.h"

namespace tarvix::dashboard {
namespace {

// Splits CSV text into rows of fields the way a spreadsheet reads it (quotes, doubled quotes,
// ";" and CRLF).
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  // Starts with one open row. Each CRLF closes the current row and opens another, and the empty
  // row left after the final CRLF is dropped at the end.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes, a doubled quote adds one quote and skips the second, and a lone quote ends
      // the quoted part. Semicolons and bare line feeds inside quotes are kept as text.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
      else if (c == '"') quoted = false;
      else field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ';') {
      rows.back().push_back(std::move(field));
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.back().push_back(std::move(field));
      field.clear();
      rows.emplace_back();
      ++i;
    } else {
      field += c;
    }
  }
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

TEST(AlertExport, ExcelReadyCsvWithEveryColumnAndTheFilterApplied) {
  test::TestDatabase db;
  test::TimeZone zone("UTC+3");
  test::fill({.chat_name = "Vendas; SP", .author = "=HYPERLINK(\"x\")",
              .message = "Linha 1\nLinha \"2\" grátis", .detected_at = "2024-05-01 12:00:00",
              .keyword = "grátis", .message_link = "https://t.me/c/1234567890/1",
              .delivery_status = "partial",
              .delivery_details = R"({"bot": "failed: timeout", "desktop": "delivered"})"});
  test::fill({.message_id = 2, .message = "outra coisa", .detected_at = "2024-05-01 13:00:00",
              .keyword = "pix"});
  const std::string csv = store::read_transaction(
      [](store::Connection& c) { return history_csv(c, history_filter("GRATIS", "")); });
  ASSERT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u) << "byte-order mark first";
  // substr(3) drops the three-byte mark so that the first header field is read without it.
  const auto rows = parse_csv(csv.substr(3));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"data", "grupo", "autor", "palavra", "mensagem",
                                               "link", "entrega"}));
  // GRATIS matches the keyword grátis with case and accent ignored, so only the first row is
  // exported. The ';' in the chat name stays inside one field, the author starting with '=' gets a
  // leading apostrophe, and the delivery column spells out each channel's outcome.
  EXPECT_EQ(rows[1],
            (std::vector<std::string>{"01/05/2024 09:00", "Vendas; SP", "'=HYPERLINK(\"x\")",
                                      "grátis", "Linha 1\nLinha \"2\" grátis",
                                      "https://t.me/c/1234567890/1",
                                      "Parcial (Bot: falhou (tempo esgotado); Computador: entregue)"}));
  // Without a filter, both rows follow the header, giving three rows.
  EXPECT_EQ(parse_csv(store::read_transaction([](store::Connection& c) {
              return history_csv(c, history_filter("", ""));
            }).substr(3)).size(), 3u);
}

TEST(AlertExport, ChannelOutcomesSayWhatFailedAndWhy) {
  struct Case {
    std::string details;
    std::vector<std::string> labels;
  };
  // Known channel keys and reasons are translated. An unknown key or reason is shown as stored, a
  // bare failed has no reason in parentheses, and text that is not JSON gives no outcomes.
  const Case cases[] = {
      {R"({"bot": "failed: timeout", "desktop": "delivered", "saved_messages": "failed: http_403"})",
       {"Bot: falhou (tempo esgotado)", "Computador: entregue",
        "Mensagens Salvas: falhou (o bot não pode escrever para você (HTTP 403))"}},
      {R"({"desktop": "failed", "x": "failed: novo_tipo"})",
       {"Computador: falhou", "x: falhou (novo_tipo)"}},
      {"não é JSON", {}},
  };
  for (const auto& t : cases) {
    std::vector<std::string> labels;
    for (const auto& outcome : channel_outcomes(t.details)) labels.push_back(outcome["label"]);
    EXPECT_EQ(labels, t.labels) << t.details;
  }
}

TEST(DeletedAlert, LandsOnTheSamePageWithTheNoticeAndTheHistory) {
  // Each result is a local path that keeps the referer's query, drops an earlier notice, appends
  // the new one percent-encoded and ends at the history anchor. The host is dropped in every case.
  // A missing or scheme-relative referer falls back to the dashboard view.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"http://127.0.0.1:8765/?view=dashboard&q=pix&pagina=2#topo",
       "/?view=dashboard&q=pix&pagina=2&notice=Alerta%20exclu%C3%ADdo.#historico"},
      {"http://127.0.0.1:8765/?notice=Velho&q=a", "/?q=a&notice=Alerta%20exclu%C3%ADdo.#historico"},
      {"http://127.0.0.1:8765", "/?notice=Alerta%20exclu%C3%ADdo.#historico"},
      {std::nullopt, "/?view=dashboard&notice=Alerta%20exclu%C3%ADdo.#historico"},
      {"//evil.example/x", "/?view=dashboard&notice=Alerta%20exclu%C3%ADdo.#historico"},
      {"https://evil.example/?q=1", "/?q=1&notice=Alerta%20exclu%C3%ADdo.#historico"},
  };
  for (const auto& [referer, location] : cases) {
    EXPECT_EQ(deleted_alert_location(referer), location) << referer.value_or("(none)");
  }
}

}  // namespace
}  // namespace tarvix::dashboard
