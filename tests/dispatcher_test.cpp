/*
 * Tests the launcher's command dispatcher through a FakeShell on which setup_app registers the
 * command table. Names match exactly, and each table entry has a unique name, a fixed Sync or
 * Async kind and typed arguments. Wrong arguments are refused with a message naming the key and
 * command. A body that throws gets exactly one "error" answer and a log line. Tests reach
 * ConfigState through shell.states() and change its config under its mutex.
 */
#include "main/config.h"
#include "main/setup.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>

using nlohmann::json;

namespace {

// Members are built in declaration order, so both environment variables point into the temporary
// folder before SetUp runs setup_app, and config and log writes land there.
class DispatcherTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv home{"QM_LAUNCHER_HOME", dir.path().string()};
    ScopedEnv user_home{"HOME", (dir.path() / "user").string()};
    FakeShell shell;
    void SetUp() override { setup_app(shell); }
};

} // namespace

// Lookup is exact: other case, a trailing space, a prefix, a longer name, a dash for an underscore
// and the empty name all fail with "command <name> not found".
TEST_F(DispatcherTest, UnknownAndNearNamesAreNotFound) {
    for (const char* name : {"Boot", "BOOT", "boot ", "boo", "boots", "", "log-text"}) {
        auto answer = shell.call(name);
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), std::string("command ") + name + " not found");
    }
}

// Names in sync must be registered as Sync and every other name as Async, so moving a command
// between kinds means editing this set.
TEST_F(DispatcherTest, EveryNameIsUniqueAndKindsMatchTheTable) {
    const std::set<std::string> sync = {"boot",    "log_text", "set_folder", "email_later",
                                        "decline", "adopt",    "set_close",  "set_channel",
                                        "links",   "open_link"};
    std::set<std::string> seen;
    for (const CommandDef& def : command_table()) {
        EXPECT_TRUE(seen.insert(std::string(def.name)).second) << def.name;
        EXPECT_EQ(def.kind == CommandKind::Sync, sync.count(std::string(def.name)) == 1)
            << def.name;
    }
}

// dump() writes object members in sorted key order, which the literal relies on. The default
// install folder is HOME/Games/Corvantis, not yet chosen, and the empty installed_channel reads as
// "latest".
TEST_F(DispatcherTest, BootOnDefaultsListsMembersInKeyOrder) {
    auto answer = shell.call("boot", json());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->dump(),
              R"({"askEmail":false,"channel":"latest","closeOnLaunch":true,"email":"",)"
              R"("install":{"build":0,"chosen":false,"dir":")" +
                  (dir.path() / "user" / "Games" / "Corvantis").string() +
                  R"(","owned":false,"present":false,"size":0},"installedChannel":"latest",)"
                  R"("name":"","platform":"linux","signedIn":false,"version":"0.2.1"})");
}

// Only exact "latest" and "experimental" pass through, and any other channel, empty or differently
// cased, reads as "latest". askEmail is true only when signed in, with an empty e-mail,
// email_known set and email_asked clear. The first case meets all four; each later case breaks one
// of them and gets false.
TEST_F(DispatcherTest, BootMapsChannelsAndAskEmail) {
    auto app = shell.states().get<ConfigState>();
    ASSERT_TRUE(app);
    struct Case {
        std::string session, email;
        bool known, asked;
        std::string channel, installed;
        bool ask;
        std::string channel_out, installed_out;
    };
    const Case cases[] = {
        {"s", "", true, false, "experimental", "experimental", true, "experimental",
         "experimental"},
        {"", "", true, false, "Experimental", "", false, "latest", "latest"},
        {"s", "", false, false, "latest", "weird", false, "latest", "latest"},
        {"s", "a@b", true, false, "", "latest", false, "latest", "latest"},
        {"s", "", true, true, "x", "x", false, "latest", "latest"},
    };
    for (const Case& c : cases) {
        {
            // The inner scope releases app->mu before boot is called.
            std::lock_guard lock(app->mu);
            app->config.session = c.session;
            app->config.email = c.email;
            app->config.email_known = c.known;
            app->config.email_asked = c.asked;
            app->config.channel = c.channel;
            app->config.installed_channel = c.installed;
        }
        auto info = shell.call("boot");
        ASSERT_TRUE(info);
        EXPECT_EQ((*info)["askEmail"], c.ask);
        EXPECT_EQ((*info)["signedIn"], !c.session.empty());
        EXPECT_EQ((*info)["channel"], c.channel_out);
        EXPECT_EQ((*info)["installedChannel"], c.installed_out);
    }
}

// email_later answers null and may be repeated. It sets email_asked both in memory and in
// launcher.json, which turns askEmail off.
TEST_F(DispatcherTest, EmailLaterSavesAndStopsTheQuestion) {
    auto app = shell.states().get<ConfigState>();
    {
        std::lock_guard lock(app->mu);
        app->config.session = "s";
        app->config.email_known = true;
    }
    EXPECT_EQ((*shell.call("boot"))["askEmail"], true);
    for (int i = 0; i < 2; ++i) {
        auto answer = shell.call("email_later");
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->is_null());
    }
    EXPECT_EQ((*shell.call("boot"))["askEmail"], false);
    auto saved = config_from_json(read_file(dir / "launcher.json"));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->email_asked);
}

