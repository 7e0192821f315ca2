// Workspace storage through the real command table: file format, reader
// texts, the name test, token protection, listing and deletion.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>

#include "commands/composition.hpp"
#include "commands/storage/storage_test_util.hpp"

namespace morvik::storage_test {
namespace {

using testing::call;
using testing::read_text;
using testing::write_text;

// The fixture is put on disk by hand, read with get_workspace, then saved from two sources, the
// reply and the file's own JSON. Both saves must reproduce the fixture's bytes, which pins reader
// and writer to the same key order, null handling and indentation.
TEST(WorkspaceStorage, ExampleFileRoundTripsByteForByte) {
  StorageHome home;
  const std::string golden = fixture("workspace-example.json");
  // An empty fixture would leave the byte comparisons below with nothing to compare, so the test
  // stops here instead.
  ASSERT_FALSE(golden.empty());
  write_text(home.ws_file("Allgemein"), golden);

  auto got = call("get_workspace", {{"name", "Allgemein"}});
  ASSERT_TRUE(got.ok) << got.error;
  // Comparing the dumped text rather than the Json value pins the key order as well: `model` comes
  // before `mode`, and `bot` is written as null instead of being dropped.
  EXPECT_EQ(dump_compact(got.value),
            R"({"name":"Allgemein","type":"local","local_paths":[],"servers":[],"projects":[{"id":"proj-1",)"
            R"("name":"demo","location":{"type":"local","path":"C:/Projects/demo"},"tech_stack":null,)"
            R"("knowledge_generated":false,"last_scan":null}],"ki":{"primary":"claude","provider_config":)"
            R"({"claude":{"model":"claude-sonnet-4-6","mode":"agent"}}},"telegram":{"enabled":false,"bot":null,)"
            R"("notifications":[]}})");

  // The reply saved again writes the same bytes; so does the file's own JSON as the argument.
  fs::remove(home.ws_file("Allgemein"));
  // Since the file has just been removed, the bytes compared next can only come from this save,
  // not from the hand-written copy.
  ASSERT_TRUE(call("save_workspace", {{"config", got.value}}).ok);
  EXPECT_EQ(read_text(home.ws_file("Allgemein")), golden);
  ASSERT_TRUE(call("save_workspace", {{"config", Json::parse(golden)}}).ok);
  EXPECT_EQ(read_text(home.ws_file("Allgemein")), golden);
  // Only workspace.json was written by hand, so the `knowledge` folder beside it is the work of
  // save_workspace.
  EXPECT_TRUE(fs::is_directory(home.workspaces() / "Allgemein" / "knowledge"));

  // One folder on disk must give one list element, equal to the single reply; the added
  // `knowledge` folder lies inside the workspace and must not count as an entry.
  auto list = call("list_workspaces");
  ASSERT_TRUE(list.ok) << list.error;
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0], got.value);
}

