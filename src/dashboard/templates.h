// The HTML templates of the resource folder, rendered with Mustache. Templates stay logic-less:
// a handler builds the view model as JSON and the template only shows it; every {{value}} is
// HTML-escaped.
//
// Filters turn a member of the view model into display text, e.g. br_datetime (registered by the
// page area). A template applies one by naming the member inside the filter's section:
//   {{#br_datetime}}created_at{{/br_datetime}}
// The member is looked up in the innermost object of the view model (the current list item inside
// a list section, else the root). The filter's result is HTML-escaped like any other value.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace tarvix::dashboard {

// A template file that is missing or cannot be read; fails the request that needs it.
class TemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Templates {
 public:
  using Filter = std::function<std::string(const std::string& value)>;

  explicit Templates(std::filesystem::path folder);

  // Registers a filter under its name. Filters are added while the dashboard is being set up,
  // before anything is served; rendering only reads them.
  void add_filter(const std::string& name, Filter filter);
  bool has_filter(const std::string& name) const { return filters_.contains(name); }

  // Reads the template file (at each call, so an edited resource shows on the next load) and
  // renders it with the view model.
  std::string render(const std::string& name, const nlohmann::json& view) const;

  // Renders template text directly (tests, inline snippets).
  std::string render_text(const std::string& text, const nlohmann::json& view) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::map<std::string, Filter> filters_;
};

// HTML-escapes text for an element body or a quoted attribute.
std::string html_escape(const std::string& text);

}  // namespace tarvix::dashboard
