// The alert history as a CSV file that spreadsheet programs set up for Portuguese open as is:
// UTF-8 with a byte-order mark, ";" between fields, CRLF line ends, fields quoted when needed.
#pragma once

#include <string>

#include "dashboard/alert_history.h"
#include "store/database.h"

namespace tarvix::dashboard {

// Header "data;grupo;autor;palavra;mensagem;link;entrega", then every occurrence that passes
// the filter, newest first; times in local time as the page shows them.
std::string history_csv(store::Connection& db, const HistoryFilter& filter);

// One CSV field: quoted when it holds ";", a quote or a line break (quotes doubled). A text that
// a spreadsheet would run as a formula ("=", "+", "-", "@", tab or CR first) gets a leading "'".
std::string csv_field(std::string_view text);

}  // namespace tarvix::dashboard