// ~/.morvik holds tokens and keys: a save that creates it makes it the user's
// alone, whatever the umask; a folder already there keeps the mode it has.
TEST(WorkspaceStorage, FirstSaveCreatesThePrivateFolder) {
  // `args` is a function, so each case builds its arguments when its turn comes; `what` names the
  // case in a failure message.
  struct Case {
    const char* what;
    std::function<Json()> args;
    const char* command;
  };
  const Case cases[] = {
      {"workspace", [] { return Json{{"config", workspace("w")}}; }, "save_workspace"},
      {"chat", [] { return Json{{"workspace", "w"}, {"messages", Json::array({message("1", "user", "x")})}}; },
       "save_chat"},
  };
  // Each round gets a new home, so `.morvik` does not exist yet and the command under test is the
  // one that creates it.
  for (const auto& c : cases) {
    StorageHome home;
    // Under umask 022 a folder made with the usual 0777 ends up 0755, so the 0700 expected below
    // has to be set by the command itself. The mask belongs to the whole process, which is why it
    // is put back right after the call, before an assertion can leave the test.
    const mode_t old_mask = ::umask(022);
    auto got = call(c.command, c.args());
    ::umask(old_mask);
    ASSERT_TRUE(got.ok) << c.what << ": " << got.error;
    // The mask with `perms::all` keeps the nine permission bits only, and the equality demands
    // 0700 exactly: full rights for the owner and none for group or others.
    EXPECT_EQ(fs::status(home.home() / ".morvik").permissions() & fs::perms::all, fs::perms::owner_all) << c.what;
  }
  // This home is built after the loop because ~StorageHome clears MORVIK_SECRET_STORE. A home that
  // was still alive while the loop's homes came and went would have lost its file-based secret
  // store.
  StorageHome home;
  fs::create_directories(home.home() / ".morvik");
  // Mode 0750 differs from the 0700 of a fresh folder, so a save that tightened an existing folder
  // would show up in the comparison below.
  fs::permissions(home.home() / ".morvik", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(call("save_workspace", {{"config", workspace("w")}}).ok);
  EXPECT_EQ(fs::status(home.home() / ".morvik").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// One save of an untidy config is compared with the complete file text, then small hand-written
// files cover a `group` and a project list that are null or missing.
TEST(WorkspaceStorage, WriterRulesForOptionalFieldsAndText) {
  StorageHome home;
  // Extra keys everywhere, a group of empty text, a server without id, text needing escapes.
  Json config = Json::parse(R"({"name":"w","type":"hybrid","group":"","local_paths":["/a \"b\"\\c\u0001\u001f/ä"],
    "servers":[{"name":"s","host":"h","user":"u","port":22,"paths":[],"extra":1}],
    "projects":[{"id":"p","name":"n","location":{"path":"/x","type":"remote","server_id":"s1","more":true},
                 "tech_stack":["ts"],"knowledge_generated":true,"last_scan":18446744073709551615,"x":[]}],
    "ki":{"primary":"claude","provider_config":{"a":{"mode":"api","model":"m"}},"x":{}},
    "telegram":{"enabled":true,"notifications":["errors"],"api_token":"nicht gespeichert"},"unknown":null})");
  auto saved = call("save_workspace", {{"config", config}});
  ASSERT_TRUE(saved.ok) << saved.error;
  std::string text = read_text(home.ws_file("w"));
  // The config's server has no id, so the save supplies one. Its value is not known beforehand: it
  // is read back, checked for its form (16 lower-case hex digits) and then spliced into the
  // expected text.
  std::string id = Json::parse(text)["servers"][0]["id"];
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Unknown keys are gone at every level, even `api_token` under `telegram`. Keys given in another
  // order are rearranged, so the location becomes type, server_id, path. An empty `group` stays as
  // empty text, and missing `key`, `api_url`, `api_token` and `bot` become null.
  // 18446744073709551615 is 2^64-1, the largest unsigned 64-bit number; passing through a double
  // would change its digits.
  EXPECT_EQ(text, R"({
  "name": "w",
  "type": "hybrid",
  "group": "",
  "local_paths": [
    "/a \"b\"\\c\u0001\u001f/ä"
  ],
  "servers": [
    {
      "id": ")" + id + R"(",
      "name": "s",
      "host": "h",
      "user": "u",
      "key": null,
      "port": 22,
      "api_url": null,
      "api_token": null,
      "paths": []
    }
  ],
  "projects": [
    {
      "id": "p",
      "name": "n",
      "location": {
        "type": "remote",
        "server_id": "s1",
        "path": "/x"
      },
      "tech_stack": [
        "ts"
      ],
      "knowledge_generated": true,
      "last_scan": 18446744073709551615
    }
  ],
  "ki": {
    "primary": "claude",
    "provider_config": {
      "a": {
        "model": "m",
        "mode": "api"
      }
    }
  },
  "telegram": {
    "enabled": true,
    "bot": null,
    "notifications": [
      "errors"
    ]
  }
})");

  // No group, or a null group, leaves the key out; a missing project list reads as empty.
  for (const char* group : {"", "null"}) {
    // `*group` is the terminating zero for "", so the first round writes no `group` key; the
    // second writes `"group":null`. Neither round has a `projects` key.
    std::string file = R"({"name":"g","type":"local",)" + std::string(*group ? R"("group":null,)" : "") +
                       R"("local_paths":[],"servers":[],"ki":{"primary":"c","provider_config":{}},)"
                       R"("telegram":{"enabled":false,"bot":null,"notifications":[]}})";
    write_text(home.ws_file("g"), file);
    auto got = call("get_workspace", {{"name", "g"}});
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_FALSE(got.value.contains("group"));
    EXPECT_EQ(got.value["projects"], Json::array());
    ASSERT_TRUE(call("save_workspace", {{"config", got.value}}).ok);
    // A search for the bare word is enough, because no other key or value in this file contains
    // "group".
    EXPECT_EQ(read_text(home.ws_file("g")).find("group"), std::string::npos);
    EXPECT_NE(read_text(home.ws_file("g")).find("\"projects\": []"), std::string::npos);
  }
}

