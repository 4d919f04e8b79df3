// The notification bot of the dashboard: saving a bot (token check, finding the user's private
// chat, a confirmation message), the test message, deletion, and the values the main page shows.
// Every operation reads the settings afresh; the monitor picks a changed bot up at its next alert.
#pragma once

#include <string>

#include "dashboard/page_providers.h"

namespace tarvix::dashboard {

// Cleans and checks the pasted token, then getMe, getUpdates (only without a confirmed Telegram
// account) and the confirmation sendMessage. The settings bot_token, bot_chat_id and
// bot_username are written only after the confirmation went out. Gives the notice text.
std::string save_notification_bot(const std::string& pasted_token);

enum class BotTestOutcome { not_configured, sent, failed };
// Sends the test message to the saved bot (the environment token plays no part here).
BotTestOutcome test_notification_bot();

// Empties the three bot settings; Telegram is not contacted. Gives the notice text.
std::string delete_notification_bot();

// The privacy-enhanced embed address of the tutorial video, or empty text when
// TARVIX_BOT_TUTORIAL_VIDEO (or the build's default video) holds no recognisable video id.
std::string bot_tutorial_embed_url();

// The page's bot values: connected (a saved bot, or an environment token with a confirmed
// account), the saved username, whether a token is saved, and the tutorial embed address.
BotPageValues bot_page_values();

}  // namespace tarvix::dashboard
