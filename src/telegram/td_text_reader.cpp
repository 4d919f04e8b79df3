/*
 * Reads the few fields it needs straight from TDLib's JSON text, without building a JSON tree.
 * Cursor walks the text, and object() hands each key to a callback that must either read the value
 * or skip() over it, nested values included. read_envelope takes the routing fields of any event;
 * read_new_message_text takes the fields of an updateNewMessage. Both return nothing unless the
 * text is one object that parses up to its end.
 */
#include "telegram/td_text_reader.h"

#include <charconv>
#include <string>

namespace tarvix::telegram::td {
namespace {

// A cursor over JSON text. Every method returns false when the text is not what it expects.
class Cursor {
 public:
  // The cursor only views the text, which must outlive it; copying a Cursor copies its position,
  // which is_null relies on to probe ahead.
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }

  // Whitespace is skipped before each token, so every check accepts JSON whitespace between
  // tokens.
  bool consume(char c) {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Walks the members of an object, calling `member(key)` with the cursor on each value; the
  // callback reads or skips that value and returns false to give up.
  template <class Member>
  bool object(Member&& member) {
    // An empty object succeeds without calling `member`; after a comma raw_string must find a key,
    // so a trailing comma fails. Duplicate keys reach the callback once each, so the last one read
    // wins.
    if (!consume('{')) return false;
    if (consume('}')) return true;
    do {
      std::string_view key;
      if (!raw_string(key) || !consume(':') || !member(key)) return false;
    } while (consume(','));
    return consume('}');
  }

  // A string without escapes, as a view into the text (keys and type names).
  bool raw_string(std::string_view& out) {
    // A backslash before the closing quote fails the read, so an escaped key or type name rejects
    // the whole text instead of being misread.
    if (!consume('"')) return false;
    const std::size_t end = text_.find_first_of("\"\\", pos_);
    if (end == std::string_view::npos || text_[end] != '"') return false;
    out = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return true;
  }

  // Copies each run between escapes and decodes the escape after it, so "a\nb" becomes a, a
  // newline and b.
  bool string(std::string& out) {
    if (!consume('"')) return false;
    out.clear();
    for (;;) {
      const std::size_t stop = text_.find_first_of("\"\\", pos_);
      if (stop == std::string_view::npos) return false;
      out.append(text_.substr(pos_, stop - pos_));
      pos_ = stop + 1;
      if (text_[stop] == '"') return true;
      if (!escape(out)) return false;
    }
  }

  // An integer written as a number or as a string of digits (TDLib's int64).
  bool int64(std::int64_t& out) {
    skip_space();
    const bool quoted = pos_ < text_.size() && text_[pos_] == '"';
    if (quoted) ++pos_;
    const char* begin = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    auto [stop, error] = std::from_chars(begin, end, out);
    if (error != std::errc() || stop == begin) return false;
    pos_ += static_cast<std::size_t>(stop - begin);
    return !quoted || consume('"');
  }

  // Matches the literal word at the cursor; "null" or any other value fails.
  bool boolean(bool& out) {
    skip_space();
    for (const bool value : {true, false}) {
      const std::string_view word = value ? "true" : "false";
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        out = value;
        return true;
      }
    }
    return false;
  }

  // Any value, unread.
  bool skip() {
    skip_space();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{') return object([this](std::string_view) { return skip(); });
    if (c == '[') {
      ++pos_;
      if (consume(']')) return true;
      do {
        if (!skip()) return false;
      } while (consume(','));
      return consume(']');
    }
    if (c == '"') {
      for (std::size_t at = pos_ + 1;; ++at) {
        at = text_.find_first_of("\"\\", at);
        if (at == std::string_view::npos) return false;
        if (text_[at] == '\\') {
          ++at;
          continue;
        }
        pos_ = at + 1;
        return true;
      }
    }
    // Other scalars are taken unchecked up to the next delimiter, so "null," stops at the comma; a
    // scalar that runs to the end of the text fails, which is harmless while the top level is an
    // object.
    const std::size_t end = text_.find_first_of(",}] \t\r\n", pos_);
    if (end == pos_ || end == std::string_view::npos) return false;
    pos_ = end;
    return true;
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t'))
      ++pos_;
  }

  // Exactly four hex digits must parse; a shorter remainder or a non-hex digit fails.
  bool hex4(unsigned& out) {
    if (pos_ + 4 > text_.size()) return false;
    auto [stop, error] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, out, 16);
    if (error != std::errc() || stop != text_.data() + pos_ + 4) return false;
    pos_ += 4;
    return true;
  }

