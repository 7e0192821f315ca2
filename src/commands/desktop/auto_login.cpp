/*
 * Switches automatic login on or off by editing the configuration file of GDM or LightDM. apply
 * picks the file with find_target, turns the request into a list of key changes and lets ini_apply
 * work them into the text. The file is replaced atomically, and only if the text differs. An empty
 * string from apply means success; other results are messages for the user.
 */
#include "commands/desktop/auto_login.hpp"

#include <cerrno>
#include <filesystem>

#include "platform/atomic_file.hpp"
#include "platform/settings.hpp"

namespace morvik::autologin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnavailable =
    "Automatische Anmeldung ist auf diesem System nicht verfuegbar: kein unterstuetzter Anzeige-Manager "
    "(GDM oder LightDM) gefunden";

std::string trim(std::string_view s) {
  // The carriage return counts as blank, so headers and keys are also recognised in files with
  // CRLF line ends.
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// The key of an active "key = value" line, or "" for comments and others.
std::string key_of(const std::string& line) {
  std::string t = trim(line);
  // Commented-out settings yield no key, so ini_apply keeps them as they are and adds an active
  // line instead.
  if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') return {};
  auto eq = t.find('=');
  if (eq == std::string::npos) return {};
  return trim(std::string_view(t).substr(0, eq));
}

struct Target {
  fs::path file;
  std::string section;
  bool gdm = false;
};

std::optional<Target> find_target() {
  std::error_code ec;
  // A configured folder takes precedence over the usual places, of which the first that exists is
  // used.
  std::string dir = platform::setting("autologin_config_dir", "");
  if (dir.empty()) {
    for (const char* candidate : {"/etc/gdm3", "/etc/gdm", "/etc/lightdm"})
      if (fs::is_directory(candidate, ec)) {
        dir = candidate;
        break;
      }
  }
  if (dir.empty() || !fs::is_directory(dir, ec)) return std::nullopt;
  fs::path folder(dir);
  std::string kind = platform::setting("display_manager", "");
  if (kind.empty()) {
    std::string name = folder.filename().string();
    // Files found in the folder count before its name, and signs of GDM before those of LightDM.
    if (fs::exists(folder / "daemon.conf", ec) || fs::exists(folder / "custom.conf", ec) ||
        name.find("gdm") != std::string::npos)
      kind = "gdm";
    else if (fs::exists(folder / "lightdm.conf", ec) || name.find("lightdm") != std::string::npos)
      kind = "lightdm";
  }
  if (kind == "gdm") {
    fs::path file = folder / "daemon.conf";
    // An existing daemon.conf wins. If neither file exists, a folder called gdm3 gets daemon.conf
    // and another gets custom.conf; the chosen file may therefore not exist yet.
    if (!fs::exists(file, ec) && (fs::exists(folder / "custom.conf", ec) || folder.filename() != "gdm3"))
      file = folder / "custom.conf";
    return Target{file, "daemon", true};
  }
  if (kind == "lightdm") return Target{folder / "lightdm.conf", "Seat:*", false};
  return std::nullopt;
}

bool has_control_chars(const std::string& s) {
  // A line feed in the name would begin a new line in the file. The unsigned type keeps UTF-8
  // bytes from 0x80 up from looking negative and being refused.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

// A change with a value sets the key; one without removes it. Setting k to 3 in a section holding
// k=1 and k=2 turns the first line into k=3 and drops the second. Other sections, comments and
// unknown keys are kept, and keys not found go directly below the section's first header.
std::string ini_apply(const std::string& text, const std::string& section,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  const std::string header = "[" + section + "]";
  std::vector<bool> done(changes.size(), false);
  std::vector<std::string> out;
  bool inside = false;
  size_t header_at = std::string::npos;
  for (const auto& line : lines) {
    std::string t = trim(line);
    if (!t.empty() && t[0] == '[') {
      // The whole header must match: for "Seat:*" a section [Seat:0] is left alone.
      inside = t == header;
      out.push_back(line);
      // Counted in out, not in lines, since dropped lines make the two differ.
      if (inside && header_at == std::string::npos) header_at = out.size() - 1;
      continue;
    }
    if (inside) {
      std::string key = key_of(line);
      bool handled = false;
      for (size_t i = 0; i < changes.size() && !key.empty(); ++i) {
        if (changes[i].first != key) continue;
        handled = true;
        if (changes[i].second && !done[i]) out.push_back(key + "=" + *changes[i].second);
        done[i] = true;
      }
      if (handled) continue;
    }
    out.push_back(line);
  }
  std::vector<std::string> missing;
  // A removal that found no line needs nothing more.
  for (size_t i = 0; i < changes.size(); ++i)
    if (!done[i] && changes[i].second) missing.push_back(changes[i].first + "=" + *changes[i].second);
  if (!missing.empty()) {
    if (header_at == std::string::npos) {
      if (!out.empty() && !trim(out.back()).empty()) out.push_back("");
      out.push_back(header);
      header_at = out.size() - 1;
    }
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(header_at) + 1, missing.begin(), missing.end());
  }
  std::string result;
  // Each line gets a line feed, so a file that lacked the final one comes back changed.
  for (const auto& line : out) result += line + "\n";
  return result;
}

std::string apply(const std::optional<std::string>& user, bool enable) {
  auto target = find_target();
  if (!target) return kUnavailable;
  if (user && has_control_chars(*user)) return "Ungueltiger Benutzername: Steuerzeichen sind nicht erlaubt";

  std::string text;
  std::error_code ec;
  // A missing file counts as empty text; other read errors stop here, before anything is
  // overwritten.
  if (!platform::read_file(target->file, text, ec) && ec != std::errc::no_such_file_or_directory)
    return platform::os_error_text(ec);

  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  if (target->gdm) {
    changes.push_back({"AutomaticLoginEnable", enable ? "true" : "false"});
    // Without a user, an AutomaticLogin line already in the file stays, and only the switch
    // changes.
    if (user) changes.push_back({"AutomaticLogin", *user});
  } else if (enable) {
    changes.push_back({"autologin-user", *user});
    changes.push_back({"autologin-user-timeout", "0"});
  } else {
    changes.push_back({"autologin-user", std::nullopt});
    changes.push_back({"autologin-user-timeout", std::nullopt});
  }
  std::string updated = ini_apply(text, target->section, changes);
  // Switching LightDM off with no file present ends here: both texts are empty, and no file is
  // created.
  if (updated == text) return {};
  if (auto werr = platform::write_file_atomic(target->file, updated)) return platform::os_error_text(werr);
  return {};
}

}  // namespace morvik::autologin
