/*
 * Runs the headless driver as a process fed request lines, one JSON object per line, then checks
 * the JSON answer lines it writes back and its exit code. Each non-empty line gets one answer
 * carrying the request's id, with either ok and the result or err and a message. Bad lines are
 * answered and the driver keeps going.
 */
#include "support/headless.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;

TEST(HeadlessDriver, AnswersEveryLineAndExitsCleanly) {
    TempDir home;
    // Six lines go in and five answers come out because the empty line is skipped. Command names
    // are case-sensitive, so Boot is not found, and a line that is not JSON still gets an err.
    auto run = run_headless({"{\"id\":1,\"cmd\":\"boot\"}", "", "{\"id\":\"two\",\"cmd\":\"Boot\"}",
                             "not json", "{\"id\":3,\"cmd\":\"email_later\",\"args\":{}}",
                             "{\"id\":4,\"cmd\":\"log_text\"}"},
                            {{"QM_LAUNCHER_HOME", home.path().string()}});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    const std::vector<json>& lines = run.lines;
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0]["id"], 1);
    EXPECT_EQ(lines[0]["ok"]["version"], "0.2.1");
    EXPECT_EQ(lines[0]["ok"]["platform"], "linux");
    EXPECT_EQ(lines[1], (json{{"id", "two"}, {"err", "command Boot not found"}}));
    EXPECT_TRUE(lines[2].contains("err"));
    EXPECT_EQ(lines[3], (json{{"id", 3}, {"ok", nullptr}}));
    EXPECT_EQ(lines[4], (json{{"id", 4}, {"ok", ""}}));
    // Booting writes launcher.json into the launcher home.
    EXPECT_TRUE(std::filesystem::exists(home / "launcher.json"));
}

TEST(HeadlessDriver, MalformedLinesAreAnsweredOnceWithoutCrashing) {
    // Nesting 100000 levels deep, in the id or in args, checks that deep input is answered as a
    // bad request line instead of crashing the driver.
    const std::string deep_id =
        "{\"id\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"cmd\":\"log_text\"}";
    const std::string deep_args =
        "{\"id\":\"deep-args\",\"cmd\":\"log_text\",\"args\":{\"x\":" + std::string(100000, '[') +
        std::string(100000, ']') + "}}";
    struct Case {
        std::string line;
        json id; // the id the answer carries
        std::string err;
    };
    // The id is echoed when it was read from an object: unparsable or non-object lines answer with
    // a null id, while a wrong cmd type or a missing cmd keeps it. Args of the wrong type name the
    // argument and the command.
    const Case cases[] = {
        {deep_id, nullptr, "bad request line"},
        {deep_args, "deep-args", "bad request line"},
        {std::string(100000, '['), nullptr, "bad request line"},
        {"\xff\xfe{}", nullptr, "bad request line"},
        {"{\"id\":7,\"cmd\":\"boot\"", nullptr, "bad request line"},
        {"{\"id\":8,\"cmd\":8}", 8, "bad request line"},
        {"{\"id\":9}", 9, "bad request line"},
        {"[1,2]", nullptr, "bad request line"},
        {"\"boot\"", nullptr, "bad request line"},
        {"{\"id\":10,\"cmd\":\"set_close\",\"args\":{\"on\":\"true\"}}", 10,
         "invalid args `on` for command `set_close`: expected a boolean"},
    };
    std::vector<std::string> input;
    for (const Case& c : cases)
        input.push_back(c.line);
    // A final line with args given as an array still gets an ok answer from log_text, and it shows
    // the driver survived every case before it.
    input.push_back("{\"id\":\"last\",\"cmd\":\"log_text\",\"args\":[1]}");
    TempDir home;
    auto run = run_headless(input, {{"QM_LAUNCHER_HOME", home.path().string()}});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    const std::vector<json>& lines = run.lines;
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[i], (json{{"id", cases[i].id}, {"err", cases[i].err}})) << i;
    EXPECT_EQ(lines.back(), (json{{"id", "last"}, {"ok", ""}}));
}
