/*
 * Checks the database layout that init_db builds or upgrades. It covers the tables, indexes and
 * column order of a fresh database and WAL journaling. It covers upgrades from older layouts that
 * keep their rows and gain new columns, an index, a search copy and a full-text index. It also
 * covers rollback of a failed write transaction and refusal to create a missing folder.
 * columns_of() and schema_objects() read table_info and sqlite_master, so layouts compare as
 * ordered name lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/schema.h"
#include "support/test_database.h"

namespace tarvix::store {
namespace {

std::vector<std::string> columns_of(const std::string& table) {
  return read_transaction([&](Connection& db) {
    std::vector<std::string> names;
    auto info = db.prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
    info.bind(1, table);
    while (info.step()) names.push_back(info.text(0));
    return names;
  });
}

// The NOT LIKE filter leaves out names that begin with sqlite followed by any character, which are
// SQLite's own objects.
std::vector<std::string> schema_objects(const std::string& type) {
  return read_transaction([&](Connection& db) {
    std::vector<std::string> names;
    auto query = db.prepare(
        "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' "
        "ORDER BY name");
    query.bind(1, type);
    while (query.step()) names.push_back(query.text(0));
    return names;
  });
}

// One expected column order shared by the fresh-layout and upgrade tests, so both must end up
// identical.
const std::vector<std::string> kOccurrenceColumns = {
    "id",           "chat_id",       "message_id",    "chat_name",       "author",
    "message",      "detected_at",   "keyword",       "message_link",    "message_date",
    "delay_seconds", "delivery_status", "delivery_details", "delivery_updated_at",
    "search_text"};

TEST(Schema, FreshDatabaseHasTheTablesInColumnOrderAndTheIndexes) {
  test::TestDatabase db;
  // The occurrence_search_index_* entries are the shadow tables of the full-text table
  // occurrence_search_index, which the MATCH queries below read.
  EXPECT_EQ(schema_objects("table"),
            (std::vector<std::string>{"alert_hour_counts", "alert_keyword_counts", "chats",
                                      "native_notifications", "occurrence_search",
                                      "occurrence_search_index", "occurrence_search_index_config",
                                      "occurrence_search_index_data",
                                      "occurrence_search_index_docsize",
                                      "occurrence_search_index_idx", "occurrences", "settings",
                                      "system_events"}));
  EXPECT_EQ(schema_objects("index"),
            (std::vector<std::string>{"idx_occurrences_detected_at", "idx_occurrences_keyword",
                                      "idx_occurrences_posted", "idx_occurrences_recent",
                                      "idx_occurrences_unfolded"}));
  EXPECT_EQ(columns_of("chats"),
            (std::vector<std::string>{"chat_id", "name", "kind", "selected", "username"}));
  EXPECT_EQ(columns_of("occurrences"), kOccurrenceColumns);
  EXPECT_EQ(columns_of("native_notifications"),
            (std::vector<std::string>{"id", "title", "body", "created_at"}));
  EXPECT_EQ(columns_of("system_events"),
            (std::vector<std::string>{"id", "event_type", "message", "created_at"}));
  auto index_sql = read_transaction([](Connection& c) {
    auto q = c.prepare("SELECT sql FROM sqlite_master WHERE name = 'idx_occurrences_detected_at'");
    q.step();
    return q.text(0);
  });
  // The detected_at index must be declared descending.
  EXPECT_NE(index_sql.find("DESC"), std::string::npos);
  auto journal = read_transaction([](Connection& c) {
    auto q = c.prepare("PRAGMA journal_mode");
    q.step();
    return q.text(0);
  });
  EXPECT_EQ(journal, "wal");
}

TEST(Schema, EarlierLayoutIsBroughtToTheCurrentOneKeepingRows) {
  // With create_schema false, the file stays empty so the test can build the older layout by hand.
  test::TestDatabase db(/*create_schema=*/false);
  {
    // Scoped so this connection closes before init_db opens the file.
    Connection old(db.file());
    old.exec(
        "CREATE TABLE chats (chat_id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
        "kind TEXT NOT NULL DEFAULT 'grupo', selected INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE occurrences (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id INTEGER NOT NULL,"
        " message_id INTEGER NOT NULL, chat_name TEXT NOT NULL, author TEXT NOT NULL,"
        " message TEXT NOT NULL, detected_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
        " UNIQUE (chat_id, message_id));"
        "INSERT INTO chats (chat_id, name, selected) VALUES (-1001, 'Grupo', 1);"
        "INSERT INTO occurrences (chat_id, message_id, chat_name, author, message)"
        " VALUES (-1001, 7, 'Grupo', 'Ana', 'preço subiu');");
  }
  // Running the upgrade twice must neither fail nor add columns a second time.
  init_db();
  init_db();  // idempotent
  EXPECT_EQ(columns_of("occurrences"), kOccurrenceColumns);
  EXPECT_EQ(columns_of("chats").back(), "username");
  read_transaction([](Connection& c) {
    auto q = c.prepare(
        "SELECT keyword, delivery_status, delivery_details, message_link FROM occurrences");
    ASSERT_TRUE(q.step());
    // The existing row gets keyword BUG, status pending and details {} from the upgrade, and a
    // NULL link.
    EXPECT_EQ(q.text("keyword"), "BUG");
    EXPECT_EQ(q.text("delivery_status"), "pending");
    EXPECT_EQ(q.text("delivery_details"), "{}");
    EXPECT_TRUE(q.is_null("message_link"));
    auto chat = c.prepare("SELECT selected, username FROM chats");
    ASSERT_TRUE(chat.step());
    // The chat keeps its selected flag and gains a NULL username.
    EXPECT_EQ(chat.int64(0), 1);
    EXPECT_TRUE(chat.is_null(1));
  });
}

