/*
 * Tests the three steps of the install pipeline. unpack_archive extracts a zip into a stage folder
 * and reports progress; find_game_root locates the game inside the stage; swap_into_place moves it
 * over the install folder, using a ".old" backup only while the swap runs. The Unpack fixture
 * writes each archive with make_zip and records every ProgressReport. The Swap fixture writes fake
 * games whose executable text names the build, so moves can be traced. Failures are checked by
 * exact error text, and several tests walk the whole temp tree to confirm nothing was written
 * outside the stage.
 */
#include "install/pipeline.h"
#include "support/temp_dir.h"
#include "support/zip_maker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a symlink reports its own mode rather than its target's. Only permission and
// special bits are kept, and 0 stands for a path that cannot be read.
unsigned mode_of(const fs::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Every path under `root`, links not followed, relative to it.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> paths;
    std::error_code ec;
    // An error ends the walk quietly, so a missing root gives an empty list. Sorting makes
    // comparisons independent of directory order.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        paths.push_back(fs::relative(it->path(), root).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Sets the process umask for one scope and restores the previous mask, which umask returns, when
// the scope ends.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

class Unpack : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(stage); }

    // Writes the items to the fixture's archive and unpacks them into stage with a total of 1000,
    // which appears as every report's total.
    Status unpack(const std::vector<ZipItem>& items) {
        make_zip(archive, items);
        return unpack_archive(archive, stage, 1000,
                              [&](const ProgressReport& r) { reports.push_back(r); });
    }

    TempDir dir;
    fs::path archive = dir / "download.zip";
    fs::path stage = dir / "work" / "stage";
    std::vector<ProgressReport> reports;
};

} // namespace

TEST_F(Unpack, FilesFoldersModesAndLinksLandAsTheArchiveSays) {
    // A zero mask means the expected modes below come from the archive alone, not reduced by the
    // umask.
    ScopedUmask mask(0);
    const std::string text(5000, 'z'); // compresses well
    ASSERT_TRUE(unpack({
        {"Corvantis_Data/deep/level", text}, // before its folders
        {"Corvantis_Data/", ""},
        {"Corvantis.x86_64", "elf", 0100755},
        {"tool", "x", 0100511},
        {"readme", "r", 0100644},
        {"plain", "p"},                        // no mode at all
        ZipItem("dosfile", "d").dos(0x20),     // DOS archive bit only
        ZipItem("dosro", "d").dos(0x01),       // DOS read-only
        {"link", "Corvantis.x86_64", 0120777}, // a symbolic-link entry
        {"back\\slash", "b"},
        {"folder\\", ""},
        {"a/./b", "ab"},
        {"a//c", "ac"},
        {".hidden", "h"},
    }));

    // The tree shows "a/./b" and "a//c" normalised to a/b and a/c, and folders created for an
    // entry listed before its own folder entry. A backslash inside a name stays an ordinary
    // character, while a trailing backslash makes the entry a folder.
    EXPECT_EQ(tree(stage),
              (std::vector<std::string>{".hidden", "Corvantis.x86_64", "Corvantis_Data",
                                        "Corvantis_Data/deep", "Corvantis_Data/deep/level", "a",
                                        "a/b", "a/c", "back\\slash", "dosfile", "dosro", "folder\\",
                                        "link", "plain", "readme", "tool"}));
    EXPECT_EQ(read_file(stage / "Corvantis_Data" / "deep" / "level"), text);
    EXPECT_EQ(read_file(stage / "a" / "b"), "ab");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(stage / "folder\\")));

    struct ModeCase {
        const char* name;
        unsigned mode;
    };
    // Expected modes: entries with no execute bit, no Unix mode or only DOS attributes get 0666.
    // Executable entries keep their bits with owner read and write added, so 0511 becomes 0711.
    for (ModeCase c : {ModeCase{"Corvantis.x86_64", 0755},
                       {"tool", 0711},
                       {"readme", 0666},
                       {"plain", 0666},
                       {"dosfile", 0666},
                       {"dosro", 0666},
                       {"link", 0777}}) {
        EXPECT_EQ(mode_of(stage / c.name), c.mode) << c.name;
    }
    // A symlink entry lands as a regular file holding the link text, not as a link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(stage / "link")));
    EXPECT_EQ(read_file(stage / "link"), "Corvantis.x86_64");

    // One report per file entry, in archive order, counting compressed sizes.
    ASSERT_EQ(reports.size(), 12u);
    EXPECT_EQ(reports[0].phase, "unpack");
    // The first count is above zero but below the 5000 uncompressed bytes, which shows it counts
    // compressed bytes. Each later count must rise, and total stays at the 1000 passed in.
    EXPECT_GT(reports[0].got, 0u);
    EXPECT_LT(reports[0].got, text.size());
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GT(reports[i].got, reports[i - 1].got);
        EXPECT_EQ(reports[i].total, 1000u);
    }
}

