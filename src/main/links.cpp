#include "main/links.h"

#include "main/log.h"
#include "main/shell.h"

#include <nlohmann/json.hpp>

#include <set>

using nlohmann::json;

namespace {

constexpr std::string_view kBuiltinLinks = R"([
  {"id": "discord", "label": "Discord", "icon": "discord", "url": "https://discord.gg/corvantis"}
])";

// Parses while refusing any object that names a member twice.
json parse_without_duplicates(std::string_view text) {
    // One key set per object still open, so nested objects track their own keys and a key reused
    // in another object is allowed.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case json::parse_event_t::key:
            if (!open_objects.empty() &&
                !open_objects.back().insert(parsed.get<std::string>()).second)
                duplicate = true;
            break;
        case json::parse_event_t::object_end:
            if (!open_objects.empty())
                open_objects.pop_back();
            break;
        default:
            break;
        }
        return true;
    };
    // With exceptions off a syntax error gives a discarded value, which then fails the is_array
    // check just as a duplicate does.
    json value = json::parse(text, watch, false);
    if (duplicate)
        return json(json::value_t::discarded);
    return value;
}

} // namespace

std::vector<Link> parse_links(std::string_view text) {
    json list = parse_without_duplicates(text);
    if (!list.is_array())
        return {};
    std::vector<Link> links;
    for (const json& item : list) {
        if (!item.is_object())
            return {};
        Link link;
        // Each of the four members must exist and be a string, or the whole list is rejected.
        for (auto [key, field] : {std::pair{"id", &link.id}, std::pair{"label", &link.label},
                                  std::pair{"icon", &link.icon}, std::pair{"url", &link.url}}) {
            auto it = item.find(key);
            if (it == item.end() || !it->is_string())
                return {};
            *field = it->get<std::string>();
        }
        if (link.url.starts_with("https://"))
            links.push_back(std::move(link));
    }
    return links;
}

std::vector<Link> builtin_links() {
    return parse_links(kBuiltinLinks);
}

namespace commands {

CommandAnswer links(CommandContext&) {
    json out = json::array();
    for (const Link& link : builtin_links())
        out.push_back({{"id", link.id}, {"label", link.label}, {"icon", link.icon}});
    return out;
}

CommandAnswer open_link(CommandContext& context) {
    std::string id = context.str("id");
    for (const Link& link : builtin_links()) {
        if (link.id != id)
            continue;
        // The url is logged before opening; a failure text from the shell becomes the error
        // answer.
        log_line("open link " + link.url);
        if (auto failure = context.shell().open_url(link.url))
            return err(*failure);
        return json(nullptr);
    }
    // An id matching no link is answered with this error.
    return err("no such link");
}

} // namespace commands
