// Creating and upgrading the database layout.
#pragma once

namespace tarvix::store {

// Creates the five tables and the index when missing, adds every column that an earlier layout
// lacks (in the order they were introduced), then refreshes the planner statistics. Idempotent.
void init_db();

}  // namespace tarvix::store
