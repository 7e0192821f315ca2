// api_request through the real command table against the loopback fake
// (tests/fakes/web_fixtures.py).
#include <gtest/gtest.h>

#include "support/fake_server.hpp"
#include "support/run_command.hpp"

namespace morvik {
namespace {

using testing::call;

// The header values the fake saw for `name` (case-insensitive).
std::vector<std::string> seen(const Json& echo, std::string name) {
  std::vector<std::string> out;
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The echo lists headers as name and value pairs, not as an object, so a name sent twice appears
  // twice and in the order sent.
  for (const auto& kv : echo["headers"]) {
    std::string k = kv[0];
    for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (k == name) out.push_back(kv[1]);
  }
  return out;
}

TEST(ApiRequestTest, AnswersAndRequests) {
  testing::FakeServer fake("web_fixtures.py");
  ASSERT_NE(fake.port(), 0);
  std::string base = fake.base_url();

  // Methods in any letter case; the body goes with Content-Type added after
  // the caller's own; no User-Agent of its own.
  struct {
    const char* method;
    // Null leaves the argument out altogether. An empty text is passed on and still brings the
    // Content-Type header with it.
    Json body;
    // Passed even when null, which the command must treat like an absent argument.
    Json headers;
    const char* sent_method;
    std::vector<std::string> content_types;
  } requests[] = {
      {"post", R"({"a":1})", {{"X-Eins", "1"}}, "POST", {"application/json"}},
      {"GET", nullptr, nullptr, "GET", {}},
      {"Put", "x", {{"Content-Type", "text/plain"}}, "PUT", {"text/plain", "application/json"}},
      {"patch", "", Json::object(), "PATCH", {"application/json"}},
      {"DELETE", nullptr, {{"X-Leer", ""}}, "DELETE", {}},
  };
  for (auto& r : requests) {
    SCOPED_TRACE(r.method);
    Json args = {{"url", base + "/api/echo?k=v"}, {"method", r.method}, {"headers", r.headers}};
    if (!r.body.is_null()) args["body"] = r.body;
    auto a = call("api_request", args);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["status"], 200);
    // The fake describes the request it received as JSON text in the body, so what was sent is
    // checked from the server's side.
    Json echo = Json::parse(a.value["body"].get<std::string>());
    EXPECT_EQ(echo["method"], r.sent_method);
    EXPECT_EQ(echo["path"], "/api/echo?k=v");
    EXPECT_EQ(echo["body"], r.body.is_null() ? "" : r.body.get<std::string>());
    // Compares the order as well: for "Put" the caller's "text/plain" has to come before the added
    // "application/json".
    EXPECT_EQ(seen(echo, "Content-Type"), r.content_types);
    EXPECT_TRUE(seen(echo, "User-Agent").empty());
    if (r.headers.is_object())
      for (auto& [k, v] : r.headers.items()) {
        // Content-Type is left out because it can occur twice and was compared above. The empty
        // X-Leer must arrive as one header with an empty value.
        if (k != "Content-Type") EXPECT_EQ(seen(echo, k), std::vector<std::string>{v.get<std::string>()}) << k;
      }
  }

  // Every status is an answer; headers: lower-case names, visible ASCII
  // values only, the last of repeated names; body decoded by its charset.
  auto nf = call("api_request", {{"url", base + "/api/status404"}, {"method", "GET"}});
  ASSERT_TRUE(nf.ok) << nf.error;
  EXPECT_EQ(nf.value["status"], 404);
  EXPECT_EQ(nf.value["body"], "nicht gefunden");
  // Walks the answer in its stored order, which must be the order of insertion. Sorted keys would
  // put "body" before "status" and fail here.
  auto it = nf.value.items().begin();
  EXPECT_EQ(it.key(), "status");
  EXPECT_EQ((++it).key(), "body");
  EXPECT_EQ((++it).key(), "headers");

  auto h = call("api_request", {{"url", base + "/api/headers"}, {"method", "GET"}});
  ASSERT_TRUE(h.ok) << h.error;
  const Json& headers = h.value["headers"];
  EXPECT_EQ(headers["x-plain"], "ok value");
  EXPECT_EQ(headers["x-tab"], "a\tb");
  EXPECT_EQ(headers["set-cookie"], "b=2");
  EXPECT_EQ(headers["content-type"], "text/plain");
  EXPECT_FALSE(headers.contains("x-umlaut"));
  EXPECT_FALSE(headers.contains("X-Plain"));

