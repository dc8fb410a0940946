#include "main/config.h"
#include "main/setup.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>

using nlohmann::json;

namespace {

class DispatcherTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv home{"QM_LAUNCHER_HOME", dir.path().string()};
    ScopedEnv user_home{"HOME", (dir.path() / "user").string()};
    FakeShell shell;
    void SetUp() override { setup_app(shell); }
};

} // namespace

TEST_F(DispatcherTest, UnknownAndNearNamesAreNotFound) {
    for (const char* name : {"Boot", "BOOT", "boot ", "boo", "boots", "", "log-text"}) {
        auto answer = shell.call(name);
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), std::string("command ") + name + " not found");
    }
}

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
