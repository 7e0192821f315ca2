/*
 * Turns stored or passed JSON into records with a known set of members, and turns records back
 * into text. Each record type is a table of fields that read_struct walks; the small read
 * functions share one signature, so tables and templates can nest them. File text goes through
 * TextReader and command arguments through ValueReader, with the same record code for both. API
 * tokens are unprotected after a workspace file is parsed and protected again before it is
 * written; arguments pass through unchanged.
 */
#include "commands/storage/storage_records.hpp"

#include <chrono>
#include <cstdio>
#include <vector>

#include "commands/storage/storage_json.hpp"
#include "lib/args.hpp"
#include "platform/protect.hpp"

namespace morvik::storage {

namespace {

using ReadFn = Json (*)(Reader&);

// One row of a record table. `absent` decides what a missing key means in the object form: an
// error, null, or the result of `fallback`. For arrays `may_end_before` decides instead, so a
// field can be optional by name and still be needed by position.
struct Field {
  std::string_view key;
  ReadFn read;
  enum Absent { Required, Nothing, Default } absent = Required;
  Json (*fallback)() = nullptr;  // value of an absent Default field
  bool may_end_before = false;   // the array form may stop before this field
};

// One record, as an object of its fields or an array of their values.
template <size_t n>
Json read_struct(Reader& r, std::string_view name, std::string_view array_text, const Field (&fields)[n]) {
  // An empty optional means "not seen yet", which differs from a field that was read as null. The
  // duplicate check relies on this.
  std::optional<Json> values[n];
  if (r.open(name, true, true) == Reader::Shape::Map) {
    std::string key;
    while (r.next_key(key)) {
      size_t f = 0;
      while (f < n && fields[f].key != key) ++f;
      if (f == n) {
        r.skip();
        continue;
      }
      // Tested before the value is read, while the reader is still right after the key.
      if (values[f]) r.fail_key(duplicate_field(key));
      values[f] = fields[f].read(r);
    }
    // Closed before the missing fields are looked for, so a syntax error at the end of the object
    // is reported first and a missing field is placed after the brace.
    r.close_map();
    for (size_t f = 0; f < n; ++f) {
      if (values[f]) continue;
      if (fields[f].absent == Field::Required) r.fail(missing_field(fields[f].key));
      values[f] = fields[f].absent == Field::Default ? fields[f].fallback() : Json(nullptr);
    }
  } else {
    size_t f = 0;
    for (; f < n; ++f) {
      if (!r.next_element()) break;
      values[f] = fields[f].read(r);
    }
    // f is both the number of elements read and the first field without one. A history entry given
    // as two elements fails with "invalid length 2, expected struct ChatHistoryEntry with 4
    // elements".
    if (f < n && !fields[f].may_end_before) {
      r.close_seq();
      r.fail(invalid_length(f, array_text));
    }
    // Also rejects an array with more elements than the record has fields.
    r.close_seq();
    // No check for Required here, so `may_end_before` belongs only on fields at the end of a table
    // that are Nothing or Default. A Required field after one would silently become null.
    for (; f < n; ++f) values[f] = fields[f].absent == Field::Default ? fields[f].fallback() : Json(nullptr);
  }
  // The keys are distinct, so the members go straight in, in declared order.
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(n);
  for (size_t f = 0; f < n; ++f) members.emplace_back(std::string(fields[f].key), std::move(*values[f]));
  return out;
}

// The element reader is a template argument, which makes each instance a plain ReadFn again. That
// is what allows nestings such as read_opt<read_list<rd_string>>.
template <ReadFn Elem>
Json read_list(Reader& r) {
  Json out = Json::array();
  r.open("a sequence", false, true);
  while (r.next_element()) out.push_back(Elem(r));
  r.close_seq();
  return out;
}

// Null gives null, the same result as an absent Nothing field, so later code needn't tell them
// apart.
template <ReadFn Inner>
Json read_opt(Reader& r) {
  if (r.take_null()) return nullptr;
  return Inner(r);
}

Json rd_string(Reader& r) { return r.string(); }
Json rd_bool(Reader& r) { return r.boolean(); }
Json rd_u16(Reader& r) { return r.unsigned_int(65535, "u16"); }
Json rd_u64(Reader& r) { return r.unsigned_int(UINT64_MAX, "u64"); }
Json rd_f64(Reader& r) { return r.f64(); }
// Free-form data has no field table to fix its member order, so sorting gives equal objects the
// same text.
Json rd_any_sorted(Reader& r) { return sorted_keys(r.value()); }

Json empty_list() { return Json::array(); }
Json false_value() { return false; }
Json zero() { return uint64_t{0}; }

// A server without id gets the clock in nanoseconds since the epoch, in
// lowercase hexadecimal, at least 16 digits.
Json new_server_id() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  unsigned long long v = ns.count() > 0 ? static_cast<unsigned long long>(ns.count()) : 0;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx", v);
  return std::string(buf);
}

// ProjectLocation: read whole, then the tag picks the variant.
std::string_view location_variant(Reader& r, const Json& tag) {
  if (!tag.is_string()) r.fail(invalid_type(tag, "variant identifier"));
  const auto& t = tag.get_ref<const std::string&>();
  // Returns literals rather than a view of t, which lives in the caller's Content.
  if (t == "local" || t == "remote") return t == "local" ? "local" : "remote";
  r.fail("unknown variant `" + t + "`, expected `local` or `remote`");
  return {};
}

// The tag may come after the fields it governs, so the value is buffered and then examined. Errors
// found in the buffer are therefore placed at the end of the whole location when it comes from
// text.
Json rd_location(Reader& r) {
  Content c = r.content("internally tagged enum ProjectLocation");
  std::string_view variant;
  std::vector<std::string_view> keys;
  Json out = Json::object();
  if (c.is_map) {
    const Json* tag = nullptr;
    for (const auto& [k, v] : c.entries) {
      if (k != "type") continue;
      if (tag) r.fail(duplicate_field("type"));
      tag = &v;
    }
    if (!tag) r.fail(missing_field("type"));
    variant = location_variant(r, *tag);
    if (variant == "local") keys = {"path"};
    else keys = {"server_id", "path"};
    // Pointers into c.entries; they stay valid because nothing is added to it before the values
    // are moved out.
    std::vector<Json*> values(keys.size(), nullptr);
    for (auto& [k, v] : c.entries) {
      for (size_t f = 0; f < keys.size(); ++f) {
        // Keys outside the variant are passed over without a type check, so a "server_id" in a
        // local location has no effect and isn't copied to the result.
        if (k != keys[f]) continue;
        if (values[f]) r.fail(duplicate_field(k));
        if (!v.is_string()) r.fail(invalid_type(v, "a string"));
        values[f] = &v;
      }
    }
    for (size_t f = 0; f < keys.size(); ++f)
      if (!values[f]) r.fail(missing_field(keys[f]));
    out["type"] = std::string(variant);
    for (size_t f = 0; f < keys.size(); ++f) out[std::string(keys[f])] = std::move(*values[f]);
    return out;
  }
  if (c.elements.empty()) r.fail(missing_field("type"));
  variant = location_variant(r, c.elements[0]);
  std::string_view array_text = variant == "local" ? "struct variant ProjectLocation::Local with 1 element"
                                                   : "struct variant ProjectLocation::Remote with 2 elements";
  if (variant == "local") keys = {"path"};
  else keys = {"server_id", "path"};
  // Elements after the tag; the empty case was rejected above, so this can't wrap. ["remote","a"]
  // gives 1 and fails at f = 1 with "invalid length 1", while ["local","a","b"] gives 2 and is
  // rejected after the loop.
  size_t given = c.elements.size() - 1;
  out["type"] = std::string(variant);
  for (size_t f = 0; f < keys.size(); ++f) {
    if (f >= given) r.fail(invalid_length(f, array_text));
    Json& v = c.elements[f + 1];
    if (!v.is_string()) r.fail(invalid_type(v, "a string"));
    out[std::string(keys[f])] = std::move(v);
  }
  if (given > keys.size()) {
    r.fail(invalid_length(given, std::to_string(keys.size()) + (keys.size() == 1 ? " element" : " elements") +
                                     " in sequence"));
  }
  return out;
}

// Row order is both the order of the written members and the order of the array form, so moving a
// row changes how arrays are read. The element count in the text passed by rd_server has to follow
// the table.
const Field kServerFields[] = {
    {"id", rd_string, Field::Default, new_server_id},
    {"name", rd_string},
    {"host", rd_string},
    {"user", rd_string},
    {"key", read_opt<rd_string>, Field::Nothing},
    {"port", read_opt<rd_u16>, Field::Nothing},
    {"api_url", read_opt<rd_string>, Field::Nothing},
    {"api_token", read_opt<rd_string>, Field::Nothing},
    {"paths", read_list<rd_string>},
};
Json rd_server(Reader& r) {
  return read_struct(r, "struct ServerConfig", "struct ServerConfig with 9 elements", kServerFields);
}

// The array form may stop after "location": three elements are enough, and the rest become null,
// false and null.
const Field kProjectFields[] = {
    {"id", rd_string},
    {"name", rd_string},
    {"location", rd_location},
    {"tech_stack", read_opt<read_list<rd_string>>, Field::Nothing, nullptr, true},
    {"knowledge_generated", rd_bool, Field::Default, false_value, true},
    {"last_scan", read_opt<rd_u64>, Field::Nothing, nullptr, true},
};
Json rd_project(Reader& r) {
  return read_struct(r, "struct ProjectConfig", "struct ProjectConfig with 6 elements", kProjectFields);
}

const Field kKiProviderFields[] = {{"model", rd_string}, {"mode", rd_string}};
Json rd_ki_provider(Reader& r) {
  return read_struct(r, "struct KiProviderConfig", "struct KiProviderConfig with 2 elements", kKiProviderFields);
}

// Provider id -> settings; a provider given twice keeps the later settings.
Json rd_provider_map(Reader& r) {
  Json out = Json::object();
  // Objects only: the provider ids are the keys, so an array has nothing to supply them.
  r.open("a map", true, false);
  std::string key;
  while (r.next_key(key)) out[key] = rd_ki_provider(r);
  r.close_map();
  return out;
}

const Field kKiFields[] = {{"primary", rd_string}, {"provider_config", rd_provider_map}};
Json rd_ki(Reader& r) { return read_struct(r, "struct KiConfig", "struct KiConfig with 2 elements", kKiFields); }

const Field kTelegramFields[] = {
    {"enabled", rd_bool},
    {"bot", read_opt<rd_string>, Field::Nothing},
    {"notifications", read_list<rd_string>},
};
Json rd_telegram(Reader& r) {
  return read_struct(r, "struct TelegramConfig", "struct TelegramConfig with 3 elements", kTelegramFields);
}

const Field kWorkspaceFields[] = {
    {"name", rd_string},
    {"type", rd_string},
    {"group", read_opt<rd_string>, Field::Nothing},
    {"local_paths", read_list<rd_string>},
    {"servers", read_list<rd_server>},
    {"projects", read_list<rd_project>, Field::Default, empty_list},
    {"ki", rd_ki},
    {"telegram", rd_telegram},
};
Json rd_workspace(Reader& r) {
  Json ws = read_struct(r, "struct WorkspaceConfig", "struct WorkspaceConfig with 8 elements", kWorkspaceFields);
  // An absent or null group is left out of the record altogether. Other empty fields, such as the
  // bot, stay as null.
  if (ws["group"].is_null()) ws.erase("group");
  return ws;
}

// Both counts may be left out in either form, so {} and [] both give zero tokens.
const Field kUsageFields[] = {
    {"inputTokens", rd_u64, Field::Default, zero, true},
    {"outputTokens", rd_u64, Field::Default, zero, true},
};
Json rd_usage(Reader& r) { return read_struct(r, "struct ChatUsage", "struct ChatUsage with 2 elements", kUsageFields); }

const Field kMessageFields[] = {
    {"id", rd_string},
    {"role", rd_string},
    {"content", rd_string},
    {"timestamp", rd_u64},
    {"provider", read_opt<rd_string>, Field::Nothing},
    {"sessionId", read_opt<rd_string>, Field::Nothing},
    {"cost", read_opt<rd_f64>, Field::Nothing},
    {"usage", read_opt<rd_usage>, Field::Nothing},
    {"toolCalls", read_opt<read_list<rd_any_sorted>>, Field::Nothing},
};
Json rd_message(Reader& r) {
  Json m = read_struct(r, "struct ChatMessageData", "struct ChatMessageData with 9 elements", kMessageFields);
  // These five are removed when null, so a message carries only the details it has. Each is a
  // Nothing field of the table and therefore present before this loop.
  for (const char* key : {"provider", "sessionId", "cost", "usage", "toolCalls"})
    if (m[key].is_null()) m.erase(key);
  return m;
}

const Field kHistoryFields[] = {{"id", rd_string}, {"title", rd_string}, {"date", rd_string}, {"message_count", rd_u64}};
Json rd_history(Reader& r) {
  return read_struct(r, "struct ChatHistoryEntry", "struct ChatHistoryEntry with 4 elements", kHistoryFields);
}

template <ReadFn Fn>
Json read_text_whole(std::string_view text) {
  TextReader r(text);
  Json out = Fn(r);
  // Without this, text after the first complete value would be accepted unnoticed.
  r.finish();
  return out;
}

// Turns a ReadError into its text; other exceptions pass through. `out` is assigned only after a
// complete read, so on failure it keeps its previous content.
template <ReadFn Fn>
std::optional<std::string> read_value(const Json& in, Json& out) {
  try {
    ValueReader r(in);
    out = Fn(r);
    return std::nullopt;
  } catch (const ReadError& e) {
    return std::string(e.what());
  }
}

}  // namespace

