/*
 * Sets TARVIX_DB_PATH to the temporary file before any schema creation runs.
 */
#include "support/test_database.h"

#include "store/schema.h"

namespace tarvix::test {

TestDatabase::TestDatabase(bool create_schema) {
  env_.set("TARVIX_DB_PATH", file().string());
  if (create_schema) store::init_db();
}

}  // namespace tarvix::test