// Records may also come as arrays, with fields taken by position in declared order. The second
// half shows how a repeated map key is settled.
TEST(WorkspaceStorage, ArrayFormAndDuplicateProviders) {
  StorageHome home;
  // The eight positions are name, type, group, local_paths, servers, projects, ki and telegram.
  // The project array stops after its location, so tech_stack, knowledge_generated and last_scan
  // take null, false and null. In `["local","/x"]` the tag comes first and the path second, and
  // `["m","agent"]` is model, then mode.
  Json as_array = Json::parse(R"(["arr","local",null,["/p"],[],[["p1","n",["local","/x"]]],
    ["claude",{"c":["m","agent"]}],[false,null,[]]])");
  auto saved = call("save_workspace", {{"config", as_array}});
  ASSERT_TRUE(saved.ok) << saved.error;
  auto got = call("get_workspace", {{"name", "arr"}});
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(dump_compact(got.value),
            R"({"name":"arr","type":"local","local_paths":["/p"],"servers":[],"projects":[{"id":"p1","name":"n",)"
            R"("location":{"type":"local","path":"/x"},"tech_stack":null,"knowledge_generated":false,"last_scan":null}],)"
            R"("ki":{"primary":"claude","provider_config":{"c":{"model":"m","mode":"agent"}}},)"
            R"("telegram":{"enabled":false,"bot":null,"notifications":[]}})");

  // In a file, a provider given twice keeps the later settings.
  write_text(home.ws_file("dup"), R"({"name":"dup","type":"local","local_paths":[],"servers":[],
    "ki":{"primary":"c","provider_config":{"c":{"model":"first","mode":"a"},"c":{"model":"second","mode":"b"}}},
    "telegram":{"enabled":false,"bot":null,"notifications":[]}})");
  auto dup = call("get_workspace", {{"name", "dup"}});
  ASSERT_TRUE(dup.ok) << dup.error;
  // Provider names are map keys, so a repeat overwrites. A repeated record field such as `name` is
  // an error instead, as the "duplicate field" case in ReaderTextsForMalformedFiles shows.
  EXPECT_EQ(dup.value["ki"]["provider_config"]["c"]["model"], "second");
}

// The error text of a workspace file, read through get_workspace.
std::string file_error(StorageHome& home, const std::string& text) {
  // Every call overwrites the same `bad` workspace, so one home serves a long row of cases. The
  // folder name picks the file, which lets even a text without a `name` reach the reader. If a
  // text is accepted against expectation, the failure is recorded here and the caller's comparison
  // still runs.
  write_text(home.ws_file("bad"), text);
  auto got = call("get_workspace", {{"name", "bad"}});
  EXPECT_FALSE(got.ok) << text;
  return got.error;
}

