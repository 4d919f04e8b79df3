// Start at login, update checks and installation, complete removal.
//
//   POST /sistema/inicializacao               update_startup
//        takes form enabled; answers a notice redirect, view "sistema"
//   POST /sistema/atualizacoes/verificar      verify_updates
//        takes nothing; answers a notice redirect, view "notificacoes", fragment "updates"
//   POST /sistema/atualizacoes/preferencias   save_update_preferences
//        takes form notify, automatic; answers a notice redirect, view "notificacoes", fragment
//        "updates"
//   GET  /sistema/atualizacoes/status         update_notice_status
//        takes nothing; answers JSON notify, current_version, channel, latest_version, notes,
//        message
//   POST /sistema/atualizacoes/adiar          dismiss_update
//        takes form version; answers JSON {ok}
//   POST /sistema/atualizacoes/instalar       install_latest_update
//        takes nothing; answers an HTML page, a notice redirect (view "sistema") or a short HTML
//        text with status 503
//   POST /sistema/desinstalar                 uninstall_completely
//        takes form confirmation; answers an HTML page or a notice redirect
//
// The update worker is started from here: dashboard.on_start(...) runs before the monitor is
// started, and never in demo mode.
#include "dashboard/routes_system.h"

#include <iostream>
#include <memory>

#include "runtime/release_config.h"
#include "dashboard/friendly_error.h"
#include "dashboard/routes.h"
#include "dashboard/templates.h"
#include "store/settings.h"
#include "store/system_events.h"
#include "system/update_check.h"
#include "system/update_install.h"

