// The command line of a Windows process: one text that the child splits back into its arguments
// (CommandLineToArgvW and the C runtime follow the same rules). Pure text work, so it is checked
// on every system.
#pragma once

#include <string>
#include <vector>

namespace tarvix::platform {

// The arguments joined so that the child's parser gives each back unchanged: an argument with
// white space or a double quote (or an empty one) is enclosed in double quotes; backslashes are
// literal except in front of a double quote, where they are doubled.
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace tarvix::platform