TEST(WorkspaceStorage, ReaderTextsForMalformedFiles) {
  StorageHome home;
  // A valid one-line file; each case changes one part of it.
  const std::string base =
      R"({"name":"bad","type":"local","local_paths":[],"servers":[{"id":"s","name":"n","host":"h","user":"u",)"
      R"("port":PORT,"paths":[]}],"projects":[{"id":"p","name":"n","location":LOC,"knowledge_generated":KG}],)"
      R"("ki":{"primary":"c","provider_config":{}},"telegram":{"enabled":false,"bot":null,"notifications":[]}})";
  // The arguments are raw JSON text, so a string value must bring its own quotes. The upper-case
  // placeholders cannot be mistaken for the lower-case keys: the search for `PORT` passes over
  // `"port"`.
  auto make = [&](std::string port, std::string loc, std::string kg) {
    std::string s = base;
    s.replace(s.find("PORT"), 4, port);
    s.replace(s.find("LOC"), 3, loc);
    s.replace(s.find("KG"), 2, kg);
    return s;
  };
  const std::string ok_loc = R"({"type":"local","path":"/x"})";
  // The comma expression writes the file first and then reads it. With sound values in all three
  // places the base must load; otherwise the later errors could come from the base and not from
  // the changed part.
  ASSERT_TRUE((write_text(home.ws_file("bad"), make("22", ok_loc, "false")), call("get_workspace", {{"name", "bad"}}).ok));
  // Column of the byte just after the first occurrence of `token` (one-line files).
  auto after = [](const std::string& text, const std::string& token) {
    // `find` counts from zero, so offset plus length is the number of bytes up to the token's end.
    // In `{"name":"a"}` the token `"a"` starts at offset 8 and is 3 long, which gives column 11. A
    // token must occur in its text, and its first occurrence must be the one meant.
    return " at line 1 column " + std::to_string(text.find(token) + token.size());
  };

  struct Case {
    std::string text, message, position_after;
  };
  std::vector<Case> cases;
  auto add = [&](std::string text, std::string message, std::string token) {
    cases.push_back({text, message, token});
  };
  // The four port cases separate a wrong type from a wrong value: text and 22.0 are not integers,
  // while 70000 and -1 are integers outside 0 to 65535.
  add(make("\"22\"", ok_loc, "false"), "invalid type: string \"22\", expected u16", "\"22\"");
  add(make("70000", ok_loc, "false"), "invalid value: integer `70000`, expected u16", "70000");
  add(make("22.0", ok_loc, "false"), "invalid type: floating point `22.0`, expected u16", "22.0");
  add(make("-1", ok_loc, "false"), "invalid value: integer `-1`, expected u16", "-1");
  // `telegram.bot` is null too, but it comes later in the line, so the first `null` found is the
  // one put in for `knowledge_generated`.
  add(make("22", ok_loc, "null"), "invalid type: null, expected a boolean", "null");
  // The `type` tag may stand anywhere in a location, so the object is read to its end before the
  // tag is judged. Every location error is therefore expected at the closing brace, even when the
  // bad value, such as `ftp`, stands near the start.
  add(make("22", R"({"path":"/x"})", "false"), "missing field `type`", R"({"path":"/x"})");
  add(make("22", R"({"type":"ftp","path":"/x"})", "false"), "unknown variant `ftp`, expected `local` or `remote`",
      R"("path":"/x"})");
  add(make("22", R"({"type":"remote","path":"/x"})", "false"), "missing field `server_id`", R"("path":"/x"})");
  add(make("22", R"({"type":5,"path":"/x"})", "false"), "invalid type: integer `5`, expected variant identifier",
      R"("path":"/x"})");
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(file_error(home, c.text), c.message + after(c.text, c.position_after));
  }
  // A location whose tag comes last reads normally.
  write_text(home.ws_file("bad"), make("22", R"({"server_id":"s","path":"/x","type":"remote"})", "false"));
  // Here `server_id` and `path` arrive before the tag that decides whether they apply, so the
  // reader has to hold on to them until it has seen `type`.
  EXPECT_TRUE(call("get_workspace", {{"name", "bad"}}).ok);

  // A sound file serves the cases whose fault lies outside the value: a byte order mark in front
  // of it, or more text after it.
  std::string valid = make("22", ok_loc, "false");
  struct Fixed {
    std::string text, error;
  } fixed[] = {
      {"{}", "missing field `name` at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF" + valid, "expected value at line 1 column 1"},
      {valid + "\n{}", "trailing characters at line 2 column 1"},
      {"{\n  \"Name\": \"x\"\n}", "missing field `name` at line 3 column 1"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name" "a"})", "expected `:` at line 1 column 9"},
      {R"({"name":"a",})", "trailing comma at line 1 column 13"},
      {R"({"name":"a)", "EOF while parsing a string at line 1 column 10"},
      {R"({"name":"a\q"})", "invalid escape at line 1 column 12"},
      {"{\"name\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"({"name":tru})", "expected ident at line 1 column 12"},
      {R"({"name":01})", "invalid number at line 1 column 10"},
      {R"({"name":1e999})", "number out of range at line 1 column 13"},
      {R"({"x":1e999})", "missing field `name` at line 1 column 11"},  // an ignored value is not converted
      {R"({"name":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 15"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"name":"a" "type"})", "expected `,` or `}` at line 1 column 13"},
      {R"({"local_paths":["a" "b"]})", "expected `,` or `]` at line 1 column 21"},
      {R"({"name":)", "EOF while parsing a value at line 1 column 8"},
      {R"({"x":[1,2)", "EOF while parsing a list at line 1 column 9"},
      {"[\"a\",\"b\",null,[],[],[],{\"primary\":\"c\",\"provider_config\":{}},[false,null,[]]",
       "EOF while parsing a list at line 1 column 75"},
      {R"(["a","b",null,[],[],[],{"primary":"c","provider_config":{}}])",
       "invalid length 7, expected struct WorkspaceConfig with 8 elements at line 1 column 60"},
      {R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "recursion limit exceeded at line 1 column 132"},
      {R"({"name":"a","type":"b","local_paths":{}})", "invalid type: map, expected a sequence at line 1 column 37"},
      {R"({"name":"a","type":"b","local_paths":[],"servers":[],"ki":{"primary":"c","provider_config":[]}})",
       "invalid type: sequence, expected a map at line 1 column 91"},
  };
  for (auto& c : fixed) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(file_error(home, c.text), c.error);
  }
  // Not UTF-8 (a legacy code page): the I/O layer's text.
  EXPECT_EQ(file_error(home, "{\"name\":\"M\xFC" "ller\"}"), "stream did not contain valid UTF-8");
}

