/*
 * Tests file_inventory, sha256_file, lossy_utf8, verify_install_files and the check_files command.
 * file_inventory walks a folder and returns its regular files as path, size and SHA-256 entries,
 * sorted by path bytes. verify_install_files compares a folder against such a list and returns, in
 * list order, the paths of entries that are missing, changed or not regular files. The FileCheck
 * fixture builds a small game tree and records its inventory in SetUp, so each test starts from a
 * list that matches the disk.
 */
#include "install/check_files.h"
#include "install/inventory.h"
#include "main/shell.h"
#include "main/utf8.h"
#include "support/build_host.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The recorded digests expected below for the empty file and for each file holding "abc".
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A shell with no window or system effects; emitted events are discarded.
class TestShell final : public Shell {
public:
    void emit(const std::string&, const nlohmann::json&) override {}
    bool has_window(const std::string&) override { return false; }
    void window_op(const std::string&, WindowOp) override {}
    std::optional<std::string> pick_folder() override { return std::nullopt; }
    std::optional<std::string> open_url(const std::string&) override { return std::nullopt; }
    void restart() override {}
};

} // namespace

TEST(Inventory, MissingOrEmptyFolderGivesEmptyList) {
    TempDir dir;
    fs::create_directory(dir / "empty");
    // Both an absent folder and an empty one succeed with an empty list rather than failing.
    for (const fs::path& folder : {dir / "empty", dir / "absent"}) {
        auto entries = file_inventory(folder);
        ASSERT_TRUE(entries) << folder;
        EXPECT_TRUE(entries->empty()) << folder;
    }
}

TEST(Inventory, RecordsRegularFilesSortedByBytes) {
    TempDir dir;
    fs::path root = dir / "game";
    write_file(root / "a.txt", "abc");
    write_file(root / "a" / "b", "");
    write_file(root / "B", "abc");
    write_file(root / "deep" / "er" / "file", "abc");
    write_file(root / "back\\slash", "abc");
    write_file(root / "bad\xff"
                      "name",
               "abc");
    fs::create_directories(root / "empty" / "sub");
    fs::create_symlink(root / "a.txt", root / "link-to-file");
    fs::create_directory_symlink(root / "deep", root / "link-to-folder");

    auto entries = file_inventory(root);
    ASSERT_TRUE(entries);
    // Byte order puts "B" before "a.txt", and "a.txt" before "a/b" because '.' sorts below '/'. A
    // backslash in a name comes back as '/', and the invalid byte is replaced. Empty folders and
    // both symbolic links are left out.
    std::vector<FileEntry> expected = {
        {"B", 3, kAbcDigest},
        {"a.txt", 3, kAbcDigest},
        {"a/b", 0, kEmptyDigest},
        {"back/slash", 3, kAbcDigest},
        {"bad\xEF\xBF\xBDname", 3, kAbcDigest},
        {"deep/er/file", 3, kAbcDigest},
    };
    EXPECT_EQ(*entries, expected);

    // A trailing separator on the folder changes nothing.
    auto again = file_inventory(root.string() + "/");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, expected);
}

TEST(Inventory, UnreadableFileKeepsSizeWithEmptyDigest) {
    // Skipped as root, since a mode-000 file is still readable there and would get a digest.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    TempDir dir;
    write_file(dir / "game" / "locked", "abcd");
    fs::permissions(dir / "game" / "locked", fs::perms::none);
    auto entries = file_inventory(dir / "game");
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    // A file that cannot be read keeps its size of 4 and gets an empty digest instead of failing
    // the whole inventory.
    EXPECT_EQ((*entries)[0], (FileEntry{"locked", 4, ""}));
}

TEST(Inventory, Sha256FileMatchesOneShotDigestAcrossPieces) {
    TempDir dir;
    // Sizes just below, at and above 65536 bytes, plus a larger one, must all give the same digest
    // as hashing the whole string at once.
    for (std::size_t size : {std::size_t(0), std::size_t(65535), std::size_t(65536),
                             std::size_t(65537), std::size_t(300001)}) {
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>(i * 131 + 7);
        write_file(dir / "f", data);
        EXPECT_EQ(sha256_file(dir / "f"), sha256_hex(data)) << size;
    }
    // An absent file and a folder both give nullopt rather than a digest.
    EXPECT_EQ(sha256_file(dir / "absent"), std::nullopt);
    EXPECT_EQ(sha256_file(dir.path()), std::nullopt); // a folder cannot be read
}