  // After a backslash.
  bool escape(std::string& out) {
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_++];
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    unsigned unit = 0;
    if (!hex4(unit)) return false;
    char32_t code = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low = 0;
      if (text_.substr(pos_, 2) != "\\u") return false;
      pos_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
    append_utf8(out, code);
    return true;
  }

  // Encodes one code point as UTF-8 in one to four bytes; 0xE9 becomes 0xC3 (0xC0 | 3) and then
  // 0xA9 (0x80 | 0x29).
  static void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Only the first character is checked, on a copy, so that a value that is not null leaves the real
// cursor unmoved for the caller to read.
bool is_null(Cursor& cursor) {
  Cursor probe = cursor;
  if (!probe.consume('n')) return false;
  return cursor.skip();
}

// {"@type": ..., "text": ...}: the text of a formattedText.
bool formatted_text(Cursor& cursor, std::string& text) {
  // A null formattedText leaves `text` empty and counts as read.
  if (is_null(cursor)) return true;
  return cursor.object(
      [&](std::string_view key) { return key == "text" ? cursor.string(text) : cursor.skip(); });
}

// The text of a messageText, else the caption of any other content (as message_text does).
bool content(Cursor& cursor, std::string& out) {
  // The choice between text and caption is made after the whole object is read, so "@type" may
  // come before or after them; the text of any other content type is dropped.
  std::string_view type;
  std::string text, caption;
  const bool read = cursor.object([&](std::string_view key) {
    if (key == "@type") return cursor.raw_string(type);
    if (key == "text") return formatted_text(cursor, text);
    if (key == "caption") return formatted_text(cursor, caption);
    return cursor.skip();
  });
  out = type == "messageText" ? std::move(text) : std::move(caption);
  return read;
}

// An unknown sender type leaves raw.sender and raw.sender_id as they were; both ids are read
// whatever the order of keys.
bool sender(Cursor& cursor, RawMessage& raw) {
  std::string_view type;
  std::int64_t user_id = 0, chat_id = 0;
  const bool read = cursor.object([&](std::string_view key) {
    if (key == "@type") return cursor.raw_string(type);
    if (key == "user_id") return cursor.int64(user_id);
    if (key == "chat_id") return cursor.int64(chat_id);
    return cursor.skip();
  });
  if (type == "messageSenderUser") {
    raw.sender = RawMessage::Sender::user;
    raw.sender_id = user_id;
  } else if (type == "messageSenderChat") {
    raw.sender = RawMessage::Sender::chat;
    raw.sender_id = chat_id;
  }
  return read;
}

// Fields that are absent keep RawMessage's defaults; other keys are skipped.
bool message(Cursor& cursor, RawMessage& raw) {
  return cursor.object([&](std::string_view key) {
    if (key == "id") return cursor.int64(raw.td_message_id);
    if (key == "chat_id") return cursor.int64(raw.chat_id);
    if (key == "date") return cursor.int64(raw.date);
    if (key == "is_outgoing") return cursor.boolean(raw.outgoing);
    if (key == "sender_id") return sender(cursor, raw);
    if (key == "content") return content(cursor, raw.text);
    return cursor.skip();
  });
}

}  // namespace

// envelope.type is a view into `text` and is valid only while that text lives. `answer` is set
// whenever the "@extra" key is present, even when its value is null, since that value is only
// skipped.
std::optional<Envelope> read_envelope(std::string_view text) {
  Envelope envelope;
  Cursor cursor(text);
  bool has_client = false;
  const bool read = cursor.object([&](std::string_view key) {
    if (key == "@type") return cursor.raw_string(envelope.type);
    if (key == "@client_id") {
      has_client = true;
      return cursor.int64(envelope.client_id);
    }
    if (key == "@extra") envelope.answer = true;
    return cursor.skip();
  });
  // Trailing text after the object or a missing "@client_id" rejects the whole envelope.
  if (!read || !has_client || !cursor.at_end()) return std::nullopt;
  return envelope;
}

std::optional<RawMessage> read_new_message_text(std::string_view text) {
  Cursor cursor(text);
  std::string_view type;
  RawMessage raw;
  bool has_message = false;
  const bool read = cursor.object([&](std::string_view key) {
    if (key == "@type") return cursor.raw_string(type);
    if (key == "message") {
      has_message = true;
      return message(cursor, raw);
    }
    return cursor.skip();
  });
  // The type is checked only after the whole object is read, because "@type" may follow "message";
  // the message of any other update is parsed and then discarded.
  if (!read || !cursor.at_end() || type != "updateNewMessage" || !has_message) return std::nullopt;
  return raw;
}

}  // namespace tarvix::telegram::td
