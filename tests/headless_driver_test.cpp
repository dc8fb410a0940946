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
