/*
 * Tests the update check in four layers: parsing and comparing versions, fetching a manifest with
 * check_for_updates from a local HTTPS server, reading the stored last result back with
 * cached_status, and the scheduled and automatic ticks. check_for_updates writes its result into
 * the UPDATE_LAST_RESULT setting, and cached_status and the tests read that setting back. The tick
 * tests drive check, install and the clock through injected lambdas. This lets each case set the
 * preferences, the last-check time, the manifest and any install failure on its own.
 */
#include "system/update_check.h"

#include <gtest/gtest.h>

#include "common/iso_time.h"
#include "store/settings.h"
#include "support/env_guard.h"
#include "support/local_https_server.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "system/update_versions.h"

namespace tarvix::system {
namespace {

namespace keys = store::keys;
using nlohmann::json;

// version_parts strips surrounding spaces and any number of lowercase v prefixes ("vv3" gives
// {3}). Any malformed piece gives {0}, not a partial list. That covers a letter, an empty segment,
// a sign, an uppercase V or an inner space.
TEST(VersionParts, Table) {
  struct Case {
    const char* text;
    std::vector<long long> parts;
  };
  const Case cases[] = {
      {"v2.6.1", {2, 6, 1}}, {"  2.10.0 ", {2, 10, 0}}, {"vv3", {3}},       {"2.6.x", {0}},
      {"", {0}},             {"2..1", {0}},             {"2.6.", {0}},      {"-1.2", {0}},
      {"2.+6", {0}},         {"V2.6", {0}},             {"2. 6", {0}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_parts(c.text), c.parts) << '"' << c.text << '"';
}

// The cases show a lexicographic comparison of the part lists, so {2,6,0} beats {2,6} and {3}
// beats {2,99,99}. Because "garbage" parses to {0}, it is never newer than 0.0.1, while 0.0.1 is
// newer than it.
TEST(IsNewer, Table) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"2.10.0", "2.9.9", true}, {"2.9.9", "2.10.0", false}, {"2.6.0", "2.6", true},
      {"2.6", "2.6.0", false},   {"2.6.0", "2.6.0", false},  {"v2.7.0", "2.6.9", true},
      {"garbage", "0.0.1", false}, {"0.0.1", "garbage", true}, {"3", "2.99.99", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
}

// Every platform that is neither macOS nor Windows asks the feed for "linux".
TEST(OperatingSystem, NamesTheFeedKnows) {
  EXPECT_EQ(operating_system(platform::Os::macos), "macos");
  EXPECT_EQ(operating_system(platform::Os::windows), "windows");
  EXPECT_EQ(operating_system(platform::Os::other), "linux");
}

// db_ and temp_ are declared before server_ because members are built in declaration order.
// server_'s initializer reads temp_.path().
class UpdateCheckTest : public ::testing::Test {
 protected:
  UpdateCheckTest() : server_(temp_.path() / "resources") {
    // The platform and arch given here show up as platform=macos&arch=arm64 in the query checked
    // below.
    feed_ = UpdateFeed{server_.url("/api/updates/latest"), "stable", server_.ca_bundle(), "macos",
                       "arm64"};
  }

  // body and status are captured by value so the reply outlives this call. ManifestRules calls
  // this once per case for the same path and relies on the newest route answering.
  void serve_manifest(const std::string& body, int status = 200) {
    server_.route("/api/updates/latest", [body, status](const test::ServedRequest&) {
      test::Reply reply;
      reply.status = status;
      reply.body = body;
      return reply;
    });
  }

  // json::parse throws on a missing or malformed cache, which fails the calling test.
  json cached_json() { return json::parse(store::get_setting(keys::UPDATE_LAST_RESULT)); }