// The argument is a Json value and no longer text, so these messages carry no line or column. Each
// starts with a prefix naming the argument and the command.
TEST(WorkspaceStorage, ArgumentReaderTexts) {
  StorageHome home;
  const std::string prefix = "invalid args `config` for command `save_workspace`: ";
  // A ninth element is one too many for the record's eight fields; the wording differs from that
  // for an array that is too short.
  Json too_long = Json::parse(R"(["a","b",null,[],[],[],{"primary":"c","provider_config":{}},
    {"enabled":false,"bot":null,"notifications":[]},"extra"])");
  Json no_name = workspace("x");
  no_name.erase("name");
  Json bad_port = workspace("x");
  bad_port["servers"] = Json::parse(R"([{"name":"s","host":"h","user":"u","port":"22","paths":[]}])");
  Json null_projects = workspace("x");
  // Null is not the same as absent: a file without `projects` reads as an empty list, but an
  // explicit null is refused.
  null_projects["projects"] = nullptr;
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {Json::object(), prefix + "command save_workspace missing required key config"},
      {{{"config", 5}}, prefix + "invalid type: integer `5`, expected struct WorkspaceConfig"},
      {{{"config", no_name}}, prefix + "missing field `name`"},
      {{{"config", too_long}}, prefix + "invalid length 9, expected fewer elements in array"},
      {{{"config", bad_port}}, prefix + "invalid type: string \"22\", expected u16"},
      {{{"config", null_projects}}, prefix + "invalid type: null, expected a sequence"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto a = call("save_workspace", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error);
  }
  // All the refusals must come before the first write, so not even the data folder may exist by
  // now.
  EXPECT_FALSE(fs::exists(home.home() / ".morvik"));
}

TEST(WorkspaceStorage, NameTestGuardsEveryPath) {
  StorageHome home;
  // The list covers empty text, the two dot entries, both slashes, a colon and control characters.
  // The literal `"a\x01" "b"` is split because a hex escape takes every hex digit that follows,
  // and `b` is one.
  const std::string bad_names[] = {"", ".", "..", "a/b", "a\\b", "c:", "a\x01" "b", "tab\tname", "../escape"};
  for (const auto& name : bad_names) {
    SCOPED_TRACE(name);
    auto save = call("save_workspace", {{"config", workspace(name)}});
    EXPECT_FALSE(save.ok);
    EXPECT_EQ(save.error, "Ungueltiger Workspace-Name: '" + name + "'");
    auto get = call("get_workspace", {{"name", name}});
    // A lookup under a refused name answers exactly as it does for a workspace that does not
    // exist; only the save says that the name itself is invalid.
    EXPECT_EQ(get.error, "Workspace '" + name + "' nicht gefunden");
    EXPECT_FALSE(call("delete_workspace", {{"name", name}}).ok);
    EXPECT_FALSE(call("save_chat", {{"workspace", name}, {"messages", Json::array()}}).ok);
    EXPECT_FALSE(call("load_chat", {{"workspace", name}}).ok);
    EXPECT_FALSE(call("delete_chat", {{"workspace", name}}).ok);
    EXPECT_FALSE(call("archive_chat", {{"workspace", name}, {"title", ""}}).ok);
    EXPECT_FALSE(call("list_chats", {{"workspace", name}}).ok);
    // From here on some calls pass the plain name "ok" as the workspace and put the tested name
    // into the chat, project or file argument, so each of those arguments is tried as well.
    EXPECT_FALSE(call("load_archived_chat", {{"workspace", "ok"}, {"chatId", name}}).ok);
    EXPECT_FALSE(call("delete_archived_chat", {{"workspace", "ok"}, {"chatId", name}}).ok);
    EXPECT_FALSE(call("list_knowledge", {{"workspaceName", name}, {"projectId", "p"}}).ok);
    EXPECT_FALSE(call("read_all_knowledge", {{"workspaceName", "ok"}, {"projectId", name}}).ok);
    auto w = call("write_knowledge",
                  {{"workspaceName", "ok"}, {"projectId", "p"}, {"filename", name}, {"content", "x"}});
    // The full text is compared here, because a bare failure would not show that the file name was
    // the reason.
    EXPECT_EQ(w.error, "Ungueltiger Dateiname: '" + name + "'");
    EXPECT_FALSE(call("read_knowledge", {{"workspaceName", "ok"}, {"projectId", "p"}, {"filename", name}}).ok);
  }
  // `tree` lists folders as well as files, so a parent folder created before the name was tested
  // would be caught too.
  EXPECT_TRUE(tree(home.home()).empty()) << "a refused name touched the disk";

  // Names that pass: dots inside, spaces, umlauts.
  for (const std::string name : {"plain-name_1", "...", "mit Leerzeichen", "Übersicht"}) {
    SCOPED_TRACE(name);
    // "..." is an ordinary file name, unlike "." and "..". Each of these names must also be the
    // folder name unchanged, since `ws_file` builds the path straight from it.
    ASSERT_TRUE(call("save_workspace", {{"config", workspace(name)}}).ok);
    EXPECT_TRUE(fs::exists(home.ws_file(name)));
    EXPECT_TRUE(call("get_workspace", {{"name", name}}).ok);
  }
}

