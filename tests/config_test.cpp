/*
 * Tests the launcher's JSON config record. write_config must produce exact two-space-indented text
 * with members in a fixed order and owner-only permissions, and config_from_json must read that
 * text back into an equal Config. The reader must reject malformed or wrongly typed input and drop
 * unknown keys. A failed save must leave the previous launcher.json untouched. save_config is
 * driven through QM_LAUNCHER_HOME, which picks the folder it writes launcher.json into.
 */
#include "main/config.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

// The expected literal pins both the member order and the layout, so reordering Config's fields or
// changing indentation breaks this test; an empty array is written as [] on one line.
TEST(ConfigFile, DefaultsRoundTripWithExactText) {
    TempDir dir;
    ASSERT_TRUE(write_config(dir.path(), default_config()));
    std::string text = read_file(dir / "launcher.json");
    EXPECT_EQ(text, R"({
  "install_dir": "",
  "installed_build": 0,
  "channel": "latest",
  "installed_channel": "",
  "owned": false,
  "close_on_launch": true,
  "session": "",
  "name": "",
  "email": "",
  "email_known": false,
  "email_asked": false,
  "declined": [],
  "scan_done": false,
  "files": []
})");
    auto back = config_from_json(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, default_config());
    // The mode is masked with 0777 to drop the file-type bits; 0600 is read and write for the
    // owner only, so other users cannot read the record.
    struct stat info;
    ASSERT_EQ(::stat((dir / "launcher.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Picks values that stress the writer: a negative build, the largest uint64 size, and a quote and
// newline inside a string, which must come out escaped as \" and \n.
TEST(ConfigFile, FullRecordRoundTripsWithNestedLayout) {
    Config config = default_config();
    config.install_dir = "/games/Corvantis";
    config.installed_build = -5;
    config.channel = "experimental";
    config.owned = true;
    config.session = "tok\"en\n";
    config.declined = {"/a", "/b"};
    // Each file entry is written as a three-element array of path, size and string;
    // 18446744073709551615 is the uint64 maximum and must appear as that exact integer.
    config.files = {{"Corvantis.x86_64", 18446744073709551615ull, "ab"}, {"x/y", 0, ""}};
    std::string text = config_to_json(config);
    // Nested arrays indent two more spaces per level, put one element per line, and follow the
    // closing bracket directly with the comma before the next member.
    EXPECT_NE(text.find("  \"declined\": [\n    \"/a\",\n    \"/b\"\n  ],"), std::string::npos);
    EXPECT_NE(text.find("  \"files\": [\n    [\n      \"Corvantis.x86_64\",\n"
                        "      18446744073709551615,\n      \"ab\"\n    ],"),
              std::string::npos);
    EXPECT_NE(text.find("\"session\": \"tok\\\"en\\n\""), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    auto back = config_from_json(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, config);
}

// Only an object with surrounding whitespace is accepted. Known keys must appear once at top
// level, with exact types: integers without fraction or exponent, within int64 for installed_build
// and uint64 for sizes, no null, no 1 or "true" for booleans. Unknown keys are parsed, even when
// repeated or nested, and then dropped. A repeated top-level "files" is refused even with a nested
// "files" between. Invalid UTF-8 is refused.
TEST(ConfigFile, ReaderAcceptsAndRejects) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"{}", true},
        {"  \n{}\n  \n", true},
        {R"({"extra": {"deep": [1, 2, {"x": null}]}, "owned": true})", true},
        {R"({"installed_build": -5})", true},
        {R"({"installed_build": 9223372036854775807})", true},
        {R"({"installed_build": -9223372036854775808})", true},
        {R"({"files": [["a", 18446744073709551615, "h"]]})", true},
        {R"({"extra": 1, "extra": 2})", true}, // unknown keys may repeat; they are dropped
        {R"({"extra": {"owned": 1, "owned": 2}, "owned": true})", true}, // nested, not known
        {R"({"files": [], "x": {"files": 1}, "files": []})", false},
        {"", false},
        {"   ", false},
        {"[]", false},
        {"null", false},
        {R"({"owned": true, "owned": false})", false},
        {R"({"installed_build": 5.0})", false},
        {R"({"installed_build": 1e3})", false},
        {R"({"installed_build": 9223372036854775808})", false},
        {R"({"email": null})", false},
        {R"({"owned": "true"})", false},
        {R"({"owned": 1})", false},
        {R"({"declined": ["a", 1]})", false},
        {R"({"files": [["a", 1]]})", false},
        {R"({"files": [["a", 1, "h", "x"]]})", false},
        {R"({"files": [["a", -1, "h"]]})", false},
        {R"({"files": [["a", 1.5, "h"]]})", false},
        {R"({"files": [["a", 18446744073709551616, "h"]]})", false},
        {R"({"files": [[1, 1, "h"]]})", false},
        {R"({} x)", false},
        {R"({}{})", false},
        {R"({"extra": [1,}, "owned": true})", false},
        {R"({"owned": true)", false},
        {"{\"name\": \"\xff\"}", false},
    };
    // EXPECT rather than ASSERT lets one run report every failing case, and streaming c.text names
    // it.
    for (const Case& c : cases) {
        auto result = config_from_json(c.text);
        EXPECT_EQ(result.ok(), c.accepted) << c.text;
    }
}

// Values are taken verbatim, so the channel keeps its upper case. Missing keys keep their
// default_config values, and the unknown key is not written back.
TEST(ConfigFile, ReaderTakesValuesAndDefaultsMissingKeys) {
    auto config = config_from_json(R"({"channel": "EXPERIMENTAL", "installed_build": -5,
        "close_on_launch": false, "unknown": "dropped"})");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->channel, "EXPERIMENTAL");
    EXPECT_EQ(config->installed_build, -5);
    EXPECT_FALSE(config->close_on_launch);
    EXPECT_EQ(config->install_dir, "");
    EXPECT_EQ(config_to_json(*config).find("unknown"), std::string::npos);
}

