// Whether the tests run under Wine rather than on Windows itself. Wine is not Windows in a few
// places that tests would otherwise take for faults of the application (its Schannel accepts a
// server whose authority the system does not know; its tray host is whatever X offers); such
// cases are skipped under Wine only, each with its reason.
#pragma once

namespace tarvix::test {

bool running_under_wine();

}  // namespace tarvix::test
