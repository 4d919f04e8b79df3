/*
 * Windows test child: stdout and stderr switch to binary mode, so a line break stays one byte.
 */
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "child/system.h"

namespace tarvix::test::child {

void write_bytes_unchanged() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void ignore_end_request() {}

}  // namespace tarvix::test::child