TEST_F(Unpack, FoldersOnlyGiveNoReport) {
    ASSERT_TRUE(unpack({{"x/", ""}, {"x/y/", ""}}));
    // Folder entries alone produce no progress report, though the folders are still made.
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(fs::is_directory(stage / "x" / "y"));
}

TEST_F(Unpack, Zip64ArchiveUnpacks) {
    fs::path src = dir / "src";
    write_file(src / "Corvantis_Data" / "f", "zip64 content");
    // The external zip tool is run with -fz, which forces zip64 records, so this test needs zip on
    // the PATH.
    std::string command =
        "cd '" + src.string() + "' && zip -q -r -fz '" + archive.string() + "' Corvantis_Data";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Checks that zip really wrote zip64 structures by searching for their signature, before the
    // result is relied on.
    ASSERT_NE(read_file(archive).find(std::string("PK\x06\x06", 4)), std::string::npos);
    // A total of 1 is passed here and in later calls because their reports are ignored.
    ASSERT_TRUE(unpack_archive(archive, stage, 1, [](const ProgressReport&) {}));
    EXPECT_EQ(read_file(stage / "Corvantis_Data" / "f"), "zip64 content");
}

TEST_F(Unpack, BadArchivesAndEntriesFailWithTheirTexts) {
    // Not an archive, and no archive at all.
    write_file(archive, "this is not a zip file");
    auto status = unpack_archive(archive, stage, 1, [](const ProgressReport&) {});
    // Archive-level failures carry an "unzip: " prefix, while a missing archive gives the bare
    // system error text.
    EXPECT_EQ(status.error(), "unzip: Not a zip archive");
    status = unpack_archive(dir / "absent.zip", stage, 1, [](const ProgressReport&) {});
    EXPECT_EQ(status.error(), "No such file or directory");

    // A stored entry whose data no longer matches its CRC-32.
    make_zip(archive, {{"good", "fine"}, ZipItem("bad", "DAMAGED-DATA").store()});
    patch_file(archive, "DAMAGED-DATA", "DAMAGED-DAT4");
    status = unpack_archive(archive, stage, 1, [](const ProgressReport&) {});
    EXPECT_EQ(status.error(), "unzip: CRC error");
    // The good entry comes first and is already written when the bad one fails, so a failure can
    // leave partial output in the stage.
    EXPECT_EQ(read_file(stage / "good"), "fine");

    // An encrypted entry.
    status = unpack({ZipItem("secret", "hidden").encrypt()});
    EXPECT_EQ(status.error(), "unzip: No password provided");
    // The encrypted entry fails without leaving a file behind.
    EXPECT_FALSE(fs::exists(stage / "secret"));
}

TEST_F(Unpack, UnsupportedMethodIsRefused) {
    make_zip(archive, {ZipItem("data", std::string(100, 'q')).store()});
    // Stored (0) becomes bzip2 (12) in both headers: version needed 10,
    // flags 0, method 0 follow the signatures.
    patch_file(archive, std::string("PK\x03\x04\x0a\x00\x00\x00\x00\x00", 10),
               std::string("PK\x03\x04\x0a\x00\x00\x00\x0c\x00", 10));
    std::string bytes = read_file(archive);
    // In the central directory header the method field sits 10 bytes after the signature, past the
    // two version fields and the flags. After this patch, both headers name method 12.
    std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    bytes[central + 10] = 12;
    write_file(archive, bytes);
    auto status = unpack_archive(archive, stage, 1, [](const ProgressReport&) {});
    EXPECT_EQ(status.error(), "unzip: Compression method not supported");
}

