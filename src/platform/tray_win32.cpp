// The Windows tray facility: a notification-area icon owned by a hidden message window on the
// main thread. Image, title and menu changes from other threads are queued to that window;
// balloons go straight to Shell_NotifyIcon, which any thread may call. A click on one of this
// icon's balloons (NIN_BALLOONUSERCLICK, 1029) runs the balloon action; every other notify
// message gets the usual handling (left click: default entry, right click: the menu). When
// Explorer restarts, it broadcasts "TaskbarCreated" and the icon is added again.
#include <windows.h>
#include <objidl.h>
#include <shellapi.h>

#include <algorithm>
// GDI+ expects the min and max macros that the build turns off.
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include <deque>
#include <mutex>
#include <stdexcept>

#include "platform/tray_native.h"
#include "platform/utf16.h"

namespace tarvix::platform {
namespace {

// These are private message ids in the WM_APP range. The shell posts icon events as WM_TRAY_NOTIFY
// with the event in lparam, and post() wakes the window thread with WM_TRAY_TASK.
constexpr UINT WM_TRAY_NOTIFY = WM_APP + 1;
constexpr UINT WM_TRAY_TASK = WM_APP + 2;
constexpr UINT BALLOON_USER_CLICK = 1029;  // NIN_BALLOONUSERCLICK
constexpr wchar_t WINDOW_CLASS[] = L"TarvixTrayWindow";

std::wstring wide(const std::string& utf8) { return to_utf16(utf8); }

// Copies at most capacity - 1 units and terminates.
template <size_t N>
void copy_field(wchar_t (&field)[N], const std::wstring& text) {
  // For example, with N = 4 the text "abcdef" becomes "abc" with field[3] = 0.
  const size_t count = text.size() < N - 1 ? text.size() : N - 1;
  wmemcpy(field, text.data(), count);
  field[count] = L'\0';
}

HICON make_icon(const RgbaImage& image) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = image.width;
  // A negative height makes row 0 the top row, matching RgbaImage.
  header.bV5Height = -image.height;  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr) throw std::runtime_error("CreateDIBSection failed");
  auto* out = static_cast<unsigned char*>(bits);
  // Stopping at the last whole pixel keeps the copy inside image.pixels even when that buffer is
  // short.
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {  // RGBA to BGRA
    out[i] = image.pixels[i + 2];
    out[i + 1] = image.pixels[i + 1];
    out[i + 2] = image.pixels[i];
    out[i + 3] = image.pixels[i + 3];
  }
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
  // The fields are: an icon rather than a cursor, an unused hotspot, then the mask and colour
  // bitmaps.
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect makes its own bitmaps from these, so both are freed here whether or not it
  // succeeded.
  DeleteObject(mask);
  DeleteObject(color);
  if (icon == nullptr) throw std::runtime_error("CreateIconIndirect failed");
  return icon;
}

