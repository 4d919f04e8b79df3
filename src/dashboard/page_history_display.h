// What the history section shows beyond the stored rows: each alert's outcome per channel, the
// narrowing filters with their choices, the pages, and the export address of the same search.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tarvix::dashboard {

// One entry per channel tried, in the stored order: {"label": "Bot: falhou (tempo esgotado)",
// "ok": false}. Details that are not a JSON object give an empty list.
nlohmann::json channel_outcomes(std::string_view delivery_details);

// The words shown for one channel result: "entregue", "falhou", "falhou (<reason>)".
std::string outcome_text(std::string_view result);

// The history's query string (view, q, chat, palavra, entrega, periodo; empty values left out),
// starting with "?", with `page` added when above 1.
std::string history_query(const nlohmann::json& model, int page = 1);

// pager (total, page, pages, first/last item numbers, newer/older addresses), filter choices
// (keywords, statuses, periods, each with `selected`) and the export address.
nlohmann::json history_display(const nlohmann::json& model);

}  // namespace tarvix::dashboard
