// Reads the few fields the client needs straight from the JSON text TDLib wrote, without building
// a JSON tree: a live message is the bulk of what the receive thread sees, and a tree of its thirty
// fields costs several times reading the five the client uses. Anything unexpected makes the
// reader give up, and the caller parses the text the ordinary way.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "telegram/td_updates.h"

namespace tarvix::telegram::td {

// The top level of an event: whose it is, of which type, and whether it answers a request.
struct Envelope {
  std::int64_t client_id = 0;
  std::string_view type;  // "@type" as written (a TDLib type name never needs escapes)
  bool answer = false;    // carries "@extra"
};
std::optional<Envelope> read_envelope(std::string_view text);

// The message of an updateNewMessage, as read_raw_message reads it from the parsed tree; nothing
// when the text is not such an update or the reader cannot follow it.
std::optional<RawMessage> read_new_message_text(std::string_view text);

}  // namespace tarvix::telegram::td
