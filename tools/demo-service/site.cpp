/*
 * Builds the downloads host's table of served paths. Each path maps to in-memory bytes or a file
 * on disk, along with its content type and whether it is a game archive. build_downloads_site
 * fills the table in three stages. First come two game builds with their zip archives and signed
 * manifests, then five news articles with generated pictures and an index, then the launcher
 * update feed with its minisign-signed package. Archives and the update package are rewritten
 * under the state folder on every start, while pictures are made once there and reused; every URL
 * begins with kOrigin, so manifests, articles and the feed point back at this host.
 */
#include "site.h"

#include "files.h"
#include "net/base64.h"
#include "signer.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <zip.h>

#include <deque>
#include <random>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kOrigin = std::string("https://") + kDownloadsHost;

// Writes two lowercase digits per byte, high nibble first; for example, 0xa7 gives "a7".
std::string hex_of(const unsigned char* bytes, std::size_t size) {
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// SHA-256 yields 32 bytes, hence 64 hex digits.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    return hex_of(digest, size);
}

std::shared_ptr<const std::string> shared(std::string bytes) {
    return std::make_shared<const std::string>(std::move(bytes));
}

// ---- game builds ----

struct GameBuild {
    std::string channel; // service channel
    long build = 0;
    long min_online = 0;
    std::string version;
    std::string notes;
    bool in_folder = false; // the game lies in a folder of the archive
};

const char* const kGameScript = R"sh(#!/bin/sh
# Corvantis (demo build): stands in for the game. It checks that its data is
# in place, plays for a few seconds and exits.
cd "$(dirname "$0")" || exit 1
[ -d Corvantis_Data ] && [ -f Corvantis_Data/globalgamemanagers ] || exit 3
sleep 3
exit 0
)sh";

// The same seed always gives the same bytes. Each 64-bit draw fills eight bytes, low byte first,
// and the last draw is cut short; a size of 10 uses two draws and two bytes of the second.
std::string noise(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t word = random();
        for (std::size_t j = 0; j < 8 && i + j < size; ++j)
            bytes[i + j] = static_cast<char>(word >> (8 * j));
    }
    return bytes;
}

Result<std::string> make_game_archive(const GameBuild& game, const fs::path& file) {
    int error = 0;
    zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        std::string text = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return err(file.string() + ": " + text);
    }
    // A deque keeps each stored string in place as more are added, and libzip gets the buffers
    // without owning them, so they must outlive zip_close.
    std::deque<std::string> keep;    // libzip reads the data at zip_close
    const time_t stamp = 1767225600; // fixed, so an archive is the same on every start
    // With in_folder set, every entry sits under one top folder named after the build number;
    // otherwise the entries sit at the archive root.
    const std::string root = game.in_folder ? "Corvantis-" + std::to_string(game.build) + "/" : "";
    bool ok = true;
    auto add_dir = [&](const std::string& name) {
        zip_int64_t index = zip_dir_add(zip, (root + name).c_str(), ZIP_FL_ENC_UTF_8);
        // The high 16 bits of the external attributes carry the Unix mode; 040755 marks a
        // directory with rwxr-xr-x permissions.
        ok = ok && index >= 0 &&
             zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0,
                                              ZIP_OPSYS_UNIX, (040755u) << 16) == 0 &&
             zip_file_set_mtime(zip, static_cast<zip_uint64_t>(index), stamp, 0) == 0;
    };
    // The data is moved into keep before its buffer source is made, so the source points at
    // storage that outlives zip_close.
    auto add_file = [&](const std::string& name, std::string data, unsigned mode, bool deflate) {
        keep.push_back(std::move(data));
        zip_source_t* source = zip_source_buffer(zip, keep.back().data(), keep.back().size(), 0);
        if (!source) {
            ok = false;
            return;
        }
        zip_int64_t index = zip_file_add(zip, (root + name).c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // A source that zip_file_add did not take must be freed here.
            zip_source_free(source);
            ok = false;
            return;
        }
        auto at = static_cast<zip_uint64_t>(index);
        // 0100000 marks a regular file, and mode supplies its permission bits.
        ok = ok &&
             zip_set_file_compression(zip, at, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) == 0 &&
             zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX,
                                              (0100000u | mode) << 16) == 0 &&
             zip_file_set_mtime(zip, at, stamp, 0) == 0;
    };

    // Seeds follow the build number, so each build's data differs from the other's but is the same
    // on every start.
    const auto seed = static_cast<std::uint64_t>(game.build);
    if (game.in_folder)
        add_dir("");
    add_file("Corvantis.x86_64", kGameScript, 0755, true);
    add_file("build.txt", std::to_string(game.build) + "\n", 0644, true);
    add_dir("Corvantis_Data/");
    // The noise files are stored uncompressed, since random bytes would not shrink.
    add_file("Corvantis_Data/globalgamemanagers", noise(96 * 1024, seed), 0644, false);
    add_file("Corvantis_Data/level0", noise(640 * 1024, seed + 1), 0644, false);
    // The size is 2 MiB plus the build number, for example 2,097,152 + 1042 = 2,098,194 bytes for
    // build 1042, so the two builds' archives differ in size.
    add_file("Corvantis_Data/resources.assets",
             noise(2 * 1024 * 1024 + static_cast<std::size_t>(game.build), seed + 2), 0644, false);
    add_file("Corvantis_Data/StreamingAssets/credits.txt",
             "Corvantis " + game.version + "\nA demo build served by the demo service.\n", 0644,
             true);
    // If any step failed, the archive is discarded rather than written in part.
    if (!ok) {
        std::string text = zip_strerror(zip);
        zip_discard(zip);
        return err(file.string() + ": " + text);
    }
    // zip_close writes the archive; if it fails, the handle stays open and is discarded.
    if (zip_close(zip) != 0) {
        std::string text = zip_strerror(zip);
        zip_discard(zip);
        return err(file.string() + ": " + text);
    }
    // The archive is read back so that the manifest's size and digest describe exactly the bytes
    // that are served.
    auto bytes = read_whole_file(file);
    if (!bytes)
        return err(file.string() + ": cannot read it back");
    return *bytes;
}

