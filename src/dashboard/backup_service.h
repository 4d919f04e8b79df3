// The account-bound backup of the configuration: the notification bot, the keywords and the
// choice of monitored groups, written as one signed JSON file and restored only on the Telegram
// account that made it.
//
// The signature is HMAC-SHA256 over the canonical form of the payload, keyed by the account key
// HMAC-SHA256(BACKUP_SECRET, telegram user id). The canonical form ignores layout and member
// order, so a re-indented or re-ordered file still verifies; any change of a value does not.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvix::dashboard {

inline constexpr int BACKUP_VERSION = 1;
// The setting keys a backup carries and a restore may write; no other setting is ever touched.
inline constexpr std::array<std::string_view, 4> RESTORABLE_SETTINGS = {
    "bot_token", "bot_chat_id", "keyword", "keyword_ignore_accents"};

// A backup that cannot be made or restored; the message is the finished sentence for the user.
class BackupError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The bytes of the backup file: two-space indentation, one member or element per line,
// non-ASCII characters as themselves, no line break at the end. Throws BackupError when no
// Telegram account is confirmed.
std::string create_backup();

// Verifies the uploaded bytes completely, then writes the carried settings and the group
// selection in one transaction. Throws BackupError, with nothing changed, at the first failed
// test: no confirmed account (before the bytes are looked at), unreadable file, other version,
// other account, wrong signature, malformed content.
void restore_backup(std::string_view raw);

// The exact bytes that are signed: object members sorted by key in code point order, no white
// space, and only the escapes quotation mark, backslash, \b \t \n \f \r and \u00xx for the other
// control characters. Numbers must be integers (throws std::domain_error otherwise: their form is
// not defined, and no backup the program writes holds one).
std::string canonical_form(const nlohmann::json& payload);

// The 64 lowercase hexadecimal digits of the signature of `payload` for the account `identity`.
std::string backup_signature(const nlohmann::json& payload, std::string_view identity);

}  // namespace tarvix::dashboard
