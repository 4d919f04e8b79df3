// The one translation of Telegram, network and validation failures into the fixed Portuguese
// messages the user sees. Raw error text never reaches a notice: it only selects a message.
//
// The first rule that matches gives the message:
//   1. a Telegram error of a known name (wrong or expired code, wrong password, bad phone, bad
//      API credentials, login ended by the server);
//   2. a flood wait: the seconds Telegram asks for, at least 1;
//   3. a TLS failure (certificate or handshake), of the HTTP client or carried as the nested
//      cause of another failure;
//   4. a network failure: the TDLib adapter's time-out, a system time-out, refused, reset,
//      aborted or broken connection, a failed name resolution, any other HTTP client failure
//      and an HTTP error status;
//   5. an error text (trimmed) equal to one of the login module's own messages;
//   6. fragments of the text in lower case (API credentials, phone, time-out, lost login);
//   7. the generic message.
// Rules 3 and 4 look only at the types of the HTTP client and the TDLib adapter (and the
// system's error codes), never at text.
#pragma once

#include <exception>
#include <string>

namespace tarvix::dashboard {

inline constexpr const char* GENERIC_FAILURE_MESSAGE =
    "Não foi possível concluir esta ação. Tente novamente; se continuar, procure o suporte.";

std::string friendly_error(const std::exception& error);
// The same for whatever was thrown; something that is not a std::exception gets rule 7.
std::string friendly_error(std::exception_ptr error);

}  // namespace tarvix::dashboard