  test::TestDatabase db_;
  test::TempDir temp_;
  test::LocalHttpsServer server_;
  UpdateFeed feed_;
};

// The first route answers with a relative 302, so a passing run proves that the redirect is
// followed. The manifest's unknown "extra" field is ignored. Its uppercase sha256 comes back
// lowercased, and the non-ASCII notes survive both the result and the cache.
TEST_F(UpdateCheckTest, AvailableThroughARedirectIsCachedAndPostponesTheNextCheck) {
  server_.route("/api/updates/latest", [](const test::ServedRequest&) {
    test::Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", "/releases/manifest.json"}};
    return reply;
  });
  server_.route("/releases/manifest.json", [](const test::ServedRequest&) {
    test::Reply reply;
    reply.body = R"({"version": "2.7.0", "update_available": true, "extra": 1,
                    "download_url": "https://downloads.example/Tarvix.dmg",
                    "sha256": "ABCDEF0123", "notes": "Novidades ✓"})";
    return reply;
  });
  // This is taken before the call so the stored scheduled-check time can be bounded from below.
  double before = common::epoch_seconds_now();
  UpdateResult result = check_for_updates("2.6.0", feed_);

  EXPECT_EQ(result.state, "available");
  EXPECT_EQ(result.message, "A versão 2.7.0 está disponível.");
  EXPECT_EQ(result.channel, "stable");
  EXPECT_EQ(result.latest_version, "2.7.0");
  EXPECT_EQ(result.download_url, "https://downloads.example/Tarvix.dmg");
  EXPECT_EQ(result.sha256, "abcdef0123");
  EXPECT_EQ(result.automatic_install_ready, true);
  EXPECT_EQ(result.notes, "Novidades ✓");
  ASSERT_TRUE(common::parse_iso(result.checked_at));
  // The timestamp is UTC, written with an explicit +00:00 offset.
  EXPECT_TRUE(result.checked_at.ends_with("+00:00"));

  auto requests = server_.requests();
  // There are two requests: the original one and the fetch at the redirect's target.
  ASSERT_EQ(requests.size(), 2u);
  // Only the first request is checked: it carries platform, arch and the running version, in that
  // order.
  EXPECT_EQ(requests[0].raw_query, "platform=macos&arch=arm64&current=2.6.0");
  EXPECT_EQ(requests[0].headers["accept"], "application/json");
  EXPECT_EQ(requests[0].headers["cache-control"], "no-cache");
  EXPECT_EQ(requests[0].headers["user-agent"], "Tarvix/2.6.0 (Updater)");

  // Cached as JSON with the characters written as themselves.
  EXPECT_NE(store::get_setting(keys::UPDATE_LAST_RESULT).find("Novidades ✓"), std::string::npos);
  // Both sides are parsed before comparing, so key order and spacing don't matter.
  EXPECT_EQ(cached_json(), json::parse(result.to_json().dump()));
  // A manual check also stamps the scheduled-check time, which pushes the next automatic check
  // back a full interval.
  EXPECT_GE(std::stod(store::get_setting(keys::UPDATES_LAST_SCHEDULED_CHECK)), before);
}

// "available" needs both a truthy update_available (true or "sim", but not false or 0) and a
// version newer than the running 2.6.0. A missing, empty or non-string version falls back to the
// running version. automatic_install_ready needs both download_url and sha256, whatever the state.
// The last case is "current" yet ready.
TEST_F(UpdateCheckTest, ManifestRules) {
  struct Case {
    const char* manifest;
    const char* state;
    const char* latest;
    bool ready;
  };
  const Case cases[] = {
      {R"({"version": "2.6.0", "update_available": true})", "current", "2.6.0", false},
      {R"({"version": "2.7.0", "update_available": false})", "current", "2.7.0", false},
      {R"({"update_available": true})", "current", "2.6.0", false},
      {R"({"version": "", "update_available": 1})", "current", "2.6.0", false},
      {R"({"version": 0, "update_available": true})", "current", "2.6.0", false},
      {R"({"version": "2.7.0", "update_available": "sim", "download_url": "https://x/p"})",
       "available", "2.7.0", false},
      {R"({"version": "2.7.0", "update_available": true, "sha256": "ab"})", "available", "2.7.0", false},
      {R"({"version": "2.7.0", "update_available": 0, "download_url": "https://x", "sha256": "ab"})",
       "current", "2.7.0", true},
  };
  for (const auto& c : cases) {
    serve_manifest(c.manifest);
    UpdateResult result = check_for_updates("2.6.0", feed_);
    EXPECT_EQ(result.state, c.state) << c.manifest;
    EXPECT_EQ(result.latest_version, c.latest) << c.manifest;
    EXPECT_EQ(result.automatic_install_ready, c.ready) << c.manifest;
    // Only "current" results are checked against the up-to-date message.
    if (result.state == "current") {
      EXPECT_EQ(result.message, "Seu Tarvix está atualizado.");
    }
  }
}

