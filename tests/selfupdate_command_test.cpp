// The update commands run in-process, through the dispatcher, against a
// SelfUpdate whose flags the test sets, as the install command and the game
// launch would.
#include "selfupdate/self_update_state.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

class UpdateCommands : public ::testing::Test {
protected:
    UpdateCommands() { shell_.states().manage(state_); }

    CommandAnswer install() { return shell_.call("launcher_update_install"); }
    CommandAnswer check() { return shell_.call("launcher_update_check"); }
    std::string log() { return read_file(home_ / "launcher.log"); }

    TempDir home_;
    ScopedEnv home_env_{"QM_LAUNCHER_HOME", home_.path().string()};
    // Neither an AppImage nor a packaged install: the updater cannot be set up.
    ScopedEnv appimage_env_{"APPIMAGE", std::nullopt};
    FakeShell shell_;
    std::shared_ptr<SelfUpdate> state_ = std::make_shared<SelfUpdate>();
};

PendingUpdate some_update() {
    PendingUpdate update;
    update.version = "0.3.0";
    update.url = "https://downloads.hollowlight.games/launcher/x.AppImage";
    return update;
}

} // namespace

TEST_F(UpdateCommands, InstallWithNothingPendingAnswersNoneWithoutLogLine) {
    auto answer = install();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "none");
    EXPECT_EQ(log(), "");
}

TEST_F(UpdateCommands, InstallIsBusyWhileAGameInstallOrTheGameRuns) {
    struct Case {
        bool installing;
        bool game_running;
    } cases[] = {{true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        state_->put_pending(some_update());
        state_->installing.exchange(c.installing);
        state_->game_running.exchange(c.game_running);
        auto answer = install();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "busy");
        // The update stays pending for a later attempt.
        auto kept = state_->take_pending();
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->version, "0.3.0");
    }
    EXPECT_EQ(log(), "");
    EXPECT_TRUE(shell_.effects().empty());

    // Once both flags are clear the install goes ahead (and here fails, since
    // this test binary is no installed launcher) and consumes the update.
    state_->installing.exchange(false);
    state_->game_running.exchange(false);
    state_->put_pending(some_update());
    auto answer = install();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "failed");
    EXPECT_NE(log().find("launcher update 0.3.0: installing\n"), std::string::npos);
    EXPECT_NE(
        log().find("launcher update failed: not installed from an AppImage, deb or rpm package"),
        std::string::npos);
    EXPECT_EQ(install().error(), "none");
}

TEST_F(UpdateCommands, CheckThatCannotSetUpAnswersNullAndKeepsPending) {
    state_->put_pending(some_update());
    auto answer = check();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
    EXPECT_NE(log().find("launcher update: not installed from an AppImage, deb or rpm package"),
              std::string::npos);
    EXPECT_TRUE(state_->take_pending());

    ScopedEnv relative("APPIMAGE", "Corvantis.AppImage");
    ASSERT_TRUE(check());
    EXPECT_NE(log().find("launcher update: APPIMAGE is not an absolute path: Corvantis.AppImage"),
              std::string::npos);
}
