// The Run key through the Win32 registry API (wide-character calls; texts converted from and to
// UTF-8 at this boundary).
#include <windows.h>

#include <system_error>
#include <vector>

#include "platform/run_key_store.h"

namespace tarvix::platform {
namespace {

std::wstring widen(const std::string& text) {
  // An empty text skips both calls, whose zero result would otherwise read as a failure.
  if (text.empty()) return {};
  // The first call only measures; MB_ERR_INVALID_CHARS makes invalid UTF-8 fail here instead of
  // being replaced.
  int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                   static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) throw std::system_error(static_cast<int>(::GetLastError()), std::system_category());
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), size);
  return wide;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  // Measured first, then filled into a string of exactly that size.
  int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
  if (size <= 0) throw std::system_error(static_cast<int>(::GetLastError()), std::system_category());
  std::string text(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  return text;
}

[[noreturn]] void fail(LSTATUS status, const char* what) {
  throw std::system_error(static_cast<int>(status), std::system_category(), what);
}

// An open registry key, closed when the holder goes.
class Key {
 public:
  explicit Key(HKEY key) : key_(key) {}
  ~Key() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_;
};

// RegCreateKeyExW creates the key when it is missing, so even a read can leave an empty Run key
// behind. The Key is returned as a prvalue because it can be neither copied nor moved.
Key open_run_key() {
  HKEY key = nullptr;
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, widen(RUN_KEY_PATH).c_str(), 0, nullptr, 0,
                                     KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) fail(status, "RegCreateKeyExW");
  return Key(key);
}

class Win32RunKeyStore final : public RunKeyStore {
 public:
  std::optional<std::string> read(const std::string& name) override {
    Key key = open_run_key();
    std::wstring wide_name = widen(name);
    DWORD type = 0;
    DWORD bytes = 0;
    // The first query asks only for type and size in bytes; a missing value is the only error that
    // reads as nothing.
    LSTATUS status = ::RegQueryValueExW(key.get(), wide_name.c_str(), nullptr, &type, nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) fail(status, "RegQueryValueExW");
    // REG_EXPAND_SZ data is returned as stored, with any %name% left unexpanded.
    if (type != REG_SZ && type != REG_EXPAND_SZ) fail(ERROR_INVALID_DATA, "RegQueryValueExW");
    // One wchar_t more than the reported bytes leaves room for a terminator that the stored data
    // may lack.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    status = ::RegQueryValueExW(key.get(), wide_name.c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    if (status != ERROR_SUCCESS) fail(status, "RegQueryValueExW");
    // bytes now holds what was actually read. For example, "ab" stored with its terminator is 6
    // bytes, or 3 characters, and stripping the trailing NUL leaves "ab".
    std::wstring data(buffer.data(), bytes / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    return narrow(data);
  }

  void write(const std::string& name, const std::string& data) override {
    Key key = open_run_key();
    std::wstring wide = widen(data);
    // The size includes the terminating NUL: "ab" takes (2 + 1) * 2 = 6 bytes.
    DWORD bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
    LSTATUS status = ::RegSetValueExW(key.get(), widen(name).c_str(), 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(wide.c_str()), bytes);
    if (status != ERROR_SUCCESS) fail(status, "RegSetValueExW");
  }

  void remove(const std::string& name) override {
    Key key = open_run_key();
    LSTATUS status = ::RegDeleteValueW(key.get(), widen(name).c_str());
    // A missing value is no failure, as the interface requires.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) fail(status, "RegDeleteValueW");
  }
};

}  // namespace

std::unique_ptr<RunKeyStore> system_run_key_store() {
  return std::make_unique<Win32RunKeyStore>();
}

}  // namespace tarvix::platform