// The layout before the index for recent statistics: every column, the two first indexes.
TEST(Schema, LayoutWithoutTheRecentStatisticsIndexGetsIt) {
  test::TestDatabase db;
  write_transaction([](Connection& c) {
    // Dropping only this index recreates a layout that had every column but not this index.
    c.exec("DROP INDEX idx_occurrences_recent");
    c.exec(
        "INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, "
        "delay_seconds, delivery_status) VALUES (-1001, 7, 'Grupo', 'Ana', 'pix', 3, 'delivered')");
  });
  init_db();
  const auto indexes = schema_objects("index");
  EXPECT_NE(std::find(indexes.begin(), indexes.end(), "idx_occurrences_recent"), indexes.end());
  read_transaction([](Connection& c) {
    // The first plan row must report the covering index, so these columns are read from the index
    // without touching the table.
    auto plan = c.prepare(
        "EXPLAIN QUERY PLAN SELECT chat_id, chat_name, delivery_status, delay_seconds "
        "FROM occurrences WHERE detected_at >= '2024-01-01'");
    ASSERT_TRUE(plan.step());
    EXPECT_NE(plan.text("detail").find("COVERING INDEX idx_occurrences_recent"),
              std::string::npos)
        << plan.text("detail");
    auto rows = c.prepare("SELECT COUNT(*) FROM occurrences");
    rows.step();
    EXPECT_EQ(rows.int64(0), 1);
  });
}

