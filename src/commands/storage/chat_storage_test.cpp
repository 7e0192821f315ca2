// Chat storage and archive through the real command table.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "commands/storage/chat_helpers.hpp"
#include "commands/storage/storage_test_util.hpp"

namespace morvik::storage_test {
namespace {

using testing::call;
using testing::read_text;
using testing::write_text;

// Uses EXPECT, so a refused save is recorded with its error text and the calling test still runs
// on. The messages may be a list or one JSON text, as both are passed through unchanged.
Json save(const std::string& ws, const Json& messages) {
  auto a = call("save_chat", {{"workspace", ws}, {"messages", messages}});
  EXPECT_TRUE(a.ok) << a.error;
  return a.value;
}

TEST(ChatStorage, MessagesWithAndWithoutOptionalFieldsRoundTrip) {
  StorageHome home;
  // The input differs on purpose from what is stored. In m1 the images and rating are dropped,
  // cost 2 becomes 2.0 and the empty usage gets two zeros; in m2 the null fields vanish; in m3 the
  // absent inputTokens becomes 0.
  Json messages = Json::parse(R"([
    {"id":"m1","role":"assistant","content":"Grüße \"x\"\n","timestamp":1700000000000,"provider":"claude",
     "sessionId":"s-1","cost":2,"usage":{},"images":["data:image/png;base64,AAA"],"rating":"up",
     "toolCalls":[{"status":"done","id":"t1","name":"read_file","input":{"path":"/a","b":[1,2.5,{"z":1,"a":null}]},
                   "inputPreview":"a","startedAt":1,"completedAt":2.0,"isError":false,"output":"ok"}]},
    {"id":"m2","role":"user","content":"hi","timestamp":5,"provider":null,"sessionId":null,"cost":null,
     "usage":null,"toolCalls":null},
    {"id":"m3","role":"assistant","content":"","timestamp":0,"cost":0.00425,"usage":{"outputTokens":7}}])");
  save("w", messages);
  // Message fields stand in a fixed order, while the keys inside a tool call are sorted at each
  // depth. Numbers there keep their kind: startedAt stays 1 and completedAt stays 2.0, unlike the
  // message's cost, which is written as a floating point number.
  const std::string expected_file = R"([
  {
    "id": "m1",
    "role": "assistant",
    "content": "Grüße \"x\"\n",
    "timestamp": 1700000000000,
    "provider": "claude",
    "sessionId": "s-1",
    "cost": 2.0,
    "usage": {
      "inputTokens": 0,
      "outputTokens": 0
    },
    "toolCalls": [
      {
        "completedAt": 2.0,
        "id": "t1",
        "input": {
          "b": [
            1,
            2.5,
            {
              "a": null,
              "z": 1
            }
          ],
          "path": "/a"
        },
        "inputPreview": "a",
        "isError": false,
        "name": "read_file",
        "output": "ok",
        "startedAt": 1,
        "status": "done"
      }
    ]
  },
  {
    "id": "m2",
    "role": "user",
    "content": "hi",
    "timestamp": 5
  },
  {
    "id": "m3",
    "role": "assistant",
    "content": "",
    "timestamp": 0,
    "cost": 0.00425,
    "usage": {
      "inputTokens": 0,
      "outputTokens": 7
    }
  }
])";
  EXPECT_EQ(read_text(home.chats("w") / "current.json"), expected_file);

  auto loaded = call("load_chat", {{"workspace", "w"}});
  ASSERT_TRUE(loaded.ok) << loaded.error;
  // Comparing the dumped text instead of the value also pins the key order and the spelling of
  // numbers, such as 2.0.
  EXPECT_EQ(dump_compact(loaded.value),
            R"([{"id":"m1","role":"assistant","content":"Grüße \"x\"\n","timestamp":1700000000000,"provider":"claude",)"
            R"("sessionId":"s-1","cost":2.0,"usage":{"inputTokens":0,"outputTokens":0},"toolCalls":[{"completedAt":2.0,)"
            R"("id":"t1","input":{"b":[1,2.5,{"a":null,"z":1}],"path":"/a"},"inputPreview":"a","isError":false,)"
            R"("name":"read_file","output":"ok","startedAt":1,"status":"done"}]},)"
            R"({"id":"m2","role":"user","content":"hi","timestamp":5},)"
            R"({"id":"m3","role":"assistant","content":"","timestamp":0,"cost":0.00425,)"
            R"("usage":{"inputTokens":0,"outputTokens":7}}])");

  // The list as one JSON text (as the page sends a long one) writes the same bytes.
  save("w", Json(dump_compact(messages)));
  EXPECT_EQ(read_text(home.chats("w") / "current.json"), expected_file);

  // Saving what was loaded writes the same bytes.
  save("w", loaded.value);
  EXPECT_EQ(read_text(home.chats("w") / "current.json"), expected_file);

  // A hand-written compact file reads the same and is pretty after the next save.
  write_text(home.chats("w") / "current.json", dump_compact(loaded.value));
  auto again = call("load_chat", {{"workspace", "w"}});
  EXPECT_EQ(again.value, loaded.value);
  save("w", again.value);
  EXPECT_EQ(read_text(home.chats("w") / "current.json"), expected_file);

  // An empty list is a valid conversation: the file is written as [] and not removed.
  save("w", Json::array());
  EXPECT_EQ(read_text(home.chats("w") / "current.json"), "[]");
}

