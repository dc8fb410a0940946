#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <sys/wait.h>

using nlohmann::json;

namespace {

// Runs the driver with the given input lines; gives its output lines.
std::vector<json> run_driver(const std::string& input, const std::string& home, int* status) {
    TempDir dir;
    write_file(dir / "in", input);
    std::string command =
        "QM_LAUNCHER_HOME='" + home + "' " + HEADLESS_BIN + " < '" + (dir / "in").string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<json> lines;
    char buffer[65536];
    while (fgets(buffer, sizeof buffer, pipe))
        lines.push_back(json::parse(buffer));
    *status = pclose(pipe);
    return lines;
}

} // namespace

TEST(HeadlessDriver, AnswersEveryLineAndExitsCleanly) {
    TempDir home;
    int status = 0;
    auto lines = run_driver("{\"id\":1,\"cmd\":\"boot\"}\n"
                            "\n"
                            "{\"id\":\"two\",\"cmd\":\"Boot\"}\n"
                            "not json\n"
                            "{\"id\":3,\"cmd\":\"email_later\",\"args\":{}}\n"
                            "{\"id\":4,\"cmd\":\"log_text\"}\n",
                            home.path().string(), &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0]["id"], 1);
    EXPECT_EQ(lines[0]["ok"]["version"], "0.2.1");
    EXPECT_EQ(lines[0]["ok"]["platform"], "linux");
    EXPECT_EQ(lines[1], (json{{"id", "two"}, {"err", "command Boot not found"}}));
    EXPECT_TRUE(lines[2].contains("err"));
    EXPECT_EQ(lines[3], (json{{"id", 3}, {"ok", nullptr}}));
    EXPECT_EQ(lines[4], (json{{"id", 4}, {"ok", ""}}));
    EXPECT_TRUE(std::filesystem::exists(home / "launcher.json"));
}

TEST(HeadlessDriver, MalformedLinesAreAnsweredOnceWithoutCrashing) {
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
    std::string input;
    for (const Case& c : cases)
        input += c.line + "\n";
    input += "{\"id\":\"last\",\"cmd\":\"log_text\",\"args\":[1]}\n";
    TempDir home;
    int status = 0;
    auto lines = run_driver(input, home.path().string(), &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[i], (json{{"id", cases[i].id}, {"err", cases[i].err}})) << i;
    EXPECT_EQ(lines.back(), (json{{"id", "last"}, {"ok", ""}}));
}
