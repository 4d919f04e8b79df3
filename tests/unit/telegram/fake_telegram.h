// A test fixture around the scripted fake libtdjson: a temporary data folder and database, the
// scenario file, and the fake's record of every request it received.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/settings.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "telegram/telegram_auth.h"

namespace tarvix::telegram::test_support {

using tarvix::test::EnvGuard;
using tarvix::test::TempDir;
using tarvix::test::TestDatabase;

inline const std::filesystem::path kFakeLibrary = TARVIX_TEST_FAKE_TDJSON;

// Limits short enough for a test run; the fake answers at once unless told otherwise.
inline Limits test_limits() {
  Limits limits;
  limits.start = std::chrono::seconds(5);
  limits.network = std::chrono::seconds(5);
  limits.local = std::chrono::seconds(5);
  limits.close = std::chrono::seconds(5);
  return limits;
}

// A scenario with an account, chats of every kind and a login with a two-step password.
inline Json standard_scenario() {
  return Json::parse(R"({
    "account": {"id": 5000001, "first_name": "Ana", "last_name": "Souza",
                "username": "anasouza", "phone": "5511987654321"},
    "users": [{"id": 6000001, "first_name": "Bruno", "last_name": "Lima", "username": "bruno"}],
    "chats": [
      {"id": -1001000000001, "type": "supergroup", "title": "Vagas Dev", "username": "vagasdev"},
      {"id": -1002000000002, "type": "channel", "title": "Canal Ofertas"},
      {"id": 6000001, "type": "private", "title": "Bruno Lima"},
      {"id": -4001, "type": "basic_group", "title": "Família", "archived": true}
    ],
    "login": {"code": "12345", "password": " segredo ", "password_hint": "gato"}
  })");
}

class FakeTelegram : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TARVIX_FAKE_TD_RECORD", (data_.path() / "record.jsonl").string());
    env_.unset("TARVIX_FAKE_TD_INBOX");
    for (const char* name : {"TELEGRAM_API_ID", "TELEGRAM_API_HASH", "TELEGRAM_PHONE"}) {
      env_.unset(name);
    }
    store::set_setting(store::keys::TELEGRAM_API_ID, "12345");
    store::set_setting(store::keys::TELEGRAM_API_HASH, "0123456789abcdef");
    store::set_setting(store::keys::TELEGRAM_PHONE, "+5511987654321");
    context_.data_dir = data_.path();
    context_.library = kFakeLibrary;
    context_.limits = test_limits();
    use_scenario(standard_scenario());
  }

  void use_scenario(const Json& scenario) {
    auto file = data_.path() / "scenario.json";
    std::ofstream(file) << scenario.dump();
    env_.set("TARVIX_FAKE_TD_SCENARIO", file.string());
  }

  // Every request the fake received with this method, in order.
  std::vector<Json> requests(const std::string& method) const {
    std::vector<Json> found;
    std::ifstream in(data_.path() / "record.jsonl");
    for (std::string line; std::getline(in, line);) {
      Json entry = Json::parse(line, nullptr, false);
      if (entry.value("kind", "") == "request" && entry["request"].value("@type", "") == method) {
        found.push_back(entry["request"]);
      }
    }
    return found;
  }

  // The "sent" lines of the record.
  std::vector<Json> sent_messages() const {
    std::vector<Json> found;
    std::ifstream in(data_.path() / "record.jsonl");
    for (std::string line; std::getline(in, line);) {
      Json entry = Json::parse(line, nullptr, false);
      if (entry.value("kind", "") == "sent") found.push_back(entry);
    }
    return found;
  }

  ClientSettings fake_client_settings() const {
    ClientSettings settings;
    settings.session_dir = data_.path() / SESSION_FILE;
    settings.api_id = 12345;
    settings.api_hash = "0123456789abcdef";
    settings.library = kFakeLibrary;
    settings.limits = test_limits();
    return settings;
  }

  TestDatabase database_;
  TempDir data_;
  EnvGuard env_;
  AuthContext context_;
};

}  // namespace tarvix::telegram::test_support
