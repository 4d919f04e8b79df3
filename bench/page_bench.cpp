// The main page and the live feed over a history of 100,000 occurrences: what one GET / costs
// (view model, statistics, history, template) and what one poll of /api/alertas costs, each
// measured per request (median and p99 over many requests).
//
// Two histories of the same size: "year" spreads the alerts over twelve months (about 2,000 in
// the last week), "week" is a stress case with half of them in the last seven days.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "runtime/app_paths.h"
#include "dashboard/alert_history.h"
#include "dashboard/page_datetime.h"
#include "dashboard/page_presentation.h"
#include "dashboard/page_view.h"
#include "dashboard/templates.h"
#include "platform/command_runner.h"
#include "store/database.h"
#include "store/occurrences.h"
#include "store/schema.h"
#include "store/settings.h"

namespace {

using namespace tarvix;

constexpr int kOccurrences = 100000;
constexpr int kChats = 40;

enum class Spread { year, week };

// 100,000 alerts, denser towards now, the newest twenty of the last minutes.
void seed_history(Spread spread) {
  std::mt19937 random(7);
  const char* keywords[] = {"pix", "boleto", "erro", "reembolso", "cartão", "", "golpe",
                            "estorno", "chargeback", "atraso", "senha", "bloqueio"};
  const char* statuses[] = {"delivered", "delivered", "delivered", "partial", "failed", "pending"};
  store::write_transaction([&](store::Connection& db) {
    for (int chat = 0; chat < kChats; ++chat) {
      db.execute("INSERT INTO chats (chat_id, name, kind, selected, username) VALUES (?, ?, ?, ?, ?)",
                 std::int64_t{-1001000000000} - chat, "Grupo " + std::to_string(chat), "supergrupo",
                 chat % 3 == 0 ? 1 : 0,
                 chat % 4 == 0 ? std::optional<std::string>("grupo" + std::to_string(chat))
                               : std::nullopt);
    }
    auto insert = db.prepare(
        "INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, detected_at, "
        "keyword, message_date, delay_seconds, delivery_status, delivery_details) VALUES "
        "(?, ?, ?, ?, ?, datetime('now', ?), ?, strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', ?), "
        "?, ?, ?)");
    std::uniform_real_distribution<double> year_hours(0.0, 365.0 * 24.0);
    std::exponential_distribution<double> week_hours(1.0 / 240.0);
    for (int i = 0; i < kOccurrences; ++i) {
      const int chat = static_cast<int>(random() % kChats);
      // The newest twenty are minutes old, so the feed has something to return.
      const double hours = i >= kOccurrences - 20 ? (kOccurrences - i) / 20.0 * 0.05
                           : spread == Spread::year ? year_hours(random)
                                                    : std::min(week_hours(random), 1440.0);
      const std::string modifier = "-" + std::to_string(static_cast<int>(hours * 3600)) + " seconds";
      insert.reset();
      insert.bind_all(std::int64_t{-1001000000000} - chat, std::int64_t{i + 1},
                      "Grupo " + std::to_string(chat), "Autor " + std::to_string(i % 997),
                      "Mensagem de teste número " + std::to_string(i) +
                          " com um texto de tamanho comum para um grupo de vendas e suporte.",
                      modifier, keywords[random() % std::size(keywords)], modifier,
                      static_cast<std::int64_t>(random() % 40), statuses[random() % 6],
                      std::string(R"({"bot": "delivered", "desktop": "delivered"})"));
      insert.run();
    }
  });
  store::set_setting("telegram_user_id", "123456789");
  store::set_setting("keyword", "pix, boleto, erro, reembolso, cartão, golpe");
  // The monitor stores the folded search text with every alert; rows seeded here get it the way
  // an upgraded database does.
  store::write_transaction([](store::Connection& db) { store::fill_missing_search_text(db); });
  store::Connection db(store::db_path());
  db.exec("PRAGMA optimize");
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

double p99(const std::vector<double>& values) { return percentile(values, 0.99); }

struct Page {
  platform::SystemCommandRunner runner;
  dashboard::TelegramDesktop desktop{platform::Os::other, runner};
  dashboard::PageProviders providers = dashboard::default_page_providers();
  dashboard::Templates templates{runtime::resource_dir() / "templates"};

  Page() {
    templates.add_filter("br_datetime", [](const std::string& value) {
      return dashboard::format_brazil_datetime(value);
    });
  }

  std::string render(const dashboard::PageQuery& query) {
    auto model = dashboard::index_context(query, dashboard::PageServices{desktop, providers, false});
    return templates.render("dashboard.html", dashboard::page_template_context(std::move(model)));
  }
};

std::filesystem::path g_folder;

// Points the store at the history the benchmark's argument names (0: year, 1: week).
void use_history(const benchmark::State& state) {
  const char* name = state.range(0) == 0 ? "year.db" : "week.db";
  ::setenv("TARVIX_DB_PATH", (g_folder / name).c_str(), 1);
}

Page& page() {
  static Page instance;
  return instance;
}

void BM_IndexPage(benchmark::State& state) {
  use_history(state);
  for (auto _ : state) benchmark::DoNotOptimize(page().render({}));
}

// The two halves of a page load: the database work and the template.
void BM_ViewModel(benchmark::State& state) {
  use_history(state);
  auto& p = page();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        dashboard::index_context({}, dashboard::PageServices{p.desktop, p.providers, false}));
  }
}

