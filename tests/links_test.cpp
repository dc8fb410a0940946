/*
 * Tests the link list: parse_links reads a JSON array of link objects strictly, builtin_links
 * supplies a single fixed entry, and the headless driver runs the links and open_link commands
 * with the home directory pointed at a temporary folder through an environment variable. The
 * command test checks each reply, the shell lines emitted and the log file written.
 */
#include "main/links.h"
#include "support/headless.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using nlohmann::json;

TEST(Links, ListTextsAreReadStrictly) {
    const std::string discord =
        R"({"id":"discord","label":"Discord","icon":"discord","url":"https://discord.gg/x"})";
    // Each case pairs an input with the ids expected. Some rules drop a single entry: in the
    // second case an http URL and an uppercase scheme are dropped, while an extra member is
    // tolerated. Other faults empty the whole list: unparsable text, a bare object, a non-object
    // element, a missing field, a non-string field or a duplicated key.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"[" + discord + "]", {"discord"}},
        {R"([{"id":"a","label":"A","icon":"a","url":"https://a.example","extra":1},
             {"id":"b","label":"B","icon":"b","url":"http://b.example"},
             {"id":"c","label":"C","icon":"c","url":"HTTPS://c.example"},
             {"id":"d","label":"D","icon":"d","url":"https://d.example"}])",
         {"a", "d"}},
        {"", {}},
        {"[" + discord + ",", {}},
        {discord, {}},
        {"[" + discord + ",1]", {}},
        {R"([{"id":"a","label":"A","icon":"a"}])", {}},
        {R"([{"id":"a","label":"A","icon":7,"url":"https://a.example"}])", {}},
        {R"([{"id":"a","id":"b","label":"A","icon":"a","url":"https://a.example"}])", {}},
    };
    // Only the ids are compared, so the test shows which entries survive and in what order, not
    // their other fields.
    for (const auto& [text, ids] : cases) {
        std::vector<std::string> got;
        for (const Link& link : parse_links(text))
            got.push_back(link.id);
        EXPECT_EQ(got, ids) << text;
    }
}

TEST(Links, BuiltInListIsTheCommunityInvite) {
    auto links = builtin_links();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].id, "discord");
    EXPECT_EQ(links[0].label, "Discord");
    EXPECT_EQ(links[0].icon, "discord");
    EXPECT_EQ(links[0].url, "https://discord.gg/corvantis");
}

TEST(Links, CommandsThroughTheDriver) {
    TempDir home;
    auto run = run_headless({command(1, "links"), command(2, "open_link", {{"id", "Discord"}}),
                             command(3, "open_link", {{"id", "discord"}})},
                            {{"QM_LAUNCHER_HOME", home.path().string()}});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    // The links reply lists id, label and icon but never the URL, as the search for "url" in the
    // dumped reply confirms.
    EXPECT_EQ(run.reply(1)["ok"],
              json::parse(R"([{"icon":"discord","id":"discord","label":"Discord"}])"));
    EXPECT_EQ(run.reply(1).dump().find("url"), std::string::npos);
    // open_link matches ids case-sensitively, so "Discord" is refused with "no such link" while
    // "discord" answers null.
    EXPECT_EQ(run.reply(2), json({{"id", 2}, {"err", "no such link"}}));
    EXPECT_EQ(run.reply(3), json({{"id", 3}, {"ok", nullptr}}));
    // Exactly one shell "open" line is emitted, for the successful request only, and it carries
    // the link's URL.
    EXPECT_EQ(
        run.shell_lines(),
        std::vector<json>{json({{"shell", "open"}, {"arg", "https://discord.gg/corvantis"}})});
    std::string log = read_file(home / "launcher.log");
    // Everything up to the first space of the log line is cut off before comparing, so only the
    // text after that leading field is checked.
    EXPECT_EQ(log.substr(log.find(' ') + 1), "open link https://discord.gg/corvantis\n");
}
