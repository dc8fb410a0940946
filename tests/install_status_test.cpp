/*
 * Exercises the install-status helpers against real temporary folders: game detection from an
 * executable plus data-folder pair, build-number parsing from build.txt, the default install
 * folder taken from the home directory, and the JSON status object built from a Config. Each test
 * lays out its fixture on disk with make_game and write_file, then compares the helper's result
 * with the expected value case by case, streaming the case name so a failure shows which one
 * broke.
 */
#include "install/install_status.h"
#include "main/config.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Lays out the minimal pair the detector is tested against: a file named exe plus ".x86_64" and a
// folder named data plus "_Data". Passing different exe and data names gives a mismatched pair.
void make_game(const fs::path& folder, const std::string& exe, const std::string& data) {
    write_file(folder / (exe + ".x86_64"), "#!/bin/sh\n");
    fs::create_directories(folder / (data + "_Data"));
}
} // namespace

TEST(InstallStatus, GameFolderTest) {
    TempDir dir;
    make_game(dir / "corvantis", "Corvantis", "Corvantis");
    make_game(dir / "quillmere", "Quillmere", "Quillmere");
    // The executable and data folder carry different names, so no single pair matches and the
    // folder is expected not to count as a game.
    make_game(dir / "mixed", "Corvantis", "Quillmere");
    // Here the executable name exists but as a directory, so a check on names alone would accept
    // it.
    fs::create_directories(dir / "exe-folder" / "Corvantis.x86_64");
    fs::create_directories(dir / "exe-folder" / "Corvantis_Data");
    write_file(dir / "target", "x");
    fs::create_directories(dir / "linked" / "Corvantis_Data");
    // A symlink to a regular file stands in for the executable; the case table expects this to be
    // accepted.
    fs::create_symlink(dir / "target", dir / "linked" / "Corvantis.x86_64");
    // The Corvantis pair is incomplete, the Quillmere one is whole.
    write_file(dir / "fallback" / "Corvantis.x86_64", "x");
    make_game(dir / "fallback", "Quillmere", "Quillmere");
    fs::create_directories(dir / "broken-link");
    // A dangling symlink in the executable's place; the table expects it to be rejected even
    // though the data folder exists.
    fs::create_symlink(dir / "nowhere", dir / "broken-link" / "Corvantis.x86_64");
    fs::create_directories(dir / "broken-link" / "Corvantis_Data");

    struct Case {
        std::string folder;
        bool game;
    };
    const Case cases[] = {{"corvantis", true},    {"quillmere", true}, {"mixed", false},
                          {"exe-folder", false},  {"linked", true},    {"fallback", true},
                          {"broken-link", false}, {"missing", false}};
    for (const Case& c : cases)
        EXPECT_EQ(looks_like_game(dir / c.folder), c.game) << c.folder;
    EXPECT_FALSE(looks_like_game(""));
}

TEST(InstallStatus, BuildNumbers) {
    TempDir dir;
    struct Case {
        std::string text;
        std::int64_t build;
    };
    // The cases show the rules: surrounding whitespace is dropped, including the bytes around 42
    // in the fifth case; one leading sign is allowed; leading zeros are fine; a decimal point, an
    // inner space, a lone or doubled sign, empty text, a value outside the int64 range or a
    // trailing stray byte all give 0.
    const Case cases[] = {
        {"  1234 \n", 1234},
        {"+12", 12},
        {"-3", -3},
        {"007", 7},
        {"\xC2\xA0"
         "42\xE2\x80\x83",
         42},
        {"1.0", 0},
        {"12 34", 0},
        {"+", 0},
        {"-", 0},
        {"", 0},
        {"+-1", 0},
        {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", 0},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775809", 0},
        {"12\xff", 0},
    };
    for (const Case& c : cases) {
        write_file(dir / "build.txt", c.text);
        EXPECT_EQ(read_build_number(dir.path()), c.build) << c.text;
    }
    // With no build.txt in the folder the result is also 0.
    EXPECT_EQ(read_build_number(dir / "nothing-here"), 0);
}

TEST(InstallStatus, DefaultFolderPrefersAnInstalledQuillmere) {
    TempDir dir;
    {
        ScopedEnv home("HOME", dir.path().string());
        // With nothing installed the default is Games/Corvantis under HOME; once both games exist
        // there, the Quillmere folder is chosen instead.
        EXPECT_EQ(default_install_dir(), dir / "Games" / "Corvantis");
        make_game(dir / "Games" / "Corvantis", "Corvantis", "Corvantis");
        make_game(dir / "Games" / "Quillmere", "Quillmere", "Quillmere");
        EXPECT_EQ(default_install_dir(), dir / "Games" / "Quillmere");
    }
    // Without HOME (unset or empty) the user database names the home folder.
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    const fs::path user_home = user->pw_dir;
    for (std::optional<std::string> value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv home("HOME", value);
        const fs::path folder = default_install_dir();
        // Only the parent is checked here, because which game folder gets picked depends on what
        // the real home folder already holds.
        EXPECT_EQ(folder.parent_path(), user_home / "Games");
        EXPECT_TRUE(folder.filename() == "Corvantis" || folder.filename() == "Quillmere");
    }
}

TEST(InstallStatus, ObjectFromTheRecord) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    Config config = default_config();
    config.installed_build = -7;
    config.owned = true;
    config.files = {{"a", 10, "h"}, {"b", 0, ""}, {"c", 5, "h"}};
    // The expected dump shows keys in alphabetical order and size as the sum of the file sizes, 10
    // + 0 + 5 = 15. With no install_dir set, dir falls back to the default folder and chosen is
    // false.
    EXPECT_EQ(install_status(config).dump(), R"({"build":-7,"chosen":false,"dir":")" +
                                                 (dir / "Games" / "Corvantis").string() +
                                                 R"(","owned":true,"present":false,"size":15})");

    // A chosen folder that does not exist sets chosen to true, but present stays false until a
    // game is laid out there.
    config.install_dir = (dir / "gone").string();
    auto status = install_status(config);
    EXPECT_EQ(status["chosen"], true);
    EXPECT_EQ(status["present"], false);
    EXPECT_EQ(status["dir"], config.install_dir);

    make_game(dir / "gone", "Corvantis", "Corvantis");
    EXPECT_EQ(install_status(config)["present"], true);
}
