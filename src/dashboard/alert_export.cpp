/*
 * Builds the CSV export of the alert history. history_csv walks every filtered occurrence through
 * for_each_history_item, turns each into seven text fields and passes each field through
 * csv_field, which guards formula-like text and quotes fields that hold separators. The delivery
 * field joins the Portuguese status word with the channel labels from channel_outcomes.
 */
#include "dashboard/alert_export.h"

#include "dashboard/page_datetime.h"
#include "dashboard/page_history_display.h"

namespace tarvix::dashboard {
namespace {

using nlohmann::json;

// A member that is absent or not a string gives an empty text, so a null column becomes an empty
// field.
std::string text_of(const json& item, const char* name) {
  auto found = item.find(name);
  return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string status_words(const std::string& status) {
  if (status == "delivered") return "Entregue";
  if (status == "partial") return "Parcial";
  if (status == "failed") return "Falhou";
  // Any other value, including an empty one, reads as pending.
  return "Pendente";
}

// "Parcial (Bot: falhou (tempo esgotado); Computador: entregue)".
std::string delivery_text(const json& item) {
  std::string text = status_words(text_of(item, "delivery_status"));
  std::string channels;
  for (const auto& outcome : channel_outcomes(text_of(item, "delivery_details"))) {
    if (!channels.empty()) channels += "; ";
    channels += outcome["label"].get<std::string>();
  }
  return channels.empty() ? text : text + " (" + channels + ")";
}

}  // namespace

std::string csv_field(std::string_view text) {
  std::string value(text);
  // For example "-5" becomes "'-5". The apostrophe goes in before the quoting check, so "=a;b" is
  // written as "'=a;b" in quotes.
  if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos) {
    value.insert(value.begin(), '\'');
  }
  if (value.find_first_of(";\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string history_csv(store::Connection& db, const HistoryFilter& filter) {
  // The three leading bytes are the UTF-8 byte-order mark.
  std::string csv = "\xEF\xBB\xBF" "data;grupo;autor;palavra;mensagem;link;entrega\r\n";
  for_each_history_item(db, filter, [&](const json& item) {
    const std::string keyword = text_of(item, "keyword");
    const std::string fields[] = {format_brazil_datetime(text_of(item, "detected_at")),
                                  text_of(item, "chat_name"),
                                  text_of(item, "author"),
                                  keyword.empty() ? "BUG" : keyword,
                                  text_of(item, "message"),
                                  text_of(item, "message_link"),
                                  delivery_text(item)};
    bool first = true;
    for (const auto& field : fields) {
      // The separator goes only between fields, so each row has six ";" outside quoted fields.
      if (!first) csv += ';';
      csv += csv_field(field);
      first = false;
    }
    csv += "\r\n";
  });
  return csv;
}

}  // namespace tarvix::dashboard
