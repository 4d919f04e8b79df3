#include "desktop/tarvix_tray_balloon.h"

#include <unicode/unistr.h>

#include "store/settings.h"

namespace tarvix::desktop {
namespace {

// The longest run of whole characters from the start that fits in `limit` UTF-16 units, which is
// also at most `limit` characters.
std::u16string fit(const std::string& utf8, int limit) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  int32_t end = 0;
  while (end < text.length()) {
    const int32_t next = text.moveIndex32(end, 1);
    if (next > limit) break;
    end = next;
  }
  return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()),
                        static_cast<size_t>(end));
}

}  // namespace

platform::BalloonFields balloon_fields(const std::string& text, const std::string& title,
                                       bool sound) {
  platform::BalloonFields fields;
  fields.text = fit(text, BALLOON_TEXT_LIMIT);
  fields.title = fit(title.empty() ? BALLOON_DEFAULT_TITLE : title, BALLOON_TITLE_LIMIT);
  fields.flags = sound ? 0 : NIIF_NOSOUND;
  return fields;
}

void WindowsBalloonIcon::notify(const std::string& text, const std::string& title) {
  const bool sound = store::get_setting(store::keys::NATIVE_SOUND) == "1";
  icon_->show_balloon(balloon_fields(text, title, sound));
}

}  // namespace tarvix::desktop
