/*
 * Checks how installed game copies are found. parse_user_dirs and xdg_user_dir read the
 * user-dirs.dirs convention to name the download and desktop folders. scan_for_installs searches
 * those folders plus the previous install folder and home/Games. SearchHome gives each test a
 * temporary HOME and XDG_CONFIG_HOME with its own user-dirs.dirs. The scan tests build game
 * folders at chosen depths and in hidden or linked places, then check which are reported, in what
 * order and with which place label.
 */
#include "install/found_install.h"
#include "install/user_dirs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace {

// Marks a folder as a game copy with a data folder and an executable sharing the given name. Names
// other than the default also count as games. build.txt is written only when given.
void make_game(const fs::path& folder, const char* name = "Corvantis",
               std::optional<std::string> build = std::nullopt) {
    fs::create_directories(folder / (std::string(name) + "_Data"));
    write_file(folder / (std::string(name) + ".x86_64"), "");
    if (build)
        write_file(folder / "build.txt", *build);
}

// A home folder with user-dirs.dirs naming Downloads and Desktop.
struct SearchHome {
    TempDir dir;
    fs::path home = dir / "home";
    ScopedEnv home_env{"HOME", home.string()};
    ScopedEnv config_env{"XDG_CONFIG_HOME", (dir / "config").string()};

    // The default file names Desktop and Downloads under $HOME in the form the convention writes.
    // Tests pass other text, or an empty string for no named folders.
    explicit SearchHome(const std::string& user_dirs = "# written by xdg-user-dirs-update\n"
                                                       "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                       "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n") {
        fs::create_directories(home);
        write_file(dir / "config" / "user-dirs.dirs", user_dirs);
    }
};

// Keeps just the paths, so results can be compared as sets where order does not matter.
std::vector<std::string> paths_of(const std::vector<FoundInstall>& found) {
    std::vector<std::string> paths;
    for (const FoundInstall& f : found)
        paths.push_back(f.path);
    return paths;
}

} // namespace

TEST(UserDirs, ReadsValuesTheWayTheConventionWritesThem) {
    std::optional<fs::path> home = fs::path("/home/ann");
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    // The accepted form allows spaces around the key and the equals sign, a trailing comment,
    // backslash escapes and CRLF line ends. A trailing slash is trimmed, and the last of repeated
    // lines wins. Values must be quoted and start with $HOME/ or /. An unquoted or unclosed value,
    // $HOMEX, a commented line, and a longer or different key each give nothing.
    const Case cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ann/Downloads"},
        {"  XDG_DOWNLOAD_DIR = \"/mnt/dl/\"  # moved\n", "/mnt/dl"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/My\\ \\\"Files\\\"\"\n", "/home/ann/My \"Files\""},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/home/ann/b"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\r\n", "/home/ann/Downloads"},
        // The home folder itself switches the folder off.
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt},
        // Malformed or other values are not names.
        {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEX/Downloads\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\n", std::nullopt},
        {"#XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIRS=\"$HOME/Downloads\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = parse_user_dirs(c.text, "XDG_DOWNLOAD_DIR", home);
        std::optional<std::string> text;
        if (got)
            text = got->string();
        EXPECT_EQ(text, c.expected) << c.text;
    }
    // Without a home folder a $HOME value cannot be expanded and is rejected, while an absolute
    // value is still read.
    EXPECT_FALSE(
        parse_user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/D\"\n", "XDG_DOWNLOAD_DIR", std::nullopt));
    EXPECT_EQ(parse_user_dirs("XDG_DOWNLOAD_DIR=\"/srv/d\"\n", "XDG_DOWNLOAD_DIR", std::nullopt),
              fs::path("/srv/d"));
}

TEST(UserDirs, FileComesFromTheConfigFolder) {
    TempDir dir;
    ScopedEnv home("HOME", (dir / "home").string());
    write_file(dir / "home" / ".config" / "user-dirs.dirs",
               "XDG_DESKTOP_DIR=\"$HOME/Dotconfig\"\n");
    // The two files name different desktop folders, so the result shows which config folder was
    // read.
    write_file(dir / "xdg" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Xdg\"\n");
    {
        ScopedEnv config("XDG_CONFIG_HOME", (dir / "xdg").string());
        EXPECT_EQ(xdg_user_dir("XDG_DESKTOP_DIR"), dir / "home" / "Xdg");
    }
    {
        // A relative XDG_CONFIG_HOME is ignored and $HOME/.config is used instead.
        ScopedEnv config("XDG_CONFIG_HOME", "relative/xdg");
        EXPECT_EQ(xdg_user_dir("XDG_DESKTOP_DIR"), dir / "home" / "Dotconfig");
    }
    // An absolute XDG_CONFIG_HOME with no file there gives nothing. There is no fallback to
    // $HOME/.config, even though its file still exists.
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "none").string());
    EXPECT_FALSE(xdg_user_dir("XDG_DESKTOP_DIR"));
}