// For a single file. The overload below takes the caller's SecretReader, so several files can
// share one.
Json read_workspace_file(std::string_view text) {
  platform::SecretReader secrets;
  return read_workspace_file(text, secrets);
}

Json read_workspace_file(std::string_view text, platform::SecretReader& secrets) {
  Json ws = read_text_whole<rd_workspace>(text);
  // Tokens are protected in the file; plain ones written earlier are taken as they are.
  // A token that cannot be unprotected (another account's key, a key that is gone)
  // stays in its protected form, so the next save keeps it instead of losing it.
  for (auto& server : ws["servers"]) {
    Json& token = server["api_token"];
    if (!token.is_string() || !platform::is_protected_secret(token.get_ref<const std::string&>())) continue;
    if (auto plain = secrets.unprotect(token.get_ref<const std::string&>())) {
      token = std::move(*plain);
    } else {
      std::fprintf(stderr, "[Workspace] Zugangstoken von Server '%s' in Workspace '%s' nicht entschluesselbar; bleibt geschuetzt\n",
                   server["id"].get_ref<const std::string&>().c_str(), ws["name"].get_ref<const std::string&>().c_str());
    }
  }
  return ws;
}

// Has the signature keep_damaged_file expects for `check`. It parses without unprotecting tokens,
// so a token whose key is gone doesn't make the file count as damaged.
std::optional<std::string> workspace_text_problem(std::string_view text) {
  try {
    read_text_whole<rd_workspace>(text);
    return std::nullopt;
  } catch (const ReadError& e) {
    return std::string(e.what());
  }
}