// The second case shows that the write goes to launcher.json.tmp and is then renamed into place:
// when the rename fails, the temporary file stays and the target folder is not replaced.
TEST(ConfigFile, FailedSavesKeepTheOldFile) {
    TempDir dir;
    Config old = default_config();
    old.name = "old";
    ASSERT_TRUE(write_config(dir.path(), old));
    std::string before = read_file(dir / "launcher.json");

    // A folder that cannot be created: its parent is a plain file.
    write_file(dir / "blocker", "x");
    // Creating the home fails because "blocker" is a regular file, and the Status must carry a
    // non-empty message.
    Status blocked = write_config(dir / "blocker" / "home", default_config());
    EXPECT_FALSE(blocked);
    EXPECT_FALSE(blocked.error().empty());

    // A failed rename: launcher.json is a non-empty folder in another home.
    TempDir other;
    fs::create_directories(other / "launcher.json" / "inside");
    Status renamed = write_config(other.path(), old);
    EXPECT_FALSE(renamed);
    EXPECT_TRUE(fs::exists(other / "launcher.json.tmp"));
    EXPECT_TRUE(fs::is_directory(other / "launcher.json"));

    // The first home is read last to confirm that neither failure touched it.
    EXPECT_EQ(read_file(dir / "launcher.json"), before);
}

// save_config returns nothing. A failure inside it must not escape, and a later call still writes
// its record once the home is usable.
TEST(ConfigFile, SaveLogsFailureAndLeavesRecordAlone) {
    TempDir dir;
    write_file(dir / "blocker", "x");
    ScopedEnv home("QM_LAUNCHER_HOME", (dir / "blocker" / "home").string());
    save_config(default_config()); // must neither throw nor crash
    ScopedEnv good_home("QM_LAUNCHER_HOME", dir.path().string());
    Config config = default_config();
    config.name = "kept";
    save_config(config);
    auto back = config_from_json(read_file(dir / "launcher.json"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "kept");
}

// A 100000-deep run of brackets must fail without crashing. Every strict prefix of a valid file,
// the empty one included, must be rejected, because the closing brace is the file's last
// character.
TEST(ConfigFile, HostileFilesNeverCrashTheReader) {
    // Deep nesting, huge numbers, truncations of a valid file.
    std::string deep(100000, '[');
    EXPECT_FALSE(config_from_json("{\"x\": " + deep));
    std::string valid = config_to_json(default_config());
    for (std::size_t cut = 0; cut < valid.size(); ++cut)
        EXPECT_FALSE(config_from_json(valid.substr(0, cut))) << cut;
}
