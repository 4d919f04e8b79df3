#include <windows.h>

#include <array>
#include <cstdio>

#include "app/throw_trace.h"
#include "common/path_text.h"

// Frames are shown as "module+0xoffset": the executable carries no symbol table that the system
// could resolve, and the offsets match the linker map of the build.
namespace tarvix::app {
namespace {

constexpr int kMaxFrames = 48;

struct ThrowTrace {
  std::array<void*, kMaxFrames> frames{};
  int size = 0;
};

thread_local ThrowTrace last_trace;

std::string readable_frame(void* address) {
  HMODULE module = nullptr;
  char offset[32];
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
    std::snprintf(offset, sizeof offset, "%p", address);
    return offset;
  }
  wchar_t name[MAX_PATH] = {};
  ::GetModuleFileNameW(module, name, MAX_PATH);
  std::snprintf(offset, sizeof offset, "+0x%llx",
                static_cast<unsigned long long>(static_cast<char*>(address) -
                                                reinterpret_cast<char*>(module)));
  return common::path_to_utf8(std::filesystem::path(name).filename()) + offset;
}

}  // namespace

void record_throw_trace() {
  last_trace.size = ::RtlCaptureStackBackTrace(0, kMaxFrames, last_trace.frames.data(), nullptr);
}

std::vector<std::string> last_throw_trace() {
  std::vector<std::string> lines;
  // Frame 0 is the recorder and frame 1 the throw hook: the trace starts at the thrower.
  for (int i = 2; i < last_trace.size; ++i) lines.push_back(readable_frame(last_trace.frames[i]));
  return lines;
}

}  // namespace tarvix::app