  auto latin = call("api_request", {{"url", base + "/api/latin1"}, {"method", "GET"}});
  // The expected bytes are UTF-8: C3 BC for the umlaut and C3 9F for the sharp s. The literal is
  // split because a hex escape takes in every hex digit that follows, and "e" is one.
  EXPECT_EQ(latin.value["body"], "Gr\xC3\xBC\xC3\x9F" "e");

  // The cases go from refused methods through failed transfers and refused headers to arguments of
  // a wrong type or missing. The "invalid args" texts are not produced by api_request itself; they
  // come from the handling of arguments around it.
  struct {
    Json args;
    std::string error_prefix;
  } failures[] = {
      {{{"url", base + "/api/echo"}, {"method", "HEAD"}}, "Unbekannte HTTP-Methode: HEAD"},
      {{{"url", base + "/api/echo"}, {"method", " get"}}, "Unbekannte HTTP-Methode:  get"},
      {{{"url", base + "/api/echo"}, {"method", "options"}}, "Unbekannte HTTP-Methode: options"},
      {{{"url", base + "/api/hang"}, {"method", "GET"}, {"timeoutMs", 500}}, "HTTP-Anfrage fehlgeschlagen: "},
      {{{"url", base + "/api/shortbody"}, {"method", "GET"}}, "Response-Body Fehler: "},
      {{{"url", "keine adresse"}, {"method", "GET"}}, "HTTP-Anfrage fehlgeschlagen: "},
      {{{"url", "file:///etc/hostname"}, {"method", "GET"}}, "HTTP-Anfrage fehlgeschlagen: "},
      {{{"url", "http://127.0.0.1:1/"}, {"method", "GET"}}, "HTTP-Anfrage fehlgeschlagen: "},
      {{{"url", base + "/api/echo"}, {"method", "GET"}, {"headers", {{"X-A", "1\r\nX-Injected: 2"}}}},
       "HTTP-Anfrage fehlgeschlagen: ungueltiger Header: X-A"},
      {{{"url", base + "/api/echo"}, {"method", "GET"}, {"headers", {{"Kein Name", "1"}}}},
       "HTTP-Anfrage fehlgeschlagen: ungueltiger Header: Kein Name"},
      {{{"url", base + "/api/echo"}, {"method", "POST"}, {"body", {{"a", 1}}}},
       "invalid args `body` for command `api_request`: invalid type: map, expected a string"},
      {{{"url", base + "/api/echo"}, {"method", "POST"}, {"headers", {{"a", 1}}}},
       "invalid args `headers` for command `api_request`: invalid type: integer `1`, expected a string"},
      {{{"method", "GET"}}, "invalid args `url` for command `api_request`: command api_request missing required key url"},
  };
  for (auto& f : failures) {
    SCOPED_TRACE(dump_compact(f.args));
    auto a = call("api_request", f.args);
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error.substr(0, f.error_prefix.size()), f.error_prefix) << a.error;
    // A prefix ending in a space announces a cause whose wording is left open here, but some cause
    // must follow. For the other cases the prefix already holds the whole expected message.
    if (f.error_prefix.back() == ' ') {
      EXPECT_GT(a.error.size(), f.error_prefix.size());
    }
  }

  // Without timeoutMs a silent server is given up after 10 seconds.
  auto start = std::chrono::steady_clock::now();
  // No timeoutMs is given, so the command falls back to its default of 10'000 milliseconds.
  auto silent = call("api_request", {{"url", base + "/api/hang"}, {"method", "GET"}});
  auto took = std::chrono::steady_clock::now() - start;
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(silent.error.rfind("HTTP-Anfrage fehlgeschlagen: ", 0), 0u) << silent.error;
  // The lower bound leaves half a second of tolerance below the default. It would catch a run that
  // failed at once for another reason.
  EXPECT_GE(took, std::chrono::milliseconds(9500));
}

}  // namespace
}  // namespace morvik
