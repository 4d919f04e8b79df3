// The monitor role under load: the real binary against the scripted fake TDLib (in its process)
// and a fake Bot API on loopback in this one. Prints, with the machine's load average:
//   costs    what each database step of a non-hit message costs, timed in this process, with and
//            without another connection keeping the WAL file, and the keyword match;
//   rss      VmHWM / VmRSS of the live monitor with 200 chats in the account;
//   burst    20,000 live messages into the selected chats, 1,000 keywords, 1% hits, all written
//            at once: messages per second (wall), CPU seconds of the monitor process per 1,000
//            messages, and per-hit latency; then 20,000 more paced at --rate a second (200 by
//            default, 0 for none), for the latency of a hit that does not queue behind a backlog;
//   catchup  50 chats x 2,000 messages older than start and newer than their checkpoints: time
//            from start to every checkpoint written.
// Every phase also prints the CPU time beside the wall time and the peak RSS (VmHWM).
// Targets: burst >= 20,000 messages/s and <= 0.05 CPU s per 1,000 messages; hit p99 <= 50 ms when
// paced at 200 messages/s and <= 1.5 s behind the burst; catch-up of 50 chats x 2,000 messages
// <= 5 s; idle CPU <= 0.5 % of a core; peak RSS <= 80 MB at every point of a run.
//
// The fake TDLib runs inside the monitor process, so its work (reading the inbox, building and
// serialising every message, keeping every message of every chat) is counted in the process's
// CPU and memory; the per-thread split and the RSS before the load show its share.
//
// Receipt of a live message is the moment its inbox line was written (the fake learns of the
// write from the kernel and reads the inbox at once). A hit counts as recorded when the monitor
// prints its console line, which it writes right after the delivery status is stored (and after
// two more short writes: the notification error and the checkpoint), so the latency is a slight
// upper bound; every status is checked in the database at the end.
//
// Usage: monitor_bench [costs] [rss] [burst] [catchup] [--quick] [--messages N] [--rate N]
//                      [--catchup-chats N] [--catchup-messages N] [--binary PATH]
//                      [--hold-connection] [--keep]
// With no phase named, all run (a few minutes); --quick runs them at a quarter of the size.
// Finds the build through TARVIX_BUILD_DIR, else the folder above this program's.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/iso_time.h"
#include "monitor/keywords.h"
#include "platform/process.h"
#include "store/chats.h"
#include "store/database.h"
#include "store/schema.h"
#include "store/settings.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::int64_t kOwnId = 5000001;
constexpr std::int64_t kSenderId = 6000001;
constexpr int kKeywordCount = 1000;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string load_average() {
  std::istringstream fields(read_text("/proc/loadavg"));
  std::string one, five, fifteen;
  fields >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

fs::path build_dir() {
  if (const char* dir = std::getenv("TARVIX_BUILD_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return tarvix::platform::current_executable().parent_path().parent_path();
}

std::int64_t supergroup_chat(int index) { return -1001000000000 - index; }

struct Options {
  bool keep = false;     // leave each run's folder in place
  int messages = 20000;  // per burst run, a multiple of 100
  int rate = 200;        // messages a second of the paced run; 0: none
  int catchup_chats = 50;
  int catchup_per_chat = 2000;
  fs::path binary;  // the tarvix program to measure
  // An experiment: this process keeps a connection open during burst and catch-up, as a
  // long-lived connection anywhere would, so the monitor's connections never tear the WAL down.
  bool hold_connection = false;
};

// ---- words ----------------------------------------------------------------------------------

// 1,000 made-up words: none is Portuguese, so the chatter below never holds one by chance.
std::vector<std::string> make_keywords() {
  std::mt19937 random(20240501);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::set<std::string> seen;
  std::vector<std::string> words;
  while (words.size() < kKeywordCount) {
    std::string word = "k";
    for (int i = 0; i < 7; ++i) word += static_cast<char>(letter(random));
    if (seen.insert(word).second) words.push_back(word);
  }
  return words;
}

std::string join(const std::vector<std::string>& words, const std::string& separator) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

// Group chatter of 10 to 30 common words, with accents, as messages mostly are.
class Chatter {
 public:
  std::string next() {
    static const std::vector<std::string> kWords = {
        "bom",   "dia",      "pessoal", "alguém", "sabe",   "se",       "a",       "reunião",
        "de",    "amanhã",   "vai",     "ser",    "online", "obrigado", "pela",    "ajuda",
        "não",   "consegui", "acessar", "o",      "link",   "já",       "mandei",  "no",
        "grupo", "ontem",    "à",       "noite",  "quem",   "puder",    "revisar", "agradeço",
        "valeu", "até",      "mais",    "tarde",  "ótimo",  "fim",      "semana",  "para",
        "todos", "que",      "horas",   "começa", "café",   "na",       "padaria", "perto"};
    std::uniform_int_distribution<std::size_t> length(10, 30);
    std::uniform_int_distribution<std::size_t> pick(0, kWords.size() - 1);
    std::vector<std::string> words(length(random_));
    for (auto& word : words) word = kWords[pick(random_)];
    return join(words, " ");
  }

 private:
  std::mt19937 random_{7};
};

// ---- the fake Bot API -----------------------------------------------------------------------

class FakeBotApi {
 public:
  FakeBotApi() {
    server_.Post(R"(/bot([^/]+)/sendMessage)",
                 [this](const httplib::Request&, httplib::Response& res) {
                   ++sends_;
                   res.set_content(R"({"ok":true,"result":{}})", "application/json");
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeBotApi() {
    server_.stop();
    thread_.join();
  }
  FakeBotApi(const FakeBotApi&) = delete;
  FakeBotApi& operator=(const FakeBotApi&) = delete;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int sends() const { return sends_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> sends_{0};
};

// ---- one run's files ------------------------------------------------------------------------

// A data folder with the scenario, the inbox and the database; removed at the end unless kept.
class Workspace {
 public:
  explicit Workspace(bool keep) : keep_(keep) {
    std::string pattern = (fs::temp_directory_path() / "tarvix-monitor-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::ofstream(inbox()).flush();
    ::setenv("TARVIX_DB_PATH", db().c_str(), 1);
    tarvix::store::init_db();
  }
  ~Workspace() {
    if (keep_) {
      std::cout << "  (files kept in " << dir_.string() << ")\n";
      return;
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const fs::path& dir() const { return dir_; }
  fs::path scenario() const { return dir_ / "scenario.json"; }
  fs::path inbox() const { return dir_ / "inbox.jsonl"; }
  fs::path record() const { return dir_ / "record.jsonl"; }
  fs::path db() const { return dir_ / "monitor_bug.db"; }
  fs::path log() const { return dir_ / "monitor.log"; }

 private:
  fs::path dir_;
  bool keep_;
};

// The connection of Options::hold_connection, opened once the database is seeded.
std::unique_ptr<tarvix::store::Connection> held_connection(const Options& options,
                                                           const Workspace& work) {
  if (!options.hold_connection) return nullptr;
  return std::make_unique<tarvix::store::Connection>(work.db());
}

json scenario(const json& chats) {
  return {
      {"account", {{"id", kOwnId}, {"first_name", "Ana"}, {"phone", "5511987654321"}}},
      {"users", json::array({{{"id", kSenderId}, {"first_name", "Bruno"}, {"last_name", "Lima"}}})},
      {"chats", chats},
      {"login", {{"signed_in", true}}}};
}

json supergroup(int index) {
  return {{"id", supergroup_chat(index)},
          {"type", "supergroup"},
          {"title", "Grupo " + std::to_string(index)},
          {"username", "grupo" + std::to_string(index)}};
}

// The settings a configured user has: the keyword list, the bot, and the selected chats.
void fill(const std::vector<std::int64_t>& selected, const std::string& keywords) {
  tarvix::store::write_transaction([&](tarvix::store::Connection& db) {
    for (auto chat : selected) {
      db.execute("INSERT INTO chats (chat_id, name, selected) VALUES (?, ?, 1)", chat,
                 "Grupo " + std::to_string(-1001000000000 - chat));
    }
    tarvix::store::set_setting(db, "keyword", keywords);
    tarvix::store::set_setting(db, "bot_token", "123:BENCH");
    tarvix::store::set_setting(db, "bot_chat_id", "777");
  });
}

std::string query_text(const std::string& sql) {
  return tarvix::store::read_transaction([&](tarvix::store::Connection& db) {
    auto query = db.prepare(sql);
    return query.step() ? query.text(0) : std::string();
  });
}

// ---- the monitor process --------------------------------------------------------------------

struct ProcessStats {
  double cpu_seconds = 0;  // user + system, all threads
  long hwm_kb = 0;
  long rss_kb = 0;
};

ProcessStats process_stats(pid_t pid) {
  ProcessStats stats;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::string stat = read_text(proc / "stat");
  auto close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value;) values.push_back(value);
    // Fields 14 and 15 of the line (utime, stime); field 3 is the first after the name.
    if (values.size() > 12) {
      stats.cpu_seconds = static_cast<double>(std::stoll(values[11]) + std::stoll(values[12])) /
                          static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
  }
  std::istringstream status(read_text(proc / "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) stats.hwm_kb = std::stol(line.substr(6));
    if (line.rfind("VmRSS:", 0) == 0) stats.rss_kb = std::stol(line.substr(6));
  }
  return stats;
}

// CPU seconds of each thread of the process: the event loop (the main thread), TDLib's receive
// thread, and the rest together (the fake TDLib's inbox and timer thread, the bot workers).
struct ThreadSplit {
  double loop = 0;
  double receive = 0;
  double other = 0;
};

ThreadSplit thread_split(pid_t pid) {
  ThreadSplit split;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    const std::string stat = read_text(task.path() / "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = stat.substr(open + 1, close - open - 1);
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value;) values.push_back(value);
    if (values.size() <= 12) continue;
    const double cpu = static_cast<double>(std::stoll(values[11]) + std::stoll(values[12])) /
                       static_cast<double>(::sysconf(_SC_CLK_TCK));
    if (task.path().filename() == std::to_string(pid))
      split.loop += cpu;
    else if (name == "tdlib-receive")
      split.receive += cpu;
    else
      split.other += cpu;
  }
  return split;
}

ThreadSplit operator-(const ThreadSplit& a, const ThreadSplit& b) {
  return {a.loop - b.loop, a.receive - b.receive, a.other - b.other};
}

void print_split(const ThreadSplit& split) {
  std::printf(
      "  CPU by thread:                  loop %.2f s, TDLib receive %.2f s, others (fake TDLib, "
      "bot workers) %.2f s\n",
      split.loop, split.receive, split.other);
}

// `tarvix --monitor` with its standard output on a FIFO read here, so each console line gets the
// time it was written. Hits carry "#<n>" in their text, which the console line repeats.
class Monitor {
 public:
  Monitor(const Workspace& work, const FakeBotApi& bot, const fs::path& binary) : work_(work) {
    const fs::path fifo = work.dir() / "stdout.fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    // The read end first: the child's open for writing then does not wait.
    fifo_fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fifo_fd_ < 0) throw std::runtime_error("open fifo failed");
    tarvix::platform::SpawnOptions options;
    options.stdout_file = fifo;
    options.stderr_file = work.log();
    options.extra_env = {
        {"TARVIX_DATA_DIR", work.dir().string()},
        {"TARVIX_DB_PATH", work.db().string()},
        {"TARVIX_TDJSON_PATH", (build_dir() / "tests/fakes/libfake_tdjson.so").string()},
        {"TARVIX_FAKE_TD_SCENARIO", work.scenario().string()},
        {"TARVIX_FAKE_TD_INBOX", work.inbox().string()},
        {"TARVIX_FAKE_TD_RECORD", work.record().string()},
        {"TARVIX_TELEGRAM_BOT_API_BASE", bot.base()},
        {"TARVIX_INTERNET_PROBE_ADDRESS", "127.0.0.1:1"},
        {"TARVIX_SKIP_STARTUP", "1"},
        {"TELEGRAM_API_ID", "12345"},
        {"TELEGRAM_API_HASH", "hash-de-bench"},
        {"NOTIFICATION_MODE", "ambos"}};
    started_ = Clock::now();
    process_ = tarvix::platform::spawn({binary.string(), "--monitor"}, options);
    reader_ = std::thread([this] { read_console(); });
  }
  ~Monitor() {
    if (process_.running()) {
      process_.terminate();
      if (!process_.wait(std::chrono::seconds(10))) {
        process_.kill();
        process_.wait();
      }
    }
    stop_ = true;
    reader_.join();
    ::close(fifo_fd_);
  }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  pid_t pid() const { return process_.pid(); }
  Clock::time_point started() const { return started_; }
  bool running() { return process_.running(); }

  // When the console line of hit #n was written, if it was.
  std::optional<Clock::time_point> hit_time(int n) {
    std::lock_guard lock(mutex_);
    auto found = hits_.find(n);
    if (found == hits_.end()) return std::nullopt;
    return found->second;
  }
  std::size_t hits_seen() {
    std::lock_guard lock(mutex_);
    return hits_.size();
  }

  // Polls the database until the query gives `expected`; the time it first did.
  std::optional<Clock::time_point> wait_for(const std::string& sql, const std::string& expected,
                                            std::chrono::seconds limit,
                                            std::chrono::milliseconds period) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && running()) {
      try {
        if (query_text(sql) == expected) return Clock::now();
      } catch (const tarvix::store::DatabaseError&) {
        // Busy or not yet created: ask again.
      }
      std::this_thread::sleep_for(period);
    }
    return std::nullopt;
  }

  bool wait_until_live() {
    return wait_for("SELECT value != '0' FROM settings WHERE key = 'monitor_connection_heartbeat'",
                    "1", std::chrono::seconds(120), std::chrono::milliseconds(20))
        .has_value();
  }

  std::string log_tail() const {
    std::string text = read_text(work_.log());
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
  }

 private:
  void read_console() {
    std::string pending;
    char buffer[65536];
    while (!stop_) {
      pollfd wait{fifo_fd_, POLLIN, 0};
      if (::poll(&wait, 1, 50) <= 0) continue;
      ssize_t got = ::read(fifo_fd_, buffer, sizeof buffer);
      if (got <= 0) {
        if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      auto now = Clock::now();
      pending.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        note_line(pending.substr(0, end), now);
        pending.erase(0, end + 1);
      }
    }
  }
  void note_line(const std::string& line, Clock::time_point when) {
    if (line.rfind("🚨 Alerta ", 0) != 0) return;
    auto mark = line.find(" #");
    if (mark == std::string::npos) return;
    int n = std::atoi(line.c_str() + mark + 2);
    std::lock_guard lock(mutex_);
    hits_.try_emplace(n, when);
  }

  const Workspace& work_;
  tarvix::platform::ChildProcess process_;
  Clock::time_point started_;
  int fifo_fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<int, Clock::time_point> hits_;
};

// ---- figures --------------------------------------------------------------------------------

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

void print_rss(const char* label, const ProcessStats& stats) {
  std::printf("%-34s VmHWM %.1f MB, VmRSS %.1f MB (target <= 80 MB)\n", label,
              static_cast<double>(stats.hwm_kb) / 1024, static_cast<double>(stats.rss_kb) / 1024);
}

// ---- burst ----------------------------------------------------------------------------------

struct LiveMessage {
  std::string line;
  int hit = 0;  // its number when it is a hit
};

// `count` messages spread over the selected chats; every 100th is a hit, the last one included,
// so the last hit's status is recorded only after every message before it was processed.
std::vector<LiveMessage> live_messages(int count, int first_server_id, int& next_hit,
                                       const std::vector<std::int64_t>& chats,
                                       const std::vector<std::string>& keywords) {
  Chatter chatter;
  std::vector<LiveMessage> messages;
  messages.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    LiveMessage message;
    std::string text;
    if (i % 100 == 99) {
      message.hit = next_hit++;
      text = std::string("#") + std::to_string(message.hit) + " vaga para " +
             keywords[static_cast<std::size_t>(message.hit * 37) % keywords.size()] +
             " remoto, mandar currículo";
    } else {
      text = chatter.next();
    }
    json event = {{"new_message",
                   {{"chat_id", chats[static_cast<std::size_t>(i) % chats.size()]},
                    {"server_id", first_server_id + i},
                    {"sender_user_id", kSenderId},
                    {"text", text}}}};
    message.line = event.dump() + "\n";
    messages.push_back(std::move(message));
  }
  return messages;
}

void append(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0) throw std::runtime_error("write to the inbox failed");
    done += static_cast<std::size_t>(wrote);
  }
}

struct RunFigures {
  double wall = 0;
  double cpu = 0;
  ThreadSplit threads;
  std::vector<double> latencies_ms;
  int missing = 0;
};

// Writes the messages (all at once when `rate` is 0, else `rate` a second in 2 ms steps) and
// waits for every hit's console line.
RunFigures feed(Monitor& monitor, const Workspace& work, const std::vector<LiveMessage>& messages,
                int rate) {
  int fd = ::open(work.inbox().c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) throw std::runtime_error("open inbox failed");
  std::map<int, Clock::time_point> written;
  const std::size_t hits_before = monitor.hits_seen();
  const double cpu_before = process_stats(monitor.pid()).cpu_seconds;
  const ThreadSplit threads_before = thread_split(monitor.pid());
  const auto start = Clock::now();
  if (rate == 0) {
    std::string all;
    for (const auto& m : messages) all += m.line;
    append(fd, all);
    auto now = Clock::now();
    for (const auto& m : messages) {
      if (m.hit) written[m.hit] = now;
    }
  } else {
    const auto step = std::chrono::milliseconds(2);
    std::size_t sent = 0;
    for (auto tick = start; sent < messages.size(); tick += step) {
      std::this_thread::sleep_until(tick);
      auto due = static_cast<std::size_t>(seconds_between(start, Clock::now()) * rate) + 1;
      std::string chunk;
      std::vector<int> hits;
      for (; sent < std::min(due, messages.size()); ++sent) {
        chunk += messages[sent].line;
        if (messages[sent].hit) hits.push_back(messages[sent].hit);
      }
      if (chunk.empty()) continue;
      append(fd, chunk);
      auto now = Clock::now();
      for (int hit : hits) written[hit] = now;
    }
  }
  ::close(fd);

  // Hits finish out of order (their deliveries overlap): the run ends with the last of them.
  auto deadline = Clock::now() + std::chrono::seconds(600);
  while (monitor.hits_seen() < hits_before + written.size() && Clock::now() < deadline &&
         monitor.running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  RunFigures figures;
  figures.cpu = process_stats(monitor.pid()).cpu_seconds - cpu_before;
  figures.threads = thread_split(monitor.pid()) - threads_before;
  auto finished = start;
  for (const auto& [hit, at] : written) {
    if (auto seen = monitor.hit_time(hit)) {
      figures.latencies_ms.push_back(seconds_between(at, *seen) * 1000);
      finished = std::max(finished, *seen);
    } else {
      ++figures.missing;
    }
  }
  figures.wall = seconds_between(start, finished);
  return figures;
}

void print_run(const char* title, const RunFigures& run, int count) {
  const int hits = count / 100;
  std::printf("%s\n", title);
  std::printf(
      "  messages/s (wall):              %.0f (%d messages in %.2f s; non-hits %.0f/s, "
      "target >= 20,000)\n",
      count / run.wall, count, run.wall, (count - hits) / run.wall);
  std::printf(
      "  CPU per 1,000 messages:         %.3f s (%.2f s in all, monitor process incl. "
      "the in-process fake TDLib; target <= 0.05)\n",
      run.cpu * 1000 / count, run.cpu);
  std::printf(
      "  hit latency p50 / p99 / max:    %.1f / %.1f / %.1f ms (%zu hits, %d missing; "
      "target p99 <= 50 ms paced, <= 1,500 ms behind a burst)\n",
      percentile(run.latencies_ms, 50), percentile(run.latencies_ms, 99),
      percentile(run.latencies_ms, 100), run.latencies_ms.size(), run.missing);
  print_split(run.threads);
}

void burst(const Options& options) {
  const int count = options.messages;
  const int rate = options.rate;
  Workspace work(options.keep);
  FakeBotApi bot;
  json chats = json::array();
  std::vector<std::int64_t> selected;
  for (int i = 1; i <= 20; ++i) {
    chats.push_back(supergroup(i));
    if (i <= 10) selected.push_back(supergroup_chat(i));
  }
  std::ofstream(work.scenario()) << scenario(chats).dump();
  auto keywords = make_keywords();
  fill(selected, join(keywords, "; "));
  auto held = held_connection(options, work);

  Monitor monitor(work, bot, options.binary);
  if (!monitor.wait_until_live()) {
    std::printf("burst: the monitor did not go live\n%s\n", monitor.log_tail().c_str());
    return;
  }
  int next_hit = 1;
  auto burst_messages = live_messages(count, 1000, next_hit, selected, keywords);
  std::printf(
      "burst: %d messages into %zu selected chats (of 20), %d keywords, 1%% hits, bot "
      "and Saved Messages on loopback fakes%s; load average %s\n",
      count, selected.size(), kKeywordCount,
      options.hold_connection ? ", a connection held open" : "", load_average().c_str());
  auto all_at_once = feed(monitor, work, burst_messages, 0);
  print_run("  all written at once (latency includes the queue behind the backlog):", all_at_once,
            count);
  print_rss("  after the burst:", process_stats(monitor.pid()));

  if (rate > 0) {
    auto paced_messages = live_messages(count, 1000 + count, next_hit, selected, keywords);
    std::printf("  paced at %d messages/s; load average %s\n", rate, load_average().c_str());
    auto paced = feed(monitor, work, paced_messages, rate);
    print_run("  paced:", paced, count);
    // The fake TDLib keeps every message in its history inside this process: what the paced run
    // adds is mostly that history, what the burst added beyond it is the monitor's backlog.
    print_rss("  after the paced run:", process_stats(monitor.pid()));
  }

  auto recorded = query_text(
      "SELECT COUNT(*) || ' occurrences, ' || SUM(delivery_status = 'delivered') || ' delivered' "
      "FROM occurrences");
  std::printf("  database: %s; bot sends %d\n", recorded.c_str(), bot.sends());
}

// ---- catch-up -------------------------------------------------------------------------------

void catchup(const Options& options) {
  const int chat_count = options.catchup_chats;
  const int per_chat = options.catchup_per_chat;
  Workspace work(options.keep);
  FakeBotApi bot;
  Chatter chatter;
  json chats = json::array();
  std::vector<std::int64_t> selected;
  for (int i = 1; i <= chat_count; ++i) {
    json chat = supergroup(i);
    json history = json::array();
    // One a second, ending 1,001 s ago: all newer than the checkpoint below.
    for (int m = 0; m < per_chat; ++m) {
      history.push_back(
          {{"server_id", m + 1}, {"ago", 1000 + per_chat - m}, {"text", chatter.next()}});
    }
    chat["history"] = std::move(history);
    chats.push_back(std::move(chat));
    selected.push_back(supergroup_chat(i));
  }
  std::ofstream(work.scenario()) << scenario(chats).dump();
  fill(selected, join(make_keywords(), "; "));
  const auto checkpoint = tarvix::common::now() - std::chrono::seconds(2000 + per_chat);
  const std::string done_after =
      tarvix::common::iso_utc(tarvix::common::now() - std::chrono::seconds(500));
  tarvix::store::write_transaction([&](tarvix::store::Connection& db) {
    for (auto chat : selected) {
      tarvix::store::set_setting(db, "last_message_scan_at:" + std::to_string(chat),
                                 tarvix::common::iso_utc(checkpoint));
    }
  });

  auto held = held_connection(options, work);
  std::printf(
      "catch-up: %d chats x %d messages newer than their checkpoints, no hits, %d "
      "keywords%s; load average %s\n",
      chat_count, per_chat, kKeywordCount,
      options.hold_connection ? ", a connection held open" : "", load_average().c_str());
  Monitor monitor(work, bot, options.binary);
  auto account = monitor.wait_for("SELECT COUNT(*) FROM settings WHERE key = 'telegram_username'",
                                  "1", std::chrono::seconds(120), std::chrono::milliseconds(10));
  const ProcessStats at_account = process_stats(monitor.pid());
  const ThreadSplit threads_at_account = thread_split(monitor.pid());
  auto all_written = monitor.wait_for(
      "SELECT COUNT(*) FROM settings WHERE key LIKE 'last_message_scan_at:%' AND value > '" +
          done_after + "'",
      std::to_string(chat_count), std::chrono::seconds(3600), std::chrono::milliseconds(25));
  auto stats = process_stats(monitor.pid());
  if (!account || !all_written) {
    std::printf("  the catch-up did not finish\n%s\n", monitor.log_tail().c_str());
    return;
  }
  const double total = seconds_between(monitor.started(), *all_written);
  const double reading = seconds_between(*account, *all_written);
  std::printf(
      "  start to account recorded:      %.2f s (%.2f s CPU: mostly the fake TDLib loading "
      "the scenario's %d messages)\n",
      seconds_between(monitor.started(), *account), at_account.cpu_seconds, chat_count * per_chat);
  print_rss("  when the account was recorded:", at_account);
  std::printf(
      "  start to all checkpoints:       %.2f s (%.0f messages/s over the whole run; "
      "target <= 5 s)\n",
      total, chat_count * per_chat / total);
  std::printf(
      "  account to all checkpoints:     %.2f s wall, %.2f s CPU (%.0f messages/s: the "
      "catch-up itself)\n",
      reading, stats.cpu_seconds - at_account.cpu_seconds, chat_count * per_chat / reading);
  print_split(thread_split(monitor.pid()) - threads_at_account);
  print_rss("  after the catch-up:", stats);
}

// ---- resident memory ------------------------------------------------------------------------

void rss(const Options& options) {
  Workspace work(options.keep);
  FakeBotApi bot;
  json chats = json::array();
  std::vector<std::int64_t> selected;
  for (int i = 1; i <= 200; ++i) {
    json chat = supergroup(i);
    if (i % 4 == 0) chat = {{"id", -4000 - i}, {"type", "basic_group"}, {"title", "Básico"}};
    if (i % 4 == 1) chat["type"] = "channel";
    chats.push_back(chat);
    if (i % 4 == 2 && selected.size() < 20) selected.push_back(supergroup_chat(i));
  }
  std::ofstream(work.scenario()) << scenario(chats).dump();
  fill(selected, join(make_keywords(), "; "));
  Monitor monitor(work, bot, options.binary);
  if (!monitor.wait_until_live()) {
    std::printf("rss: the monitor did not go live\n%s\n", monitor.log_tail().c_str());
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double cpu_before = process_stats(monitor.pid()).cpu_seconds;
  const ThreadSplit threads_before = thread_split(monitor.pid());
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double idle_cpu = process_stats(monitor.pid()).cpu_seconds - cpu_before;
  const ThreadSplit idle_threads = thread_split(monitor.pid()) - threads_before;
  std::printf("rss: 200 chats in the account, %zu selected, %d keywords; load average %s\n",
              selected.size(), kKeywordCount, load_average().c_str());
  print_rss("  live and idle:", process_stats(monitor.pid()));
  std::printf(
      "  CPU while idle:                 %.2f%% of one core (over 10 s, incl. the fake "
      "TDLib's inbox watch; target <= 0.5%%)\n",
      idle_cpu * 10);
  std::printf(
      "  of which the monitor's own:     %.2f%% (loop and receive thread; the rest is the fake "
      "TDLib's inbox and timer threads and the idle bot workers)\n",
      (idle_threads.loop + idle_threads.receive) * 10);
}

// ---- what each step of a message costs -----------------------------------------------------

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs `step` `rounds` times in this process; prints wall and CPU microseconds per call.
template <class Step>
void time_step(const char* label, int rounds, Step&& step) {
  const auto wall_start = Clock::now();
  const double cpu_start = thread_cpu_seconds();
  for (int i = 0; i < rounds; ++i) step(i);
  const double wall = seconds_between(wall_start, Clock::now());
  const double cpu = thread_cpu_seconds() - cpu_start;
  std::printf("  %-44s %7.1f us wall, %7.1f us CPU\n", label, wall * 1e6 / rounds,
              cpu * 1e6 / rounds);
}

// The steps the monitor takes for every non-hit message, each alone, in this process against a
// database like the monitor's; first as the only connection (each one then also tears the WAL
// down as it closes), then while another connection stays open (the WAL file is kept). The
// checkpoint write is timed with a new value (the checkpoint moves), with the value it already
// holds (SQLite then writes no page), and with a new value under synchronous=NORMAL instead of
// the default FULL (no sync at commit; a power cut may lose the last commits, never corrupt).
void costs(const Options& options) {
  constexpr int kRounds = 2000;
  constexpr int kWriteRounds = 300;
  Workspace work(options.keep);
  std::vector<std::int64_t> selected;
  for (int i = 1; i <= 10; ++i) selected.push_back(supergroup_chat(i));
  const std::string keywords = join(make_keywords(), "; ");
  fill(selected, keywords);
  Chatter chatter;
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) texts.push_back(chatter.next());
  tarvix::monitor::find_keyword(texts[0], keywords);  // compiled once, as in the monitor
  const std::string key = "last_message_scan_at:" + std::to_string(selected[0]);
  auto moved = [](int i) {
    return tarvix::common::iso_utc(tarvix::common::now()) + std::to_string(i);
  };

  std::printf(
      "costs: each step of a non-hit message in one thread, %d rounds (writes %d); load "
      "average %s\n",
      kRounds, kWriteRounds, load_average().c_str());
  for (bool held : {false, true}) {
    std::optional<tarvix::store::Connection> other;
    if (held) other.emplace(work.db());
    std::printf(held ? " with another connection open (WAL kept):\n"
                     : " as the only connection (WAL created and removed each time):\n");
    time_step("connection open + close only", kRounds,
              [&](int) { tarvix::store::Connection connection(work.db()); });
    time_step("selection read (selected_chat_ids)", kRounds,
              [](int) { tarvix::store::selected_chat_ids(); });
    time_step("keyword setting read (get_setting)", kRounds,
              [](int) { tarvix::store::get_setting("keyword"); });
    time_step("checkpoint write, moved", kWriteRounds,
              [&](int i) { tarvix::store::set_setting(key, moved(i)); });
    time_step("checkpoint write, unchanged", kWriteRounds,
              [&](int) { tarvix::store::set_setting(key, "2025-12-15T12:00:00+00:00"); });
    time_step("checkpoint write, moved, synchronous=NORMAL", kWriteRounds, [&](int i) {
      tarvix::store::Connection db(work.db());
      db.exec("PRAGMA synchronous=NORMAL");
      db.exec("BEGIN IMMEDIATE");
      tarvix::store::set_setting(db, key, moved(i));
      db.exec("COMMIT");
    });
  }
  time_step("keyword match, 1,000 keywords (find_keyword)", kRounds * 10, [&](int i) {
    tarvix::monitor::find_keyword(texts[static_cast<std::size_t>(i) % texts.size()], keywords);
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> phases;
  Options options;
  options.binary = build_dir() / "tarvix";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--keep") {
      options.keep = true;
    } else if (arg == "--quick") {
      options.messages = 5000;
      options.catchup_chats = 12;
    } else if (arg == "--hold-connection") {
      options.hold_connection = true;
    } else if (has_value && arg == "--messages") {
      options.messages = std::atoi(argv[++i]);
    } else if (has_value && arg == "--rate") {
      options.rate = std::max(0, std::atoi(argv[++i]));
    } else if (has_value && arg == "--catchup-chats") {
      options.catchup_chats = std::atoi(argv[++i]);
    } else if (has_value && arg == "--catchup-messages") {
      options.catchup_per_chat = std::atoi(argv[++i]);
    } else if (has_value && arg == "--binary") {
      options.binary = argv[++i];
    } else {
      phases.insert(arg);
    }
  }
  options.messages = std::max(100, options.messages - options.messages % 100);
  options.catchup_chats = std::max(1, options.catchup_chats);
  options.catchup_per_chat = std::clamp(options.catchup_per_chat, 1, 2000);
  if (phases.empty()) phases = {"costs", "rss", "burst", "catchup"};
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::cout.setf(std::ios::unitbuf);
  try {
    if (phases.contains("costs")) costs(options);
    if (phases.contains("rss")) rss(options);
    if (phases.contains("burst")) burst(options);
    if (phases.contains("catchup")) catchup(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "monitor_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