TEST(FoundInstalls, SearchesTwoLevelsAndSkipsHiddenAppAndLinkedFolders) {
    SearchHome h;
    fs::path dl = h.home / "Downloads";
    // The build text "  1234\n" is read as 1234 once surrounding space is trimmed.
    make_game(dl / "Corvantis", "Corvantis", "  1234\n");
    make_game(dl / "a" / "Quillmere", "Quillmere");
    make_game(dl / "a" / "b" / "Corvantis");               // three levels down
    make_game(dl / "Corvantis" / "Inner");                 // inside a copy
    make_game(h.home / "Games" / ".old" / "Corvantis");    // hidden
    make_game(h.home / "Games" / "Mac.app" / "Corvantis"); // inside an .app folder
    make_game(h.home / "Games" / "Game.app");              // an .app game folder itself
    make_game(h.dir / "elsewhere" / "Corvantis");
    fs::create_directories(h.home / "Desktop");
    // Links inside a root are not followed, whether they point to a folder holding a game or to
    // the game itself.
    fs::create_directory_symlink(h.dir / "elsewhere", h.home / "Desktop" / "link");
    fs::create_directory_symlink(h.dir / "elsewhere" / "Corvantis",
                                 h.home / "Desktop" / "game-link");

    // Three copies are reported: the one one level down, the one two levels down, and the .app
    // folder that is itself a game. Copies three levels down, inside a reported copy, under a
    // hidden folder, under an .app folder or behind links are skipped.
    auto found = scan_for_installs("", {});
    std::vector<FoundInstall> expected = {
        {(dl / "Corvantis").string(), 1234, "downloads"},
        {(dl / "a" / "Quillmere").string(), 0, "downloads"},
        {(h.home / "Games" / "Game.app").string(), 0, "games"},
    };
    // Both lists are sorted by path, so the check does not depend on the order of the directory
    // listing.
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.path < b.path; });
    std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.path < b.path; });
    EXPECT_EQ(found, expected);
}

TEST(FoundInstalls, RootsAreSearchedInOrderAndLinkedRootsAreFollowed) {
    SearchHome h;
    make_game(h.home / "Games" / "Corvantis");
    make_game(h.dir / "real-desktop" / "Corvantis");
    // The desktop root is itself a link. A root link is followed, and the copy is reported under
    // the link's path rather than its target.
    fs::create_directory_symlink(h.dir / "real-desktop", h.home / "Desktop");
    make_game(h.home / "Downloads" / "Corvantis");
    make_game(h.dir / "old");

    // Results come root by root: the previous install first, then downloads, desktop and games.
    auto found = scan_for_installs((h.dir / "old").string(), {});
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0], (FoundInstall{(h.dir / "old").string(), 0, "previous"}));
    EXPECT_EQ(found[1].place, "downloads");
    EXPECT_EQ(found[2], (FoundInstall{(h.home / "Desktop" / "Corvantis").string(), 0, "desktop"}));
    EXPECT_EQ(found[3].place, "games");
}

TEST(FoundInstalls, ReportsAFolderOnceAndLeavesDeclinedOnesOut) {
    // The desktop folder is the download folder: every copy is reached twice.
    SearchHome h("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Downloads/\"\n");
    fs::path dl = h.home / "Downloads";
    make_game(dl / "One");
    make_game(dl / "Two");
    make_game(dl / "Three");

    // One is the previous install, Two is declined verbatim, and Three is declined only with a
    // trailing slash.
    auto found = scan_for_installs((dl / "One").string(),
                                   {(dl / "Two").string(), (dl / "Three").string() + "/"});
    std::vector<std::string> paths = paths_of(found);
    // One appears once, as previous, and not again as a download. Three appears once even though
    // both roots reach it. Two is left out.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (FoundInstall{(dl / "One").string(), 0, "previous"}));
    // Declined texts match byte for byte only: "Three/" does not hide "Three".
    EXPECT_EQ(found[1], (FoundInstall{(dl / "Three").string(), 0, "downloads"}));
}

TEST(FoundInstalls, ExaminesAtMost400EntriesPerFolder) {
    SearchHome h("");
    fs::path games = h.home / "Games";
    // 300 game folders plus 200 files make 500 entries, more than the bound of 400.
    for (int i = 0; i < 300; ++i)
        make_game(games / ("game" + std::to_string(i)));
    for (int i = 0; i < 200; ++i)
        write_file(games / ("file" + std::to_string(i)), "");

    // Files count towards the bound: only the games among the first 400
    // entries of the listing are examined.
    std::set<std::string> expected;
    int listed = 0;
    // The expected set mirrors the bound: walk the same listing, stop after 400 entries, and keep
    // the directories among them.
    for (const auto& entry : fs::directory_iterator(games)) {
        if (listed++ == 400)
            break;
        if (entry.is_directory())
            expected.insert(entry.path().string());
    }
    auto paths = paths_of(scan_for_installs("", {}));
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), expected);
    EXPECT_EQ(paths.size(), expected.size());
    // A count below 300 shows the bound cut some games off.
    EXPECT_LT(paths.size(), 300u);
}

TEST(FoundInstalls, NoRootsWithoutHomeOrUserDirs) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    ScopedEnv home("HOME", (dir / "home").string());
    // With no user-dirs.dirs and no home/Games there are no roots, and a missing previous folder
    // adds none.
    EXPECT_TRUE(scan_for_installs("", {}).empty());
    EXPECT_TRUE(scan_for_installs((dir / "missing").string(), {}).empty());
}

TEST(FoundInstalls, PathsThatAreNotUtf8AreMadeText) {
    // Valid UTF-8 passes unchanged, and an invalid byte becomes U+FFFD.
    EXPECT_EQ(path_text("/games/ok"), "/games/ok");
    EXPECT_EQ(path_text("/games/\xff"), "/games/\xEF\xBF\xBD");
}
