#include "main/config.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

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
    struct stat info;
    ASSERT_EQ(::stat((dir / "launcher.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}
