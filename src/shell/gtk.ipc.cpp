// The call channel between the page and the back end.
//
// The page posts {cmd, args} to the script message handler "morvik" and gets
// a Promise: resolved with the parsed answer, or rejected with Error(text).
// A bytes body is posted as {cmd, bytes}. Calls are taken only while the view
// shows a page of the app's own origin, and only from its top frame: the
// handler is visible in every frame, so the top frame's script stamps each
// message with a key of this run that no other frame can read. Calls with a
// large text or byte array come as requests instead (gtk.call_request.cpp);
// dispatch_call() decides both alike.
// Threading: the UI thread only takes calls and delivers answers and events.
// Every command and plugin operation goes into the runtime's ordered queue
// (dispatch_command_queued, run_plugin_operation_queued), so a disk or a
// process never holds up drawing and input, file commands still run one at a
// time, and calls keep their order. Answers and events come back through
// run_on_ui, which runs them in the order they were handed over; events sent
// while a command runs follow its answer.
// Events travel the other way as batches passed to window.__morvikDeliver.
#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <vector>

#include "config/access_table.hpp"
#include "lib/call_body.hpp"
#include "shell/plugins.hpp"
#include "shell/shell.hpp"
#include "shell/ui_thread.hpp"

extern char** environ;

namespace morvik::shell {

namespace {

class WebReply final : public Reply {
 public:
  WebReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}

  ~WebReply() override {
    if (reply_) {
      auto* r = reply_;
      auto* c = ctx_;
      run_on_ui([r, c] {
        webkit_script_message_reply_return_error_message(r, "call ended without an answer");
        webkit_script_message_reply_unref(r);
        g_object_unref(c);
      });
    }
  }

