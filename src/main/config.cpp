/*
 * Reads and writes launcher.json, the saved Config. config_from_json is strict: it refuses bad
 * JSON, a non-object, a known key given twice or a known key holding the wrong type. Unknown keys
 * are ignored, and absent keys keep default_config's values. config_to_json writes every member in
 * a fixed order, and write_config writes that text to a temporary file and renames it over
 * launcher.json, so the file is replaced whole. save_config writes into launcher_home and only
 * logs a failure.
 */
#include "main/config.h"

#include "main/home.h"
#include "main/log.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

Config default_config() {
    return Config{};
}

namespace {

// Only these names are checked for repeats; an unknown top-level key may appear any number of
// times.
const std::set<std::string, std::less<>> kKnownKeys = {"install_dir", "installed_build",
                                                       "channel",     "installed_channel",
                                                       "owned",       "close_on_launch",
                                                       "session",     "name",
                                                       "email",       "email_known",
                                                       "email_asked", "declined",
                                                       "scan_done",   "files"};

bool read_text(const json& value, std::string& out) {
    if (!value.is_string())
        return false;
    out = value.get<std::string>();
    return true;
}

bool read_flag(const json& value, bool& out) {
    if (!value.is_boolean())
        return false;
    out = value.get<bool>();
    return true;
}

bool read_build(const json& value, std::int64_t& out) {
    // Accepts any signed integer and an unsigned one up to INT64_MAX. 2^63 is refused rather than
    // wrapped to a negative build, and floats such as 3.0 are refused too.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        out = value.get<std::int64_t>();
        return true;
    }
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = static_cast<std::int64_t>(u);
        return true;
    }
    return false;
}

bool read_declined(const json& value, std::vector<std::string>& out) {
    if (!value.is_array())
        return false;
    out.clear();
    for (const json& item : value) {
        // One non-string element fails the whole list, and out is left partly filled; the caller
        // then discards the record.
        if (!item.is_string())
            return false;
        out.push_back(item.get<std::string>());
    }
    return true;
}

bool read_files(const json& value, std::vector<FileEntry>& out) {
    if (!value.is_array())
        return false;
    out.clear();
    for (const json& item : value) {
        // Each entry is the three-element array [path, size, sha256] that config_to_json writes.
        if (!item.is_array() || item.size() != 3)
            return false;
        FileEntry entry;
        if (!item[0].is_string())
            return false;
        entry.path = item[0].get<std::string>();
        // Unsigned 64-bit: nlohmann keeps non-negative integers as unsigned;
        // "-0" arrives as a signed zero.
        if (item[1].is_number_unsigned())
            entry.size = item[1].get<std::uint64_t>();
        else if (item[1].is_number_integer() && item[1].get<std::int64_t>() == 0)
            entry.size = 0;
        else
            return false;
        if (!item[2].is_string())
            return false;
        entry.sha256 = item[2].get<std::string>();
        out.push_back(std::move(entry));
    }
    return true;
}

} // namespace

Result<Config> config_from_json(std::string_view bytes) {
    // Known keys seen at the top level, to refuse a key given twice.
    std::set<std::string> seen;
    bool duplicate = false;
    json doc;
    try {
        doc = json::parse(bytes.begin(), bytes.end(),
                          [&](int depth, json::parse_event_t event, json& parsed) {
                              // Depth 1 holds the keys of the top-level object, so nested keys
                              // with known names are not counted. Returning true keeps every
                              // value.
                              if (event == json::parse_event_t::key && depth == 1) {
                                  const auto& key = parsed.get_ref<const std::string&>();
                                  if (kKnownKeys.count(key) && !seen.insert(key).second)
                                      duplicate = true;
                              }
                              return true;
                          });
    } catch (const json::exception& e) {
        return err(e.what());
    }
    // The duplicate test runs only after a successful parse, so a syntax error is reported first.
    if (duplicate)
        return err("duplicate key");
    if (!doc.is_object())
        return err("not an object");

    // Starting from the defaults is what lets absent keys keep them.
    Config config = default_config();
    struct Field {
        const char* key;
        std::function<bool(const json&)> read;
    };
    // Fields are read in this order, and each lambda writes straight into config. The first bad
    // value stops the read with that key's name.
    const Field fields[] = {
        {"install_dir", [&](const json& v) { return read_text(v, config.install_dir); }},
        {"installed_build", [&](const json& v) { return read_build(v, config.installed_build); }},
        {"channel", [&](const json& v) { return read_text(v, config.channel); }},
        {"installed_channel",
         [&](const json& v) { return read_text(v, config.installed_channel); }},
        {"owned", [&](const json& v) { return read_flag(v, config.owned); }},
        {"close_on_launch", [&](const json& v) { return read_flag(v, config.close_on_launch); }},
        {"session", [&](const json& v) { return read_text(v, config.session); }},
        {"name", [&](const json& v) { return read_text(v, config.name); }},
        {"email", [&](const json& v) { return read_text(v, config.email); }},
        {"email_known", [&](const json& v) { return read_flag(v, config.email_known); }},
        {"email_asked", [&](const json& v) { return read_flag(v, config.email_asked); }},
        {"declined", [&](const json& v) { return read_declined(v, config.declined); }},
        {"scan_done", [&](const json& v) { return read_flag(v, config.scan_done); }},
        {"files", [&](const json& v) { return read_files(v, config.files); }},
    };
    for (const Field& field : fields) {
        auto it = doc.find(field.key);
        if (it == doc.end())
            continue;
        if (!field.read(*it))
            return err(std::string("bad value for ") + field.key);
    }
    return config;
}

std::string config_to_json(const Config& config) {
    nlohmann::ordered_json doc;
    doc["install_dir"] = config.install_dir;
    doc["installed_build"] = config.installed_build;
    doc["channel"] = config.channel;
    doc["installed_channel"] = config.installed_channel;
    doc["owned"] = config.owned;
    doc["close_on_launch"] = config.close_on_launch;
    doc["session"] = config.session;
    doc["name"] = config.name;
    doc["email"] = config.email;
    doc["email_known"] = config.email_known;
    doc["email_asked"] = config.email_asked;
    doc["declined"] = nlohmann::ordered_json::array();
    for (const auto& folder : config.declined)
        doc["declined"].push_back(folder);
    doc["scan_done"] = config.scan_done;
    doc["files"] = nlohmann::ordered_json::array();
    for (const auto& file : config.files)
        doc["files"].push_back({file.path, file.size, file.sha256});
    // Indents by two spaces and keeps non-ASCII UTF-8 as it is. Invalid UTF-8 in any text is
    // replaced with U+FFFD instead of making dump throw.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status write_config(const fs::path& folder, const Config& config) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return err(ec.message());
    std::string text = config_to_json(config);

    fs::path tmp = folder / "launcher.json.tmp";
    // The 0600 mode applies only when the file is created; O_TRUNC empties whatever an earlier
    // attempt left.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return err(std::strerror(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A write interrupted before writing anything is retried; a partial write advances done
        // and the loop continues.
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write gets its own message because errno says nothing then.
        if (n <= 0) {
            std::string why = n == 0 ? "failed to write whole buffer" : std::strerror(errno);
            ::close(fd);
            return err(why);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // rename replaces launcher.json in one step; on failure the old launcher.json is untouched.
    if (::rename(tmp.c_str(), (folder / "launcher.json").c_str()) != 0)
        return err(std::strerror(errno));
    return Status::success();
}

void save_config(const Config& config) {
    Status saved = write_config(launcher_home(), config);
    if (!saved)
        log_line("config not saved: " + saved.error());
}
