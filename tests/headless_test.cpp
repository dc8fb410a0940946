/*
 * Checks that the headless driver loads the test profile named by QM_TEST_PROFILE and answers each
 * line. It also checks that an unparsable profile stops the driver with exit code 2 and a message
 * naming the test profile.
 */
#include "main/test_hooks.h"
#include "support/headless.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

TEST(HeadlessDriver, AnswersEachLineAndReadsTheTestProfile) {
    TempDir home;
    HttpsServer server;
    TestProfile profile = server.profile();
    profile.manifest_key = std::string(64, 'a');
    write_test_profile(home / "profile.json", profile);

    auto run = run_headless({command(1, "log_text"), command("two", "no_such_command")},
                            {{"QM_LAUNCHER_HOME", home.path().string()},
                             {"QM_TEST_PROFILE", (home / "profile.json").string()}});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_TRUE(run.reply(1).contains("ok"));
    EXPECT_TRUE(run.reply("two").contains("err"));

    // The text "[1," is truncated JSON, so this profile cannot be parsed.
    write_file(home / "broken.json", "[1,");
    auto broken = run_headless({command(1, "log_text")},
                               {{"QM_LAUNCHER_HOME", home.path().string()},
                                {"QM_TEST_PROFILE", (home / "broken.json").string()}});
    EXPECT_EQ(broken.exit_code, 2);
    EXPECT_NE(broken.stderr_text.find("test profile"), std::string::npos);
}
