// The built-in community links and the two commands that serve them.
#pragma once

#include "main/dispatcher.h"

#include <string>
#include <string_view>
#include <vector>

struct Link {
    std::string id;
    std::string label;
    std::string icon;
    std::string url;
};

// Reads a JSON array of links; the empty list when the text is not such an
// array (an element lacking a member, a member that is not text or is given
// twice). Links whose url does not begin with "https://" are dropped.
std::vector<Link> parse_links(std::string_view text);

// The launcher's built-in list, read anew on every call.
std::vector<Link> builtin_links();

namespace commands {
CommandAnswer links(CommandContext& context);
CommandAnswer open_link(CommandContext& context);
} // namespace commands
