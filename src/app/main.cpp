/*
 * Forwards the process arguments to tarvix::app::main and returns its exit status.
 */
#include "app/launcher.h"

int main(int argc, char** argv) {
  return tarvix::app::main(argc, argv);
}