Result<std::string> signed_manifest(const GameBuild& game, const std::string& archive,
                                    const std::string& archive_url, const DemoOptions& options,
                                    const DemoKeys& keys) {
    // The size and sha256 always describe the true archive, so the size and digest lies show up as
    // a mismatch against this manifest.
    json body = {
        {"format", 1},
        {"channel", game.channel},
        {"build", game.build},
        {"version", game.version},
        {"notes", game.notes},
        {"minOnline", game.min_online},
        {"platforms",
         {{"linux",
           {{"url", archive_url}, {"size", archive.size()}, {"sha256", sha256_hex(archive)}}}}},
    };
    auto envelope = signed_manifest_envelope(keys.manifest_private_pem, body.dump(2));
    if (!envelope)
        return err(envelope.error());
    if (!options.bad_signature)
        return *envelope;
    // A signature of the right form that does not verify: one bit changed.
    json doc = json::parse(*envelope);
    // The signature is decoded so that the flip lands in its raw bytes, not in the Base64 text;
    // byte 10 is the byte changed.
    auto sig = base64_decode(doc["sig"].get<std::string>());
    if (!sig || sig->empty())
        return err("cannot read back the manifest signature");
    (*sig)[10] = static_cast<char>((*sig)[10] ^ 0x01);
    doc["sig"] = base64_encode(*sig);
    return doc.dump();
}

Status add_builds(const DemoOptions& options, const DemoKeys& keys, const fs::path& state,
                  DownloadsSite& site) {
    fs::path dir = state / "builds";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return err(dir.string() + ": " + ec.message());

    GameBuild playtest{"playtest",
                       1042,
                       1036,
                       "0.9.4",
                       "Playtest 0.9.4: the Hollow Reach opens, faster loading, fixes to co-op.",
                       false};
    // --playtest-update replaces the playtest build with 1050, whose minOnline of 1048 is above
    // 1042.
    if (options.playtest_update)
        playtest = {"playtest",
                    1050,
                    1048,
                    "0.9.5",
                    "Playtest 0.9.5: a required update with the new netcode.",
                    false};
    GameBuild test{"test",
                   1107,
                   1100,
                   "0.10.0-test.3",
                   "Experimental 0.10.0: new lighting and the first look at the Ashen Court.",
                   true};

    // Each build gets an archive at /builds/CHANNEL/NAME and a manifest that holds the archive's
    // full URL; the test build's manifest is served at /test/latest.json.
    for (const GameBuild* game : {&playtest, &test}) {
        std::string name = "corvantis-" + std::to_string(game->build) + "-linux.zip";
        auto archive = make_game_archive(*game, dir / name);
        if (!archive)
            return err(archive.error());
        std::string path = "/builds/" + game->channel + "/" + name;
        auto manifest = signed_manifest(*game, *archive, kOrigin + path, options, keys);
        if (!manifest)
            return err(manifest.error());
        // Only archive entries are marked as game archives, so only they take the lies and the
        // pacing.
        site.files[path] = {"application/zip", shared(std::move(archive).value()), {}, true};
        std::string manifest_path =
            game->channel == "playtest" ? "/latest.json" : "/" + game->channel + "/latest.json";
        site.files[manifest_path] = {
            "application/json", shared(std::move(manifest).value()), {}, false};
    }
    return Status::success();
}

