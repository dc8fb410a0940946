/*
 * Tests picture downloads against a loopback HTTPS server that stands in for the picture host.
 * fetch_image_data_url returns a data URL only when the downloaded bytes are a recognised picture.
 * fetch_cached_image adds an on-disk cache for JPEGs, named from a caller-given hash and the
 * address length. The fixture registers replies per path and counts GETs per path, which is how
 * each test proves whether the network was used. TempDir gives each test its own cache folder.
 */
#include "news/pictures.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/test_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Base address that install_profile routes to the loopback server; hash is the cache key prefix
// passed to fetch_cached_image.
const std::string cdn = "https://cdn.corvantis.gg";
const std::string hash = "0123456789abcdef";

class NewsPictureFetch : public ::testing::Test {
protected:
    // Installed before any fetch, so every request to the picture host reaches this test's server.
    void SetUp() override { server.install_profile({"cdn.corvantis.gg"}); }

    // Later calls for a path already served are used by the tests to change what that path
    // answers.
    void serve(const std::string& path, const std::string& bytes, int status = 200) {
        server.on("GET", path, HttpReply{status, bytes});
    }
    // Counts only requests that reached the server, so a cache hit or an address refused before
    // connecting leaves the count unchanged.
    std::size_t count(const std::string& path) const { return server.request_count("GET", path); }
    static std::string data_url(const char* type, const std::string& bytes) {
        return picture_data_url(type, bytes);
    }

    HttpsServer server;
    TempDir dir;
};

TEST_F(NewsPictureFetch, RecognisesDownloadedPicturesByTheirBytes) {
    struct Case {
        const char* path;
        std::string bytes;
        const char* type; // nullptr: nothing
    };
    // The type comes from the leading bytes. GIF, a bare 12-byte RIFF/WEBP header, HTML and empty
    // bodies all give nothing. The explicit length of 12 keeps the embedded NUL bytes in the
    // string.
    const Case cases[] = {
        {"/a.jpg", make_picture("jpg"), "image/jpeg"},
        // The server's content type is not looked at: a PNG named .jpg is a PNG.
        {"/b.jpg", make_picture("png"), "image/png"},
        {"/c.webp", make_picture("webp"), "image/webp"},
        {"/d.gif", make_picture("gif"), nullptr},
        {"/e.webp", std::string("RIFF\x04\0\0\0WEBP", 12), nullptr},
        {"/f.html", "<html></html>", nullptr},
        {"/g.jpg", "", nullptr},
    };
    for (const Case& c : cases) {
        serve(c.path, c.bytes);
        auto url = fetch_image_data_url(cdn + c.path);
        if (c.type)
            EXPECT_EQ(url, data_url(c.type, c.bytes)) << c.path;
        else
            EXPECT_FALSE(url) << c.path;
    }
    // Failed downloads give nothing too.
    serve("/gone.jpg", make_picture("jpg"), 500);
    // An error status and a path the server never registered are both treated as no picture.
    EXPECT_FALSE(fetch_image_data_url(cdn + "/gone.jpg"));
    EXPECT_FALSE(fetch_image_data_url(cdn + "/never-registered.jpg"));
    // A refused address is never requested.
    serve("/a.jpg", make_picture("jpg"));
    // Taken before the refused fetches; plain http and a non-default port must be turned down
    // without any request reaching the server.
    std::size_t before = count("/a.jpg");
    EXPECT_FALSE(fetch_image_data_url("http://cdn.corvantis.gg/a.jpg"));
    EXPECT_FALSE(fetch_image_data_url("https://cdn.corvantis.gg:8443/a.jpg"));
    EXPECT_EQ(count("/a.jpg"), before);
}

TEST_F(NewsPictureFetch, PictureLimitIsFourMebibytes) {
    // 4'194'304 is 4 × 1024 × 1024, exactly the limit; the first three bytes are then replaced
    // with the JPEG signature so the content is recognised.
    std::string exact(4'194'304, 'x');
    exact.replace(0, 3, "\xFF\xD8\xFF");
    serve("/exact.jpg", exact);
    // One byte over the limit, which must be refused by both the cached and the uncached fetch.
    serve("/over.jpg", exact + "x");

    auto url = fetch_cached_image(cdn + "/exact.jpg", hash, dir.path());
    EXPECT_EQ(url, data_url("image/jpeg", exact));
    // The cache file is named hash + "-" + address length + ".jpg". This address is 34 characters
    // long, so the file is 0123456789abcdef-34.jpg, and it holds the full 4 MiB.
    auto file = dir / (hash + "-" + std::to_string((cdn + "/exact.jpg").size()) + ".jpg");
    EXPECT_EQ(fs::file_size(file), exact.size());

    EXPECT_FALSE(fetch_cached_image(cdn + "/over.jpg", "fedcba9876543210", dir.path()));
    EXPECT_FALSE(fetch_image_data_url(cdn + "/over.jpg"));
}

