// The updater layer against a real loopback HTTPS downloads host: the feed
// check, and the download, verification and installation of each install
// type (the deb and rpm installs through a stand-in pkexec on PATH).
#include "selfupdate/updater.h"
#include "support/https_server.h"
#include "support/minisign_tool.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kFeedPath = "/launcher/update.json";
const std::string kPackagePath = "/launcher/package-0.3.0";
// The package address that both the served feed and pending() carry.
const std::string kPackageUrl = "https://downloads.hollowlight.games" + kPackagePath;
const std::string kNewLauncher = "#!/bin/sh\necho corvantis launcher 0.3.0\n";

class SelfUpdater : public ::testing::Test {
protected:
    // Makes the release key pair and serves the test profile. Writes the old AppImage with default
    // permissions, which the install is later expected to change to 0755. signature_ is made over
    // dir_/package, which holds the same bytes served at kPackagePath.
    void SetUp() override {
        keys_ = make_minisign_key_pair(dir_.path(), "release");
        server_.install_profile();
        fs::create_directories(dir_ / "apps");
        write_file(appimage_, "old launcher");
        // A package and its signature, served by the downloads host.
        write_file(dir_ / "package", kNewLauncher);
        signature_ = minisign_sign(keys_, dir_ / "package", "timestamp:1700000000\tfile:package");
        server_.on("GET", kPackagePath, HttpReply{200, kNewLauncher});
    }

    // Uses signature_ as it stands at call time. platform lets a test publish an entry only for
    // another install type.
    void serve_feed(const std::string& version,
                    const std::string& platform = "linux-x86_64-appimage") {
        json feed = {
            {"version", version},
            {"notes", "notes"},
            {"pub_date", "2025-01-31T12:00:00Z"},
            {"platforms",
             {{platform, {{"url", kPackageUrl}, {"signature", encode_base64(signature_)}}}}}};
        server_.on("GET", kFeedPath, HttpReply{200, feed.dump()});
    }

    // The running version is 0.2.1 and the key is the release key. The install type comes from
    // APPIMAGE, which appimage_env_ sets.
    Result<Updater> updater() {
        return setup_updater(
            {"https://downloads.hollowlight.games" + kFeedPath, "0.2.1", keys_.configured()});
    }

    // Builds the update a check would return, so installs can run without a check. It reads
    // signature_ at call time, so a case that changes signature_ changes the next install.
    PendingUpdate pending() {
        PendingUpdate update;
        update.version = "0.3.0";
        update.url = kPackageUrl;
        update.signature = signature_;
        return update;
    }

    // directory_iterator order is unspecified; the tests only compare lists of one name.
    std::vector<std::string> folder_names(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir dir_;
    fs::path appimage_ = dir_ / "apps" / "Corvantis.AppImage";
    // Declared after appimage_, which is declared after dir_, so both paths exist before this
    // constructor reads them.
    ScopedEnv appimage_env_{"APPIMAGE", appimage_.string()};
    HttpsServer server_;
    MinisignKeyPair keys_;
    std::string signature_;
};

} // namespace

TEST_F(SelfUpdater, ChecksTheFeedVersionAgainstTheRunningOne) {
    struct Case {
        std::string version;
        bool offered;
    } cases[] = {
        {"0.2.1", false},         {"0.2.0", false},     {"0.1.9", false}, {"0.2.1-rc.1", false},
        {"0.2.1+hotfix.1", true}, {"0.2.2-beta", true}, {"0.3.0", true},  {"1.0.0", true},
    };
    auto up = updater();
    ASSERT_TRUE(up) << up.error();
    EXPECT_EQ(up->type, InstallType::AppImage);
    for (const Case& c : cases) {
        serve_feed(c.version);
        // The outer result fails only on an error; an empty optional inside means nothing newer.
        auto found = check_for_update(*up);
        ASSERT_TRUE(found) << c.version << ": " << found.error();
        ASSERT_EQ(found->has_value(), c.offered) << c.version;
        if (c.offered) {
            EXPECT_EQ((*found)->version, c.version);
            EXPECT_EQ((*found)->url, kPackageUrl);
            EXPECT_EQ((*found)->signature, signature_);
        }
    }
}

