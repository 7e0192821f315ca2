// The web view never leaves the app's own origin. A link that asks for a new
// window goes to the system's handler when the open rule admits it.
#include "config/open_rule.hpp"
#include "platform/opener.hpp"
#include "shell/shell.hpp"

namespace morvik::shell {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // default handling
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (config::matches_open_rule(target)) platform::open_with_system(target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (is_app_uri(uri) || target == "about:blank") {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  g_printerr("[shell] navigation refused: %s\n", target.c_str());
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void install_navigation_policy(WebKitWebView* view, Shell& shell) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
}

}  // namespace morvik::shell