TEST_F(Unpack, NamesThatAreNotPlainAreRefused) {
    // Absolute names, any ".." part, a leading "./" and a lone "." are refused. A "." in the
    // middle, as in "a/./b" above, is accepted.
    const char* refused[] = {"/abs", "../up", "a/../b", "a/..", "./lead", "..", "."};
    for (const char* name : refused) {
        reports.clear();
        auto status = unpack({{"ok", "1"}, {name, "x"}});
        EXPECT_EQ(status.error(), std::string("zip entry outside the folder: ") + name);
        // "ok" comes first and is extracted, so exactly one report shows the walk stopped at the
        // bad entry while the earlier entry was kept.
        EXPECT_EQ(reports.size(), 1u) << name; // stops at the bad entry
    }
    // A NUL inside a stored name (the library shows it as a space).
    make_zip(archive, {{"a#b", "x"}});
    // Turns the '#' into a NUL byte in place, so the stored name keeps its length.
    patch_file(archive, "a#b", std::string("a\0b", 3));
    auto status = unpack_archive(archive, stage, 1, [](const ProgressReport&) {});
    EXPECT_EQ(status.error(), "zip entry outside the folder: a b");
    EXPECT_FALSE(fs::exists(stage / "a b"));

    // After all the refusals, "ok" is the only file in the stage and nothing else was created
    // under the temp folder.
    EXPECT_EQ(tree(dir.path()),
              (std::vector<std::string>{"download.zip", "work", "work/stage", "work/stage/ok"}));
}

// Whatever an entry is called and whatever the stage already holds, nothing
// is created or changed outside the stage folder.
TEST_F(Unpack, NoEntryNameWritesOutsideTheStage) {
    fs::path outside = dir / "outside";
    write_file(outside / "victim", "untouched");
    const std::string parts[] = {"..", ".", "", "x", "\\", "..\\x", "link", "victim"};
    std::vector<std::string> names;
    // Builds every one-, two- and three-part name from the parts list, plus a leading-slash form
    // of each single part: 8 + 8 + 64 + 512 = 592 names. Only the empty one is skipped. Each name
    // is unpacked alone into a fresh stage that holds two links pointing at the outside folder.
    for (const auto& a : parts) {
        names.push_back(a);
        names.push_back("/" + a);
        for (const auto& b : parts) {
            names.push_back(a + "/" + b);
            for (const auto& c : parts)
                names.push_back(a + "/" + b + "/" + c);
        }
    }
    std::size_t unpacked = 0;
    for (const std::string& name : names) {
        if (name.empty())
            continue;
        fs::remove_all(stage);
        fs::create_directories(stage);
        // A link already in the stage, pointing out of it.
        fs::create_directory_symlink(outside, stage / "link");
        fs::create_symlink(outside / "victim", stage / "victim");
        // A trailing slash makes the entry a folder, so it gets no content.
        bool folder = name.back() == '/';
        auto status = unpack({{name, folder ? "" : "payload"}});
        if (status)
            ++unpacked;
        // After every name, the outside folder must still hold only the untouched victim file, so
        // links already in the stage must never be written through.
        ASSERT_EQ(tree(outside), std::vector<std::string>{"victim"}) << name;
        ASSERT_EQ(read_file(outside / "victim"), "untouched") << name;
        // This entry must fail at the existing directory link instead of following it into the
        // outside folder; the expected text shows it is refused as not a directory.
        if (name == "link/x") {
            EXPECT_EQ(status.error(), "write: Not a directory");
        }
        if (name == "victim") {
            // The "victim" entry leaves a regular file at the link's path, and the outside file
            // keeps its content.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(stage / "victim")));
        }
        for (const std::string& path : tree(dir.path())) {
            // Every path found under the temp root must lie in the stage or the outside folder, or
            // be the work folder or the archive itself.
            bool inside = path.rfind("work/stage", 0) == 0 || path.rfind("outside", 0) == 0 ||
                          path == "work" || path == "download.zip";
            ASSERT_TRUE(inside) << name << " wrote " << path;
        }
    }
    // At least one name must unpack, so the loop cannot pass merely because every entry was
    // refused.
    EXPECT_GT(unpacked, 0u); // plain names still unpack
}