TEST_F(NewsPictureFetch, JpegIsCachedOnDiskAndServedWithoutTheNetwork) {
    std::string jpeg = make_picture("jpg");
    serve("/th/one.jpg", jpeg);
    std::string address = cdn + "/th/one.jpg";
    // Two levels that do not exist yet; the first successful store must create the missing
    // parents.
    fs::path folder = dir / "home" / "news-img"; // created on the first store
    fs::path file = folder / (hash + "-" + std::to_string(address.size()) + ".jpg");

    EXPECT_EQ(fetch_cached_image(address, hash, folder), data_url("image/jpeg", jpeg));
    EXPECT_EQ(read_file(file), jpeg);
    EXPECT_EQ(count("/th/one.jpg"), 1u);

    // Same hash and address length: served from the file, also when the
    // address differs and the network is gone.
    std::string twin = cdn + "/im/one.jpg";
    // Equal length is what makes the twin map to the same cache file; the test relies on it.
    ASSERT_EQ(twin.size(), address.size());
    // From here the original path fails, so a correct answer can only come from the file.
    server.on("GET", "/th/one.jpg", HttpReply{500, ""});
    EXPECT_EQ(fetch_cached_image(twin, hash, folder), data_url("image/jpeg", jpeg));
    EXPECT_EQ(fetch_cached_image(address, hash, folder), data_url("image/jpeg", jpeg));
    EXPECT_EQ(count("/th/one.jpg"), 1u);
    EXPECT_EQ(count("/im/one.jpg"), 0u);

    // Another address length is another file; the old one stays.
    std::string blue = make_picture("jpg", "blue");
    serve("/im/longer-one.jpg", blue);
    std::string longer = cdn + "/im/longer-one.jpg";
    EXPECT_EQ(fetch_cached_image(longer, hash, folder), data_url("image/jpeg", blue));
    EXPECT_TRUE(fs::exists(folder / (hash + "-" + std::to_string(longer.size()) + ".jpg")));
    EXPECT_EQ(read_file(file), jpeg);

    // A cache file that is not a JPEG is fetched again and rewritten.
    serve("/th/one.jpg", jpeg);
    // Overwrites the cached file with bytes that are not a JPEG. The cache read must reject them,
    // fetch again (count goes to 2) and rewrite the file.
    write_file(file, "GIF89a");
    EXPECT_EQ(fetch_cached_image(address, hash, folder), data_url("image/jpeg", jpeg));
    EXPECT_EQ(read_file(file), jpeg);
    EXPECT_EQ(count("/th/one.jpg"), 2u);

    // Pictures are stored whole under their names; nothing else is left.
    std::vector<std::string> names;
    // Only the two picture files may remain in the folder; no temporary or partial files.
    for (auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{file.filename().string(),
                                        hash + "-" + std::to_string(longer.size()) + ".jpg"}));
}

// Each PNG or WEBP call goes to the network (two calls, two GETs), and the cache folder is never
// even created.
TEST_F(NewsPictureFetch, PngAndWebpAreGivenButNeverStored) {
    for (const char* extension : {"png", "webp"}) {
        std::string bytes = make_picture(extension);
        std::string path = std::string("/th/pic.") + extension;
        serve(path, bytes);
        const char* type = extension == std::string("png") ? "image/png" : "image/webp";
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(fetch_cached_image(cdn + path, hash, dir / "img"), data_url(type, bytes));
        EXPECT_EQ(count(path), 2u) << extension;
    }
    EXPECT_FALSE(fs::exists(dir / "img"));
}

TEST_F(NewsPictureFetch, UnwritableCacheStillGivesThePicture) {
    std::string jpeg = make_picture("jpg");
    serve("/th/x.jpg", jpeg);
    // A plain file at the folder's path makes the store fail; the fetched picture must still be
    // returned.
    write_file(dir / "img", "a file where the folder should be");
    EXPECT_EQ(fetch_cached_image(cdn + "/th/x.jpg", hash, dir / "img"),
              data_url("image/jpeg", jpeg));
}

} // namespace
