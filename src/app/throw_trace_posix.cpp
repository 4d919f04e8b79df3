/*
 * Captures raw return addresses at every throw into per-thread storage and turns them into
 * readable lines only on request. record_throw_trace stores addresses alone, cheap enough to run
 * on each throw; last_throw_trace resolves symbol names and demangles them when a report asks.
 */
#include "app/throw_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <array>
#include <cstdlib>

namespace tarvix::app {
namespace {

constexpr int kMaxFrames = 48;

struct ThrowTrace {
  std::array<void*, kMaxFrames> frames{};
  int size = 0;
};

// Per thread, so a throw on one thread never overwrites another's trace; each throw replaces the
// previous one.
thread_local ThrowTrace last_trace;

// "binary(mangled+0x1f) [0x...]" → "binary(demangled+0x1f) [0x...]"
std::string readable_frame(const char* symbol) {
  std::string line(symbol);
  auto open = line.find('(');
  auto plus = line.find('+', open == std::string::npos ? 0 : open);
  // No parenthesis, no offset, or an empty name as in "binary(+0x1f)" leaves the line unchanged.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
  std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status == 0 && demangled != nullptr) line.replace(open + 1, mangled.size(), demangled);
  std::free(demangled);
  return line;
}

}  // namespace

// backtrace returns at most 48, so deeper stacks lose their outermost frames.
void record_throw_trace() { last_trace.size = ::backtrace(last_trace.frames.data(), kMaxFrames); }

std::vector<std::string> last_throw_trace() {
  std::vector<std::string> lines;
  if (last_trace.size <= 0) return lines;
  // One allocation holds every string; it is freed once, after the loop.
  char** symbols = ::backtrace_symbols(last_trace.frames.data(), last_trace.size);
  if (symbols == nullptr) return lines;
  // Frame 0 is the recorder and frame 1 the throw hook: the trace starts at the thrower.
  for (int i = 2; i < last_trace.size; ++i) lines.push_back(readable_frame(symbols[i]));
  std::free(symbols);
  return lines;
}

}  // namespace tarvix::app
