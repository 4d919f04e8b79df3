/*
 * Builds, as SQL text, the two running-total tables, the four triggers on `occurrences` that keep
 * them, and the one-off count of the existing rows. The hour and delay expressions are written
 * once with `$` as a placeholder and expanded by over() into `new.`, `old.` or nothing. That way
 * the triggers and the first count agree on the bucket and on which delays count. An update of a
 * counted column is treated as removal of the old row plus addition of the new one.
 * create_occurrence_counts does nothing when the hour table already exists.
 */
#include "store/occurrence_counts.h"

#include <string>

#include "store/database.h"

namespace tarvix::store {
namespace {

constexpr const char* kCreateTables = R"sql(
CREATE TABLE alert_hour_counts (
  hour TEXT NOT NULL,
  chat_id INTEGER NOT NULL,
  chat_name TEXT NOT NULL,
  alerts INTEGER NOT NULL,
  delay_total INTEGER NOT NULL,
  delays INTEGER NOT NULL,
  PRIMARY KEY (hour, chat_id, chat_name)
) WITHOUT ROWID;
CREATE TABLE alert_keyword_counts (
  keyword TEXT NOT NULL PRIMARY KEY,
  alerts INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

// The same expressions serve the triggers (over NEW. and OLD.) and the first count (over the
// table's own columns); `$` stands for the row prefix.
constexpr const char* kHour = "COALESCE(strftime('%Y-%m-%d %H:00:00', $detected_at), $detected_at)";
// Yields 1 or 0: a null delay or status makes the test null, which COALESCE turns into 0, so such
// a row adds to alerts but not to delays.
constexpr const char* kCountsDelay =
    "COALESCE($delay_seconds BETWEEN 0 AND 99 "
    "AND $delivery_status IN ('delivered', 'partial', 'failed'), 0)";

std::string over(std::string expression, const std::string& prefix) {
  // The search resumes after the inserted prefix, so the prefix text is never expanded itself.
  // With prefix "new.", `$detected_at` becomes `new.detected_at`; an empty prefix gives the bare
  // column.
  for (auto at = expression.find('$'); at != std::string::npos; at = expression.find('$', at)) {
    expression.replace(at, 1, prefix);
    at += prefix.size();
  }
  return expression;
}

std::string add_hour(const std::string& row) {
  const std::string counted = over(kCountsDelay, row);
  // On conflict, excluded.delay_total and excluded.delays carry this row's values, so one
  // statement both creates a bucket with alerts = 1 and adds to an existing one. For example, a
  // delivered row with delay 5 adds 5 to delay_total and 1 to delays.
  return "INSERT INTO alert_hour_counts VALUES (" + over(kHour, row) + ", " + row + "chat_id, " +
         row + "chat_name, 1, CASE WHEN " + counted + " THEN " + row +
         "delay_seconds ELSE 0 END, " + counted +
         ") ON CONFLICT (hour, chat_id, chat_name) DO UPDATE SET alerts = alerts + 1, "
         "delay_total = delay_total + excluded.delay_total, delays = delays + excluded.delays;";
}

std::string remove_hour(const std::string& row) {
  const std::string counted = over(kCountsDelay, row);
  const std::string key = " WHERE hour = " + over(kHour, row) + " AND chat_id = " + row +
                          "chat_id AND chat_name = " + row + "chat_name";
  // Subtracts exactly what add_hour added for the same row, then deletes that one bucket if its
  // alerts dropped to zero or below.
  return "UPDATE alert_hour_counts SET alerts = alerts - 1, delay_total = delay_total - CASE "
         "WHEN " +
         counted + " THEN " + row + "delay_seconds ELSE 0 END, delays = delays - " + counted + key +
         "; DELETE FROM alert_hour_counts" + key + " AND alerts <= 0;";
}

std::string add_keyword(const std::string& row) {
  return "INSERT INTO alert_keyword_counts VALUES (" + row +
         "keyword, 1) ON CONFLICT (keyword) DO UPDATE SET alerts = alerts + 1;";
}

std::string remove_keyword(const std::string& row) {
  const std::string key = " WHERE keyword = " + row + "keyword";
  return "UPDATE alert_keyword_counts SET alerts = alerts - 1" + key +
         "; DELETE FROM alert_keyword_counts" + key + " AND alerts <= 0;";
}

// The hour trigger fires only on the columns that feed a bucket or a delay, so an update that
// touches none of them (delivery_details, say) leaves the totals unchanged. Keyword changes have
// their own trigger, so a status change does not touch the keyword counts.
std::string triggers() {
  return "CREATE TRIGGER alert_counts_insert AFTER INSERT ON occurrences BEGIN " +
         add_hour("new.") + add_keyword("new.") +
         " END;"
         "CREATE TRIGGER alert_counts_delete AFTER DELETE ON occurrences BEGIN " +
         remove_hour("old.") + remove_keyword("old.") +
         " END;"
         "CREATE TRIGGER alert_counts_update_hour AFTER UPDATE OF detected_at, chat_id, chat_name, "
         "delay_seconds, delivery_status ON occurrences BEGIN " +
         remove_hour("old.") + add_hour("new.") +
         " END;"
         "CREATE TRIGGER alert_counts_update_keyword AFTER UPDATE OF keyword ON occurrences "
         "BEGIN " +
         remove_keyword("old.") + add_keyword("new.") + " END;";
}

std::string first_count() {
  const std::string counted = over(kCountsDelay, "");
  // Groups by the computed bucket alias, so rows whose detected_at differ within one hour fall
  // into one row. SUM over the 0/1 flag counts the delays that qualify.
  return "INSERT INTO alert_hour_counts SELECT " + over(kHour, "") +
         " AS bucket, chat_id, chat_name, COUNT(*), "
         "COALESCE(SUM(CASE WHEN " +
         counted +
         " THEN delay_seconds ELSE 0 END), 0), "
         "SUM(" +
         counted +
         ") FROM occurrences GROUP BY bucket, chat_id, chat_name;"
         "INSERT INTO alert_keyword_counts SELECT keyword, COUNT(*) FROM occurrences "
         "GROUP BY keyword;";
}

bool table_exists(Connection& db, const char* name) {
  auto query = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  query.bind(1, name);
  return query.step();
}

}  // namespace

void create_occurrence_counts(Connection& db) {
  // Only the hour table's existence is checked; the keyword table and the triggers are not checked
  // separately.
  if (table_exists(db, "alert_hour_counts")) return;
  db.exec(kCreateTables);
  db.exec(triggers());
  db.exec(first_count());
}

void clear_occurrence_counts(Connection& db) {
  db.exec("DELETE FROM alert_hour_counts; DELETE FROM alert_keyword_counts");
}

}  // namespace tarvix::store