TEST(WorkspaceStorage, ListingSkipsWhatIsNotAWorkspace) {
  StorageHome home;
  auto empty = call("list_workspaces");
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.value, Json::array());
  // Listing is a pure read: with nothing stored it answers an empty array and must not create the
  // folder it looked for.
  EXPECT_FALSE(fs::exists(home.home() / ".morvik"));
  EXPECT_EQ(call("get_workspace", {{"name", "x"}}).error, "Workspace 'x' nicht gefunden");
  EXPECT_TRUE(call("delete_workspace", {{"name", "x"}}).ok);

  ASSERT_TRUE(call("save_workspace", {{"config", workspace("eins")}}).ok);
  ASSERT_TRUE(call("save_workspace", {{"config", workspace("zwei")}}).ok);
  // Four entries that must not be listed: a plain file, a folder without workspace.json, a file
  // cut off in the middle, and valid JSON that lacks the required fields.
  write_text(home.workspaces() / "plain-file", "x");
  fs::create_directories(home.workspaces() / "no-file");
  const std::string damaged = "{\"name\": \"kaputt\",";
  write_text(home.ws_file("kaputt"), damaged);
  write_text(home.ws_file("leer"), "{}");

  auto list = call("list_workspaces");
  ASSERT_TRUE(list.ok) << list.error;
  // The names go into a set, so the test does not depend on the order in which the folder is read.
  std::set<std::string> names;
  for (auto& w : list.value) names.insert(w["name"]);
  EXPECT_EQ(names, (std::set<std::string>{"eins", "zwei"}));
  EXPECT_EQ(read_text(home.ws_file("kaputt")), damaged);  // left as it was
  EXPECT_EQ(call("get_workspace", {{"name", "no-file"}}).error, "Workspace 'no-file' nicht gefunden");
  // The same file that the listing passes over gives the reader's own message when it is asked for
  // by name.
  EXPECT_EQ(call("get_workspace", {{"name", "leer"}}).error, "missing field `name` at line 1 column 2");
}

// Folder entries that are, or are not, a readable workspace; each next to a sound one.
TEST(WorkspaceStorage, ListingTakesEachEntryByWhatItHolds) {
  // `logged` begins with a path relative to the workspaces folder and carries the message behind
  // it. The check below joins it to that folder as if it were all one path, which yields the full
  // line.
  struct Case {
    const char* what;
    std::function<void(StorageHome&)> make;
    bool listed;               // the entry "x" is in the list
    std::string logged;        // the end of the skip line on the error output ("" for none)
  };
  const Case cases[] = {
      {"workspace folder reached through a link",
       [](StorageHome& h) {
         // The workspace is saved normally, moved out of the folder and linked back under its old
         // name, so the entry itself is a link. An ASSERT in here ends only this lambda, not the
         // test.
         ASSERT_TRUE(call("save_workspace", {{"config", workspace("x")}}).ok);
         fs::rename(h.workspaces() / "x", h.home() / "elsewhere");
         fs::create_directory_symlink(h.home() / "elsewhere", h.workspaces() / "x");
       },
       true, ""},
      {"workspace.json that is a folder",
       [](StorageHome& h) { fs::create_directories(h.ws_file("x")); },
       false, "x/workspace.json: Systemfehler: Is a directory (os error 21)\n"},
      {"workspace.json that is a dangling link",
       [](StorageHome& h) {
         // A link without a target counts as no file at all and is passed over silently, like a
         // plain file in a folder's place. A skip line is expected only where something is there
         // but cannot be read.
         fs::create_directories(h.workspaces() / "x");
         fs::create_symlink(h.home() / "gone.json", h.ws_file("x"));
       },
       false, ""},
      {"workspace.json that is not UTF-8",
       [](StorageHome& h) { write_text(h.ws_file("x"), "{\"name\": \"x\xff\"}"); },
       false, "x/workspace.json: stream did not contain valid UTF-8\n"},
      {"workspace.json below a plain file's name",
       [](StorageHome& h) { write_text(h.workspaces() / "x", "{}"); },
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StorageHome home;
    // The sound workspace must stay in the list in every case: one odd entry may not cost the
    // others.
    ASSERT_TRUE(call("save_workspace", {{"config", workspace("gut")}}).ok);
    c.make(home);
    ::testing::internal::CaptureStderr();
    auto list = call("list_workspaces");
    // Capturing begins after `make` and ends here, so only the listing's own output is compared,
    // and the capture is closed before an assertion can leave the test.
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(list.ok) << list.error;
    std::set<std::string> names;
    for (auto& w : list.value) names.insert(w["name"]);
    std::set<std::string> expected = {"gut"};
    if (c.listed) expected.insert("x");
    EXPECT_EQ(names, expected);
    if (c.logged.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err, "[list_workspaces] Workspace uebersprungen, " + (home.workspaces() / c.logged).string());
    }
  }
}