namespace tarvix::dashboard {
namespace {

namespace keys = store::keys;

// The dashboard's runner, lent to the system services for the life of the process.
std::shared_ptr<platform::CommandRunner> borrowed(platform::CommandRunner& runner) {
  // The no-op deleter means that releasing the last copy never deletes the runner. The Dashboard
  // keeps ownership, so its runner must outlive every startup and uninstall service built from
  // these copies.
  return std::shared_ptr<platform::CommandRunner>(&runner, [](platform::CommandRunner*) {});
}

// The system handlers answer with this redirect. The view and fragment reach notice_redirect
// exactly as given, including an empty fragment (the default) and the empty view the uninstall
// outcomes pass.
Response notice_to(const std::string& message, const std::string& view, const std::string& fragment = "") {
  Notice notice;
  notice.notice = message;
  notice.view = view;
  notice.fragment = fragment;
  return notice_redirect(notice);
}

Response updates_notice(const std::string& message) {
  return notice_to(message, "notificacoes", "updates");
}

Response system_notice(const std::string& message) { return notice_to(message, "sistema"); }

// A null value becomes an empty string, so the status JSON always carries a string under notes.
// Any other value goes through system::json_text.
std::string text_or_empty(const nlohmann::json& value) {
  return value.is_null() ? "" : system::json_text(value);
}

}  // namespace

// Both the startup and the uninstall service start from their defaults and then get the
// dashboard's os and runner. The handlers reach the update functions only through check, cached
// and install. register_system_routes and routes_page each build their own copy of this context.
SystemRoutesContext system_routes_context(Dashboard& dashboard) {
  SystemRoutesContext context;
  context.startup = system::default_startup_system();
  context.startup.os = dashboard.os();
  context.startup.runner = borrowed(dashboard.commands());
  context.uninstall = system::default_uninstall_system();
  context.uninstall.os = dashboard.os();
  context.uninstall.runner = borrowed(dashboard.commands());
  // This captures the Dashboard by reference, so the Dashboard must outlive every copy of this
  // context.
  context.stop_monitor = [&dashboard] { dashboard.supervisor().stop_monitor(); };
  context.app_version = runtime::APP_VERSION();
  context.channel = runtime::UPDATE_CHANNEL();
  context.check = [](const std::string& version) { return system::check_for_updates(version); };
  context.cached = [](const std::string& version) { return system::cached_status(version); };
  context.install = [](const system::UpdateResult& result) { return system::install_update(result); };
  return context;
}

// enabled is true only when the form value is exactly "1"; a missing field or any other value
// turns start at login off. The system change comes first. If it throws, the stored setting and
// the event log stay untouched and the error becomes a notice.
Response update_startup(const Request& request, SystemRoutesContext& context) {
  const bool enabled = request.form_value("enabled") == "1";
  try {
    system::StartupService(context.startup).set_startup(enabled);
  } catch (const std::exception& error) {
    return system_notice(friendly_error(error));
  }
  store::set_setting(keys::STARTUP_ENABLED, enabled ? "1" : "0");
  const std::string message = enabled ? STARTUP_ON_MESSAGE : STARTUP_OFF_MESSAGE;
  store::log_system_event("sistema", message);
  return system_notice(message);
}

Response verify_updates(const Request&, SystemRoutesContext& context) {
  // An explicit check shows a notice again that was dismissed before.
  store::set_setting(keys::UPDATES_DISMISSED_VERSION, "");
  // Whatever the outcome of the check, its message is both logged as an "atualizacao" event and
  // shown in the notice.
  system::UpdateResult result = context.check(context.app_version);
  store::log_system_event("atualizacao", result.message);
  return updates_notice(result.message);
}

// Each checkbox is stored as "1" only when its value is exactly "1". A box that is not ticked is
// absent from the form, so it stores "0".
Response save_update_preferences(const Request& request, SystemRoutesContext&) {
  store::set_setting(keys::UPDATES_NOTIFY, request.form_value("notify") == "1" ? "1" : "0");
  store::set_setting(keys::UPDATES_AUTOMATIC, request.form_value("automatic") == "1" ? "1" : "0");
  return updates_notice(UPDATE_PREFERENCES_SAVED);
}

// This reads only the cached result through context.cached, never a fresh check. notify needs all
// three conditions: notifications on, an update available, and a latest version different from the
// dismissed one. For example, latest "1.4.0" with dismissed "1.4.0" gives false, and a cache
// reporting "1.5.0" makes it true again.
Response update_notice_status(const Request&, SystemRoutesContext& context) {
  system::UpdateResult cached = context.cached(context.app_version);
  const std::string latest = cached.latest_version.value_or("");
  const bool notify = store::get_setting(keys::UPDATES_NOTIFY) == "1" && cached.available() &&
                      store::get_setting(keys::UPDATES_DISMISSED_VERSION) != latest;
  return Response::json({{"notify", notify},
                         {"current_version", context.app_version},
                         {"channel", context.channel},
                         {"latest_version", latest},
                         {"notes", text_or_empty(cached.notes)},
                         {"message", cached.message}});
}

// The version is stored only when it equals the cached latest version, so a page showing an older
// release cannot dismiss a newer one. An empty or different value changes nothing, yet the answer
// is still {ok: true}.
Response dismiss_update(const Request& request, SystemRoutesContext& context) {
  const std::string version = request.form_value("version").value_or("");
  if (!version.empty() && context.cached(context.app_version).latest_version == version) {
    store::set_setting(keys::UPDATES_DISMISSED_VERSION, version);
  }
  return Response::json({{"ok", true}});
}

// A fresh check always runs before installing. A result that is not ready gives a notice with the
// check's message, and an UpdateError from install gives a notice with its text. Any other
// exception from the check, the install or the logging is printed to stdout and ends in the 503
// text instead of the route table's 500 page.
Response install_latest_update(const Request&, SystemRoutesContext& context) {
  try {
    system::UpdateResult result = context.check(context.app_version);
    if (!result.ready_for_install()) return system_notice(result.message);
    std::string message;
    try {
      message = context.install(result);
    } catch (const system::UpdateError& error) {
      return system_notice(error.what());
    }
    store::log_system_event("atualizacao", message);
    return Response::html(update_ready_page(message));
  } catch (const std::exception& error) {
    std::cout << "Falha ao preparar atualização: " << error.what() << std::endl;
  } catch (...) {
    std::cout << "Falha ao preparar atualização: erro desconhecido" << std::endl;
  }
  return Response::html(INSTALL_UNAVAILABLE_TEXT, 503);
}

// Only the started outcome yields the removal page. The three refusals redirect to the main page
// with a notice and an empty view.
Response uninstall_completely(const Request& request, SystemRoutesContext& context) {
  switch (system::uninstall_completely(request.form_value("confirmation"), context.uninstall,
                                       context.stop_monitor)) {
    case system::UninstallOutcome::not_confirmed:
      return notice_to(system::UNINSTALL_CONFIRMATION_NOTICE, "");
    case system::UninstallOutcome::no_user_folder:
      return notice_to(system::UNINSTALL_NO_USER_FOLDER_NOTICE, "");
    case system::UninstallOutcome::unsupported_system:
      return notice_to(system::UNINSTALL_UNSUPPORTED_NOTICE, "");
    case system::UninstallOutcome::started:
      break;
  }
  return Response::html(system::removal_page());
}

// Only the message varies, and it is HTML-escaped before it goes into the page. The stylesheet is
// served by the /static/ route.
std::string update_ready_page(const std::string& message) {
  return R"(<!doctype html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<title>Atualizando Tarvix</title>
<link rel="stylesheet" href="/static/css/dashboard.css">
</head>
<body class="standalone-page">
<main>
<h1>Atualização pronta ✓</h1>
<p>)" + html_escape(message) +
         R"(</p>
<p>Esta janela pode ser fechada.</p>
</main>
</body>
</html>
)";
}

