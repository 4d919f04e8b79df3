// The script that replaces the installed macOS application with a verified copy. It runs detached
// from the dashboard, because its first step ends every process of the installed application,
// the dashboard that started it included.
#pragma once

#include <string>

namespace tarvix::system {

// The programs the script copies with, opens with and removes with. The defaults are the
// system's own; tests name stand-ins found on PATH.
struct InstallScriptTools {
  std::string ditto = "/usr/bin/ditto";
  std::string open = "/usr/bin/open";
  std::string rm = "/bin/rm";
};

// A /bin/sh script taking three arguments: the installed application, the new copy and the work
// folder. It ends the running application, copies the new one over it (exit status 1 without
// opening anything when the copy fails, leaving the work folder), opens it and removes the work
// folder.
std::string install_script(const InstallScriptTools& tools = {});

}  // namespace tarvix::system
