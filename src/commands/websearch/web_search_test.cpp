// web_search through the real command table against hand-written result
// pages served by the loopback fake (tests/fakes/web_fixtures.py).
#include <gtest/gtest.h>

#include <array>

#include "commands/websearch/search_page.hpp"
#include "support/fake_server.hpp"
#include "support/run_command.hpp"

namespace morvik {
namespace {

using testing::call;

// Each row is title, url, snippet, in the shape to_json gives.
Json results(std::initializer_list<std::array<const char*, 3>> rows) {
  Json list = Json::array();
  for (auto& r : rows) list.push_back(Json{{"title", r[0]}, {"url", r[1]}, {"snippet", r[2]}});
  return list;
}

// Must match the placeholder text in web_search.cpp exactly.
const char* kNone = "Keine Ergebnisse gefunden. Versuche eine andere Suchanfrage.";

TEST(WebSearchTest, FixturePages) {
  testing::FakeServer fake("web_fixtures.py");
  ASSERT_NE(fake.port(), 0);
  auto search = [&](const std::string& fixture, Json args) {
    // web_search reads the setting on each call, so changing the variable is enough to switch
    // pages. The fixture name travels as a part of the path.
    setenv("MORVIK_SEARCH_URL", (fake.base_url() + "/search/" + fixture + "/html/").c_str(), 1);
    return call("web_search", args);
  };
  // The rows cover a decoded redirect with an umlaut, a "//" link made https, a relative link that
  // the main reader leaves unchanged, and an entry whose snippet is "".
  Json first5 = results({
      {"Erstes Ergebnis", "https://example.org/docs/page?a=1&b=zw\xC3\xB6lf", "Der erste Ausschnitt"},
      {"Zweites", "https://cdn.example.net/lib.js", "zwei"},
      {"Drittes", "/about", "drei"},
      {"Viertes", "https://example.com/four", ""},
      {"Ergebnis 5", "https://site5.example/p?i=5", "Ausschnitt 5"},
  });
  // The limit 0 row also shows that the query is kept untrimmed: " q " gives "Suche:  q " with two
  // blanks before the q.
  struct {
    const char* label;
    std::string fixture;
    Json args;
    Json expected;
  } cases[] = {
      {"main, default limit", "main", {{"query", "q"}}, first5},
      {"main, null limit", "main", {{"query", "q"}, {"maxResults", nullptr}}, first5},
      {"main, limit 1", "main", {{"query", "q"}, {"maxResults", 1}},
       results({{"Erstes Ergebnis", "https://example.org/docs/page?a=1&b=zw\xC3\xB6lf", "Der erste Ausschnitt"}})},
      {"main, limit 0", "main", {{"query", " q "}, {"maxResults", 0}}, results({{"Suche:  q ", "", kNone}})},
      {"fallback", "fallback", {{"query", "q"}},
       results({{"Eins", "https://one.example/a", ""}, {"Drei", "https://three.example/c", ""}})},
      {"charset", "charset", {{"query", "q"}},
       results({{"gr\xC3\xBCn und sch\xC3\xB6n", "https://example.de/gruen", "\xC3\x84rger \xC3\xBC" "ber \xC3\x96l"}})},
      {"empty page", "empty", {{"query", "leer"}}, results({{"Suche: leer", "", kNone}})},
      {"page without entries", "nothing", {{"query", "nichts"}}, results({{"Suche: nichts", "", kNone}})},
      {"query encoding", "echo", {{"query", "Bauen & Testen"}},
       results({{"Bauen+%26+Testen", "https://echo.example/",
                 "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                 "Chrome/120.0.0.0 Safari/537.36"}})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto a = search(c.fixture, c.args);
    // A failed ASSERT leaves the whole test, so the rows after it do not run.
    ASSERT_TRUE(a.ok) << a.error;
    // Compared as printed text, so a mismatch shows both lists in readable form.
    EXPECT_EQ(dump_pretty(a.value), dump_pretty(c.expected));
  }

  // Gives only the titles and does not check for success; it is meant for calls expected to work.
  auto titles = [&](const std::string& fixture, Json args) {
    std::vector<std::string> out;
    for (auto& r : search(fixture, args).value) out.push_back(r["title"]);
    return out;
  };
  // 10 is the cap itself, 25 lies above it and 4294967295 is the largest u32. All three must be
  // accepted and stop at the tenth entry.
  for (uint32_t limit : {10u, 25u, 4294967295u}) {
    auto t = titles("main", {{"query", "q"}, {"maxResults", limit}});
    ASSERT_EQ(t.size(), 10u) << limit;
    EXPECT_EQ(t.back(), "Ergebnis 10");
  }
  // The echo page returns the query as it was sent in its title, so the titles show the encoding
  // on the wire. "ende " arrives as "ende+", which proves that the trailing blank is not trimmed,
  // and the two bytes of the umlaut are escaped one by one.
  struct {
    const char* query;
    const char* sent;
  } encodings[] = {{"gr\xC3\xBCn", "gr%C3%BCn"}, {"a+b", "a%2Bb"}, {"ende ", "ende+"}, {"~a-b_c.d/e?", "~a-b_c.d%2Fe%3F"}};
  for (auto& e : encodings) EXPECT_EQ(titles("echo", {{"query", e.query}}), std::vector<std::string>{e.sent});

  // The own-domain filter of the fallback reader is a setting.
  setenv("MORVIK_SEARCH_OWN_DOMAIN", "one.example", 1);
  // With the other domain set, "Eins" is filtered out, while "Einstellungen", left out under the
  // default domain, now appears.
  EXPECT_EQ(titles("fallback", {{"query", "q"}}), (std::vector<std::string>{"Einstellungen", "Drei"}));
  // The variable belongs to the process, so it is removed to give later calls the default domain
  // again.
  unsetenv("MORVIK_SEARCH_OWN_DOMAIN");

  // Only the start of the message is compared, since what follows may come from the HTTP layer.
  // The second blank query mixes U+3000, a tab and U+00A0 to test Unicode trimming. 4294967296 is
  // one more than a u32 holds, so it is an invalid value, while 2.5 is an invalid type.
  struct {
    std::string fixture;
    Json args;
    std::string error_prefix;
  } failures[] = {
      {"status503", {{"query", "q"}}, "DuckDuckGo HTTP Fehler: 503"},
      {"shortbody", {{"query", "q"}}, "Response lesen fehlgeschlagen: "},
      {"main", {{"query", "   "}}, "Suchbegriff darf nicht leer sein"},
      {"main", {{"query", "\xE3\x80\x80\t\xC2\xA0"}}, "Suchbegriff darf nicht leer sein"},
      {"main", {{"query", "q"}, {"maxResults", -1}},
       "invalid args `maxResults` for command `web_search`: invalid value: integer `-1`, expected u32"},
      {"main", {{"query", "q"}, {"maxResults", 4294967296}},
       "invalid args `maxResults` for command `web_search`: invalid value: integer `4294967296`, expected u32"},
      {"main", {{"query", "q"}, {"maxResults", 2.5}},
       "invalid args `maxResults` for command `web_search`: invalid type: floating point `2.5`, expected u32"},
  };
  for (auto& f : failures) {
    SCOPED_TRACE(f.fixture + " " + dump_compact(f.args));
    auto a = search(f.fixture, f.args);
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error.substr(0, f.error_prefix.size()), f.error_prefix) << a.error;
    // A prefix that ends in a blank announces a reason, so some text must follow it.
    if (f.error_prefix.back() == ' ') {
      EXPECT_GT(a.error.size(), f.error_prefix.size());
    }
  }

  // Expects no listener on this port, so the request fails before a response head arrives.
  setenv("MORVIK_SEARCH_URL", "http://127.0.0.1:1/html/", 1);
  auto refused = call("web_search", {{"query", "q"}});
  EXPECT_EQ(refused.error.rfind("Web-Suche fehlgeschlagen: ", 0), 0u) << refused.error;

  // A service that never answers: the request gives up after 15 seconds.
  auto timed_out = search("hang", {{"query", "q"}});
  // rfind with position 0 only matches at the start, so this tests for a prefix. A timeout is
  // reported the same way as a refused connection.
  EXPECT_EQ(timed_out.error.rfind("Web-Suche fehlgeschlagen: ", 0), 0u) << timed_out.error;
  unsetenv("MORVIK_SEARCH_URL");
}

// Needs no server. The rows show that a raw '&' ends the target while %26 becomes part of it, that
// lower-case hex digits work, and that incomplete escapes stay as written. An invalid byte FF
// becomes U+FFFD without harming the valid character after it, and an empty uddg value gives "",
// not the link itself.
TEST(WebSearchTest, ResultLinkDecoding) {
  struct {
    const char* link;
    const char* target;
  } cases[] = {
      {"//duckduckgo.com/l/?uddg=https%3A%2F%2Fa.example%2Fx%3Fy%3D1%26z%3D2&rut=9", "https://a.example/x?y=1&z=2"},
      {"/l/?kh=1&uddg=https%3a%2f%2fb.example%2Fcase", "https://b.example/case"},
      {"//x/?uddg=a+b%20c%zz%4", "a b c%zz%4"},
      {"//x/?uddg=%FF%C3%A4", "\xEF\xBF\xBD\xC3\xA4"},
      {"//x/?uddg=", ""},
      {"//cdn.example/lib.js", "https://cdn.example/lib.js"},
      {"/about", "/about"},
      {"https://plain.example/", "https://plain.example/"},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(decode_result_link(c.link), c.target) << c.link;
}

}  // namespace
}  // namespace morvik
