// How the main page shows the message a notice redirect carries: a confirmation, a neutral piece
// of news or a failure, each with its own colour and icon, so a user never has to read a failure
// twice to see that something did not happen.
#pragma once

#include <string>
#include <string_view>

namespace tarvix::dashboard {

enum class NoticeTone { success, info, error };

// Confirmations and neutral news are the fixed texts listed in the implementation (exactly, or by
// the fixed beginning of a text with a number or a name in it); every other notice reports
// something that did not happen and is shown as a failure.
NoticeTone notice_tone(std::string_view notice);

// "success", "info" or "error": the suffix of the notice's style class.
const char* tone_name(NoticeTone tone);

// A text that says the monitor keeps running, shown while the monitor is paused, loses that
// sentence, so the page never contradicts the status light.
std::string agree_with_monitor(std::string text, bool running);

}  // namespace tarvix::dashboard
