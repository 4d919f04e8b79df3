#include "app/launcher.h"

#include "app/app_paths.h"
#include "app/roles.h"
#include "store/schema.h"

namespace tarvix::app {

int main(int argc, char** argv) {
  ensure_data_dir();
  store::init_db();
  Args args(argv, argv + argc);
  return run_dashboard_role(args);
}

}  // namespace tarvix::app