  void resolve(std::string json) override {
    answer([json = std::move(json)](WebKitScriptMessageReply* r, JSCContext* c) {
      JSCValue* v = jsc_value_new_from_json(c, json.c_str());
      if (v) {
        webkit_script_message_reply_return_value(r, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(r, "answer is not valid JSON");
      }
    });
  }

  void reject(std::string text) override {
    answer([text = carriable_error_text(std::move(text))](WebKitScriptMessageReply* r, JSCContext*) {
      webkit_script_message_reply_return_error_message(r, text.c_str());
    });
  }

 private:
  template <typename F>
  void answer(F&& fn) {
    auto* r = reply_;
    auto* c = ctx_;
    reply_ = nullptr;
    ctx_ = nullptr;
    if (!r) return;
    auto deliver = [r, c, fn = std::forward<F>(fn)] {
      fn(r, c);
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    };
    run_on_ui_now_or_queued(std::move(deliver));
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

class WebEventSink final : public EventSink {
 public:
  explicit WebEventSink(Shell& shell) : shell_(shell) {}

  void deliver(std::string name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(name), std::move(payload_json));
    if (!scheduled_) {
      scheduled_ = true;
      run_on_ui([this] { drain(); });
    }
  }

 private:
  void drain() {
    std::vector<std::pair<std::string, std::string>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(queue_);
      scheduled_ = false;
    }
    if (!shell_.view) return;
    constexpr size_t kMaxScript = 4u << 20;
    std::string script;
    auto flush = [&] {
      if (script.empty()) return;
      script += "]);";
      webkit_web_view_evaluate_javascript(shell_.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
      script.clear();
    };
    for (auto& [name, payload] : batch) {
      if (script.empty())
        script = "window.__morvikDeliver&&window.__morvikDeliver([";
      else
        script += ',';
      script += '[';
      script += dump_compact(Json(name));
      script += ',';
      script += payload;
      script += ']';
      if (script.size() > kMaxScript) flush();
    }
    flush();
  }

  Shell& shell_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> queue_;
  bool scheduled_ = false;
};

// Buffers events that arrive before the front end has installed its receiver.
constexpr const char* kEventBufferScript =
    "window.__morvikDeliver=function(b){(window.__morvikPending=window.__morvikPending||[]).push.apply("
    "window.__morvikPending,b)};";

// The key of this run with which the top frame's script stamps its calls.
std::string g_frame_key;

std::string new_frame_key() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    if (n < 0 && errno != EINTR) g_error("no random bytes for the call key: %s", g_strerror(errno));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

// Runs in the top frame only, before the page's own scripts: every object the
// page posts gets the key. Subframes keep the bare handler, so their calls
// carry no key and are refused. The handler object is held by the window so
// that its wrapped postMessage stays.
std::string frame_key_script(const std::string& key) {
  return "(function(){var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.morvik;"
         "if(!h)return;var post=h.postMessage.bind(h),k=\"" +
         key +
         "\";Object.defineProperty(window,'__morvikCallHandler',{value:h});"
         "Object.defineProperty(h,'postMessage',{writable:true,configurable:true,value:function(m){"
         "if(m&&typeof m==='object'&&!Array.isArray(m)){m=Object.assign({},m);m.frameKey=k;}return post(m);}});})();";
}

bool from_top_frame(JSCValue* message) {
  JSCValue* key = jsc_value_object_get_property(message, "frameKey");
  bool ok = false;
  if (key && jsc_value_is_string(key)) {
    char* text = jsc_value_to_string(key);
    ok = text && !g_frame_key.empty() && g_frame_key == text;
    g_free(text);
  }
  if (key) g_object_unref(key);
  return ok;
}

std::string js_string(JSCValue* v) {
  if (!v || !jsc_value_is_string(v)) return {};
  char* s = jsc_value_to_string(v);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// Turns the page's arguments into JSON. Returns "" on success, otherwise what
// is wrong with them.
std::string read_args(JSCValue* value, Json& out) {
  char* text = jsc_value_to_json(value, 0);
  if (!text) {
    // JSON.stringify threw (a BigInt, for example); the exception stays here.
    jsc_context_clear_exception(jsc_value_get_context(value));
    return "the arguments have no JSON form";
  }
  std::string fault = parse_call_args(text, out);
  g_free(text);
  return fault;
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  auto web_reply = std::make_shared<WebReply>(reply, jsc_value_get_context(message));
  if (!jsc_value_is_object(message)) {
    web_reply->reject("invalid call");
    return TRUE;
  }
  JSCValue* cmd_value = jsc_value_object_get_property(message, "cmd");
  JSCValue* args_value = jsc_value_object_get_property(message, "args");
  CallParts call;
  call.cmd = js_string(cmd_value);
  if (!from_top_frame(message)) {
    if (cmd_value) g_object_unref(cmd_value);
    if (args_value) g_object_unref(args_value);
    // A subframe gets neither plugin operations nor commands, whatever its origin.
    web_reply->reject("Command " + call.cmd + " not allowed by ACL");
    return TRUE;
  }
  // A bytes body travels as {cmd, bytes: [...]} (typed arrays do not survive
  // the message's serialisation as such).
  call.binary = jsc_value_object_has_property(message, "bytes");
  // Arguments that have no JSON form, or whose JSON text does not parse, are
  // refused; they are never replaced by other arguments.
  if (!call.binary && args_value && !jsc_value_is_undefined(args_value)) {
    call.args_fault = read_args(args_value, *call.args);
  }
  if (cmd_value) g_object_unref(cmd_value);
  if (args_value) g_object_unref(args_value);
  dispatch_call(shell, std::move(call), std::move(web_reply));
  return TRUE;
}

}  // namespace

// The reply API takes the error text as a C string, which ends at the first
// NUL: each NUL becomes U+FFFD so the page receives the whole text (on both
// paths, so that a failure reads the same whichever way the call came).
std::string carriable_error_text(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0')
      out += "\xEF\xBF\xBD";
    else
      out += c;
  }
  return out;
}

void dispatch_call(Shell& shell, CallParts call, std::shared_ptr<Reply> reply) {
  const std::string& cmd = call.cmd;
  const char* uri = shell.view ? webkit_web_view_get_uri(shell.view) : nullptr;
  if (!is_app_uri(uri)) {
    // Pages of any other origin get neither plugin operations nor commands.
    reply->reject("Command " + cmd + " not allowed by ACL");
    return;
  }
  if (cmd == "bench:ui_stall" && bench_tick_on()) {
    reply->resolve(take_longest_stall());
    return;
  }
  bool plugin = std::string_view(cmd).rfind("plugin:", 0) == 0;
  if (!plugin && !shell.commands->find(cmd)) {
    reply->reject(command_not_found(cmd));
    return;
  }
  if (!call.args_fault.empty()) {
    reply->reject("invalid args for command `" + cmd + "`: " + call.args_fault);
    return;
  }
  if (plugin) {
    handle_plugin_call(shell, cmd, std::move(call.args), call.binary, std::move(reply));
    return;
  }
  if (!dispatch_command_queued(*shell.app, *shell.commands, cmd, call.args, call.binary, reply))
    reply->reject(command_not_found(cmd));
}

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  if (config::is_local_page(u)) return true;
#ifdef MORVIK_DEV_SERVER
  if (u.rfind("http://localhost:5173/", 0) == 0) return true;
#endif
  return false;
}

namespace {

// Settings of the front end that are not addresses; the page reads them from
// __MORVIK_SETTINGS__ like the addresses. New keys are added to this list.
constexpr std::string_view kFrontEndSettingKeys[] = {
    "NEW_PROJECTS_DIR",
    "SHARED_API_TOKEN",
    "COMMUNICATION_AGENT_TOKEN",
    "HUB_ENCRYPT_SALT",
    "HUB_SIGN_SALT",
    "HUB_TRUSTED_DEVICES",
    "userDisplayName",
    "DEFAULT_BOT_FOLDER",
    "GENERAL_MESSENGER_CHANNEL_ID",
    "FALLBACK_HOME_DIR",
    "TOOL_ERRORS_DIR",
    "SCREENSHOTS_DIR",
    "TTS_DIR",
    "GENERATED_IMAGE_PATH",
    "IMAGE_FONT_PATH",
    "SPEECH_PLAYER_COMMAND",
    "VAULT_DIR",
    "CAPABILITIES_DIR",
    "RUNTIME_CACHE_FILE",
    "TEST_SCREENSHOTS_DIR",
    "CHAT_IMAGE_FOLDER",
    "DEFAULT_BRIDGE_FOLDER",
    "SELF_BRIDGE_DIR",
    "BRIDGE_WATCHER_PATH",
    "CLAUDE_SETTINGS_FILE",
    "WATCHED_LOG_FILES",
    "BACKEND_CHECK_NAME",
    "BACKEND_CHECK_PROGRAM",
    "BACKEND_CHECK_ARGS",
    "BACKEND_CHECK_DIR",
    "CREATE_VITE_VERSION",
    "CREATE_NEXT_APP_VERSION",
    "CREATE_TAURI_APP_VERSION",
    "PLAYWRIGHT_VERSION",
    "PLAYWRIGHT_BROWSER",
    "PLAYWRIGHT_BROWSER_ARGS",
};

bool is_front_end_setting(std::string_view key) {
  if (key.size() > 4 && key.substr(key.size() - 4) == "_URL") return true;
  for (std::string_view k : kFrontEndSettingKeys)
    if (key == k) return true;
  return false;
}

// Settings of the front end: every environment variable MORVIK_<KEY> whose key
// ends in _URL (addresses of outside services) or is one of the keys above
// reaches the page as __MORVIK_SETTINGS__[<KEY>], so a user or a test can point
// a service elsewhere. Nothing else of the environment is passed.
std::string front_end_settings_script() {
  Json settings = Json::object();
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = kv.substr(0, eq);
    if (key.rfind("MORVIK_", 0) != 0 || !is_front_end_setting(key.substr(7))) continue;
    settings[std::string(key.substr(7))] = std::string(kv.substr(eq + 1));
  }
  return "window.__MORVIK_SETTINGS__=" + dump_compact(settings) + ";";
}

}  // namespace

void install_call_channel(WebKitUserContentManager* ucm, Shell& shell) {
  g_signal_connect(ucm, "script-message-with-reply-received::morvik", G_CALLBACK(on_call), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "morvik", nullptr);
  if (g_frame_key.empty()) g_frame_key = new_frame_key();
  std::string stamp = frame_key_script(g_frame_key);
  WebKitUserScript* script = webkit_user_script_new(stamp.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  script = webkit_user_script_new(kEventBufferScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  std::string settings = front_end_settings_script() + font_families_script();
  script = webkit_user_script_new(settings.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

std::shared_ptr<EventSink> make_event_sink(Shell& shell) { return std::make_shared<WebEventSink>(shell); }

}  // namespace morvik::shell
