/*
 * Reads /proc/self/cmdline whole and cuts it at each NUL.
 */
#include <fstream>
#include <iterator>

#include "support/own_arguments.h"

namespace tarvix::test {

// The kernel keeps them NUL-separated.
std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // Only text that ends in a NUL becomes an argument, so a trailing piece without one is dropped;
  // empty arguments ("a\0\0" gives "a" and "") are kept.
  for (std::size_t end = all.find('\0'); end != std::string::npos; end = all.find('\0', start)) {
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

}  // namespace tarvix::test
