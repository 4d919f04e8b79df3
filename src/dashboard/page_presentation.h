// Display helpers for dashboard.html. Mustache cannot compare or compute, so the flags and the
// geometry the template needs (which view and onboarding step are shown, the bars of the activity
// chart, which chat the filter holds, the checklist) are derived here from the view model alone
// and handed to the template under the one extra member "ui". The view model itself stays as
// index_context built it.
#pragma once

#include <nlohmann/json.hpp>

namespace tarvix::dashboard {

inline constexpr int CHART_WIDTH = 520;
inline constexpr int CHART_HEIGHT = 220;

// The "ui" member for a view model of index_context.
nlohmann::json page_display(const nlohmann::json& view_model);

// The view model with "ui" added: what dashboard.html is rendered with.
nlohmann::json page_template_context(nlohmann::json view_model);

}  // namespace tarvix::dashboard