TEST(Inventory, LossyUtf8ReplacesEachBadByte) {
    EXPECT_EQ(lossy_utf8("plain"), "plain");
    EXPECT_EQ(lossy_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
    // One invalid byte becomes one replacement sequence, and its neighbours are kept.
    EXPECT_EQ(lossy_utf8("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(lossy_utf8("\xC3"), "\xEF\xBF\xBD");                                 // cut short
    // An encoded surrogate is rejected byte by byte, giving three replacements.
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // surrogate
}

class FileCheck : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(root / "Corvantis.x86_64", "binary");
        write_file(root / "Corvantis_Data" / "level0", "level data");
        write_file(root / "Corvantis_Data" / "level1", "more level data");
        write_file(root / "build.txt", "7\n");
        auto entries = file_inventory(root);
        ASSERT_TRUE(entries);
        inventory = *entries;
    }

    TempDir dir;
    fs::path root = dir / "game";
    std::vector<FileEntry> inventory;
};

TEST_F(FileCheck, IntactTreeWithExtraFilesAndLinkedCopyIsGood) {
    write_file(root / "extra", "not recorded");
    write_file(dir / "elsewhere", "binary");
    fs::remove(root / "Corvantis.x86_64");
    fs::create_symlink(dir / "elsewhere", root / "Corvantis.x86_64");
    // Extra unrecorded files are ignored, and a link whose target has the recorded content passes,
    // so the check follows links.
    EXPECT_TRUE(verify_install_files(root.string(), inventory).empty());
}

TEST_F(FileCheck, ReportsEveryBadEntryInInventoryOrder) {
    fs::remove(root / "Corvantis_Data" / "level1");  // missing
    write_file(root / "Corvantis.x86_64", "binarY"); // same size, one byte changed
    write_file(root / "build.txt", "7\n\n");         // grew
    fs::remove(root / "Corvantis_Data" / "level0");
    fs::create_directory(root / "Corvantis_Data" / "level0"); // a folder in its place
    // Each problem is caught: a same-size change through the digest, growth through the size, a
    // folder where a file belongs, and a removal. All are returned in inventory order rather than
    // in the order they were made.
    EXPECT_EQ(verify_install_files(root.string(), inventory),
              (std::vector<std::string>{"Corvantis.x86_64", "Corvantis_Data/level0",
                                        "Corvantis_Data/level1", "build.txt"}));
}

// A pipe or a device where an empty file was recorded has the recorded size;
// reading it would wait for a writer or never end, so it is bad unread.
TEST_F(FileCheck, NonRegularFileIsBadWithoutBeingRead) {
    write_file(root / "empty", "");
    std::vector<FileEntry> recorded = *file_inventory(root);
    fs::remove(root / "empty");
    // The FIFO replaces an empty recorded file, so it matches the recorded size of 0; the check
    // must flag it by type alone.
    ASSERT_EQ(::mkfifo((root / "empty").c_str(), 0644), 0);
    EXPECT_EQ(verify_install_files(root.string(), recorded), (std::vector<std::string>{"empty"}));
    // The inventory lists regular files only.
    EXPECT_EQ(*file_inventory(root), inventory);
}

TEST_F(FileCheck, EmptyDigestAndMissingFolderAreBad) {
    std::vector<FileEntry> recorded = inventory;
    // An intact file whose recorded digest is empty still counts as bad.
    recorded[0].sha256.clear();
    EXPECT_EQ(verify_install_files(root.string(), recorded),
              (std::vector<std::string>{recorded[0].path}));
    // A missing folder makes every recorded entry bad.
    EXPECT_EQ(verify_install_files((dir / "gone").string(), inventory).size(), inventory.size());
}

TEST_F(FileCheck, CommandAnswersCountsAndLogsFirstBadPath) {
    ScopedEnv home("QM_LAUNCHER_HOME", (dir / "home").string());
    TestShell shell;
    Config config;
    auto app = std::make_shared<ConfigState>(config);
    shell.states().manage(app);
    CommandContext context(shell, nlohmann::json::object());

    struct Case {
        std::string install_dir;
        std::vector<FileEntry> files;
        const char* answer;
    };
    // The answer is unknown when install_dir is empty or the recorded list is empty. An intact
    // tree gives known with 0 bad, and none of these cases writes a log.
    const Case unknown[] = {{"", inventory, R"({"bad":0,"known":false})"},
                            {root.string(), {}, R"({"bad":0,"known":false})"},
                            {root.string(), inventory, R"({"bad":0,"known":true})"}};
    for (const Case& c : unknown) {
        app->config.install_dir = c.install_dir;
        app->config.files = c.files;
        auto answer = commands::check_files(context);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->dump(), c.answer);
    }
    EXPECT_FALSE(fs::exists(dir / "home" / "launcher.log"));

    fs::remove(root / "build.txt");
    // "level dat4" keeps the size of "level data", so only the digest catches it. level0 precedes
    // build.txt in the list, which makes it the first bad path logged.
    write_file(root / "Corvantis_Data" / "level0", "level dat4");
    auto answer = commands::check_files(context);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->dump(), R"({"bad":2,"known":true})");
    std::string log = read_file(dir / "home" / "launcher.log");
    EXPECT_NE(log.find(" check files: 2 changed or missing, first Corvantis_Data/level0\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(app->config.files, inventory); // the check changes nothing
}
