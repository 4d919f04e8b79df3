// The SQLite layer every database operation goes through: one short connection per operation,
// used as a scope that commits on success, rolls back on error and always closes. Values are
// always bound as parameters, never written into SQL text.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tarvix::store {

// A failed open or statement; carries SQLite's result code.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(int code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }
  bool busy() const { return (code_ & 0xff) == SQLITE_BUSY || (code_ & 0xff) == SQLITE_LOCKED; }

 private:
  int code_;
};

// The database file: TARVIX_DB_PATH when set, else "monitor_bug.db" in the data folder.
std::filesystem::path db_path();

// Makes the database file and its write-ahead files, those that exist, owner-only (0600): they
// hold the bot token and the API hash, also when an older version created them.
void make_database_owner_only();

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // Binds by position, from 1.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::nullptr_t);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Advances to the next row; false when there is none.
  bool step();
  // Runs the statement to its end.
  void run();
  void reset();

  int column_count() const;
  std::string column_name(int column) const;
  int column_index(std::string_view name) const;  // throws when there is no such column
  bool is_null(int column) const;
  std::int64_t int64(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::optional<std::int64_t> optional_int64(int column) const;

  // The same, read by column name.
  bool is_null(std::string_view name) const { return is_null(column_index(name)); }
  std::int64_t int64(std::string_view name) const { return int64(column_index(name)); }
  double real(std::string_view name) const { return real(column_index(name)); }
  std::string text(std::string_view name) const { return text(column_index(name)); }
  std::optional<std::string> optional_text(std::string_view name) const {
    return optional_text(column_index(name));
  }
  std::optional<std::int64_t> optional_int64(std::string_view name) const {
    return optional_int64(column_index(name));
  }

 private:
  void check(int rc) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// One open database connection with the connection settings applied (10 s busy timeout, WAL,
// foreign keys, a memory-mapped file of up to 256 MiB). Never shared between threads.
class Connection {
 public:
  explicit Connection(const std::filesystem::path& path);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Statement prepare(std::string_view sql);
  // Runs SQL without parameters (may hold several statements).
  void exec(std::string_view sql);
  // Prepares, binds and runs one statement; returns the number of changed rows.
  template <class... Args>
  int execute(std::string_view sql, const Args&... args) {
    prepare(sql).bind_all(args...).run();
    return changes();
  }

  int changes() const;
  std::int64_t last_insert_rowid() const;
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

enum class TransactionKind { deferred, immediate };

// Opens a connection, begins a transaction, runs the body, commits, closes. Any exception rolls
// the transaction back, closes the connection and reaches the caller.
template <class Body>
auto with_connection(TransactionKind kind, Body&& body) {
  Connection connection(db_path());
  connection.exec(kind == TransactionKind::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body, Connection&>>) {
      std::forward<Body>(body)(connection);
      connection.exec("COMMIT");
    } else {
      auto result = std::forward<Body>(body)(connection);
      connection.exec("COMMIT");
      return result;
    }
  } catch (...) {
    try {
      connection.exec("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

// A scope for reading.
template <class Body>
auto read_transaction(Body&& body) {
  return with_connection(TransactionKind::deferred, std::forward<Body>(body));
}

// A scope that may write: starts with BEGIN IMMEDIATE so a busy database waits on the busy
// timeout up front instead of failing half-way.
template <class Body>
auto write_transaction(Body&& body) {
  return with_connection(TransactionKind::immediate, std::forward<Body>(body));
}

}  // namespace tarvix::store