// Loading, deleting and listing treat an absent conversation as an ordinary empty state; archiving
// alone answers with an error.
TEST(ChatStorage, NoConversationYet) {
  StorageHome home;
  auto loaded = call("load_chat", {{"workspace", "neu"}});
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.value, Json::array());
  EXPECT_TRUE(call("delete_chat", {{"workspace", "neu"}}).ok);
  EXPECT_EQ(call("archive_chat", {{"workspace", "neu"}, {"title", ""}}).error, "Kein aktiver Chat zum Archivieren");
  EXPECT_EQ(call("list_chats", {{"workspace", "neu"}}).value, Json::array());
  // archive_chat looks for current.json before it makes the archive folder, so its refusal leaves
  // nothing behind. Making the folder first would break that order.
  EXPECT_TRUE(tree(home.home()).empty());
}

TEST(ChatStorage, ReaderTextsForMalformedChatFiles) {
  StorageHome home;
  // A message cut off just before its timestamp value. Cases append the rest, and their columns
  // are counted from head.size(), so a change to this text does not shift them. The role "u" is
  // accepted by the reader.
  const std::string head = R"([{"id":"a","role":"u","content":"c","timestamp":)";
  auto at = [](const std::string& text, size_t column) { return " at line 1 column " + std::to_string(column); };
  // Columns count from 1. A wrong scalar is reported at its last character (1.5 ends 3 after
  // head), a missing field at the closing brace (39) and a repeated key at its closing quote (15).
  // A map in place of a list is reported one column before its brace: 14 after head is the colon,
  // and a bare {} gives 0.
  struct Case {
    std::string text, message;
    size_t column;
  } cases[] = {
      {head + "1.5}]", "invalid type: floating point `1.5`, expected u64", head.size() + 3},
      {head + "-1}]", "invalid value: integer `-1`, expected u64", head.size() + 2},
      {head + "\"5\"}]", "invalid type: string \"5\", expected u64", head.size() + 3},
      {R"([{"id":"a","content":"c","timestamp":1}])", "missing field `role`", 39},
      {R"([{"id":"a","id":"b","role":"u","content":"c","timestamp":1}])", "duplicate field `id`", 15},
      {head + R"(1,"usage":{"inputTokens":null}}])", "invalid type: null, expected u64", head.size() + 29},
      {head + R"(1,"usage":{"inputTokens":1,"inputTokens":2}})", "duplicate field `inputTokens`", head.size() + 40},
      {head + R"(1,"toolCalls":{}}])", "invalid type: map, expected a sequence", head.size() + 14},
      {head + R"(1,"provider":5}])", "invalid type: integer `5`, expected a string", head.size() + 14},
      {"{}", "invalid type: map, expected a sequence", 0},
      {"[]x", "trailing characters", 3},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Written by hand so that the reader of load_chat meets the text, not the argument check of
    // save_chat.
    write_text(home.chats("w") / "current.json", c.text);
    auto a = call("load_chat", {{"workspace", "w"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.message + at(c.text, c.column));
  }
  // Inside a tool call the later of two equal keys wins.
  write_text(home.chats("w") / "current.json", head + R"(1,"toolCalls":[{"k":1,"k":2}]}])");
  auto a = call("load_chat", {{"workspace", "w"}});
  ASSERT_TRUE(a.ok) << a.error;
  // Unlike the message and usage fields above, where a repeated key is an error.
  EXPECT_EQ(a.value[0]["toolCalls"][0]["k"], 2);
}

// Five refused calls must leave current.json byte for byte as it was; the second half covers a
// file that is damaged on disk and then saved over.
TEST(ChatStorage, BadMessageArgumentLeavesTheFileAlone) {
  StorageHome home;
  Json good = Json::array({message("1", "user", "hallo")});
  save("w", good);
  const std::string before = read_text(home.chats("w") / "current.json");
  Json bad = Json::array({message("1", "user", "x"), message("2", "user", "y")});
  // Only the second message is wrong, so a check that stopped at the first, or wrote messages one
  // by one, would show up here.
  bad[1]["timestamp"] = "5";
  auto a = call("save_chat", {{"workspace", "w"}, {"messages", bad}});
  EXPECT_EQ(a.error, "invalid args `messages` for command `save_chat`: invalid type: string \"5\", expected u64");
  bad[1].erase("timestamp");
  EXPECT_EQ(call("save_chat", {{"workspace", "w"}, {"messages", bad}}).error,
            "invalid args `messages` for command `save_chat`: missing field `timestamp`");
  EXPECT_EQ(call("save_chat", {{"workspace", "w"}, {"messages", Json::object()}}).error,
            "invalid args `messages` for command `save_chat`: invalid type: map, expected a sequence");
  // The argument is a JSON text that breaks off inside its first object. It gets one fixed message
  // without a position, unlike a damaged file in load_chat.
  EXPECT_EQ(call("save_chat", {{"workspace", "w"}, {"messages", R"([{"id":"m1")"}}).error,
            "invalid args `messages` for command `save_chat`: invalid value: a text that is no JSON list, expected a sequence");
  EXPECT_EQ(call("save_chat", {{"workspace", "w"}}).error,
            "invalid args `messages` for command `save_chat`: command save_chat missing required key messages");
  EXPECT_EQ(read_text(home.chats("w") / "current.json"), before);

  // A current.json that does not parse is kept aside, not overwritten silently.
  write_text(home.chats("w") / "current.json", "[{\"id\":");
  save("w", good);
  EXPECT_EQ(read_text(home.chats("w") / "current.json"), before);
  // Counts the copies set aside so far, reading the folder anew at each call.
  auto kept = [&] {
    int n = 0;
    for (auto& e : fs::directory_iterator(home.chats("w")))
      if (e.path().filename().string().rfind("current.json.defekt-", 0) == 0) ++n;
    return n;
  };
  EXPECT_EQ(kept(), 1);

  // The file as this run wrote it is replaced; one damaged since, even to the
  // same length, is kept aside again.
  save("w", good);
  // Still one copy: replacing an intact file sets nothing aside.
  EXPECT_EQ(kept(), 1);
  // Same byte count as the good file, so comparing sizes alone would not notice the damage.
  write_text(home.chats("w") / "current.json", std::string(before.size(), '['));
  save("w", good);
  EXPECT_EQ(read_text(home.chats("w") / "current.json"), before);
  EXPECT_EQ(kept(), 2);
}

// Works out the day through the C library, independently of archive_date_text, so the two can be
// checked against each other. It takes milliseconds, as archive ids are, and cuts them to seconds
// the way archive_chat does.
std::string utc_date(uint64_t millis) {
  std::time_t t = static_cast<std::time_t>(millis / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

TEST(ChatStorage, ArchiveListLoadDeleteInOrder) {
  StorageHome home;
  // The system message comes first, so the expected title "Hallo" shows that the title is taken
  // from the first user message and not simply from the first one.
  Json first = Json::array({message("1", "system", "Regeln"), message("2", "user", "Hallo"),
                            message("3", "assistant", "Hi")});
  save("w", first);
  const std::string first_text = read_text(home.chats("w") / "current.json");
  auto a1 = call("archive_chat", {{"workspace", "w"}, {"title", ""}});
  ASSERT_TRUE(a1.ok) << a1.error;
  std::string id1 = a1.value;
  // The id must be digits only; the std::stoull calls below depend on it.
  EXPECT_EQ(id1.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.chats("w") / "current.json"));
  EXPECT_EQ(read_text(home.archive("w") / (id1 + ".json")), first_text);
  // The date can be derived from the id because the archive was empty: no number was skipped, so
  // the id is the very moment the date was made from.
  EXPECT_EQ(read_text(home.archive("w") / (id1 + ".meta.json")),
            "{\n  \"id\": \"" + id1 + "\",\n  \"title\": \"Hallo\",\n  \"date\": \"" + utc_date(std::stoull(id1)) +
                "\",\n  \"message_count\": 3\n}");
  EXPECT_EQ(call("load_chat", {{"workspace", "w"}}).value, Json::array());

  // Names already taken (as by an archive of the same millisecond) are never replaced.
  uint64_t now = std::max<uint64_t>(storage::now_millis(), std::stoull(id1) + 1);
  // Occupies 300 consecutive ids. If archive_chat starts at now + 5, it counts up past now + 299
  // and takes now + 300.
  for (uint64_t t = now; t < now + 300; ++t) write_text(home.archive("w") / (std::to_string(t) + ".json"), "belegt");
  save("w", Json::array({message("4", "user", "Zweiter")}));
  auto a2 = call("archive_chat", {{"workspace", "w"}, {"title", "  Eigener Titel "}});
  ASSERT_TRUE(a2.ok) << a2.error;
  std::string id2 = a2.value;
  // Not an equality: on a slow run the clock may already be past the occupied range, and the id is
  // then larger.
  EXPECT_GE(std::stoull(id2), now + 300);
  for (uint64_t t = now; t < now + 300; ++t)
    ASSERT_EQ(read_text(home.archive("w") / (std::to_string(t) + ".json")), "belegt");
  for (uint64_t t = now; t < now + 300; ++t) fs::remove(home.archive("w") / (std::to_string(t) + ".json"));

  write_text(home.archive("w") / "notes.txt", "keine Eintragsdatei");
  auto list = call("list_chats", {{"workspace", "w"}});
  ASSERT_TRUE(list.ok) << list.error;
  // Five files lie in the folder: two per archive and notes.txt. Only the two .meta.json files
  // count as entries.
  ASSERT_EQ(list.value.size(), 2u);
  // The newest archive comes first.
  EXPECT_EQ(list.value[0]["id"], id2);
  // A given title is stored as it is, blanks included; shortening applies only to a title taken
  // from a message.
  EXPECT_EQ(list.value[0]["title"], "  Eigener Titel ");
  EXPECT_EQ(list.value[0]["message_count"], 1);
  EXPECT_EQ(list.value[1]["id"], id1);
  EXPECT_EQ(dump_compact(list.value[1]), R"({"id":")" + id1 + R"(","title":"Hallo","date":")" +
                                              utc_date(std::stoull(id1)) + R"(","message_count":3})");

  // One damaged entry file fails the whole listing.
  write_text(home.archive("w") / "9.meta.json", R"({"id":"9","title":"t","date":"d"})");
  // Column 33 is the closing brace, where the reader knows that the field is missing.
  EXPECT_EQ(call("list_chats", {{"workspace", "w"}}).error, "missing field `message_count` at line 1 column 33");
  // Must go before the next listing, which would fail on it as well.
  fs::remove(home.archive("w") / "9.meta.json");

  auto loaded = call("load_archived_chat", {{"workspace", "w"}, {"chatId", id1}});
  ASSERT_TRUE(loaded.ok) << loaded.error;
  EXPECT_EQ(loaded.value, first);
  // Loading an archive only reads it; the files stay where they are.
  EXPECT_TRUE(fs::exists(home.archive("w") / (id1 + ".json")));

  ASSERT_TRUE(call("delete_archived_chat", {{"workspace", "w"}, {"chatId", id1}}).ok);
  EXPECT_FALSE(fs::exists(home.archive("w") / (id1 + ".json")));
  EXPECT_FALSE(fs::exists(home.archive("w") / (id1 + ".meta.json")));
  // Deleting an archive that is already gone succeeds, whereas loading it is an error.
  EXPECT_TRUE(call("delete_archived_chat", {{"workspace", "w"}, {"chatId", id1}}).ok);
  EXPECT_EQ(call("load_archived_chat", {{"workspace", "w"}, {"chatId", id1}}).error,
            "Archivierter Chat '" + id1 + "' nicht gefunden");
  list = call("list_chats", {{"workspace", "w"}});
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0]["id"], id2);
}

