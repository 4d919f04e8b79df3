// The Windows variant of the tray icon's notify operation: a balloon whose fields are fitted to
// their fixed capacities and whose sound follows the native_sound setting at each balloon.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "desktop/native_notifications.h"
#include "platform/tray.h"

namespace tarvix::desktop {

// szInfo holds 256 and szInfoTitle 64 UTF-16 units, terminator included.
inline constexpr int BALLOON_TEXT_LIMIT = 255;
inline constexpr int BALLOON_TITLE_LIMIT = 63;
inline constexpr std::uint32_t NIIF_NOSOUND = 0x10;
inline constexpr const char* BALLOON_DEFAULT_TITLE = "Tarvix";

// The text cut to 255 characters, the title (or "Tarvix" when empty) cut to 63, NIIF_NOSOUND
// unless sound is on. A cut never splits a character, and a text with characters outside the
// Basic Multilingual Plane (two UTF-16 units each) is cut further so that it fits its field.
platform::BalloonFields balloon_fields(const std::string& text, const std::string& title,
                                       bool sound);

class WindowsBalloonIcon final : public BalloonIcon {
 public:
  explicit WindowsBalloonIcon(std::shared_ptr<platform::TrayIcon> icon) : icon_(std::move(icon)) {}
  void notify(const std::string& text, const std::string& title) override;

 private:
  std::shared_ptr<platform::TrayIcon> icon_;
};

}  // namespace tarvix::desktop