// The window belongs to the thread that constructs the icon, and that thread must call run(),
// since window messages arrive only through its queue. data_, menu_ and balloon_click_ are changed
// only on that thread, by posted tasks and window messages.
class NotifyIcon final : public TrayIcon {
 public:
  NotifyIcon(const RgbaImage& image, const std::string& title) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &NotifyIcon::window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = WINDOW_CLASS;
    // The result is ignored. A later icon finds the class already registered, and windows of that
    // class can still be created.
    RegisterClassExW(&window_class);
    // A top-level window, hidden: message-only windows never receive the TaskbarCreated
    // broadcast.
    window_ = CreateWindowExW(0, WINDOW_CLASS, L"Tarvix", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                              nullptr, window_class.hInstance, nullptr);
    if (window_ == nullptr) throw std::runtime_error("no tray window");
    // window_proc finds the object through this pointer. Messages sent during CreateWindowExW come
    // before it is set and get default handling.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    data_.cbSize = sizeof data_;
    data_.hWnd = window_;
    // The shell identifies the icon by window and uID together, so show_balloon and remove_icon
    // rebuild the same pair.
    data_.uID = 1;
    data_.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    data_.uCallbackMessage = WM_TRAY_NOTIFY;
    data_.hIcon = make_icon(image);
    copy_field(data_.szTip, wide(title));
    // A throwing constructor runs no destructor, so the icon and window made so far are freed
    // here.
    if (!Shell_NotifyIconW(NIM_ADD, &data_)) {
      DestroyIcon(data_.hIcon);
      DestroyWindow(window_);
      throw std::runtime_error("Shell_NotifyIcon failed");
    }
    added_ = true;
  }

  ~NotifyIcon() override {
    remove_icon();
    if (data_.hIcon != nullptr) DestroyIcon(data_.hIcon);
    // The pointer is cleared first so that messages sent during DestroyWindow get default handling
    // instead of reaching this object.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }

  NotifyIcon(const NotifyIcon&) = delete;
  NotifyIcon& operator=(const NotifyIcon&) = delete;

  void set_image(const RgbaImage& image) override {
    // This runs on the window thread. The old handle is destroyed only after the shell has been
    // given the new one. Narrowing uFlags to NIF_ICON makes NIM_MODIFY change the image alone.
    post([this, image] {
      HICON previous = data_.hIcon;
      data_.hIcon = make_icon(image);
      data_.uFlags = NIF_ICON;
      Shell_NotifyIconW(NIM_MODIFY, &data_);
      DestroyIcon(previous);
    });
  }

  void set_title(const std::string& title) override {
    post([this, text = wide(title)] {
      copy_field(data_.szTip, text);
      data_.uFlags = NIF_TIP;
      Shell_NotifyIconW(NIM_MODIFY, &data_);
    });
  }

  void set_menu(std::vector<MenuEntry> menu) override {
    // menu_ is replaced on the window thread, so show_menu and notified never see it change while
    // they use it.
    post([this, menu = std::move(menu)] { menu_ = menu; });
  }

  void run() override {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  // window_proc handles WM_CLOSE by removing the icon and posting the quit message that ends run's
  // loop. The window itself is destroyed only by the destructor.
  void stop() override { PostMessageW(window_, WM_CLOSE, 0, 0); }

  void show_balloon(const BalloonFields& fields) override {
    // A separate structure carrying only NIF_INFO, so this call, from any thread, neither reads
    // nor changes data_.
    NOTIFYICONDATAW balloon{};
    balloon.cbSize = sizeof balloon;
    balloon.hWnd = window_;
    balloon.uID = 1;
    balloon.uFlags = NIF_INFO;
    // Each char16_t becomes one wchar_t, since both are UTF-16 code units on Windows. Text beyond
    // the field's capacity is cut by copy_field.
    copy_field(balloon.szInfo, std::wstring(fields.text.begin(), fields.text.end()));
    copy_field(balloon.szInfoTitle, std::wstring(fields.title.begin(), fields.title.end()));
    balloon.dwInfoFlags = fields.flags;
    if (!Shell_NotifyIconW(NIM_MODIFY, &balloon)) throw std::runtime_error("balloon refused");
  }

  void on_balloon_click(std::function<void()> action) override {
    post([this, action = std::move(action)] { balloon_click_ = action; });
  }

 private:
  // The task is queued under the lock, then the window is woken. If several posts come before it
  // runs, the first WM_TRAY_TASK runs them all in order and the rest find the queue empty.
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    PostMessageW(window_, WM_TRAY_TASK, 0, 0);
  }

  void remove_icon() {
    // added_ keeps WM_CLOSE and the destructor from deleting twice. It also skips deletion after a
    // failed add_again.
    if (!added_) return;
    NOTIFYICONDATAW removal{};
    removal.cbSize = sizeof removal;
    removal.hWnd = window_;
    removal.uID = data_.uID;
    Shell_NotifyIconW(NIM_DELETE, &removal);
    added_ = false;
  }

  // Explorer started again: its notification area is empty.
  void add_again() {
    // set_image and set_title leave uFlags narrowed, so all three flags are restored to add the
    // icon with its current image, tip and callback message.
    data_.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    added_ = Shell_NotifyIconW(NIM_ADD, &data_) != FALSE;
  }

  void run_tasks() {
    std::deque<std::function<void()>> ready;
    {
      std::lock_guard lock(mutex_);
      // Tasks run outside the lock, so a task may call post without deadlock. Such a task runs on
      // the next WM_TRAY_TASK.
      ready.swap(tasks_);
    }
    for (auto& task : ready) task();
  }

  void run_entry(size_t index) {
    // The index comes from a menu command id. Out-of-range indexes and entries without an action
    // do nothing.
    if (index < menu_.size() && menu_[index].action) menu_[index].action();
  }

  void show_menu() {
    HMENU menu = CreatePopupMenu();
    for (size_t i = 0; i < menu_.size(); ++i) {
      const auto& entry = menu_[i];
      if (entry.separator) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        continue;
      }
      UINT flags = MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED);
      // The command id is index + 1 because TrackPopupMenu with TPM_RETURNCMD returns 0 when
      // nothing is chosen. For example, the third entry is index 2, id 3, and choosing it gives
      // run_entry(2).
      AppendMenuW(menu, flags, i + 1, wide(entry.label).c_str());
      if (entry.is_default) SetMenuDefaultItem(menu, static_cast<UINT>(i + 1), FALSE);
    }
    POINT cursor;
    GetCursorPos(&cursor);
    // The window must be in the foreground for the popup menu to close when the user clicks
    // elsewhere.
    SetForegroundWindow(window_);
    // With TPM_NONOTIFY and TPM_RETURNCMD no WM_COMMAND is sent; the chosen id is the return
    // value.
    const UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                       cursor.x, cursor.y, 0, window_, nullptr);
    DestroyMenu(menu);
    if (chosen != 0) run_entry(chosen - 1);
  }

  void notified(UINT event) {
    switch (event) {
      case BALLOON_USER_CLICK:
        if (balloon_click_) balloon_click_();
        break;
      case WM_LBUTTONUP:
        // Every entry marked default runs, in menu order, not only the first one.
        for (size_t i = 0; i < menu_.size(); ++i) {
          if (menu_[i].is_default) run_entry(i);
        }
        break;
      case WM_RBUTTONUP:
        show_menu();
        break;
      default:
        break;
    }
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The message is registered on the first message this window class receives. A result of 0
    // means registration failed, and the check below then never matches.
    static const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    auto* self = reinterpret_cast<NotifyIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Until the constructor stores the pointer, and after the destructor clears it, every message
    // goes to DefWindowProcW.
    if (self != nullptr) {
      if (message == taskbar_created && taskbar_created != 0) {
        self->add_again();
        return 0;
      }
      switch (message) {
        case WM_TRAY_NOTIFY:
          self->notified(static_cast<UINT>(lparam));
          return 0;
        case WM_TRAY_TASK:
          self->run_tasks();
          return 0;
        // WM_CLOSE is handled here instead of by DefWindowProcW, which would destroy the window
        // under the still-living object.
        case WM_CLOSE:
          self->remove_icon();
          PostQuitMessage(0);
          return 0;
        default:
          break;
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  HWND window_ = nullptr;
  NOTIFYICONDATAW data_{};
  bool added_ = false;
  std::vector<MenuEntry> menu_;
  std::function<void()> balloon_click_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

class NotificationAreaFacility final : public TrayFacility {
 public:
  // A token of 0 marks a failed GDI+ start. load_image then throws, while icons still work because
  // make_icon uses only GDI.
  NotificationAreaFacility() {
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&token_, &input, nullptr) != Gdiplus::Ok) token_ = 0;
  }
  ~NotificationAreaFacility() override {
    if (token_ != 0) Gdiplus::GdiplusShutdown(token_);
  }
  NotificationAreaFacility(const NotificationAreaFacility&) = delete;
  NotificationAreaFacility& operator=(const NotificationAreaFacility&) = delete;

  RgbaImage load_image(const std::filesystem::path& file) override {
    const std::u8string name = file.u8string();
    const std::string shown(name.begin(), name.end());
    if (token_ == 0) throw std::runtime_error("Não foi possível carregar a imagem " + shown);
    Gdiplus::Bitmap bitmap(file.wstring().c_str());
    if (bitmap.GetLastStatus() != Gdiplus::Ok) {
      throw std::runtime_error("Não foi possível carregar a imagem " + shown);
    }
    RgbaImage image;
    image.width = static_cast<int>(bitmap.GetWidth());
    image.height = static_cast<int>(bitmap.GetHeight());
    Gdiplus::Rect area(0, 0, image.width, image.height);
    Gdiplus::BitmapData data;
    // PixelFormat32bppARGB converts any source format, and in memory each pixel reads B, G, R, A.
    if (bitmap.LockBits(&area, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) !=
        Gdiplus::Ok) {
      throw std::runtime_error("Não foi possível ler a imagem " + shown);
    }
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
    for (int y = 0; y < image.height; ++y) {
      // Stride covers row padding. For example, pixel x = 2, y = 1 of a width-3 image lands at (1
      // * 3 + 2) * 4 = 20 in the output.
      const auto* row = static_cast<const unsigned char*>(data.Scan0) + y * data.Stride;
      for (int x = 0; x < image.width; ++x) {  // BGRA to RGBA
        unsigned char* out = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
        out[0] = row[x * 4 + 2];
        out[1] = row[x * 4 + 1];
        out[2] = row[x * 4];
        out[3] = row[x * 4 + 3];
      }
    }
    bitmap.UnlockBits(&data);
    return image;
  }

  std::unique_ptr<TrayIcon> create_icon(const std::string&, const RgbaImage& image,
                                        const std::string& title) override {
    try {
      // The constructor and make_icon report failure with runtime_error. Either one becomes
      // nothing, the interface's answer for an icon the tray cannot start. The id is not used on
      // Windows.
      return std::make_unique<NotifyIcon>(image, title);
    } catch (const std::runtime_error&) {
      return nullptr;
    }
  }

 private:
  ULONG_PTR token_ = 0;
};

}  // namespace

// Always returns a facility, even when GDI+ failed to start; that failure shows only when
// load_image is called.
std::unique_ptr<TrayFacility> open_native_tray_facility() {
  return std::make_unique<NotificationAreaFacility>();
}

}  // namespace tarvix::platform
