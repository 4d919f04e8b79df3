// The real libtdjson of the pinned package, offline: the network is switched off before the
// client is initialised, so nothing here tries to reach Telegram.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "telegram/td_client.h"
#include "telegram/td_requests.h"

namespace tarvix::telegram {
namespace {

const std::filesystem::path kLibrary = TARVIX_TEST_REAL_TDJSON;
constexpr auto kLimit = std::chrono::seconds(20);

std::string error_text(const Json& answer) {
  return answer.value("@type", "") == "error" ? answer.value("message", "") : std::string();
}

// Every path (into nested objects) to a field of the request, "@type" excluded.
void collect_fields(const Json& object, std::vector<std::string> prefix,
                    std::vector<std::vector<std::string>>& out) {
  for (const auto& [key, value] : object.items()) {
    if (key == "@type") continue;
    auto path = prefix;
    path.push_back(key);
    out.push_back(path);
    if (value.is_object()) collect_fields(value, path, out);
  }
}

Json with_wrong_type(Json request, const std::vector<std::string>& path) {
  Json* field = &request;
  for (const auto& key : path) field = &(*field)[key];
  *field = Json::array({Json::array({1})});
  return request;
}

TEST(RealTdjson, StartsOnOurParametersAndClosesCleanly) {
  test::TempDir dir;
  TdClient client({}, kLibrary);
  // TDLib holds this request until it is initialised and applies it before connecting.
  client.send(Json{{"@type", "setNetworkType"}, {"type", {{"@type", "networkTypeNone"}}}}, kLimit,
              [](Reply) {});
  client.call(td::set_tdlib_parameters({dir.path() / "monitor_bug", 12345, "0123456789abcdef"}),
              kLimit);
  Json state = client.wait_authorization_state(
      [](const std::string& name) { return name != "authorizationStateWaitTdlibParameters"; },
      kLimit);
  EXPECT_EQ(state.value("@type", ""), "authorizationStateWaitPhoneNumber");
  // Loading the library turned TDLib's default verbose logging down to errors.
  EXPECT_EQ(
      td_execute(Json{{"@type", "getLogVerbosityLevel"}}, kLibrary).value("verbosity_level", -1),
      1);

  // Our own time limit ends a request TDLib never answers offline; its late "Request aborted"
  // at close is dropped.
  try {
    client.call(Json{{"@type", "testNetwork"}}, std::chrono::milliseconds(300));
    FAIL() << "testNetwork answered offline";
  } catch (const TelegramError& error) {
    EXPECT_TRUE(error.timed_out()) << error.what();
  }

  client.close();
  EXPECT_TRUE(client.closed());
  EXPECT_EQ(client.authorization_state(), "authorizationStateClosed");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "monitor_bug" / "td.binlog"));
  try {
    client.call(td::get_me(), kLimit);
    FAIL() << "a closed client answered";
  } catch (const TelegramError& error) {
    EXPECT_TRUE(error.request_aborted());
  }
}

// Unknown fields are silently ignored by TDLib, so a renamed field would quietly fall back to its
// default: every method and every field we send must exist in every TDLib the product ships, the
// one of this system and the older one of the Windows package (its schema, built for the system
// that runs the tests).
TEST(RealTdjson, EveryMethodAndFieldWeSendExists) {
  for (const std::filesystem::path& library :
       {std::filesystem::path(kLibrary), std::filesystem::path(TARVIX_TEST_WINDOWS_TDJSON)}) {
    SCOPED_TRACE(library.string());
    for (const Json& request : td::all_request_shapes()) {
      const std::string method = request.at("@type");
      std::string unknown = error_text(td_execute(Json{{"@type", method}}, library));
      EXPECT_EQ(unknown.find("Unknown class"), std::string::npos) << method << ": " << unknown;

      std::vector<std::vector<std::string>> fields;
      collect_fields(request, {}, fields);
      for (const auto& path : fields) {
        std::string name = method;
        for (const auto& key : path) name += "." + key;
        std::string answer = error_text(td_execute(with_wrong_type(request, path), library));
        EXPECT_NE(answer.find("Expected"), std::string::npos) << name << ": " << answer;
      }
    }
  }
}

TEST(RealTdjson, ProbeTellsAMissingFieldFromAnExistingOne) {
  Json renamed{{"@type", "setTdlibParameters"}, {"parameters", Json::array({Json::array({1})})}};
  EXPECT_EQ(error_text(td_execute(renamed, kLibrary)).find("Expected"), std::string::npos);
  EXPECT_NE(
      error_text(td_execute(Json{{"@type", "getNoSuchThing"}}, kLibrary)).find("Unknown class"),
      std::string::npos);
}

}  // namespace
}  // namespace tarvix::telegram