// A top-level array, a non-JSON body, a bare JSON string and an HTTP 500 all become the same
// error. The 500 counts even with a valid manifest body. The cached error record has exactly four
// fields.
TEST_F(UpdateCheckTest, FailuresGiveTheErrorRecord) {
  struct Case {
    const char* body;
    int status;
  };
  const Case cases[] = {
      {R"([{"version": "9.0.0", "update_available": true}])", 200},
      {"not json", 200},
      {R"("2.7.0")", 200},
      {R"({"version": "9.0.0", "update_available": true})", 500},
  };
  for (const auto& c : cases) {
    serve_manifest(c.body, c.status);
    UpdateResult result = check_for_updates("2.6.0", feed_);
    EXPECT_EQ(result.state, "error") << c.body;
    EXPECT_EQ(result.message,
              "Não foi possível verificar agora. O monitor continua funcionando normalmente.");
    json cached = cached_json();
    EXPECT_EQ(cached.size(), 4u) << cached.dump();
    EXPECT_EQ(cached["current_version"], "2.6.0");
    EXPECT_FALSE(cached["checked_at"].get<std::string>().empty());
  }
}

// The environment variables point every usual lookup at the test CA. An unrelated CA or a missing
// bundle file must still fail, so only feed.ca_bundle decides trust.
TEST_F(UpdateCheckTest, TrustsTheCaBundleAlone) {
  serve_manifest(R"({"version": "2.7.0", "update_available": true})");
  // The system's default roots would trust the test CA here, if they were consulted at all.
  test::EnvGuard env;
  env.set("SSL_CERT_FILE", server_.ca_bundle().string());
  env.set("SSL_CERT_DIR", server_.ca_bundle().parent_path().string());
  env.set("CURL_CA_BUNDLE", server_.ca_bundle().string());

  UpdateFeed other = feed_;
  // This is a fresh CA that did not sign the server's certificate.
  other.ca_bundle = test::make_test_ca(temp_.path() / "other", "other-ca");
  EXPECT_EQ(check_for_updates("2.6.0", other).state, "error");
  other.ca_bundle = temp_.path() / "missing.pem";
  EXPECT_EQ(check_for_updates("2.6.0", other).state, "error");

  // The same environment with the right bundle succeeds, so the two failures above came from the
  // bundle alone.
  EXPECT_EQ(check_for_updates("2.6.0", feed_).state, "available");
}

// A manifest fetched over plain HTTP could have been written by anyone on the way.
TEST_F(UpdateCheckTest, ARedirectAwayFromHttpsIsAnError) {
  // This second server speaks plain HTTP and has its own resource folder.
  test::LocalHttpsServer plain(temp_.path() / "plain", test::LocalHttpsServer::Scheme::http);
  plain.route("/manifest.json", [](const test::ServedRequest&) {
    test::Reply reply;
    reply.body = R"({"version": "9.0.0", "update_available": true})";
    return reply;
  });
  server_.route("/api/updates/latest", [&plain](const test::ServedRequest&) {
    test::Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", plain.url("/manifest.json")}};
    return reply;
  });
  EXPECT_EQ(check_for_updates("2.6.0", feed_).state, "error");
  // The plain server was reached once, so the fetch happens and its result is rejected afterwards.
  EXPECT_EQ(plain.request_count("/manifest.json"), 1u);
}

TEST_F(UpdateCheckTest, NothingListeningIsAnError) {
  UpdateFeed closed = feed_;
  // Nothing is expected to listen on port 1 of loopback, so the connection failure must come back
  // as an error state and not as an exception.
  closed.url = "https://127.0.0.1:1/api/updates/latest";
  EXPECT_EQ(check_for_updates("2.6.0", closed).state, "error");
}

// Reading the cache needs only the settings database, with no server.
class CachedStatusTest : public ::testing::Test {
 protected:
  void cache(const std::string& text) { store::set_setting(keys::UPDATE_LAST_RESULT, text); }
  test::TestDatabase db_;
};