std::optional<std::string> messages_text_problem(std::string_view text) {
  try {
    read_text_whole<read_list<rd_message>>(text);
    return std::nullopt;
  } catch (const ReadError& e) {
    return std::string(e.what());
  }
}

std::string write_workspace_file(const Json& workspace) {
  // Works on a copy, so the caller's record keeps its plain tokens.
  Json ws = workspace;
  for (auto& server : ws["servers"]) {
    Json& token = server["api_token"];
    // A token that stayed protected when it was read is written back as it is; protecting it again
    // would wrap it twice.
    if (token.is_string() && !platform::is_protected_secret(token.get_ref<const std::string&>()))
      token = platform::protect_secret(token.get_ref<const std::string&>());
  }
  return dump_pretty(ws);
}

// Tokens are taken as given, plain or protected; write_workspace_file handles both.
std::optional<std::string> read_workspace_arg(const Json& in, Json& out) { return read_value<rd_workspace>(in, out); }

Json read_messages_file(std::string_view text) { return read_text_whole<read_list<rd_message>>(text); }

std::string write_messages_file(const Json& messages) { return dump_pretty(messages); }

std::optional<std::string> read_message_arg(const Json& in, Json& out) { return read_value<rd_message>(in, out); }

Json read_history_entry_file(std::string_view text) { return read_text_whole<rd_history>(text); }

// The members are added in the order of kHistoryFields, so a new entry has the same layout as one
// read from a file.
Json history_entry(std::string id, std::string title, std::string date, uint64_t message_count) {
  Json e = Json::object();
  e["id"] = std::move(id);
  e["title"] = std::move(title);
  e["date"] = std::move(date);
  e["message_count"] = message_count;
  return e;
}

}  // namespace morvik::storage
