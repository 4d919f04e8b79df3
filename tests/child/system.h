// What the test child does differently per system.
#pragma once

namespace tarvix::test::child {

// Standard output and error receive the bytes written, with no line-end translation.
void write_bytes_unchanged();

// The polite request to end (SIGTERM) is ignored from here on. Windows has no such request for
// a process without a console or window: a child is always ended outright there, so this does
// nothing.
void ignore_end_request();

}  // namespace tarvix::test::child