TEST_F(SelfUpdater, CheckFailuresAreErrorTexts) {
    auto up = updater();
    ASSERT_TRUE(up);
    // The feed has only a deb entry, while this updater asks for the appimage key.
    serve_feed("0.3.0", "linux-x86_64-deb");
    auto missing = check_for_update(*up);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "feed has no entry for linux-x86_64-appimage");

    // Spaces alone are not a JSON object, so the "too big" answer shows the size limit is checked
    // before parsing.
    server_.on("GET", kFeedPath, HttpReply{200, std::string(kFeedLimit + 1, ' ')});
    auto big = check_for_update(*up);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "too big");

    server_.on("GET", kFeedPath, HttpReply{404, "gone"});
    auto absent = check_for_update(*up);
    ASSERT_FALSE(absent);
    // Only the status prefix is fixed.
    EXPECT_EQ(absent.error().rfind("http 404", 0), 0u) << absent.error();
}

TEST_F(SelfUpdater, AppImageIsReplacedInPlaceOnlyWhenTheSignatureVerifies) {
    auto up = updater();
    ASSERT_TRUE(up);

    // Failures leave the running file and its folder as they were.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error_prefix;
    } cases[] = {
        {"changed byte",
         [&] {
             // One extra trailing space is enough to break the signature.
             server_.on("GET", kPackagePath, HttpReply{200, kNewLauncher + " "});
         },
         "signature: signature does not match the file"},
        {"missing package", [&] { server_.on("GET", kPackagePath, HttpReply{404}); },
         "download: http 404"},
        {"another key",
         [&] {
             // A second key pair signs the same package. pending() then carries a signature whose
             // key identifier is not the release key.
             auto other = make_minisign_key_pair(dir_.path(), "other");
             signature_ = minisign_sign(other, dir_ / "package", "c");
         },
         "signature: signature was made with another key"},
    };
    for (const Case& c : cases) {
        // The good signature is saved before each case, and both it and the package reply are
        // restored after, so no case leaks into the next.
        std::string good_signature = signature_;
        c.arrange();
        Status installed = download_and_install(*up, pending());
        ASSERT_FALSE(installed) << c.name;
        EXPECT_EQ(installed.error().rfind(c.error_prefix, 0), 0u)
            << c.name << ": " << installed.error();
        EXPECT_EQ(read_file(appimage_), "old launcher") << c.name;
        // A single entry means no downloaded or partial file was left beside the AppImage.
        EXPECT_EQ(folder_names(dir_ / "apps"), std::vector<std::string>{"Corvantis.AppImage"})
            << c.name;
        server_.on("GET", kPackagePath, HttpReply{200, kNewLauncher});
        signature_ = good_signature;
    }

    Status installed = download_and_install(*up, pending());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(appimage_), kNewLauncher);
    struct stat info;
    ASSERT_EQ(::stat(appimage_.c_str(), &info), 0);
    // The installed file is 0755 although the old one was written with default permissions.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(folder_names(dir_ / "apps"), std::vector<std::string>{"Corvantis.AppImage"});
}