// The loop keeps the last Sync command that has arguments. A missing object, a wrong-typed first
// argument and null args must each be refused, with the key and command name in the message. The
// wrong value is a boolean for a string argument and the text "true" otherwise.
TEST_F(DispatcherTest, ArgumentsAreCheckedByKeyAndType) {
    // Uses a synchronous command with a boolean argument when one is registered.
    const CommandDef* with_args = nullptr;
    for (const CommandDef& def : command_table())
        if (!def.args.empty() && def.kind == CommandKind::Sync)
            with_args = &def;
    if (!with_args)
        GTEST_SKIP() << "no command with arguments registered yet";
    const ArgSpec& spec = with_args->args.front();
    json wrong = spec.type == ArgType::String ? json(true) : json("true");
    for (const json& args : {json::object(), json{{spec.key, wrong}}, json()}) {
        auto answer = shell.call(std::string(with_args->name), args);
        ASSERT_FALSE(answer);
        EXPECT_NE(answer.error().find(spec.key), std::string::npos) << answer.error();
        EXPECT_NE(answer.error().find(with_args->name), std::string::npos) << answer.error();
    }
}

// The count must match, so a new command needs a row here. Argument order is part of the check, as
// set_email lists password before email. Every body must be non-empty.
TEST_F(DispatcherTest, TableHoldsEveryPageCommandWithItsKindAndArguments) {
    struct Row {
        const char* name;
        CommandKind kind;
        std::vector<std::pair<std::string, ArgType>> args;
    };
    using enum CommandKind;
    using enum ArgType;
    const Row expected[] = {
        {"boot", Sync, {}},
        {"log_text", Sync, {}},
        {"email_later", Sync, {}},
        {"set_folder", Sync, {{"path", String}}},
        {"decline", Sync, {{"path", String}}},
        {"adopt", Sync, {{"path", String}}},
        {"set_close", Sync, {{"on", Boolean}}},
        {"set_channel", Sync, {{"channel", String}}},
        {"links", Sync, {}},
        {"open_link", Sync, {{"id", String}}},
        {"sign_in", Async, {{"name", String}, {"password", String}}},
        {"set_email", Async, {{"password", String}, {"email", String}}},
        {"reset_request", Async, {{"email", String}}},
        {"logout", Async, {}},
        {"refresh", Async, {}},
        {"latest", Async, {}},
        {"found", Async, {}},
        {"pick_folder", Async, {}},
        {"install_game", Async, {}},
        {"check_files", Async, {}},
        {"play", Async, {}},
        {"news", Async, {}},
        {"news_cached", Async, {}},
        {"article", Async, {{"url", String}}},
        {"launcher_update_check", Async, {}},
        {"launcher_update_install", Async, {}},
    };
    EXPECT_EQ(command_table().size(), std::size(expected));
    for (const Row& row : expected) {
        SCOPED_TRACE(row.name);
        const CommandDef* def = nullptr;
        for (const CommandDef& candidate : command_table())
            if (candidate.name == row.name)
                def = &candidate;
        ASSERT_NE(def, nullptr) << "missing from the table";
        EXPECT_EQ(def->kind, row.kind);
        std::vector<std::pair<std::string, ArgType>> args;
        for (const ArgSpec& spec : def->args)
            args.emplace_back(spec.key, spec.type);
        EXPECT_EQ(args, row.args);
        EXPECT_TRUE(def->body);
    }
}

// The string "false" is not taken for a boolean, so close_on_launch keeps its default of true.
TEST_F(DispatcherTest, SetCloseWithTextInsteadOfBooleanChangesNothing) {
    auto app = shell.states().get<ConfigState>();
    auto answer = shell.call("set_close", {{"on", "false"}});
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("on"), std::string::npos);
    std::lock_guard lock(app->mu);
    EXPECT_TRUE(app->config.close_on_launch);
}

// The definitions and the counter are static, so the captureless bodies can reach runs and the
// entries outlive the asynchronous run. Both a std::exception and a thrown int must produce one
// "error" answer. The log carries the exception's message after ": " but only "failed" for the
// int.
TEST_F(DispatcherTest, BodyThatThrowsIsAnsweredOnceAndLogged) {
    static std::atomic<int> runs{0};
    static const CommandDef throwing[] = {
        {"sync_thrower",
         CommandKind::Sync,
         {},
         [](CommandContext&) -> CommandAnswer {
             ++runs;
             throw std::runtime_error("boom");
         }},
        {"async_thrower",
         CommandKind::Async,
         {},
         [](CommandContext&) -> CommandAnswer {
             ++runs;
             throw 7;
         }},
    };
    for (const CommandDef& def : throwing) {
        SCOPED_TRACE(std::string(def.name));
        auto replies = std::make_shared<std::atomic<int>>(0);
        auto promise = std::make_shared<std::promise<CommandAnswer>>();
        CommandRequest request;
        request.name = std::string(def.name);
        request.shell = &shell;
        // The promise is set only on the first reply, since a second set_value would throw;
        // replies still counts every call, so duplicates show up as a count above one.
        request.reply = [replies, promise](CommandAnswer answer) {
            if (++*replies == 1)
                promise->set_value(std::move(answer));
        };
        run_command(def, std::move(request));
        auto answer = promise->get_future().get();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "error");
        EXPECT_EQ(replies->load(), 1);
    }
    EXPECT_EQ(runs.load(), 2);
    std::string log = read_file(dir / "launcher.log");
    EXPECT_NE(log.find(" command sync_thrower failed: boom\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" command async_thrower failed\n"), std::string::npos) << log;
}
