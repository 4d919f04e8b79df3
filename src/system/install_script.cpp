#include "system/install_script.h"

#include "system/uninstall.h"

namespace tarvix::system {

std::string install_script(const InstallScriptTools& tools) {
  // The paths arrive as arguments and are only ever expanded inside double quotes, so blanks and
  // quotes in them cannot split a word or end one. The running copies are found by comparing each
  // command line with the executable's path as plain text (quoted words in a case pattern match
  // literally): a pattern match would read "(", "[" or "." in a folder name as operators, miss
  // the copy that runs and end other programs. A command line cannot tell a blank in the path
  // from one before an argument, which is harmless: the bundle's MacOS folder holds only this
  // executable.
  return "#!/bin/sh\n"
         "target=\"$1\"\n"
         "new_app=\"$2\"\n"
         "work_dir=\"$3\"\n"
         "executable=\"$target/Contents/MacOS/Tarvix\"\n"
         "ps -ww -A -o pid= -o command= 2>/dev/null | while read -r pid command; do\n"
         "  case \"$command\" in\n"
         "    \"$executable\" | \"$executable \"*) kill -TERM \"$pid\" 2>/dev/null ;;\n"
         "  esac\n"
         "done\n"
         "sleep 2\n" +
         shell_quote(tools.ditto) + " \"$new_app\" \"$target\" || exit 1\n" +
         shell_quote(tools.open) +
         " \"$target\"\n"
         "sleep 2\n" +
         shell_quote(tools.rm) + " -rf -- \"$work_dir\"\n";
}

}  // namespace tarvix::system
