// The page's content-security policy and its window grants.
#include "shell/policy.h"

#include <gtest/gtest.h>

#include <set>

namespace {

AppContext context_with_hash(const char* hash) {
    // Only the script hash is set in the table. The other three fields are null or zero.
    auto context = generated_context(AssetTable{nullptr, 0, hash, nullptr});
    EXPECT_TRUE(context);
    return std::move(context).value();
}

TEST(PagePolicy, AddsNoncesAndTheScriptHashToTheirDirectivesOnly) {
    AppContext context = context_with_hash("sha256-abc=");
    // The first nonce goes only to script-src, before the hash. The second goes only to style-src.
    EXPECT_EQ(shell::page_policy(context, "N1", "N2"),
              "default-src 'self'; img-src 'self' data:; style-src 'self' 'nonce-N2'; "
              "font-src 'self'; script-src 'self' 'nonce-N1' 'sha256-abc='; "
              "connect-src ipc: ipc://localhost");
}

TEST(PagePolicy, WithoutAdditionsIsTheConfiguredPolicy) {
    AppContext context = context_with_hash("");
    // Empty nonces and an empty hash add nothing, not even a stray space or semicolon at the end.
    std::string policy = shell::page_policy(context, "", "");
    EXPECT_EQ(policy, "default-src 'self'; img-src 'self' data:; style-src 'self'; "
                      "font-src 'self'; script-src 'self'; connect-src ipc: ipc://localhost");
    EXPECT_NE(policy.back(), ' ');
    EXPECT_NE(policy.back(), ';');
}

TEST(PagePolicy, NoncesAreFreshEachLoad) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        // Twenty draws of 24 characters each must all differ.
        std::string nonce = shell::new_nonce();
        EXPECT_EQ(nonce.size(), 24u);
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST(WindowGrants, OnlyMinimiseCloseDragAndTheDragToggleAreGranted) {
    AppContext context = context_with_hash("");
    // Names match exactly: "Minimize" and "" are refused. A refusal names both the operation and
    // the window.
    for (const char* op : {"minimize", "close", "start_dragging", "toggle_maximize"})
        EXPECT_TRUE(shell::check_window_call(context, "main", true, op)) << op;
    for (const char* op : {"hide", "show", "set_size", "maximize", "unmaximize", "unminimize",
                           "set_title", "set_decorations", "create", "", "Minimize"}) {
        Status refused = shell::check_window_call(context, "main", true, op);
        ASSERT_FALSE(refused) << op;
        EXPECT_EQ(refused.error(), "window." + std::string(op) + " not allowed on window main");
    }
}

TEST(WindowGrants, OtherWindowsAndRemotePagesGetNothing) {
    AppContext context = context_with_hash("");
    // A window other than "main", or a false flag, is refused even for the operations granted
    // above.
    EXPECT_FALSE(shell::check_window_call(context, "other", true, "minimize"));
    EXPECT_FALSE(shell::check_window_call(context, "main", false, "minimize"));
    EXPECT_FALSE(shell::check_window_call(context, "main", false, "toggle_maximize"));
}

} // namespace
