// The account's groups and channels and which of them are monitored.
#pragma once

#include <cstdint>
#include <set>

namespace tarvix::store {

// chat_id of every chat with selected = 1.
std::set<std::int64_t> selected_chat_ids();

}  // namespace tarvix::store
