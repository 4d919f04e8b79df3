/*
 * Builds the JSON the history section's template reads: per-channel outcome labels from stored
 * delivery details, the pager, the filter choice lists, and the addresses of other pages and of
 * the CSV export. history_display is the entry point. It reads the row count, page and filter
 * strings from the model and uses history_query, so page links and the export all carry the same
 * search. Every choice list is made by choices as value, label and selected, so the template can
 * mark the current filter without comparing strings.
 */
#include "dashboard/page_history_display.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "dashboard/alert_history.h"
#include "dashboard/page_links.h"
#include "monitor/keywords.h"

namespace tarvix::dashboard {
namespace {

using nlohmann::json;

// Missing keys and non-string values both read as "", so an absent filter and an empty one are
// treated alike.
std::string text_of(const json& model, const char* name) {
  auto found = model.find(name);
  return found != model.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string channel_name(const std::string& key) {
  if (key == "bot") return "Bot";
  if (key == "desktop") return "Computador";
  if (key == "saved_messages") return "Mensagens Salvas";
  return key;
}

// The error kinds the monitor records after "failed: ", in words.
std::string failure_reason(std::string_view kind) {
  // Kinds are matched by whole text, so "connection_refused" never falls under "connection".
  constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kReasons = {{
      {"timeout", "tempo esgotado"},
      {"dns", "endereço não encontrado"},
      {"connection_refused", "conexão recusada"},
      {"connection", "sem conexão"},
      {"tls_certificate", "certificado de segurança inválido"},
      {"tls", "falha na conexão segura"},
      {"protocol", "resposta inválida"},
  }};
  for (const auto& [name, words] : kReasons) {
    if (kind == name) return std::string(words);
  }
  if (kind == "http_401") return "token do bot recusado (HTTP 401)";
  if (kind == "http_403") return "o bot não pode escrever para você (HTTP 403)";
  // Any other HTTP kind shows its code: "http_500" gives "o Telegram recusou (HTTP 500)".
  if (kind.rfind("http_", 0) == 0) {
    return "o Telegram recusou (HTTP " + std::string(kind.substr(5)) + ")";
  }
  // Unknown kinds are shown as recorded.
  return std::string(kind);
}

const std::array<std::pair<const char*, const char*>, 4> kStatuses = {{
    {"delivered", "Entregue"}, {"partial", "Parcial"}, {"failed", "Falhou"}, {"pending", "Pendente"}}};

json choices(const std::vector<std::pair<std::string, std::string>>& options,
             const std::string& selected) {
  json list = json::array();
  for (const auto& [value, label] : options) {
    list.push_back({{"value", value}, {"label", label}, {"selected", value == selected}});
  }
  return list;
}

// The keywords the monitor matches first, then those of the statistics, each once.
json keyword_choices(const json& model, const std::string& selected) {
  // Options keep first-seen order; the linear scan in add drops empty and repeated keywords.
  std::vector<std::pair<std::string, std::string>> options;
  auto add = [&](const std::string& keyword) {
    if (keyword.empty()) return;
    for (const auto& option : options) {
      if (option.first == keyword) return;
    }
    options.emplace_back(keyword, keyword);
  };
  for (const auto& keyword : monitor::parse_keywords(text_of(model, "keyword"))) add(keyword);
  for (const auto& row : model.value("keyword_stats", json::array())) add(text_of(row, "keyword"));
  // The current filter is added last so it stays selectable even when it is no longer configured
  // or counted; an empty selection adds nothing.
  add(selected);
  return choices(options, selected);
}

}  // namespace

std::string outcome_text(std::string_view result) {
  if (result == "delivered") return "entregue";
  constexpr std::string_view kFailed = "failed: ";
  // A result of exactly "failed: " has no kind, so it falls through to the plain "falhou" below,
  // as does any other text starting with "failed".
  if (result.rfind(kFailed, 0) == 0 && result.size() > kFailed.size()) {
    return "falhou (" + failure_reason(result.substr(kFailed.size())) + ")";
  }
  if (result.rfind("failed", 0) == 0) return "falhou";
  return std::string(result);
}

json channel_outcomes(std::string_view delivery_details) {
  json list = json::array();
  // With exceptions turned off, malformed text parses to a discarded value; that value is not an
  // object, so the result is the empty list.
  nlohmann::ordered_json details =
      nlohmann::ordered_json::parse(delivery_details, nullptr, false);
  if (!details.is_object()) return list;
  for (const auto& [key, value] : details.items()) {
    // A non-string result is shown as its JSON text (5 becomes "5") and never counts as ok.
    const std::string result = value.is_string() ? value.get<std::string>() : value.dump();
    list.push_back({{"label", channel_name(key) + ": " + outcome_text(result)},
                    {"ok", result == "delivered"}});
  }
  return list;
}

std::string history_query(const json& model, int page) {
  std::string query = "?view=dashboard";
  // Each pair maps a query parameter to the model key holding its value; this order fixes the
  // parameters' order in the address.
  const std::pair<const char*, const char*> parameters[] = {{"q", "query"},
                                                            {"chat", "chat_filter"},
                                                            {"palavra", "keyword_filter"},
                                                            {"entrega", "status_filter"},
                                                            {"periodo", "period_filter"}};
  for (const auto& [name, variable] : parameters) {
    const std::string value = text_of(model, variable);
    if (!value.empty()) query += std::string("&") + name + "=" + form_encode(value);
  }
  // Page 1 is left out, so the first page's address matches the one used for the export.
  if (page > 1) query += "&pagina=" + std::to_string(page);
  return query;
}

json history_display(const json& model) {
  const std::int64_t total = model.value("history_total", std::int64_t{0});
  // Rounds up and never goes below 1: 0 rows give 1 page, and HISTORY_LIMIT + 1 rows give 2.
  const std::int64_t pages = std::max<std::int64_t>(1, (total + HISTORY_LIMIT - 1) / HISTORY_LIMIT);
  const int page = model.value("history_page", 1);
  const std::int64_t shown = static_cast<std::int64_t>(model.value("occurrences", json::array()).size());
  // Item numbers count from the start of the page: on page 3 with 10 rows shown, first is 2 ×
  // HISTORY_LIMIT + 1 and last is first + 9; with no rows, both are 0.
  const std::int64_t first = shown ? static_cast<std::int64_t>(page - 1) * HISTORY_LIMIT + 1 : 0;
  // newer is null on the first page and older is null on the last; both addresses end at the
  // "#historico" anchor.
  json pager = {{"total", total},
                {"page", page},
                {"pages", pages},
                {"first", first},
                {"last", shown ? first + shown - 1 : 0},
                {"several", pages > 1},
                {"newer", page > 1 ? json("/" + history_query(model, page - 1) + "#historico")
                                   : json(nullptr)},
                {"older", page < pages ? json("/" + history_query(model, page + 1) + "#historico")
                                       : json(nullptr)}};
  std::vector<std::pair<std::string, std::string>> statuses;
  for (const auto& [value, label] : kStatuses) statuses.emplace_back(value, label);
  const std::string period = text_of(model, "period_filter");
  // The export uses the default page, so it carries the search and filters but no page number;
  // narrowed looks only at the keyword, status and period filters, not at the free-text query or
  // the chat filter.
  return {{"pager", pager},
          // New alerts join the list only where they belong: on its first page (the live feed
          // applies the same search and filters as the list).
          {"live", page <= 1},
          {"page_size", HISTORY_LIMIT},
          {"keywords", keyword_choices(model, text_of(model, "keyword_filter"))},
          {"statuses", choices(statuses, text_of(model, "status_filter"))},
          {"periods", choices({{"7", "Últimos 7 dias"}, {"30", "Últimos 30 dias"}}, period)},
          {"export", "/alertas/exportar.csv" + history_query(model)},
          {"narrowed", !text_of(model, "keyword_filter").empty() ||
                           !text_of(model, "status_filter").empty() || !period.empty()}};
}

}  // namespace tarvix::dashboard
