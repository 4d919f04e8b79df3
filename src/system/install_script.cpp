#include "system/install_script.h"

#include "system/uninstall.h"

namespace tarvix::system {

std::string install_script(const InstallScriptTools& tools) {
  // The paths arrive as arguments and are only ever expanded inside double quotes, so blanks and
  // quotes in them cannot split a word or end one.
  return "#!/bin/sh\n"
         "target=\"$1\"\n"
         "new_app=\"$2\"\n"
         "work_dir=\"$3\"\n"
         "pkill -TERM -f \"$target/Contents/MacOS/Tarvix\" >/dev/null 2>&1 || true\n"
         "sleep 2\n" +
         shell_quote(tools.ditto) + " \"$new_app\" \"$target\" || exit 1\n" +
         shell_quote(tools.open) + " \"$target\"\n"
         "sleep 2\n" +
         shell_quote(tools.rm) + " -rf \"$work_dir\"\n";
}

}  // namespace tarvix::system
