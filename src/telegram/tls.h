// The trust of every Telegram Bot API call: the peer certificate and host name are verified
// against the system trust store and, in addition, the roots of the CA bundle in the resource
// folder (so a system with an outdated store still reaches Telegram). Update traffic trusts that
// bundle alone and builds its own TlsTrust.
#pragma once

#include "common/http_client.h"

namespace tarvix::telegram {

// Created once per process; the bundle's roots are read once, at the first connection.
const common::TlsTrust& telegram_ssl_context();

}  // namespace tarvix::telegram