// An empty, truncated, array or bare-string cache is treated as never checked, with an empty
// checked_at.
TEST_F(CachedStatusTest, UnreadableCachesAreNotChecked) {
  for (const char* text : {"", "{", "[]", "\"x\""}) {
    cache(text);
    UpdateResult result = cached_status("2.6.0", "stable");
    EXPECT_EQ(result.state, "not_checked") << text;
    EXPECT_EQ(result.message, "Clique para verificar se existe uma versão nova.");
    EXPECT_EQ(result.checked_at, "");
  }
  // A not_checked result serializes to four fields.
  EXPECT_EQ(cached_status("2.6.0", "stable").to_json().size(), 4u);
}

// The cached record says 2.5.0, but the result reports the running 2.6.0. checked_at is kept as
// stored, fractional seconds included. A record from another channel reads as not checked.
TEST_F(CachedStatusTest, AcrossChannelsAndVersions) {
  cache(R"({"state": "available", "current_version": "2.5.0", "channel": "stable",
            "latest_version": "2.7.0", "message": "A versão 2.7.0 está disponível.",
            "download_url": "https://x", "sha256": "ab", "automatic_install_ready": true,
            "notes": "", "checked_at": "2024-05-01T10:00:00.5+00:00"})");
  UpdateResult stable = cached_status("2.6.0", "stable");
  EXPECT_EQ(stable.state, "available");
  EXPECT_EQ(stable.current_version, "2.6.0");
  EXPECT_EQ(stable.checked_at, "2024-05-01T10:00:00.5+00:00");
  EXPECT_EQ(cached_status("2.6.0", "test").state, "not_checked");

  // Once the running version has reached it, the notice turns off.
  UpdateResult reached = cached_status("2.7.0", "stable");
  EXPECT_EQ(reached.state, "current");
  EXPECT_EQ(reached.message, "Seu Tarvix está atualizado.");
  EXPECT_EQ(reached.download_url, "https://x");

  // An error record carries no channel: it reads as stable.
  cache(R"({"state": "error", "current_version": "2.6.0", "message": "m", "checked_at": "t"})");
  EXPECT_EQ(cached_status("2.6.0", "stable").state, "error");
  EXPECT_EQ(cached_status("2.6.0", "test").state, "not_checked");

  // An available record without latest_version counts as version 0.
  cache(R"({"state": "available", "channel": "stable", "message": "m", "checked_at": "t"})");
  EXPECT_EQ(cached_status("2.6.0", "stable").state, "current");
}

// The /feed route reads manifest_ through this on each request, so a test can change the manifest
// between ticks. check is bound to a linux/x86_64 feed. install records the version before it may
// throw install_error_, so failed attempts are counted too. now returns now_.
class UpdateTickTest : public ::testing::Test {
 protected:
  UpdateTickTest() : server_(temp_.path() / "resources") {
    server_.route("/feed", [this](const test::ServedRequest&) {
      test::Reply reply;
      reply.body = manifest_;
      return reply;
    });
    UpdateFeed feed{server_.url("/feed"), "stable", server_.ca_bundle(), "linux", "x86_64"};
    // feed is a local, so it is copied into the lambda.
    actions_.check = [feed](const std::string& version) { return check_for_updates(version, feed); };
    actions_.install = [this](const UpdateResult& result) -> std::string {
      installs_.push_back(result.latest_version.value_or(""));
      if (install_error_) throw UpdateError(*install_error_);
      return "instalado";
    };
    actions_.now = [this] { return now_; };
  }

  void preferences(const char* notify, const char* automatic) {
    store::set_setting(keys::UPDATES_NOTIFY, notify);
    store::set_setting(keys::UPDATES_AUTOMATIC, automatic);
  }
  void last_check(const std::string& value) { store::set_setting(keys::UPDATES_LAST_SCHEDULED_CHECK, value); }
  std::size_t feed_requests() { return server_.request_count("/feed"); }

  test::TestDatabase db_;
  test::TempDir temp_;
  test::LocalHttpsServer server_;
  std::string manifest_ = R"({"version": "2.7.0", "update_available": true,
                              "download_url": "https://x/p", "sha256": "ab"})";
  UpdateTickActions actions_;
  std::vector<std::string> installs_;
  std::optional<std::string> install_error_;
  // The clock is fixed, in epoch seconds, so the interval arithmetic in the cases is exact.
  double now_ = 1'700'000'000;
};