TEST_F(SelfUpdater, PackagesGoToPkexecAfterVerification) {
    // A stand-in pkexec that records its arguments and the file it was given.
    fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    // The script writes each argument on its own line to $PKEXEC_ARGS, copies its third argument
    // (the package path) to $PKEXEC_COPY, and exits with $PKEXEC_EXIT or 0.
    write_file(bin / "pkexec", "#!/bin/sh\n"
                               "printf '%s\\n' \"$@\" > \"$PKEXEC_ARGS\"\n"
                               "cp \"$3\" \"$PKEXEC_COPY\"\n"
                               "exit \"${PKEXEC_EXIT:-0}\"\n");
    fs::permissions(bin / "pkexec", fs::perms::owner_all);
    // Puts bin first so this pkexec is found before any other; PATH must be set in the test
    // environment.
    ScopedEnv path("PATH", bin.string() + ":" + std::string(std::getenv("PATH")));
    ScopedEnv args("PKEXEC_ARGS", (dir_ / "args").string());
    ScopedEnv copy("PKEXEC_COPY", (dir_ / "copy").string());
    fs::create_directories(dir_ / "tmp");
    // Downloads go under TMPDIR here, so the test can see the package path and check that it is
    // removed afterwards.
    ScopedEnv tmp("TMPDIR", (dir_ / "tmp").string());

    auto up = updater();
    ASSERT_TRUE(up);
    struct Case {
        InstallType type;
        const char* tool;
        const char* flag;
        const char* suffix;
    } cases[] = {{InstallType::Deb, "dpkg", "-i", ".deb"}, {InstallType::Rpm, "rpm", "-U", ".rpm"}};
    for (const Case& c : cases) {
        // The same updater is reused, with only its type switched to reach the deb or rpm install.
        up->type = c.type;
        fs::remove(dir_ / "args");
        Status installed = download_and_install(*up, pending());
        ASSERT_TRUE(installed) << installed.error();
        std::string recorded = read_file(dir_ / "args");
        // Expects the arguments to start with the tool, its flag and a path inside TMPDIR, e.g.
        // "dpkg\n-i\n<dir>/tmp/...".
        EXPECT_EQ(recorded.rfind(std::string(c.tool) + "\n" + c.flag + "\n" +
                                     (dir_ / "tmp").string() + "/",
                                 0),
                  0u)
            << recorded;
        EXPECT_NE(recorded.find(c.suffix), std::string::npos) << recorded;
        EXPECT_EQ(read_file(dir_ / "copy"), kNewLauncher);
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the downloaded package is removed";

        // A refused elevation is a failure.
        ScopedEnv refuse("PKEXEC_EXIT", "126");
        Status refused = download_and_install(*up, pending());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), std::string("install: pkexec ") + c.tool + " " + c.flag +
                                       " exited with status 126");
    }

    // A package that fails verification never reaches pkexec.
    fs::remove(dir_ / "args");
    // Here up->type is still Rpm from the last case, and the served package no longer matches
    // signature_.
    server_.on("GET", kPackagePath, HttpReply{200, "tampered"});
    Status bad = download_and_install(*up, pending());
    ASSERT_FALSE(bad);
    // No arguments file means pkexec never ran.
    EXPECT_FALSE(fs::exists(dir_ / "args"));
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    EXPECT_EQ(read_file(appimage_), "old launcher");
}

TEST(InstallTypeDetection, FollowsAppImageThenThePackageDatabase) {
    // Each install type maps to its feed platform key.
    EXPECT_EQ(platform_key(InstallType::AppImage), "linux-x86_64-appimage");
    EXPECT_EQ(platform_key(InstallType::Deb), "linux-x86_64-deb");
    EXPECT_EQ(platform_key(InstallType::Rpm), "linux-x86_64-rpm");

    TempDir dir;
    write_file(dir / "loose", "x");
    // A file that no package owns has no owner.
    EXPECT_FALSE(package_owner(dir / "loose"));
    // The minisign tool the tests use is installed from a Debian package.
    if (fs::exists("/usr/bin/dpkg-query") && fs::exists("/usr/bin/minisign")) {
        EXPECT_EQ(package_owner("/usr/bin/minisign"), InstallType::Deb);
    }

    {
        ScopedEnv appimage("APPIMAGE", (dir / "Corvantis.AppImage").string());
        // The APPIMAGE variable alone decides the type; the file it names is never created.
        EXPECT_EQ(*detect_install_type(), InstallType::AppImage);
    }
    // An empty APPIMAGE counts as unset. The test binary is owned by no package, so detection
    // fails with a message that ends in an absolute path.
    ScopedEnv empty("APPIMAGE", "");
    auto none = detect_install_type();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().rfind("not installed from an AppImage, deb or rpm package: /", 0), 0u)
        << none.error();
}
