/*
 * Tests download_archive against a local HTTPS test server. Each test registers a reply for a
 * path, then calls the fixture's download helper, which collects every progress report. It then
 * checks the returned status, the bytes left in the archive file and the reports. SetUp installs
 * the server's profile before any request is made, so that order is required.
 */
#include "install/inventory.h"
#include "install/pipeline.h"
#include "support/build_host.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Builds a deterministic body of the given size, with each byte computed from its index, so a test
// can compare the file written with exactly what was served.
std::string pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7919) >> 3);
    return data;
}

class Download : public ::testing::Test {
protected:
    void SetUp() override { server.install_profile(); }

    // Requests the fixed download host plus path into archive, passing the expected size and
    // SHA-256 hex digest; the lambda captures the fixture by reference, so reports are appended in
    // the order they are emitted.
    Status download(std::uint64_t size, const std::string& sha256,
                    const std::string& path = "/build.zip") {
        return download_archive("https://downloads.hollowlight.games" + path, size, sha256, archive,
                                [&](const ProgressReport& r) { reports.push_back(r); });
    }

    HttpsServer server;
    TempDir dir;
    fs::path archive = dir / "download.zip";
    std::vector<ProgressReport> reports;
};

} // namespace

// A 1048576-byte body sent whole yields exactly one report with got equal to total, so reaching
// one mebibyte exactly adds no report beside the final one.
TEST_F(Download, SmallArchiveGivesOneFinalReport) {
    const std::string body = pattern(1048576);
    server.on("GET", "/build.zip", HttpReply(200, body));
    ASSERT_TRUE(download(body.size(), sha256_hex(body)));
    EXPECT_EQ(read_file(archive), body);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].phase, "download");
    EXPECT_EQ(reports[0].got, body.size());
    EXPECT_EQ(reports[0].total, body.size());
}

TEST_F(Download, ReportsAfterEachMebibyteAndAtTheEnd) {
    const std::string body = pattern(3 * 1048576 + 10);
    // The 3145738-byte body arrives in three chunks split at 100 and 1048726 bytes, with 20 ms
    // between them, so reads happen at several different counts.
    server.on(
        "GET", "/build.zip",
        HttpReply::chunked(
            {body.substr(0, 100), body.substr(100, 1048576 + 50), body.substr(1048726)}, 20ms));
    ASSERT_TRUE(download(body.size(), sha256_hex(body)));
    EXPECT_EQ(read_file(archive), body);
    // The count is only bounded; the loop below pins the spacing and order instead.
    ASSERT_GE(reports.size(), 2u);
    ASSERT_LE(reports.size(), 4u);
    std::uint64_t last = 0;
    for (const ProgressReport& report : reports) {
        EXPECT_EQ(report.total, body.size());
        if (report.got != body.size()) {
            // Every report before the final one must be more than 1048576 bytes past the previous
            // one; the final report is exempt, since its gap can be as small as the 10 trailing
            // bytes.
            EXPECT_GT(report.got - last, 1048576u);
        }
        EXPECT_GT(report.got, last); // never the same count twice
        last = report.got;
    }
    EXPECT_EQ(reports.back().got, body.size());
}

TEST_F(Download, FailuresGiveTheirTextsAndLeaveWhatArrived) {
    const std::string body = pattern(5000);
    struct Case {
        const char* name;
        HttpReply reply;
        std::uint64_t size;
        std::string sha256;
        std::string error;
        std::optional<std::string> on_disk; // nothing: no archive file
    };
    // For "too many bytes", 4500 bytes are expected but 5000 arrive in two chunks. The file keeps
    // only the first 4000, so nothing from the chunk that overruns the size is written. A short
    // body, or one with a wrong digest, stays on disk whole, while HTTP error replies leave no
    // file at all.
    const Case cases[] = {
        {"too many bytes", HttpReply::chunked({body.substr(0, 4000), body.substr(4000)}, 50ms),
         4500, sha256_hex(body.substr(0, 4500)), "size", body.substr(0, 4000)},
        {"too few bytes", HttpReply(200, body), 5001, sha256_hex(body), "size", body},
        {"wrong digest", HttpReply(200, body), 5000, sha256_hex("other"), "sha256", body},
        {"not found", HttpReply(404, "missing"), 5000, sha256_hex(body), "http 404", std::nullopt},
        {"redirect", HttpReply(302, "", {{"Location", "https://downloads.hollowlight.games/b"}}),
         5000, sha256_hex(body), "http 302", std::nullopt},
        {"server error", HttpReply(503), 5000, sha256_hex(body), "http 503", std::nullopt},
    };
    // /b serves a valid body, so a followed redirect would succeed and be counted by
    // request_count.
    server.on("GET", "/b", HttpReply(200, body));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each case so that on_disk describes only this case's output.
        fs::remove(archive);
        server.on("GET", "/build.zip", c.reply);
        auto status = download(c.size, c.sha256);
        EXPECT_EQ(status.error(), c.error);
        if (c.on_disk)
            EXPECT_EQ(read_file(archive), *c.on_disk);
        else
            EXPECT_FALSE(fs::exists(archive));
    }
    EXPECT_EQ(server.request_count("GET", "/b"), 0u); // redirects are not followed
}

TEST_F(Download, BodyThatStallsAndBreaksOffIsANetworkFailure) {
    const std::string body = pattern(3000);
    // The server sends 3000 bytes and then breaks off while 3001 are expected; the error carries
    // the "net: " prefix, and the partial body stays in the file.
    server.on("GET", "/build.zip", HttpReply::cut_off(body));
    auto status = download(3001, sha256_hex(body));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().rfind("net: ", 0), 0u) << status.error();
    EXPECT_EQ(read_file(archive), body);

    // A slow body that only pauses still completes.
    server.on("GET", "/build.zip", HttpReply::chunked({"abc", "def"}, 300ms));
    reports.clear();
    ASSERT_TRUE(download(6, sha256_hex("abcdef")));
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(Download, UnwritableArchiveAndBadUrlFail) {
    server.on("GET", "/build.zip", HttpReply(200, "abc"));
    // The parent folder does not exist, so opening the archive fails with "write: " plus the
    // system's message text.
    archive = dir / "missing-folder" / "download.zip";
    EXPECT_EQ(download(3, sha256_hex("abc")).error(), "write: No such file or directory");

    // A malformed URL fails without creating the target file.
    auto status = download_archive("not a url", 3, sha256_hex("abc"), dir / "x.zip",
                                   [](const ProgressReport&) {});
    EXPECT_FALSE(status);
    EXPECT_FALSE(fs::exists(dir / "x.zip"));
}