// The listing's answer is, byte for byte, the answers get_workspace gives for each entry.
TEST(WorkspaceStorage, ListingAnswerIsEachWorkspaceAsGetWorkspaceWritesIt) {
  // Keeps the answer as the text it was sent as, so that escapes and key order can be compared
  // too. A refusal gets a prefix and so cannot pass for an answer.
  struct Text final : Reply {
    std::string text;
    void resolve(std::string json) override { text = std::move(json); }
    void reject(std::string error) override { text = "Fehler: " + error; }
  };
  auto raw = [](const std::string& name, Json args) {
    auto reply = std::make_shared<Text>();
    EXPECT_TRUE(dispatch_command(testing::test_app(), command_table(), name, std::make_shared<Json>(std::move(args)),
                                 false, reply));
    // The text is read as soon as dispatch_command returns, so this helper suits only commands
    // that have replied by then; a later reply would leave it empty.
    return reply->text;
  };
  StorageHome home;
  EXPECT_EQ(raw("list_workspaces", Json::object()), "[]");
  // Quotes, an umlaut and an emoji stand in the name, and so in the folder name too; the local
  // path adds a backslash and real control characters. Each has to be escaped alike by both
  // commands.
  Json escapes = workspace("a \"b\" ä 😀");
  escapes["group"] = "Gruppe";
  escapes["local_paths"] = Json::array({"/a \"b\"\\c\u0001\u001f\t/ä"});
  escapes["servers"] = Json::parse(R"([{"id":"s1","name":"n","host":"h","user":"u","api_token":"geheim","paths":["/p"]}])");
  ASSERT_TRUE(call("save_workspace", {{"config", escapes}}).ok);
  ASSERT_TRUE(call("save_workspace", {{"config", workspace("zwei")}}).ok);
  // The folder is `alt` while the record inside is named `Allgemein`: get_workspace goes by the
  // folder name and returns the name found in the file.
  write_text(home.ws_file("alt"), fixture("workspace-example.json"));

  std::string expected;
  // The expected array follows the order in which the folder is iterated, without sorting, so the
  // listing has to keep that order as well.
  for (auto& entry : fs::directory_iterator(home.workspaces())) {
    expected += expected.empty() ? "[" : ",";
    expected += raw("get_workspace", {{"name", entry.path().filename().string()}});
  }
  expected += "]";
  EXPECT_EQ(raw("list_workspaces", Json::object()), expected);
  // Makes sure the comparison covered a token in plain form, and that two equally sealed answers
  // did not match by chance.
  EXPECT_NE(expected.find("\"api_token\":\"geheim\""), std::string::npos);
}

TEST(WorkspaceStorage, SavingOverADamagedFileKeepsItAside) {
  StorageHome home;
  const std::string damaged = "{\"name\": \"Allgemein\", \"type\": ";
  write_text(home.ws_file("Allgemein"), damaged);
  ASSERT_TRUE(call("save_workspace", {{"config", workspace("Allgemein")}}).ok);
  EXPECT_TRUE(call("get_workspace", {{"name", "Allgemein"}}).ok);
  int kept = 0;
  for (auto& e : fs::directory_iterator(home.workspaces() / "Allgemein")) {
    // `rfind` with position 0 matches only at the start of the name. What follows the prefix is
    // left open, and exactly one such copy must exist.
    if (e.path().filename().string().rfind("workspace.json.defekt-", 0) == 0) {
      ++kept;
      EXPECT_EQ(read_text(e.path()), damaged);
    }
  }
  EXPECT_EQ(kept, 1);
  // A sound file is replaced without a copy.
  ASSERT_TRUE(call("save_workspace", {{"config", workspace("Allgemein")}}).ok);
  EXPECT_EQ(tree(home.workspaces() / "Allgemein").size(), 3u);  // workspace.json, knowledge, the kept copy
}