TEST(ChatStorage, ArchiveTitles) {
  StorageHome home;
  std::string umlauts;
  // 40 characters but 80 bytes: a limit of 60 counted in bytes would cut this title.
  for (int i = 0; i < 40; ++i) umlauts += "ä";
  // 60 characters stay whole and the 61st brings the dots. Without a user message the fallback
  // title is used. In the last case "User" does not match, the first "user" message is empty, and
  // its empty title stands: the search ends there, so neither "spaet" nor the fallback replaces
  // it.
  struct Case {
    Json messages;
    std::string title;
  } cases[] = {
      {Json::array({message("1", "user", std::string(60, 'a'))}), std::string(60, 'a')},
      {Json::array({message("1", "user", std::string(61, 'b'))}), std::string(60, 'b') + "..."},
      {Json::array({message("1", "user", umlauts)}), umlauts},
      {Json::array({message("1", "system", "s"), message("2", "assistant", "x")}), "Unbenannter Chat"},
      {Json::array({message("1", "User", "gross"), message("2", "user", ""), message("3", "user", "spaet")}), ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.title);
    save("w", c.messages);
    auto id = call("archive_chat", {{"workspace", "w"}, {"title", ""}});
    ASSERT_TRUE(id.ok) << id.error;
    auto list = call("list_chats", {{"workspace", "w"}});
    ASSERT_TRUE(list.ok);
    // Archives pile up in one home across the cases, so the check relies on the newest being
    // listed first, even when two fall into one millisecond and the later takes the next number.
    EXPECT_EQ(list.value[0]["id"], id.value);
    EXPECT_EQ(list.value[0]["title"], c.title);
  }
}

// The moments sit on edges: half an hour before midnight, where a zone ahead of UTC could already
// show 8 March; the epoch itself; the leap day of a century year; and the last second of 2099.
TEST(ChatStorage, ArchiveDateIsTheUtcDay) {
  EXPECT_EQ(storage::archive_date_text(1772926200), "2026-03-07");  // 7 March 2026, 23:30 UTC
  EXPECT_EQ(storage::archive_date_text(0), "1970-01-01");
  EXPECT_EQ(storage::archive_date_text(951782400), "2000-02-29");
  EXPECT_EQ(storage::archive_date_text(4102444799), "2099-12-31");
}

}  // namespace
}  // namespace morvik::storage_test
