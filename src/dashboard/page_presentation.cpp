/*
 * Derives everything the Mustache page template needs beyond the raw view model: navigation,
 * onboarding progress, activity chart geometry, decorated chat, history and event rows, the update
 * and notice banners, the status light and the setup checklist. page_display calls one builder per
 * section on the same model and collects the results. non_empty_lists then reads part of that
 * result back, so it runs only after the display object exists. page_template_context puts the
 * whole result under "ui" and keeps the model's own keys beside it.
 */
#include "dashboard/page_presentation.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "dashboard/page_history_display.h"
#include "dashboard/page_notice.h"
#include "monitor/keywords.h"

namespace tarvix::dashboard {
namespace {

using nlohmann::json;

// One navigation entry: the value of the view parameter, the label that also serves as the page
// title, and the icon class.
struct NavEntry {
  std::string_view view;
  std::string_view label;
  std::string_view icon;
};

// The menu follows this order, and page_display takes the page title from the entry matching the
// view.
constexpr std::array<NavEntry, 8> kNavigation = {{
    {"dashboard", "Painel", "i-dashboard"},
    {"palavras", "Palavras e grupos", "i-tag"},
    {"notificacoes", "Notificações", "i-bell"},
    {"backup", "Backup", "i-archive"},
    {"sistema", "Sistema", "i-gear"},
    {"checklist", "Checklist", "i-check"},
    {"atualizacoes", "Atualizações", "i-refresh"},
    {"sugestoes", "Sugestões", "i-bulb"},
}};

// The onboarding steps in the order they are shown and numbered from 1.
constexpr std::array<std::string_view, 5> kOnboardingSteps = {"welcome", "api", "code",
                                                               "password", "complete"};

// Non-string values, null included, read as "".
std::string text_of(const json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

json navigation(const std::string& current) {
  json entries = json::array();
  for (const auto& entry : kNavigation) {
    entries.push_back({{"view", entry.view},
                       {"label", entry.label},
                       {"icon", entry.icon},
                       {"href", "/?view=" + std::string(entry.view)},
                       {"current", entry.view == current}});
  }
  return entries;
}

json onboarding(const json& model) {
  // An absent or unknown step falls back to "welcome".
  std::string step = text_of(model.value("onboarding_step", json()));
  if (std::find(kOnboardingSteps.begin(), kOnboardingSteps.end(), step) ==
      kOnboardingSteps.end()) {
    step = "welcome";
  }
  json steps = json::array();
  json is = json::object();
  // Steps before the current one are done, while the current one and those after it are not: with
  // step "code", welcome and api are done, code is current, and password and complete are neither.
  bool reached = true;
  int number = 0;
  for (auto name : kOnboardingSteps) {
    const bool current = name == step;
    is[std::string(name)] = current;
    steps.push_back({{"number", ++number}, {"current", current}, {"done", reached && !current}});
    if (current) reached = false;
  }
  return {{"step", step}, {"is", is}, {"progress", steps}};
}

// Twelve bars scaled to the largest count; an empty hour keeps a thin baseline mark.
json activity_chart(const json& activity) {
  // Margins in chart units: above the bars, below them for the hour labels, and at each side.
  constexpr int kTop = 24, kBottom = 28, kSide = 8;
  const json labels = activity.value("labels", json::array());
  const json values = activity.value("values", json::array());
  // Entries past the end of the shorter list are ignored; each value must be an integer JSON
  // number, otherwise get throws.
  const std::size_t count = std::min(labels.size(), values.size());
  std::int64_t max = 0, total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    max = std::max<std::int64_t>(max, values[i].get<std::int64_t>());
    total += values[i].get<std::int64_t>();
  }
  const int plot = CHART_HEIGHT - kTop - kBottom;
  // Integer division gives every bar an equal slot of the width inside the side margins; an empty
  // chart gets 0 instead of dividing by zero.
  const int slot = count ? (CHART_WIDTH - 2 * kSide) / static_cast<int>(count) : 0;
  // The bar fills three fifths of its slot; x below centres it with half the remaining space on
  // each side.
  const int bar = slot * 3 / 5;
  json bars = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t value = values[i].get<std::int64_t>();
    // A zero count gets a 2-unit mark without dividing; other counts scale to the largest one with
    // a floor of 4 units. With a plot of 100 and max 12, a count of 3 gives 25 and a count of 1
    // gives 8.
    const int height = value == 0 ? 2 : std::max<int>(4, static_cast<int>(value * plot / max));
    const int x = kSide + static_cast<int>(i) * slot + (slot - bar) / 2;
    // y grows downward, so the bar's top is the baseline minus its height.
    const int y = kTop + plot - height;
    bars.push_back({{"x", x},
                    {"y", y},
                    {"width", bar},
                    {"height", height},
                    {"center", x + bar / 2},
                    {"value_y", y - 6},
                    {"label_y", CHART_HEIGHT - 8},
                    {"label", labels[i]},
                    {"value", value},
                    {"empty", value == 0},
                    // Every other label, counted back from the current hour, may be hidden
                    // where the chart is narrow.
                    {"minor", (count - 1 - i) % 2 == 1},
                    {"last", i + 1 == count}});
  }
  // What a screen reader reads instead of the bars: every hour with its count.
  std::string description = "Alertas por hora: ";
  // Labels must be JSON strings here, otherwise get throws.
  for (std::size_t i = 0; i < count; ++i) {
    if (i) description += ", ";
    description +=
        labels[i].get<std::string>() + ": " + std::to_string(values[i].get<std::int64_t>());
  }
  description += ". Total: " + std::to_string(total) + " alerta(s).";
  // baseline is the y of every bar's bottom edge.
  return {{"bars", bars},           {"description", description}, {"width", CHART_WIDTH},
          {"height", CHART_HEIGHT}, {"baseline", kTop + plot},    {"max", max},
          {"total", total}};
}

json chat_rows(const json& model) {
  const std::string filter = text_of(model.value("chat_filter", json()));
  std::int64_t filtered_id = 0;
  bool has_filter = false;
  try {
    if (!filter.empty()) {
      // stoll reads a leading number, so "123abc" reads as 123; text with no leading number, or
      // one that overflows, throws, and the catch below leaves no chat marked.
      filtered_id = std::stoll(filter);
      has_filter = true;
    }
  } catch (...) {
  }
  json rows = json::array();
  for (const auto& chat : model.value("chats", json::array())) {
    const std::int64_t id = chat.value("chat_id", std::int64_t{0});
    // chat_id is sent as decimal text; only a selected value of exactly 1 checks the box.
    rows.push_back({{"chat_id", std::to_string(id)},
                    {"name", chat.value("name", "")},
                    {"kind", chat.value("kind", "")},
                    {"username", chat.value("username", json())},
                    {"checked", chat.value("selected", 0) == 1},
                    {"filtered", has_filter && id == filtered_id}});
  }
  return rows;
}

std::string status_label(const std::string& status) {
  if (status == "delivered") return "Entregue";
  if (status == "partial") return "Parcial";
  if (status == "failed") return "Falhou";
  return "Pendente";
}

json history_rows(const json& model) {
  json rows = json::array();
  // Each item is copied and given a display object, while its stored fields stay as they were.
  for (json item : model.value("occurrences", json::array())) {
    const std::string status = text_of(item.value("delivery_status", json()));
    json badges = json::array();
    std::string channels = text_of(item.value("delivery_channels", json()));
    // Splits on ", ", the separator delivery_channels joins with; an empty string gives no badges.
    for (std::size_t start = 0; !channels.empty() && start <= channels.size();) {
      auto comma = channels.find(", ", start);
      badges.push_back(channels.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 2;
    }
    const std::string keyword = text_of(item.value("keyword", json()));
    const std::string link = text_of(item.value("message_link", json()));
    // Only https links become web_link, others null; an empty status shows as "pending", while
    // status_label labels any status outside the three known ones "Pendente".
    item["display"] = {{"keyword", keyword.empty() ? "BUG" : keyword},
                  {"web_link", link.rfind("https://", 0) == 0 ? json(link) : json(nullptr)},
                  {"status", status.empty() ? "pending" : status},
                  {"status_label", status_label(status)},
                  {"channel_badges", badges},
                  {"outcomes", channel_outcomes(text_of(item.value("delivery_details", json())))},
                  {"id_text", std::to_string(item.value("id", std::int64_t{0}))}};
    rows.push_back(std::move(item));
  }
  return rows;
}

std::string event_label(const std::string& type) {
  if (type == "monitor") return "Monitor";
  if (type == "internet") return "Internet";
  if (type == "alertas") return "Alertas";
  if (type == "sistema") return "Sistema";
  if (type == "atualizacao") return "Atualização";
  return type;
}

json event_rows(const json& model) {
  json rows = json::array();
  for (json event : model.value("system_events", json::array())) {
    // Unknown event types keep their stored text as the label.
    event["label"] = event_label(text_of(event.value("event_type", json())));
    rows.push_back(std::move(event));
  }
  return rows;
}

std::int64_t largest_total(const json& list) {
  // The largest "total" in the list, or 0 for an empty list or rows without one.
  std::int64_t max = 0;
  for (const auto& row : list) max = std::max(max, row.value("total", std::int64_t{0}));
  return max;
}

json update_notice(const json& model) {
  const json status = model.value("update_status", json::object());
  const std::string latest = text_of(status.value("latest_version", json()));
  const bool notify = model.value("update_preferences", json::object()).value("notify", false);
  // The banner needs all four conditions: notifications on, state "available", a known latest
  // version, and that version not the dismissed one. Dismissing one version therefore still lets a
  // later one show.
  const bool show = notify && text_of(status.value("state", json())) == "available" &&
                    !latest.empty() &&
                    latest != text_of(model.value("update_dismissed_version", json()));
  const std::string state = text_of(status.value("state", json()));
  // Any other state, empty included, keeps the not-checked label.
  std::string label = "Não verificado";
  if (state == "available") label = "Nova versão";
  if (state == "current") label = "Atualizado";
  if (state == "error") label = "Falha na verificação";
  return {{"show", show},
          {"version", latest},
          {"available", state == "available"},
          {"state", state.empty() ? "not_checked" : state},
          {"state_label", label}};
}

json checklist(const json& model) {
  auto item = [](const char* label, bool done, const char* href, const char* action) {
    return json{{"label", label}, {"done", done}, {"href", href}, {"action", action}};
  };
  const bool account = model.value("telegram_verified", false);
  const bool keywords = !model.value("configured_keywords", json::array()).empty();
  const bool groups = model.value("selected_count", 0) > 0;
  const bool bot = model.value("bot_connected", false);
  const bool startup = model.value("startup_enabled", false);
  json items = json::array({
      item("Conectar a conta do Telegram", account, "/?onboarding=1&step=api", "Conectar"),
      item("Cadastrar palavras-chave", keywords, "/?view=palavras", "Cadastrar"),
      item("Escolher os grupos monitorados", groups, "/?view=palavras", "Escolher"),
      item("Configurar o bot de notificações", bot, "/?view=notificacoes", "Configurar"),
      item("Iniciar com o computador", startup, "/?view=sistema", "Ativar"),
  });
  int done = 0;
  // The count is taken from the list itself, so adding an item keeps done, total and complete
  // consistent.
  for (const auto& entry : items) done += entry["done"].get<bool>() ? 1 : 0;
  return {{"items", items}, {"done", done}, {"total", items.size()},
          {"complete", done == static_cast<int>(items.size())}};
}

// Mustache cannot ask whether a list is empty before opening it; these flags can.
json non_empty_lists(const json& model, const json& display) {
  json has = json::object();
  for (const char* name : {"system_events", "top_groups", "keyword_stats", "keyword_details"}) {
    // These four lists are read straight from the model; the other three flags come from the
    // finished display.
    has[name] = !model.value(name, json::array()).empty();
  }
  has["history"] = !display["history"].empty();
  has["chats"] = !display["chats"].empty();
  has["keyword_chips"] = !display["keyword_chips"].empty();
  return has;
}

// The status light as the page is rendered; the script then follows /status. A running monitor
// with no group selected watches nothing, and in demonstration mode it never connects: the light
// says so instead of waiting for a connection.
json status_light(const json& model) {
  auto light = [](const char* state, const char* label, bool choose_groups = false) {
    return json{{"state", state}, {"label", label}, {"choose_groups", choose_groups}};
  };
  // The checks run in priority order: paused outranks demonstration, which outranks having no
  // group selected.
  if (!model.value("running", false)) return light("is-stopped", "Monitor pausado");
  if (model.value("demo_mode", false)) return light("is-demo", "Demonstração");
  if (model.value("selected_count", 0) == 0) {
    return light("is-attention", "Nenhum grupo selecionado", true);
  }
  return light("is-running", "Monitor ativo");
}

json notice_display(const json& model) {
  const std::string text = text_of(model.value("notice", json()));
  // The tone comes from the full text, before agree_with_monitor trims it, so the match against
  // the fixed lists still works.
  const NoticeTone tone = notice_tone(text);
  return {{"text", agree_with_monitor(text, model.value("running", false))},
          {"tone", tone_name(tone)},
          {"is_error", tone == NoticeTone::error},
          {"label", tone == NoticeTone::success ? "Feito"
                    : tone == NoticeTone::info  ? "Aviso"
                                                : "Erro"},
          {"icon", tone == NoticeTone::success ? "i-check"
                   : tone == NoticeTone::info  ? "i-bell"
                                               : "i-alert"}};
}

}  // namespace

json page_display(const json& model) {
  const std::string view = text_of(model.value("view", json()));
  json views = json::object();
  // One flag per known view; an empty or unknown view sets none of them and keeps the title
  // "Painel".
  for (const auto& entry : kNavigation) views[std::string(entry.view)] = entry.view == view;
  std::string title = "Painel";
  for (const auto& entry : kNavigation) {
    if (entry.view == view) title = entry.label;
  }
  // filtering is true when any search or filter is set, including the free-text query and the chat
  // filter, unlike history_display's narrowed; update_message is trimmed by agree_with_monitor
  // like the notice.
  json display = {
      {"view", views},
      {"title", title},
      {"navigation", navigation(view)},
      {"show_updates", view == "notificacoes" || view == "atualizacoes"},
      {"onboarding", onboarding(model)},
      {"chart", activity_chart(model.value("activity", json::object()))},
      {"chats", chat_rows(model)},
      {"history", history_rows(model)},
      {"events", event_rows(model)},
      {"filtering", !text_of(model.value("query", json())).empty() ||
                        !text_of(model.value("chat_filter", json())).empty() ||
                        !text_of(model.value("keyword_filter", json())).empty() ||
                        !text_of(model.value("status_filter", json())).empty() ||
                        !text_of(model.value("period_filter", json())).empty()},
      {"top_groups_max", largest_total(model.value("top_groups", json::array()))},
      {"keyword_max", largest_total(model.value("keyword_stats", json::array()))},
      {"update_notice", update_notice(model)},
      {"update_message",
       agree_with_monitor(
           text_of(model.value("update_status", json::object()).value("message", json())),
           model.value("running", false))},
      {"notice", notice_display(model)},
      {"status", status_light(model)},
      // Split as the monitor splits the list, line breaks included, so each chip is one keyword
      // that can raise an alert.
      {"keyword_chips", monitor::parse_keywords(text_of(model.value("keyword", json())))},
      {"checklist", checklist(model)},
      {"history_view", history_display(model)},
  };
  // Reads history, chats and keyword_chips from display, so it must come after the object is
  // built.
  display["has"] = non_empty_lists(model, display);
  return display;
}

json page_template_context(json view_model) {
  json display = page_display(view_model);
  // The model arrives by value; the returned object keeps every original key and adds the derived
  // data under "ui".
  view_model["ui"] = std::move(display);
  return view_model;
}

}  // namespace tarvix::dashboard
