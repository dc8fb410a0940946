/*
 * Checks where the launcher home is placed, which channel names the environment may override, and
 * the log file kept in that home. Each case sets or clears environment variables through ScopedEnv
 * for the length of its scope. LogTest points the home at a nested temporary folder that does not
 * exist yet, so logging must create it.
 */
#include "main/home.h"
#include "main/log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(LauncherHome, FollowsTheEnvironmentRules) {
    struct Case {
        std::optional<std::string> qm_home, xdg, home, tmpdir;
        std::string expected;
    };
    // A non-empty QM_LAUNCHER_HOME is used as given, even when relative. Otherwise an absolute
    // XDG_CONFIG_HOME gets the launcher's folder name appended, and failing that $HOME/.config
    // does. A value that is not valid UTF-8 is treated like an unset one.
    const Case cases[] = {
        {"/custom/home", "/xdg", "/h", "/t", "/custom/home"},
        {"relative/home", "/xdg", "/h", "/t", "relative/home"},
        {"", "/xdg", "/h", "/t", "/xdg/Corvantis Launcher"},
        {std::nullopt, "/xdg", "/h", "/t", "/xdg/Corvantis Launcher"},
        {std::nullopt, "relative/xdg", "/h", "/t", "/h/.config/Corvantis Launcher"},
        {std::nullopt, "", "/h", "/t", "/h/.config/Corvantis Launcher"},
        {"\xff\xfe", std::nullopt, "/h", "/t", "/h/.config/Corvantis Launcher"},
    };
    for (const Case& c : cases) {
        ScopedEnv a("QM_LAUNCHER_HOME", c.qm_home), b("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home),
            t("TMPDIR", c.tmpdir);
        EXPECT_EQ(launcher_home().string(), c.expected) << c.expected;
    }
}

TEST(ChannelOverride, TakesOnlyValidValues) {
    struct Case {
        std::optional<std::string> value;
        std::string override_, latest, experimental;
    };
    // Of these values only 32 lowercase letters, a hyphenated name with a digit, playtest and test
    // are taken. Empty, uppercase, underscored and 33-character values fall back to playtest. A
    // taken override replaces both channels, except playtest, which leaves experimental mapped to
    // test. Matching is case-sensitive, so Experimental maps like latest.
    const Case cases[] = {
        {std::nullopt, "playtest", "playtest", "test"},
        {"", "playtest", "playtest", "test"},
        {"Beta", "playtest", "playtest", "test"},
        {std::string(33, 'a'), "playtest", "playtest", "test"},
        {std::string(32, 'a'), std::string(32, 'a'), std::string(32, 'a'), std::string(32, 'a')},
        {"summer-event-build-2", "summer-event-build-2", "summer-event-build-2",
         "summer-event-build-2"},
        {"playtest", "playtest", "playtest", "test"},
        {"test", "test", "test", "test"},
        {"a_b", "playtest", "playtest", "test"},
    };
    for (const Case& c : cases) {
        ScopedEnv channel("QM_CHANNEL", c.value);
        EXPECT_EQ(channel_override(), c.override_);
        EXPECT_EQ(service_channel("latest"), c.latest);
        EXPECT_EQ(service_channel("experimental"), c.experimental);
        EXPECT_EQ(service_channel("Experimental"), c.latest);
    }
}

class LogTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv home{"QM_LAUNCHER_HOME", (dir.path() / "nested" / "home").string()};
    fs::path log() const { return dir.path() / "nested" / "home" / "launcher.log"; }
    fs::path old_log() const { return dir.path() / "nested" / "home" / "launcher.old.log"; }
};

TEST_F(LogTest, AppendsTimestampedLinesCreatingTheHome) {
    log_line("first");
    log_line("two\nlines");
    std::string text = read_file(log());
    ASSERT_FALSE(text.empty());
    auto space = text.find(' ');
    // Each entry starts with a Unix time in seconds, here later than 1700000000, followed by a
    // space.
    EXPECT_GT(std::stoll(text.substr(0, space)), 1700000000);
    // The second entry's time is cut from the text at the first one's width, and the embedded
    // newline is written unchanged.
    EXPECT_EQ(text.substr(space),
              " first\n" + text.substr(text.find('\n') + 1, space) + " two\nlines\n");
}

TEST_F(LogTest, RotatesOnlyAboveTheLimit) {
    // The limit is 524288 bytes. A file of exactly that size gets the new line appended. One byte
    // more moves the whole file to launcher.old.log and starts a fresh log holding only the new
    // line.
    for (std::size_t size : {std::size_t{524288}, std::size_t{524289}}) {
        fs::remove(old_log());
        write_file(log(), std::string(size - 1, 'x') + "\n");
        log_line("next");
        if (size == 524288) {
            EXPECT_FALSE(fs::exists(old_log()));
            EXPECT_GT(fs::file_size(log()), size);
        } else {
            EXPECT_EQ(fs::file_size(old_log()), size);
            std::string fresh = read_file(log());
            EXPECT_EQ(fresh.substr(fresh.find(' ')), " next\n");
        }
    }
}

TEST_F(LogTest, TextGivesTheTail) {
    // A missing or an empty log gives empty text.
    EXPECT_EQ(log_text(), ""); // missing
    write_file(log(), "");
    EXPECT_EQ(log_text(), "");

    std::string many;
    for (int i = 1; i <= 81; ++i)
        many += "line " + std::to_string(i) + "\n";
    write_file(log(), many);
    std::string tail = log_text();
    EXPECT_EQ(tail.substr(0, 7), "line 2\n");
    EXPECT_EQ(tail.substr(tail.size() - 7), "line 81");

    struct Case {
        std::string file, text;
    };
    // CRLF becomes LF, trailing line ends are trimmed, inner blank lines stay, and a lone CR is
    // kept. Invalid UTF-8 makes the whole text empty.
    const Case cases[] = {
        {"a\r\nb\r\n", "a\nb"}, {"a\nb", "a\nb"},        {"a\n\nb\n", "a\n\nb"},
        {"a\r", "a\r"},         {"bad \xff utf8\n", ""},
    };
    for (const Case& c : cases) {
        write_file(log(), c.file);
        EXPECT_EQ(log_text(), c.text);
    }
}