TEST(WorkspaceStorage, SaveTwiceAndDeleteWithChatsAndKnowledge) {
  StorageHome home;
  Json first = workspace("w");
  Json second = workspace("w");
  second["type"] = "server";
  second["projects"] = Json::parse(R"([{"id":"p","name":"n","location":{"type":"local","path":"/x"},"extra":1}])");
  ASSERT_TRUE(call("save_workspace", {{"config", first}}).ok);
  // The second save replaces the whole record: there is still one entry, now with the new type,
  // and the project's unknown key is not kept.
  ASSERT_TRUE(call("save_workspace", {{"config", second}}).ok);
  auto list = call("list_workspaces");
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0]["type"], "server");
  EXPECT_FALSE(list.value[0]["projects"][0].contains("extra"));

  // A chat, an archived conversation and a knowledge file fill the folder first, so the deletion
  // has to remove a whole tree and not just workspace.json.
  ASSERT_TRUE(call("save_chat", {{"workspace", "w"}, {"messages", Json::array({message("1", "user", "hi")})}}).ok);
  ASSERT_TRUE(call("archive_chat", {{"workspace", "w"}, {"title", "t"}}).ok);
  ASSERT_TRUE(
      call("write_knowledge", {{"workspaceName", "w"}, {"projectId", "p"}, {"filename", "a.md"}, {"content", "A"}}).ok);
  ASSERT_TRUE(call("delete_workspace", {{"name", "w"}}).ok);
  EXPECT_FALSE(fs::exists(home.workspaces() / "w"));
  // Deleting what is already gone counts as success, so a repeated call does no harm.
  EXPECT_TRUE(call("delete_workspace", {{"name", "w"}}).ok);
  EXPECT_EQ(call("list_workspaces").value, Json::array());
}

// One server has a token and the other has null, so the file must show a sealed value for the
// first and a bare null for the second.
TEST(WorkspaceStorage, ServerTokensAreProtectedInTheFile) {
  StorageHome home;
  Json config = workspace("t");
  config["servers"] = Json::parse(R"([{"id":"s1","name":"n","host":"h","user":"u","api_token":"geheim-123","paths":[]},
                                      {"id":"s2","name":"n","host":"h","user":"u","api_token":null,"paths":[]}])");
  ASSERT_TRUE(call("save_workspace", {{"config", config}}).ok);
  std::string text = read_text(home.ws_file("t"));
  EXPECT_EQ(text.find("geheim-123"), std::string::npos);
  EXPECT_NE(text.find("\"api_token\": \"morvik-protected:1:file:"), std::string::npos);
  EXPECT_NE(text.find("\"api_token\": null"), std::string::npos);
  struct stat st{};
  // The key that opens the tokens lies in a file of its own; 0600 lets only its owner read and
  // write it.
  ASSERT_EQ(::stat((home.app_data() / "protection.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto got = call("get_workspace", {{"name", "t"}});
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value["servers"][0]["api_token"], "geheim-123");
  EXPECT_EQ(call("list_workspaces").value[0]["servers"][0]["api_token"], "geheim-123");

  // A plain token written earlier reads as it is and is protected by the next save.
  std::string legacy = text;
  size_t at = legacy.find("morvik-protected");
  // `at` is the first byte of the sealed value, and the length runs up to the next quote, so the
  // surrounding quotes stay and the text is still valid JSON. The first match belongs to s1,
  // because the token of s2 is null.
  legacy.replace(at, legacy.find('"', at) - at, "alt-klartext");
  write_text(home.ws_file("t"), legacy);
  got = call("get_workspace", {{"name", "t"}});
  EXPECT_EQ(got.value["servers"][0]["api_token"], "alt-klartext");
  ASSERT_TRUE(call("save_workspace", {{"config", got.value}}).ok);
  EXPECT_EQ(read_text(home.ws_file("t")).find("alt-klartext"), std::string::npos);
  EXPECT_EQ(call("get_workspace", {{"name", "t"}}).value["servers"][0]["api_token"], "alt-klartext");

  // A token sealed with a key that is not ours stays sealed and survives a save unchanged.
  const std::string foreign = "morvik-protected:1:file:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  config["servers"][0]["api_token"] = foreign;
  ASSERT_TRUE(call("save_workspace", {{"config", config}}).ok);
  got = call("get_workspace", {{"name", "t"}});
  EXPECT_EQ(got.value["servers"][0]["api_token"], foreign);
  ASSERT_TRUE(call("save_workspace", {{"config", got.value}}).ok);
  // Finding the text unchanged also shows that the save did not seal it a second time, which would
  // have hidden it from this search.
  EXPECT_NE(read_text(home.ws_file("t")).find(foreign), std::string::npos);
}

}  // namespace
}  // namespace morvik::storage_test