// ---- news ----

struct Picture {
    std::string name; // file name, with its extension
    int width = 0;
    int height = 0;
    std::string from;
    std::string to;
    int swirl = 0;
};

// Non-WebP pictures are written directly by ImageMagick, which picks the format from the
// extension; a WebP picture is drawn as a temporary PNG and then converted with cwebp.
Status make_picture(const Picture& picture, const fs::path& file) {
    const std::string size = std::to_string(picture.width) + "x" + std::to_string(picture.height);
    const bool webp = file.extension() == ".webp";
    fs::path target = webp ? fs::path(file.string() + ".png") : file;
    std::vector<std::string> command = {
        "convert",      "-size",
        size,           "radial-gradient:" + picture.from + "-" + picture.to,
        "-swirl",       std::to_string(picture.swirl),
        "-quality",     "85",
        target.string()};
    if (Status made = run_tool(command); !made)
        return err("cannot make " + picture.name + " (is ImageMagick installed?): " + made.error());
    if (!webp)
        return Status::success();
    Status made = run_tool({"cwebp", "-quiet", "-q", "80", target.string(), "-o", file.string()});
    std::error_code ec;
    // The temporary PNG is removed whether or not cwebp succeeded.
    fs::remove(target, ec);
    if (!made)
        return err("cannot make " + picture.name + " (is cwebp installed?): " + made.error());
    return Status::success();
}

// The picture's bytes, made once and kept in the state folder.
Result<std::string> picture_bytes(const Picture& picture, const fs::path& dir) {
    fs::path file = dir / picture.name;
    // An existing non-empty file is reused, so a changed Picture has no effect until that file is
    // deleted.
    if (auto bytes = read_whole_file(file); bytes && !bytes->empty())
        return *bytes;
    // The picture is made under a temporary name and then renamed, so an interrupted run leaves no
    // partial picture under the name that gets reused.
    fs::path temp = dir / ("new-" + picture.name);
    if (Status made = make_picture(picture, temp); !made)
        return err(made.error());
    std::error_code ec;
    fs::rename(temp, file, ec);
    if (ec)
        return err(file.string() + ": " + ec.message());
    auto bytes = read_whole_file(file);
    if (!bytes || bytes->empty())
        return err(file.string() + ": empty picture");
    return *bytes;
}

// Any name that does not end in .jpg or .png is treated as WebP.
std::string content_type_of(const std::string& name) {
    if (name.ends_with(".jpg"))
        return "image/jpeg";
    if (name.ends_with(".png"))
        return "image/png";
    return "image/webp";
}

struct Article {
    std::string id;
    std::string title;
    std::string date;
    std::string summary;
    std::string body; // with {picture} where the body's picture goes
    long build = 0;
    // Gradient colours shared by all four of the article's pictures.
    const char* from;
    const char* to;
    // Extensions of the article's image, thumbnail, hero and inline pictures; each extension also
    // sets that picture's format.
    const char* image_ext;
    const char* thumb_ext;
    const char* hero_ext;
    const char* inline_ext;
};

