/*
 * Reads the set of monitored chat ids in one deferred read transaction; the set is empty when no
 * chat is selected.
 */
#include "store/chats.h"

#include "store/database.h"

namespace tarvix::store {

std::set<std::int64_t> selected_chat_ids() {
  return read_transaction([](Connection& db) {
    std::set<std::int64_t> ids;
    auto query = db.prepare("SELECT chat_id FROM chats WHERE selected = 1");
    while (query.step()) ids.insert(query.int64(0));
    return ids;
  });
}

}  // namespace tarvix::store
