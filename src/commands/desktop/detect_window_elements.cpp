// detect_window_elements: lists the elements of chosen control types in a
// top-level window, read from the accessibility tree (AT-SPI).
#include <cctype>
#include <map>

#include "commands/desktop/automation_records.hpp"
#include "commands/desktop/automation_runner.hpp"
#include "commands/desktop/desktop_commands.hpp"
#include "commands/desktop/title_match.hpp"

namespace morvik {

namespace {

// Turns a window title and a comma-separated type filter into a list of elements. The title picks
// one accessible window, the filter becomes pairs of the caller's spelling and AT-SPI roles, and
// the helper's "detect" run receives both. Its output is parsed into elements and converted to
// JSON. A missing window or a filter without known types gives an empty list as a success;
// failures come from listing windows, running the helper or reading its output.
constexpr const char* kDefaultFilter = "Button,Edit,Text,CheckBox,RadioButton,ComboBox,MenuItem,TabItem";

// Control-type names (lower case) and the AT-SPI roles that stand for them.
const std::map<std::string, std::vector<std::string>>& control_types() {
  // Keys must be lower case, because lookups use the lowered filter entry. A role may serve
  // several types: TREE_TABLE is under both datagrid and tree. "thumb" is a known type without
  // roles, so it passes the filter with an empty role list. Editable fields, including role TEXT,
  // belong to "edit", while "text" covers labels and other static text.
  static const std::map<std::string, std::vector<std::string>> table = {
      {"button", {"PUSH_BUTTON", "TOGGLE_BUTTON", "BUTTON"}},
      {"calendar", {"CALENDAR"}},
      {"checkbox", {"CHECK_BOX"}},
      {"combobox", {"COMBO_BOX"}},
      {"custom", {"UNKNOWN", "EXTENDED"}},
      {"datagrid", {"TABLE", "TREE_TABLE"}},
      {"dataitem", {"TABLE_CELL"}},
      {"document", {"DOCUMENT_FRAME", "DOCUMENT_TEXT", "DOCUMENT_WEB"}},
      {"edit", {"TEXT", "ENTRY", "PASSWORD_TEXT", "EDITBAR"}},
      {"group", {"GROUPING", "SECTION", "FORM"}},
      {"header", {"TABLE_HEADER"}},
      {"headeritem", {"TABLE_COLUMN_HEADER", "TABLE_ROW_HEADER", "COLUMN_HEADER", "ROW_HEADER"}},
      {"hyperlink", {"LINK"}},
      {"image", {"IMAGE", "ICON"}},
      {"list", {"LIST", "LIST_BOX"}},
      {"listitem", {"LIST_ITEM"}},
      {"menu", {"MENU", "POPUP_MENU"}},
      {"menubar", {"MENU_BAR"}},
      {"menuitem", {"MENU_ITEM", "CHECK_MENU_ITEM", "RADIO_MENU_ITEM", "TEAROFF_MENU_ITEM"}},
      {"pane", {"PANEL", "FILLER", "SCROLL_PANE", "SPLIT_PANE", "VIEWPORT", "LAYERED_PANE"}},
      {"progressbar", {"PROGRESS_BAR"}},
      {"radiobutton", {"RADIO_BUTTON"}},
      {"scrollbar", {"SCROLL_BAR"}},
      {"separator", {"SEPARATOR"}},
      {"slider", {"SLIDER"}},
      {"spinner", {"SPIN_BUTTON"}},
      {"splitbutton", {"PUSH_BUTTON_MENU"}},
      {"statusbar", {"STATUS_BAR"}},
      {"tab", {"PAGE_TAB_LIST"}},
      {"tabitem", {"PAGE_TAB"}},
      {"table", {"TABLE"}},
      {"text", {"LABEL", "STATIC", "CAPTION", "PARAGRAPH", "HEADING"}},
      {"thumb", {}},
      {"titlebar", {"TITLE_BAR"}},
      {"toolbar", {"TOOL_BAR"}},
      {"tooltip", {"TOOL_TIP"}},
      {"tree", {"TREE", "TREE_TABLE"}},
      {"treeitem", {"TREE_ITEM"}},
      {"window", {"FRAME", "DIALOG", "WINDOW", "ALERT", "FILE_CHOOSER"}},
  };
  return table;
}

std::string ascii_lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, so bytes of UTF-8 text must go
  // through unsigned char first.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The filter split at every "," (entries not trimmed); an entry that names no
// control type is left out.
Json filter_entries(const std::string& filter) {
  Json entries = Json::array();
  size_t start = 0;
  while (true) {
    size_t comma = filter.find(',', start);
    // "Button, Edit" yields "Button" and " Edit"; the second keeps its space, matches no key and
    // is dropped. A trailing comma adds an empty last entry, which is dropped the same way.
    std::string entry = filter.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto it = control_types().find(ascii_lower(entry));
    // Stores the entry as the caller wrote it, not the lowered key. Duplicates are kept, and the
    // array follows the order of the filter.
    if (it != control_types().end()) entries.push_back(Json{{"entry", entry}, {"roles", it->second}});
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return entries;
}

Outcome detect_window_elements(App&, const Args& args) {
  const std::string& title = args.text("windowTitle");
  std::string filter = args.opt_text("elementTypeFilter").value_or(kDefaultFilter);

  std::vector<automation::WindowInfo> windows;
  std::string error;
  if (!automation::list_accessible_windows(windows, error)) return Outcome::failure(error);
  // First an exact, case-sensitive title; then the first that contains it.
  const automation::WindowInfo* found = nullptr;
  for (const auto& w : windows)
    if (w.name == title) {
      found = &w;
      break;
    }
  if (!found)
    for (const auto& w : windows)
      if (automation::title_contains(w.name, title)) {
        found = &w;
        break;
      }
  if (!found) return Outcome::success(Json::array());

  Json entries = filter_entries(filter);
  // With no known type there is nothing to search for, so the helper is not started.
  if (entries.empty()) return Outcome::success(Json::array());
  automation::HelperOutput out;
  if (!automation::run_helper("detect", Json{{"window", found->ref}, {"entries", entries}},
                              std::chrono::minutes(3), out, error))
    return Outcome::failure(error);
  std::vector<automation::WindowElement> elements;
  if (!automation::read_element_list(out.stdout_text, elements, error)) return Outcome::failure(error);
  Json list = Json::array();
  for (const auto& e : elements) list.push_back(automation::to_json(e));
  return Outcome::success(std::move(list));
}

}  // namespace

CommandEntry detect_window_elements_command() {
  // The argument names here must match those that detect_window_elements() reads; the filter is
  // optional and falls back to kDefaultFilter.
  return {"detect_window_elements", CommandKind::Async, CommandContext::None,
          {{"windowTitle", ArgKind::Text}, {"elementTypeFilter", ArgKind::OptText}}, detect_window_elements};
}

}  // namespace morvik
