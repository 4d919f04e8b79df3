// The system's tray facility: an icon in the notification area or menu bar with an image, a
// title and a menu, plus the loader of its images. Each system has its own body behind this
// interface; tests use a fake.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvix::platform {

// An image with 8 bits per channel in R, G, B, A order, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
  bool operator==(const RgbaImage&) const = default;
};

struct MenuEntry {
  std::string label;
  std::function<void()> action;  // runs on the thread of the icon's event loop
  bool enabled = true;
  bool is_default = false;  // the entry the platform triggers on a plain activation of the icon
  bool separator = false;

  static MenuEntry make_separator() {
    MenuEntry entry;
    entry.separator = true;
    return entry;
  }
};

// The fields of a Windows balloon, already fitted to their fixed capacities.
struct BalloonFields {
  std::u16string text;      // szInfo
  std::u16string title;     // szInfoTitle
  std::uint32_t flags = 0;  // dwInfoFlags
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;

  // Safe from any thread; the change reaches the screen through the event loop.
  virtual void set_image(const RgbaImage& image) = 0;
  virtual void set_title(const std::string& title) = 0;

  virtual void set_menu(std::vector<MenuEntry> menu) = 0;

  // Runs the event loop on the calling (main) thread until stop().
  virtual void run() = 0;
  // Ends the event loop; safe from any thread and from a menu action.
  virtual void stop() = 0;

  // Windows only: shows a balloon (throws when it cannot), and reports a click on one.
  virtual void show_balloon(const BalloonFields& fields);
  virtual void on_balloon_click(std::function<void()> action);
};

class TrayFacility {
 public:
  virtual ~TrayFacility() = default;

  // Loads a PNG file as RGBA; throws std::runtime_error when it cannot.
  virtual RgbaImage load_image(const std::filesystem::path& file) = 0;

  // Creates the icon, or returns nothing when the system's tray cannot start it.
  virtual std::unique_ptr<TrayIcon> create_icon(const std::string& id, const RgbaImage& image,
                                                const std::string& title) = 0;
};

// This system's tray facility, or nothing when there is none: no tray library in this build, no
// display to show it on.
std::unique_ptr<TrayFacility> open_tray_facility();

}  // namespace tarvix::platform