// The loop runs before any preference is set, so unset preferences must not opt in. The same holds
// after both are set to "0", even with a last check at 0.
TEST_F(UpdateTickTest, WithoutOptInNothingIsSentHoweverOldTheLastCheck) {
  for (const char* last : {"0", "", "1", "garbage", "9999999999"}) {
    last_check(last);
    scheduled_update_tick("2.6.0", actions_);
    automatic_update_tick("2.6.0", actions_);
  }
  preferences("0", "0");
  last_check("0");
  scheduled_update_tick("2.6.0", actions_);
  automatic_update_tick("2.6.0", actions_);
  EXPECT_EQ(feed_requests(), 0u);
  EXPECT_TRUE(installs_.empty());
}

// With notify on, a tick checks when the stored time is 0, unparsable, at least
// UPDATE_CHECK_INTERVAL old, or in the future. It skips when the time is 10 seconds ago or one
// second short of the interval.
TEST_F(UpdateTickTest, ChecksOncePerIntervalAndAtOnceAfterTheClockWentBack) {
  preferences("1", "0");
  struct Case {
    std::string last;
    bool checks;
  };
  const Case cases[] = {
      {"0", true},
      {"not a number", true},
      {std::to_string(now_ - 10), false},
      {std::to_string(now_ - UPDATE_CHECK_INTERVAL + 1), false},
      {std::to_string(now_ - UPDATE_CHECK_INTERVAL), true},
      {std::to_string(now_ + 3600), true},  // in the future
  };
  for (const auto& c : cases) {
    last_check(c.last);
    std::size_t before = feed_requests();
    scheduled_update_tick("2.6.0", actions_);
    // Each checking tick makes exactly one feed request.
    EXPECT_EQ(feed_requests() - before, c.checks ? 1u : 0u) << c.last;
    if (c.checks) {
      EXPECT_FALSE(store::get_setting(keys::UPDATE_LAST_RESULT).empty());
    }
  }
  EXPECT_TRUE(installs_.empty());  // notify only: the cached result and the notice, no install
}

// The attempted version is recorded even when the install throws, and the error text becomes the
// install message. A newer version gets its own attempt, and a result that is not ready is checked
// but not installed.
TEST_F(UpdateTickTest, AutomaticInstallRunsOncePerVersion) {
  preferences("0", "1");
  install_error_ = "O arquivo baixado não passou na verificação de segurança.";
  automatic_update_tick("2.6.0", actions_);
  EXPECT_EQ(installs_, std::vector<std::string>{"2.7.0"});
  EXPECT_EQ(store::get_setting(keys::UPDATES_AUTO_ATTEMPT), "2.7.0");
  EXPECT_EQ(store::get_setting(keys::UPDATES_INSTALL_MESSAGE),
            "O arquivo baixado não passou na verificação de segurança.");

  automatic_update_tick("2.6.0", actions_);  // the same version is not tried again
  EXPECT_EQ(installs_.size(), 1u);

  install_error_.reset();
  manifest_ = R"({"version": "2.8.0", "update_available": true, "download_url": "https://x/p",
                  "sha256": "ab"})";
  // 2.8.0 differs from the recorded attempt 2.7.0, so it is tried.
  automatic_update_tick("2.6.0", actions_);
  EXPECT_EQ(installs_, (std::vector<std::string>{"2.7.0", "2.8.0"}));
  EXPECT_EQ(store::get_setting(keys::UPDATES_INSTALL_MESSAGE), "instalado");

  // Not ready for automatic installation: checked, nothing installed.
  manifest_ = R"({"version": "2.9.0", "update_available": true, "download_url": "https://x/p"})";
  // There is no sha256, so automatic_install_ready is false and the recorded attempt stays at
  // 2.8.0.
  automatic_update_tick("2.6.0", actions_);
  EXPECT_EQ(installs_.size(), 2u);
  EXPECT_EQ(store::get_setting(keys::UPDATES_AUTO_ATTEMPT), "2.8.0");
}

}  // namespace
}  // namespace tarvix::system