// Each provider captures copies: the startup service for startup_enabled and the whole context for
// update_status. update_status chooses between a fresh check and the cache by its argument, and
// passes the result's to_json() output through dump and parse into an nlohmann::json.
void provide_system_page_values(PageProviders& providers, const SystemRoutesContext& context) {
  providers.startup_enabled = [startup = context.startup] {
    return system::StartupService(startup).startup_enabled();
  };
  providers.update_status = [context](bool fresh_check) {
    system::UpdateResult result =
        fresh_check ? context.check(context.app_version) : context.cached(context.app_version);
    return nlohmann::json::parse(result.to_json().dump());
  };
  providers.update_preferences = [] {
    system::UpdatePreferences preferences = system::update_preferences();
    return UpdatePreferences{preferences.notify, preferences.automatic};
  };
}

// All seven handlers hold one shared context, which lives as long as any of them. bind wraps a
// plain function that takes the context into a Handler.
void register_system_routes(RouteTable& routes, Dashboard& dashboard) {
  auto context = std::make_shared<SystemRoutesContext>(system_routes_context(dashboard));
  auto bind = [context](Response (*handler)(const Request&, SystemRoutesContext&)) -> Handler {
    return [context, handler](const Request& request) { return handler(request, *context); };
  };
  routes.add("POST", "/sistema/inicializacao", bind(update_startup));
  routes.add("POST", "/sistema/atualizacoes/verificar", bind(verify_updates));
  routes.add("POST", "/sistema/atualizacoes/preferencias", bind(save_update_preferences));
  routes.add("GET", "/sistema/atualizacoes/status", bind(update_notice_status));
  routes.add("POST", "/sistema/atualizacoes/adiar", bind(dismiss_update));
  routes.add("POST", "/sistema/atualizacoes/instalar", bind(install_latest_update));
  routes.add("POST", "/sistema/desinstalar", bind(uninstall_completely));
  // The start hook captures only a copy of the version string, not the context.
  const std::string version = context->app_version;
  dashboard.on_start([version] { system::start_update_worker(version); });
}

}  // namespace tarvix::dashboard
