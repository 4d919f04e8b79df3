// What a fake client answers about itself and its connection: options, the authorization
// state, plain acknowledgements and the liveness probes.
#include "fake_client.h"
#include "td_objects.h"

namespace fake_td {

void FakeClient::on_get_authorization_state(const json& request, const FaultRule*) {
  answer(request, auth_state_object());
}

void FakeClient::on_get_option(const json& request, const FaultRule*) {
  // A missing or non-string name reads as empty and gets optionValueEmpty.
  const std::string name =
      request.value("name", json()).is_string() ? request["name"].get<std::string>() : "";
  if (name == "version") {
    answer(request, string_option("1.8.67"));
  } else if (name == "my_id" && ready()) {
    answer(request, integer_option(world_->me().id));
  } else if (name == "message_text_length_max") {
    answer(request, integer_option(4096));
  } else {
    answer(request, {{"@type", "optionValueEmpty"}});
  }
}

void FakeClient::on_ok(const json& request, const FaultRule*) { answer(request, ok_object()); }

void FakeClient::on_liveness(const json& request, const FaultRule*) {
  const Liveness& liveness = world_->liveness;
  // testNetwork and getAccountTtl both come here; in ok mode only getAccountTtl gets the
  // accountTtl object.
  const bool account_ttl = request["@type"] == "getAccountTtl";
  switch (liveness.mode) {
    case Liveness::Mode::ok:
      answer(request, account_ttl ? json{{"@type", "accountTtl"}, {"days", 180}} : ok_object());
      return;
    case Liveness::Mode::error:
      answer_error(request, liveness.code, liveness.message);
      return;
    case Liveness::Mode::never:
      // The held request is answered only when pending requests are aborted.
      hold(request);
      return;
    case Liveness::Mode::revoked:
      if (!ready()) {
        answer(request, ok_object());  // testNetwork before login does not touch the session
        return;
      }
      answer_error(request, 401, "SESSION_REVOKED");
      // After the 401 answer the client logs out, wipes its saved login and closes.
      shut_down(true, true);
      return;
  }
}

}  // namespace fake_td
