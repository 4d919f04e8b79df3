#include "dashboard/backup_service.h"


#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "common/iso_time.h"
#include "common/utf8.h"
#include "platform/crypto.h"
#include "store/database.h"
#include "store/setting_keys.h"
#include "store/settings.h"
#include "tarvix/build_settings.h"

namespace tarvix::dashboard {
namespace {

namespace keys = store::keys;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* NO_ACCOUNT = "Confirme a conta do Telegram antes de usar o backup.";
constexpr const char* DAMAGED_FILE = "Arquivo de backup inválido ou danificado.";
constexpr const char* WRONG_VERSION = "Esta versão de backup não é compatível.";
constexpr const char* OTHER_ACCOUNT = "Este backup pertence a outra conta do Telegram.";
constexpr const char* BAD_SIGNATURE =
    "A assinatura do backup é inválida; nenhum dado foi alterado.";
constexpr const char* BAD_CONTENT = "O conteúdo do backup é inválido.";

// A backup the program writes is three levels deep; far deeper documents are refused as damaged
// so that walking them can never exhaust the stack.
constexpr int MAX_NESTING = 64;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// ---- canonical form ----

void append_canonical_text(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Works for both the parsed (sorted) and the written (ordered) document type; the members are
// sorted here, never taken in container order. std::string compares as unsigned bytes, which
// for UTF-8 is code point order.
template <class Json>
void append_canonical(std::string& out, const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      std::vector<std::pair<const std::string*, const Json*>> members;
      for (auto it = value.begin(); it != value.end(); ++it)
        members.emplace_back(&it.key(), &it.value());
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out += '{';
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        append_canonical_text(out, *members[i].first);
        out += ':';
        append_canonical(out, *members[i].second);
      }
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append_canonical(out, element);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::string:
      append_canonical_text(out, value.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(value.template get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(value.template get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::null:
      out += "null";
      return;
    default:
      throw std::domain_error("only integers, texts, true, false and null have a canonical form");
  }
}

// ---- signature ----

std::string hmac_sha256(std::string_view key, std::string_view data) {
  return platform::hmac_sha256(key, data);
}

std::string lowercase_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

std::string account_key(std::string_view identity) {
  return hmac_sha256(build::BACKUP_SECRET, identity);
}

template <class Json>
std::string signature_of(const Json& payload, std::string_view identity) {
  std::string canonical;
  append_canonical(canonical, payload);
  return lowercase_hex(hmac_sha256(account_key(identity), canonical));
}

// ---- making a backup ----

// Stored values may hold bytes that are not UTF-8; the file carries them as U+FFFD, and the
// signature covers exactly what the file carries.
ordered_json read_payload(store::Connection& db, const std::string& identity) {
  ordered_json settings = ordered_json::object();
  auto setting = db.prepare("SELECT value FROM settings WHERE key = ?");
  for (std::string_view key : RESTORABLE_SETTINGS) {
    setting.reset();
    setting.bind(1, key);
    if (setting.step()) settings[std::string(key)] = common::valid_utf8(setting.text(0));
  }

  ordered_json chats = ordered_json::array();
  auto selected = db.prepare("SELECT chat_id FROM chats WHERE selected = 1 ORDER BY chat_id");
  while (selected.step()) chats.push_back(selected.int64(0));

  ordered_json payload = ordered_json::object();
  payload["version"] = BACKUP_VERSION;
  payload["created_at"] = common::iso_utc(common::now());
  payload["telegram_user_id"] = common::valid_utf8(identity);
  payload["telegram_username"] =
      common::valid_utf8(store::get_setting(db, keys::TELEGRAM_USERNAME.name, ""));
  payload["settings"] = std::move(settings);
  payload["selected_chats"] = std::move(chats);
  return payload;
}

// ---- restoring ----

// Integers, texts, true, false, null, lists and objects only, nested at most MAX_NESTING deep.
// Numbers with a fraction or an exponent (and integers beyond 64 bits, which the parser keeps as
// such numbers) have no canonical form, so a file holding one cannot be verified.
bool holds_only_signable_values(const json& value, int depth) {
  if (depth > MAX_NESTING) return false;
  switch (value.type()) {
    case json::value_t::object:
    case json::value_t::array:
      return std::all_of(value.begin(), value.end(), [depth](const json& element) {
        return holds_only_signable_values(element, depth + 1);
      });
    case json::value_t::number_float:
    case json::value_t::binary:
    case json::value_t::discarded:
      return false;
    default:
      return true;
  }
}

// The parser refuses bytes that are not UTF-8, escapes of unpaired surrogates and anything but
// white space after the document. It would skip a byte order mark, which a backup file never
// begins with, and it takes a NUL byte for the end of the input, which JSON text never holds.
json parse_document(std::string_view raw) {
  if (raw.starts_with(BYTE_ORDER_MARK) || raw.find('\0') != std::string_view::npos) {
    throw BackupError(DAMAGED_FILE);
  }
  json document = json::parse(raw.begin(), raw.end(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object() || !document.contains("payload") ||
      !document.contains("signature") || !document["payload"].is_object() ||
      !holds_only_signable_values(document, 0)) {
    throw BackupError(DAMAGED_FILE);
  }
  return document;
}

void check_version(const json& payload) {
  auto version = payload.find("version");
  if (version == payload.end() || !version->is_number_integer() || *version != BACKUP_VERSION) {
    throw BackupError(WRONG_VERSION);
  }
}

// The account named by the payload as text: a number counts as its decimal digits.
std::optional<std::string> named_account(const json& payload) {
  auto id = payload.find("telegram_user_id");
  if (id == payload.end()) return std::nullopt;
  if (id->is_string()) return id->get<std::string>();
  if (id->is_number_unsigned()) return std::to_string(id->get<std::uint64_t>());
  if (id->is_number_integer()) return std::to_string(id->get<std::int64_t>());
  return std::nullopt;
}

void check_account(const json& payload, const std::string& identity) {
  if (named_account(payload) != identity) throw BackupError(OTHER_ACCOUNT);
}

void check_signature(const json& signature, const json& payload, const std::string& identity) {
  if (!signature.is_string()) throw BackupError(BAD_SIGNATURE);
  const std::string& given = signature.get_ref<const std::string&>();
  const std::string expected = signature_of(payload, identity);
  // The length is public (always 64); the digits are compared in constant time.
  if (!platform::constant_time_equal(given, expected)) {
    throw BackupError(BAD_SIGNATURE);
  }
}

bool is_restorable(const std::string& key) {
  return std::find(RESTORABLE_SETTINGS.begin(), RESTORABLE_SETTINGS.end(), key) !=
         RESTORABLE_SETTINGS.end();
}

// An integer, or a text of decimal digits with an optional sign, within 64 bits.
std::optional<std::int64_t> chat_id_of(const json& element) {
  if (element.is_number_unsigned()) {
    auto value = element.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (element.is_number_integer()) return element.get<std::int64_t>();
  if (!element.is_string()) return std::nullopt;
  std::string_view text = element.get_ref<const std::string&>();
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Restoration {
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::int64_t> selected_chats;
};

// Everything the apply step writes, read before the transaction opens: a malformed element is
// refused here, so the transaction only ever writes.
Restoration read_content(const json& payload) {
  const json no_settings = json::object();
  const json no_chats = json::array();
  auto settings_member = payload.find("settings");
  auto chats_member = payload.find("selected_chats");
  const json& settings = settings_member == payload.end() ? no_settings : *settings_member;
  const json& chats = chats_member == payload.end() ? no_chats : *chats_member;
  if (!settings.is_object() || !chats.is_array()) throw BackupError(BAD_CONTENT);

  Restoration restoration;
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    if (is_restorable(it.key()) && it.value().is_string()) {
      restoration.settings.emplace_back(it.key(), it.value().get<std::string>());
    }
  }
  for (const json& element : chats) {
    auto id = chat_id_of(element);
    if (!id) throw BackupError(BAD_CONTENT);
    restoration.selected_chats.push_back(*id);
  }
  return restoration;
}

void apply(const Restoration& restoration) {
  store::write_transaction([&](store::Connection& db) {
    for (const auto& [key, value] : restoration.settings) store::set_setting(db, key, value);
    db.execute("UPDATE chats SET selected = 0");
    auto select = db.prepare("UPDATE chats SET selected = 1 WHERE chat_id = ?");
    for (std::int64_t id : restoration.selected_chats) {
      select.reset();
      select.bind(1, id);
      select.run();
    }
  });
}

}  // namespace

std::string canonical_form(const nlohmann::json& payload) {
  std::string out;
  append_canonical(out, payload);
  return out;
}

std::string backup_signature(const nlohmann::json& payload, std::string_view identity) {
  return signature_of(payload, identity);
}

std::string create_backup() {
  return store::read_transaction([](store::Connection& db) {
    const std::string identity = store::get_setting(db, keys::TELEGRAM_USER_ID.name, "");
    if (identity.empty()) throw BackupError(NO_ACCOUNT);
    ordered_json payload = read_payload(db, identity);
    const std::string signature = signature_of(payload, identity);
    ordered_json file = ordered_json::object();  // members written in insertion order
    file["payload"] = std::move(payload);
    file["signature"] = signature;
    return file.dump(2, ' ', /*ensure_ascii=*/false);
  });
}

void restore_backup(std::string_view raw) {
  const std::string identity = store::get_setting(keys::TELEGRAM_USER_ID);
  if (identity.empty()) throw BackupError(NO_ACCOUNT);
  const json document = parse_document(raw);
  const json& payload = document.at("payload");
  check_version(payload);
  check_account(payload, identity);
  check_signature(document.at("signature"), payload, identity);
  apply(read_content(payload));
}

}  // namespace tarvix::dashboard