const Article kArticles[] = {
    {"hollow-reach-opens", "The Hollow Reach opens", "12 March 2026",
     "Playtest 0.9.4 opens the Hollow Reach to every squad, with faster loading and co-op fixes.",
     "# The Hollow Reach opens\n"
     "\n"
     "The frontier beyond the **Lantern Gate** is open. Squads of up to four can now push into\n"
     "the Hollow Reach, where the fog *remembers* who walked through it.\n"
     "\n"
     "{picture}\n"
     "\n"
     "## What is new\n"
     "- A new region with three strongholds\n"
     "- Loading is about **twice as fast** on most machines\n"
     "- Co-op revives no longer *desync* on slow links\n"
     "\n"
     "Thank you for playing, and see you in the fog.\n",
     1042, "#c7953f", "#1b2636", "jpg", "jpg", "webp", "png"},
    {"ashen-court-preview", "A first look at the Ashen Court", "5 March 2026",
     "Experimental build 1107 brings new lighting and an early look at the Ashen Court.",
     "# A first look at the Ashen Court\n"
     "\n"
     "The Experimental channel now carries build 1107, with the new *global lighting* and a\n"
     "rough first pass of the **Ashen Court**.\n"
     "\n"
     "{picture}\n"
     "\n"
     "## How to try it\n"
     "Switch to Experimental in the launcher settings. Expect *rough edges* and **report**\n"
     "what you find.\n",
     1107, "#d86b3c", "#2a1a24", "png", "png", "jpg", "webp"},
    {"patch-notes-0-9-3", "Patch notes 0.9.3", "26 February 2026",
     "Balance changes for the lantern bearers, a new map vote and many small fixes.",
     "# Patch notes 0.9.3\n"
     "\n"
     "## Balance\n"
     "- Lantern bearers recover **15%** faster after a flare\n"
     "- The *Warden* shield now blocks arrows from behind\n"
     "\n"
     "## Fixes\n"
     "- Fixed a crash when leaving a match during the final vote\n"
     "- The map vote shows *all* three choices again\n"
     "\n"
     "{picture}\n",
     1036, "#5fa3b8", "#14202c", "webp", "webp", "png", "jpg"},
    {"community-night", "Community night in the Reach", "19 February 2026",
     "Join the developers for a night of custom matches and a look at what comes next.",
     "# Community night\n"
     "\n"
     "This Friday the team plays **custom matches** with you. Bring a squad, or join one at\n"
     "the *Lantern Gate* lobby.\n"
     "\n"
     "{picture}\n"
     "\n"
     "We will also talk about the road to **1.0**.\n",
     1036, "#8bb86a", "#1c2a1a", "jpg", "png", "jpg", "webp"},
    {"server-maintenance", "Server maintenance on Tuesday", "10 February 2026",
     "The service is down for about two hours on Tuesday while we move to new hardware.",
     "# Server maintenance\n"
     "\n"
     "On Tuesday the service goes down for about **two hours**. Matches in progress will be\n"
     "*saved* and resumed afterwards.\n"
     "\n"
     "{picture}\n",
     1030, "#9a8fc4", "#1d1a2c", "png", "jpg", "webp", "jpg"},
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // Searching resumes after the inserted text, so a replacement that contains the pattern is not
    // expanded again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

Status add_news(const fs::path& state, DownloadsSite& site) {
    fs::path dir = state / "pictures";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return err(dir.string() + ": " + ec.message());

    json entries = json::array();
    // The swirl is shared across all pictures, so the 20 pictures get swirls of 40, 75 and so on,
    // up to 40 + 19 × 35 = 705.
    int swirl = 40;
    for (const Article& article : kArticles) {
        auto picture = [&](const char* role, const char* ext, int width,
                           int height) -> Result<std::string> {
            Picture p{article.id + "-" + role + "." + ext,
                      width,
                      height,
                      article.from,
                      article.to,
                      swirl};
            swirl += 35;
            auto bytes = picture_bytes(p, dir);
            if (!bytes)
                return err(bytes.error());
            std::string path = "/news/img/" + p.name;
            site.files[path] = {content_type_of(p.name), shared(*bytes), {}, false};
            return kOrigin + path;
        };
        // All four pictures are attempted before any failure is checked, and the first failure in
        // this order is the one reported.
        auto image = picture("image", article.image_ext, 960, 540);
        auto thumb = picture("thumb", article.thumb_ext, 320, 180);
        auto hero = picture("hero", article.hero_ext, 1280, 540);
        auto inline_picture = picture("inline", article.inline_ext, 800, 450);
        for (const auto* made : {&image, &thumb, &hero, &inline_picture}) {
            if (!*made)
                return err(made->error());
        }
        // The image's bytes are read back from the table entry just added, so they can be hashed
        // for imageHash.
        const std::string& image_bytes =
            *site.files["/news/img/" + article.id + "-image." + article.image_ext].bytes;

        std::string article_path = "/news/articles/" + article.id + ".json";
        // The inline picture goes into the Markdown body as an image, with the article title as
        // its alt text.
        std::string body = replace_all(article.body, "{picture}",
                                       "![" + article.title + "](" + *inline_picture + ")");
        json document = {{"title", article.title}, {"date", article.date}, {"body", body}};
        site.files[article_path] = {"application/json", shared(document.dump(2)), {}, false};

        // imageHash is the first 16 hex digits of the image's SHA-256, so it changes whenever the
        // cached picture changes.
        entries.push_back({
            {"id", article.id},
            {"title", article.title},
            {"date", article.date},
            {"summary", article.summary},
            {"hero", *hero},
            {"image", *image},
            {"thumb", *thumb},
            {"imageHash", sha256_hex(image_bytes).substr(0, 16)},
            {"url", kOrigin + article_path},
            {"build", article.build},
        });
    }
    // Both index paths share one text.
    auto index = shared(json{{"articles", entries}}.dump(2));
    site.files["/news/index.json"] = {"application/json", index, {}, false};
    site.files["/test/news/index.json"] = {"application/json", index, {}, false};
    return Status::success();
}

// ---- launcher update ----

const char* const kStandInPackage = R"sh(#!/bin/sh
# Stands in for Corvantis Launcher 0.3.0, as served by the demo service.
echo "Corvantis Launcher 0.3.0 (demo package)"
)sh";

