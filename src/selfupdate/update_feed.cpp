/*
 * Turns the body of the update feed into a PendingUpdate for one platform key, checking each field
 * before it is stored. Two helpers read text members and differ only in whether absence is
 * allowed. parse_update_feed reads the top-level version, notes and pub_date, then the platforms
 * object and the entry for the key. It returns at the first failure with an error text that names
 * where it failed. The version and the signature are parsed only to validate them: the stored
 * version stays text, and the stored signature is the decoded file bytes.
 */
#include "selfupdate/update_feed.h"

#include "net/url.h"
#include "selfupdate/minisign.h"
#include "selfupdate/semver.h"

#include <nlohmann/json.hpp>

namespace {

// An optional text member: empty when absent, an error when not text.
Result<std::string> optional_text(const nlohmann::json& object, const char* key,
                                  const std::string& where) {
    auto it = object.find(key);
    // A JSON null counts as absent too, so "notes": null gives an empty string rather than an
    // error.
    if (it == object.end() || it->is_null())
        return std::string();
    if (!it->is_string())
        return err(where + " \"" + key + "\" is not text");
    return it->get<std::string>();
}

Result<std::string> required_text(const nlohmann::json& object, const char* key,
                                  const std::string& where) {
    auto it = object.find(key);
    // Unlike optional_text, a null value is not treated as absent here; it fails the text check
    // below with "is not text".
    if (it == object.end())
        return err(where + " has no \"" + key + "\"");
    if (!it->is_string())
        return err(where + " \"" + key + "\" is not text");
    return it->get<std::string>();
}

} // namespace

Result<PendingUpdate> parse_update_feed(std::string_view body, std::string_view platform) {
    // The non-throwing parse: malformed JSON yields a discarded value, which is not an object, so
    // it ends in the error below.
    nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (!doc.is_object())
        return err("feed is not a JSON object");

    PendingUpdate update;
    auto version = required_text(doc, "version", "feed");
    if (!version)
        return err(version.error());
    // Parsed only as a check; check_for_update parses the stored text again when it compares
    // versions.
    if (auto parsed = parse_semver(*version); !parsed)
        return err("feed version \"" + *version +
                   "\" is not a semantic version: " + parsed.error());
    update.version = *version;

    auto notes = optional_text(doc, "notes", "feed");
    if (!notes)
        return err(notes.error());
    update.notes = *notes;
    auto pub_date = optional_text(doc, "pub_date", "feed");
    if (!pub_date)
        return err(pub_date.error());
    update.pub_date = *pub_date;

    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object())
        return err("feed has no \"platforms\" object");
    // Platform keys must match exactly, and the entries of other platforms are never looked at.
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end())
        return err("feed has no entry for " + std::string(platform));
    std::string where = "feed entry " + std::string(platform);
    if (!entry->is_object())
        return err(where + " is not an object");

    auto url = required_text(*entry, "url", where);
    if (!url)
        return err(url.error());
    // Checked before the address is stored, so a PendingUpdate from this function never carries an
    // address the URL policy refuses.
    if (!is_allowed_url(*url))
        return err("package address not allowed: " + *url);
    update.url = *url;

    auto signature = required_text(*entry, "signature", where);
    if (!signature)
        return err(signature.error());
    auto signature_file = decode_base64(*signature);
    if (!signature_file)
        return err(where + " signature: " + signature_file.error());
    // The decoded file is only checked for shape here; fetch_and_verify parses it again before the
    // download.
    if (auto parsed = parse_signature_file(*signature_file); !parsed)
        return err(where + " signature: " + parsed.error());
    update.signature = std::move(signature_file).value();
    return update;
}
