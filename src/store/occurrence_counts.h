// Running totals of the occurrences, kept by triggers so that every writer (the monitor, the
// dashboard, other tools) keeps them right without knowing of them:
// - `alert_hour_counts`: per UTC hour of `detected_at` ("YYYY-MM-DD HH:00:00", or the stored text
//   itself when it does not read as a time), chat id and chat name: the alerts, and the sum and
//   number of the delays that the average delay counts (0 to 99 s, delivery finished);
// - `alert_keyword_counts`: per keyword as stored, the alerts.
// A row whose count reaches zero is removed. The main page's statistics read these small tables
// instead of the whole history.
#pragma once

namespace tarvix::store {

class Connection;

// Creates the two tables and their triggers and counts the existing occurrences into them when
// the tables do not exist yet. Run inside a write transaction, so no occurrence is missed.
void create_occurrence_counts(Connection& db);

// Empties both tables; only together with every occurrence. Run inside a write transaction.
void clear_occurrence_counts(Connection& db);

}  // namespace tarvix::store