void BM_Template(benchmark::State& state) {
  use_history(state);
  auto& p = page();
  auto context = dashboard::page_template_context(
      dashboard::index_context({}, dashboard::PageServices{p.desktop, p.providers, false}));
  for (auto _ : state) benchmark::DoNotOptimize(p.templates.render("dashboard.html", context));
}

void BM_IndexPageSearch(benchmark::State& state) {
  use_history(state);
  dashboard::PageQuery query;
  query.q = "chargeback";
  query.chat = "-1001000000003";
  for (auto _ : state) benchmark::DoNotOptimize(page().render(query));
}

// Accent- and case-blind search: "CARTAO" finds "cartão" (about one alert in twelve), and a word
// no alert holds reads the whole history; both count the matches for the pager.
void BM_IndexPageAccentSearch(benchmark::State& state) {
  use_history(state);
  dashboard::PageQuery query;
  query.q = "CARTAO";
  for (auto _ : state) benchmark::DoNotOptimize(page().render(query));
}

void BM_IndexPageSearchNoMatch(benchmark::State& state) {
  use_history(state);
  dashboard::PageQuery query;
  query.q = "inexistente";
  for (auto _ : state) benchmark::DoNotOptimize(page().render(query));
}

// A phrase every alert holds: the worst case of a search, every alert counted and the page
// found among all of them.
void BM_IndexPageSearchEverywhere(benchmark::State& state) {
  use_history(state);
  dashboard::PageQuery query;
  query.q = "Mensagem de teste";
  for (auto _ : state) benchmark::DoNotOptimize(page().render(query));
}

void feed(benchmark::State& state, std::int64_t after, const std::string& referer) {
  use_history(state);
  const auto filter = dashboard::filter_from_referer(referer);
  for (auto _ : state) {
    auto alerts = store::read_transaction([&](store::Connection& db) {
      return dashboard::recent_alerts(db, after, filter, common::now());
    });
    benchmark::DoNotOptimize(alerts.dump());
  }
}

// A page that has seen everything but the last few alerts.
void BM_FeedPoll(benchmark::State& state) { feed(state, kOccurrences - 5, "http://127.0.0.1/"); }
// The first poll of a page whose history showed nothing (after = 0).
void BM_FeedFromZero(benchmark::State& state) { feed(state, 0, "http://127.0.0.1/"); }
// A poll from a page with a search in its address.
void BM_FeedSearch(benchmark::State& state) { feed(state, 0, "http://127.0.0.1/?q=pix&chat="); }

#define PER_REQUEST(name, count)                                                              \
  BENCHMARK(name)->ArgName("week")->Arg(0)->Arg(1)->Iterations(1)->Repetitions(count)->       \
      ComputeStatistics("p99", p99)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)

PER_REQUEST(BM_IndexPage, 200);
PER_REQUEST(BM_ViewModel, 100);
PER_REQUEST(BM_Template, 100);
PER_REQUEST(BM_IndexPageSearch, 100);
PER_REQUEST(BM_IndexPageAccentSearch, 100);
PER_REQUEST(BM_IndexPageSearchNoMatch, 100);
PER_REQUEST(BM_IndexPageSearchEverywhere, 50);
PER_REQUEST(BM_FeedPoll, 500);
PER_REQUEST(BM_FeedFromZero, 300);
PER_REQUEST(BM_FeedSearch, 300);

}  // namespace

int main(int argc, char** argv) {
  g_folder = std::filesystem::temp_directory_path() /
             ("tarvix-page-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(g_folder);
  for (auto [name, spread] : {std::pair{"year.db", Spread::year}, std::pair{"week.db", Spread::week}}) {
    ::setenv("TARVIX_DB_PATH", (g_folder / name).c_str(), 1);
    store::init_db();
    seed_history(spread);
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_folder);
  return 0;
}
