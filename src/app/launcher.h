// The entry point of every process: prepares the database, handles --after-install, dispatches
// the role switches, and reports any error that escapes.
#pragma once

#include <string>
#include <vector>

namespace tarvix::app {

int main(int argc, char** argv);

}  // namespace tarvix::app
