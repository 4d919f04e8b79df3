/*
 * Wraps SQLite connections and prepared statements so that failures become exceptions instead of
 * result codes. Connection opens the database file, makes a newly created file owner-only, and
 * applies WAL, foreign keys, a busy timeout and memory mapping. Statement owns one prepared
 * statement of a connection; it binds parameters, steps, and reads columns by index or by name.
 * Each failing call throws a DatabaseError that carries SQLite's result code and message.
 */
#include "store/database.h"

#include "runtime/app_paths.h"
#include "common/path_text.h"
#include "platform/environment.h"
#include "platform/private_file.h"

namespace tarvix::store {
namespace {

constexpr int kBusyTimeoutMs = 10000;

std::string sqlite_message(sqlite3* db, int rc) {
  // When there is no handle, because the open failed before one existed, the message is taken from
  // the code alone.
  std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return text;
}

}  // namespace

std::filesystem::path db_path() {
  if (auto override_path = platform::get_env("TARVIX_DB_PATH")) return *override_path;
  return runtime::data_dir() / "monitor_bug.db";
}

void make_database_owner_only() {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path file = db_path();
    // += appends to the file name without a separator: monitor_bug.db becomes monitor_bug.db-wal
    // and monitor_bug.db-shm.
    file += suffix;
    platform::make_private(file);
  }
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  // The explicit length lets the SQL come from a string_view that has no terminator; only the
  // first statement in the text is prepared.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) throw DatabaseError(rc, sqlite_message(db_, rc));
}

// Setting the source's handle to null keeps its destructor from finalising the statement twice;
// finalising null does nothing.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  other.stmt_ = nullptr;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::check(int rc) const {
  if (rc != SQLITE_OK) throw DatabaseError(rc, sqlite_message(db_, rc));
}

Statement& Statement::bind(int index, std::int64_t value) {
  check(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the viewed string may end right after bind.
  check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  check(sqlite3_bind_null(stmt_, index));
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw DatabaseError(rc, sqlite_message(db_, rc));
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  // Reset rewinds the statement, and clear_bindings sets every parameter back to NULL, so the next
  // bind_all starts clean.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? name : "";
}

int Statement::column_index(std::string_view name) const {
  for (int i = 0; i < column_count(); ++i) {
    if (column_name(i) == name) return i;
  }
  throw DatabaseError(SQLITE_RANGE, "no column named " + std::string(name));
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // A NULL column gives an empty string; optional_text is the reader that tells NULL apart from
  // empty.
  if (data == nullptr) return {};
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<std::int64_t> Statement::optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

Connection::Connection(const std::filesystem::path& path) {
  std::error_code ec;
  // Checked before opening, because SQLITE_OPEN_CREATE makes the file exist; only a file that this
  // call creates is made private.
  bool existed = std::filesystem::exists(path, ec);
  int rc = sqlite3_open_v2(common::path_to_utf8(path).c_str(), &db_,  // SQLite reads UTF-8
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string message = "Não foi possível abrir o banco de dados em " +
                          common::path_to_utf8(path) + ": " +
                          sqlite_message(db_, rc);
    // sqlite3_open_v2 can return a handle even when it fails, so that handle is closed before
    // throwing.
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError(rc, message);
  }
  if (!existed) platform::make_private(path);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // With extended codes turned on, DatabaseError::busy masks the code with 0xff to get the primary
  // code.
  sqlite3_extended_result_codes(db_, 1);
  try {
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA foreign_keys=ON");
    // Pages are read from the mapped file instead of being copied in by a system call each: a
    // page load that reads thousands of pages spends far less time in the kernel.
    exec("PRAGMA mmap_size=268435456");
  } catch (...) {
    // The destructor does not run when the constructor throws, so the handle is closed here.
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

// close_v2 puts off the close until every statement of this connection has been finalised.
Connection::~Connection() { sqlite3_close_v2(db_); }

Statement Connection::prepare(std::string_view sql) { return Statement(db_, sql); }

void Connection::exec(std::string_view sql) {
  std::string text(sql);
  char* error = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error != nullptr ? error : sqlite_message(db_, rc);
    sqlite3_free(error);
    throw DatabaseError(rc, message);
  }
}

int Connection::changes() const { return sqlite3_changes(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

}  // namespace tarvix::store