TEST(GameRoot, StageItselfOrFirstSubFolderHoldingTheGame) {
    TempDir dir;
    fs::path stage = dir / "stage";
    fs::create_directories(stage);
    // An empty stage and a missing folder both give the error "layout".
    EXPECT_EQ(find_game_root(stage).error(), "layout");
    EXPECT_EQ(find_game_root(dir / "absent").error(), "layout");

    write_file(stage / "notes.txt", "");
    write_file(stage / "Build" / "Corvantis.x86_64", "");
    fs::create_directories(stage / "Build" / "Corvantis_Data");
    auto root = find_game_root(stage);
    ASSERT_TRUE(root);
    // A stray file beside a subfolder holding a game pair is ignored, and that subfolder is
    // returned.
    EXPECT_EQ(*root, stage / "Build");

    write_file(stage / "Quillmere.x86_64", "");
    fs::create_directories(stage / "Quillmere_Data");
    // Once the stage itself holds a pair, even for the other game name, the stage is returned
    // ahead of the subfolder.
    EXPECT_EQ(*find_game_root(stage), stage);
}

class Swap : public ::testing::Test {
protected:
    // Stores the build label as the executable's content, so read_file can tell which copy ended
    // up where.
    void make_game(const fs::path& folder, const std::string& build) {
        write_file(folder / "Corvantis.x86_64", build);
        fs::create_directories(folder / "Corvantis_Data");
    }

    TempDir dir;
    fs::path root = dir / "work" / "stage";
    fs::path install = dir / "Games" / "Corvantis";
    // The backup path is the install path with ".old" appended, and the tests expect it to be gone
    // after every swap.
    fs::path backup = dir / "Games" / "Corvantis.old";
};

TEST_F(Swap, NewFolderIsMovedInWithItsParentsMade) {
    make_game(root, "new");
    // The Games folder does not exist yet; the swap creates the parents and moves root rather than
    // copying it.
    ASSERT_TRUE(swap_into_place(root, install));
    EXPECT_EQ(read_file(install / "Corvantis.x86_64"), "new");
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(Swap, PreviousInstallIsReplacedAndLeftoverBackupRemoved) {
    make_game(install, "old");
    // A leftover backup from an earlier run must not block the swap, and it is removed afterwards.
    make_game(backup, "older");
    make_game(root, "new");
    ASSERT_TRUE(swap_into_place(root, install));
    EXPECT_EQ(read_file(install / "Corvantis.x86_64"), "new");
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(Swap, FailedMoveInPutsThePreviousInstallBack) {
    make_game(install, "old");
    // The missing root makes the move fail after the old install has been set aside. The checks
    // confirm it is put back and no backup remains.
    auto status = swap_into_place(dir / "missing-root", install);
    EXPECT_EQ(status.error(), "move: No such file or directory");
    EXPECT_EQ(read_file(install / "Corvantis.x86_64"), "old");
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(Swap, InstallLeftOnlyInTheBackupIsRecovered) {
    // As a run killed between the two renames leaves it.
    make_game(backup, "old");
    auto status = swap_into_place(dir / "missing-root", install);
    EXPECT_EQ(status.error(), "move: No such file or directory");
    EXPECT_EQ(read_file(install / "Corvantis.x86_64"), "old");

    // Recreates the same half-finished state, then checks that a good root replaces the recovered
    // copy and the backup is removed.
    fs::rename(install, backup);
    make_game(root, "new");
    ASSERT_TRUE(swap_into_place(root, install));
    EXPECT_EQ(read_file(install / "Corvantis.x86_64"), "new");
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(Swap, ParentThatCannotBeMadeIsAWriteError) {
    // A plain file where the Games folder should be makes parent creation fail. The error must
    // start with "write: ", and the stage must be left untouched.
    write_file(dir / "Games", "a file where the parent should be");
    make_game(root, "new");
    auto status = swap_into_place(root, install);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().rfind("write: ", 0), 0u) << status.error();
    EXPECT_TRUE(fs::exists(root / "Corvantis.x86_64"));
}