Status add_update(const DemoOptions& options, const DemoKeys& keys, const fs::path& state,
                  DownloadsSite& site) {
    fs::path dir = state / "update";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return err(dir.string() + ": " + ec.message());

    const std::string file_name = "Corvantis_Launcher-0.3.0-x86_64.AppImage";
    fs::path package = dir / file_name;
    if (options.update_package.empty()) {
        if (Status ok = write_file_atomic(package, kStandInPackage, 0755); !ok)
            return ok;
    } else {
        fs::path temp = dir / (file_name + ".tmp");
        fs::copy_file(options.update_package, temp, fs::copy_options::overwrite_existing, ec);
        if (!ec)
            fs::rename(temp, package, ec);
        if (ec)
            return err("--update-package " + options.update_package.string() + ": " + ec.message());
    }
    fs::path signature = dir / (file_name + ".minisig");
    // Any old signature is removed first, so the read below cannot pick up a stale one if signing
    // leaves no file.
    fs::remove(signature, ec);
    // -t sets the trusted comment inside the signature.
    if (Status ok =
            run_tool({"minisign", "-S", "-s", keys.minisign_secret.string(), "-m", package.string(),
                      "-x", signature.string(), "-t", "Corvantis Launcher 0.3.0"});
        !ok)
        return err("cannot sign the launcher update: " + ok.error());
    auto signature_text = read_whole_file(signature);
    if (!signature_text)
        return err(signature.string() + ": cannot read it");

    std::string path = "/launcher/" + file_name;
    // The feed's signature is the whole .minisig file, encoded in Base64.
    json feed = {
        {"version", "0.3.0"},
        {"notes", "Corvantis Launcher 0.3.0: a demo release from the demo service."},
        {"pub_date", "2026-03-12T12:00:00Z"},
        {"platforms",
         {{"linux-x86_64-appimage",
           {{"url", kOrigin + path}, {"signature", base64_encode(*signature_text)}}}}},
    };
    site.files["/launcher/update.json"] = {"application/json", shared(feed.dump(2)), {}, false};
    // No bytes are kept for the package; the server streams it from disk.
    site.files[path] = {"application/octet-stream", nullptr, package, false};
    return Status::success();
}

} // namespace

// The three stages run in order, and the first failure ends the build with its error.
Result<DownloadsSite> build_downloads_site(const DemoOptions& options, const DemoKeys& keys) {
    DownloadsSite site;
    if (Status ok = add_builds(options, keys, options.state_dir, site); !ok)
        return err(ok.error());
    if (Status ok = add_news(options.state_dir, site); !ok)
        return err(ok.error());
    if (Status ok = add_update(options, keys, options.state_dir, site); !ok)
        return err(ok.error());
    return site;
}
