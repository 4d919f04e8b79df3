// Windows entry point: the arguments arrive as UTF-16 (the command line the system keeps) and
// are handed on as UTF-8, the program's text everywhere; console output is UTF-8 too.
#include <windows.h>

#include <string>
#include <vector>

#include "app/launcher.h"
#include "platform/utf16.h"

int wmain(int argc, wchar_t** argv) {
  ::SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(tarvix::platform::to_utf8(argv[i]));
  std::vector<char*> pointers;
  for (auto& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return tarvix::app::main(argc, pointers.data());
}