// Layouts before the narrow search copy and before its index: every occurrence's folded text is
// copied and indexed once, and new occurrences are from then on.
TEST(Schema, LayoutsWithoutTheSearchCopyOrIndexGetThemFilled) {
  // kDropIndex removes only the full-text index and its three triggers. kDropCopy also removes the
  // search copy table, its triggers and idx_occurrences_unfolded.
  const char* kDropIndex =
      "DROP TRIGGER occurrence_search_index_insert; DROP TRIGGER occurrence_search_index_delete;"
      "DROP TRIGGER occurrence_search_index_update; DROP TABLE occurrence_search_index;";
  const std::string kDropCopy = std::string(kDropIndex) +
                                "DROP TRIGGER occurrence_search_insert;"
                                "DROP TRIGGER occurrence_search_update;"
                                "DROP TRIGGER occurrence_search_delete; DROP TABLE occurrence_search;"
                                "DROP INDEX idx_occurrences_unfolded;";
  // Each layout gets its own fresh database, so the second case never sees the first case's
  // upgrade.
  for (const std::string& layout : {std::string(kDropIndex), kDropCopy}) {
    test::TestDatabase db;
    write_transaction([&](Connection& c) {
      // Row 2 is inserted with a NULL search_text, so the upgrade must derive that text itself.
      c.exec(layout +
             "INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, "
             "search_text) VALUES (-1001, 1, 'G', 'Ana', 'Preço', 'preco'), "
             "(-1001, 2, 'G', 'Bia', 'Sem texto', NULL)");
    });
    init_db();
    auto copied = [] {
      return read_transaction([](Connection& c) {
        std::vector<std::string> texts;
        auto q = c.prepare("SELECT text FROM occurrence_search ORDER BY id");
        while (q.step()) texts.push_back(q.text(0));
        return texts;
      });
    };
    auto indexed = [](const std::string& part) {
      return read_transaction([&](Connection& c) {
        std::vector<std::int64_t> ids;
        auto q = c.prepare(
            "SELECT rowid FROM occurrence_search_index WHERE occurrence_search_index MATCH ? "
            "ORDER BY rowid");
        // Wrapping the term in double quotes makes MATCH treat it as a string rather than as query
        // syntax.
        q.bind(1, "\"" + part + "\"");
        while (q.step()) ids.push_back(q.int64(0));
        return ids;
      });
    };
    // The row without a folded text had it filled by the same upgrade.
    EXPECT_EQ(copied(), (std::vector<std::string>{"preco", "sem texto\nbia\nbug"}));
    // "rec" sits inside row 1's "preco", so a fragment from the middle of a word is enough to
    // match.
    EXPECT_EQ(indexed("rec"), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(indexed("texto"), (std::vector<std::int64_t>{2}));
    write_transaction([](Connection& c) {
      c.exec("INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, "
             "search_text) VALUES (-1001, 3, 'G', 'Ana', 'Pix', 'pix')");
    });
    // A plain insert made after the upgrade must reach both the copy and the index.
    EXPECT_EQ(copied().back(), "pix");
    EXPECT_EQ(indexed("pix"), (std::vector<std::int64_t>{3}));
  }
}

TEST(Schema, FailedStatementRollsBackTheWholeOperation) {
  test::TestDatabase db;
  // Both statements run in one transaction. The chats insert, with selected set to 5, must throw
  // DatabaseError.
  EXPECT_THROW(write_transaction([](Connection& c) {
                 c.execute("INSERT INTO settings (key, value) VALUES (?, ?)", "a", "1");
                 c.execute("INSERT INTO chats (chat_id, name, selected) VALUES (1, 'x', 5)");
               }),
               DatabaseError);
  auto count = read_transaction([](Connection& c) {
    auto q = c.prepare("SELECT COUNT(*) FROM settings");
    q.step();
    return q.int64(0);
  });
  // Zero settings rows shows the first insert was undone together with the failed second one.
  EXPECT_EQ(count, 0);
}

TEST(Schema, DatabaseInAMissingFolderFailsWithoutCreatingIt) {
  test::TempDir dir;
  test::EnvGuard env;
  auto missing = dir.path() / "nao-existe" / "monitor_bug.db";
  // TARVIX_DB_PATH points init_db at a file whose parent folder does not exist. init_db must throw
  // and must not create the folder.
  env.set("TARVIX_DB_PATH", missing.string());
  EXPECT_THROW(init_db(), DatabaseError);
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
}

}  // namespace
}  // namespace tarvix::store
