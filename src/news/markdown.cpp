/*
 * Parses the restricted Markdown of article bodies. CRLF pairs become LF, then each line is
 * trimmed of trailing Unicode white space and classified by its prefix as a heading, sub-heading,
 * list item, picture or paragraph text. Consecutive text lines are joined into one paragraph. The
 * first forbidden construct stops parsing with its 1-based line number; these are angle brackets,
 * backticks, links, other headings and malformed pictures. After all lines are read, emphasis
 * markers are counted in each block. The helpers decode UTF-8 one character at a time, so trimming
 * always removes whole characters.
 */
#include "news/markdown.h"

#include "net/url.h"

#include <optional>
#include <string>

namespace {

// Decodes the UTF-8 sequence at the start of `text`; a broken sequence
// counts as one byte that is not white space.
char32_t decode_first(std::string_view text, std::size_t& length) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    length = 1;
    if (lead < 0x80)
        return lead;
    // The number of continuation bytes comes from the lead byte: 0xC3 gives 1, 0xE2 gives 2, 0xF0
    // gives 3. A stray continuation byte (0x80–0xBF) as lead gives 0 and becomes U+FFFD.
    std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // A sequence cut off by the end of the text is broken; length stays 1.
    if (extra == 0 || text.size() <= extra)
        return 0xFFFD;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07. Example: C3 A9 gives 0x03, then
    // (0x03 << 6) | 0x29 = 0xE9, "é".
    char32_t code = lead & (0x3F >> extra);
    for (std::size_t i = 1; i <= extra; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0xFFFD;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    length = extra + 1;
    return code;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty()) {
        std::size_t length;
        if (!is_white_space(decode_first(text, length)))
            break;
        text.remove_prefix(length);
    }
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        // Step back to the start of the last character.
        std::size_t start = text.size() - 1;
        // Walks back over at most three continuation bytes, the most any four-byte character has.
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t length;
        char32_t last = decode_first(text.substr(start), length);
        // Stops when the decoded character does not end exactly at the text's end, as with a
        // trailing broken sequence, or when it is not white space.
        if (start + length != text.size() || !is_white_space(last))
            break;
        text.remove_suffix(length);
    }
    return text;
}

bool contains_white_space(std::string_view text) {
    while (!text.empty()) {
        std::size_t length;
        if (is_white_space(decode_first(text, length)))
            return true;
        text.remove_prefix(length);
    }
    return false;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

Err line_error(std::size_t n, std::string_view what) {
    return err("line " + std::to_string(n) + ": " + std::string(what));
}

// A picture line "![alt](address)": the block, or nothing when the line is
// not of that form or the address is not allowed.
std::optional<Block> picture_line(std::string_view line) {
    if (!line.starts_with("!["))
        return std::nullopt;
    std::string_view rest = line.substr(2);
    std::size_t split = rest.find("](");
    if (split == std::string_view::npos)
        return std::nullopt;
    std::string_view alt = rest.substr(0, split);
    std::string_view tail = rest.substr(split + 2);
    if (!tail.ends_with(')'))
        return std::nullopt;
    std::string_view address = tail.substr(0, tail.size() - 1);
    if (contains(alt, "]") || contains_white_space(address) || contains(address, ")"))
        return std::nullopt;
    if (!is_allowed_url(address))
        return std::nullopt;
    return Block{BlockKind::Image, std::string(alt), std::string(address)};
}

} // namespace

std::string_view block_kind_name(BlockKind kind) {
    switch (kind) {
    case BlockKind::Heading:
        return "heading";
    case BlockKind::Sub:
        return "sub";
    case BlockKind::Item:
        return "item";
    case BlockKind::Image:
        return "image";
    case BlockKind::Para:
        // Para, and any value outside the listed cases, falls through to "para".
        break;
    }
    return "para";
}

void push_paragraph(std::string& paragraph, std::vector<Block>& blocks) {
    if (paragraph.empty())
        return;
    blocks.push_back(Block{BlockKind::Para, std::move(paragraph), {}});
    // A moved-from string is left in a valid but unspecified state, so clearing it makes the
    // buffer reliably empty for the next paragraph.
    paragraph.clear();
}

Status check_emphasis(const std::vector<Block>& blocks) {
    for (const Block& block : blocks) {
        std::string_view text = block.text;
        std::size_t strong = 0;
        std::size_t single = 0;
        // "**" is matched before "*", so "***" counts as one strong and one single marker; both
        // counts are odd, so it fails. "**a** *b*" gives 2 and 2 and passes.
        for (std::size_t i = 0; i < text.size();) {
            if (text.substr(i, 2) == "**") {
                ++strong;
                i += 2;
                continue;
            }
            if (text[i] == '*')
                ++single;
            ++i;
        }
        if (strong % 2 != 0 || single % 2 != 0)
            return err("unclosed * in: " + block.text);
    }
    return Status::success();
}

Result<std::vector<Block>> parse_article_body(std::string_view body) {
    std::string text;
    text.reserve(body.size());
    // Only a CR directly followed by LF is dropped; a lone CR stays in the text.
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n')
            continue;
        text += body[i];
    }

    std::vector<Block> blocks;
    std::string paragraph;
    std::string_view rest = text;
    // The loop runs once per LF-separated segment, including the last one, so a body ending in
    // "\n" ends with one empty line.
    for (std::size_t n = 1;; ++n) {
        std::size_t end = rest.find('\n');
        std::string_view line = trim_end(rest.substr(0, end));

        // Checked before the empty-line case, so it applies to every line kind, headings and
        // pictures included.
        if (line.find_first_of("<>") != std::string_view::npos)
            return line_error(n, "no < or >");
        if (line.empty()) {
            push_paragraph(paragraph, blocks);
        } else if (contains(line, "`")) {
            return line_error(n, "no backticks");
        } else if (line.starts_with("## ")) {
            push_paragraph(paragraph, blocks);
            blocks.push_back(Block{BlockKind::Sub, std::string(trim_start(line.substr(3))), {}});
        } else if (line.starts_with("# ")) {
            push_paragraph(paragraph, blocks);
            blocks.push_back(
                Block{BlockKind::Heading, std::string(trim_start(line.substr(2))), {}});
        } else if (line.starts_with("- ")) {
            push_paragraph(paragraph, blocks);
            blocks.push_back(Block{BlockKind::Item, std::string(trim_start(line.substr(2))), {}});
        } else if (line.starts_with("!")) {
            auto picture = picture_line(line);
            if (!picture)
                return line_error(n, "an image is ![alt](url) from our host alone on its line");
            push_paragraph(paragraph, blocks);
            blocks.push_back(std::move(*picture));
        } else if (line.starts_with("#")) {
            return line_error(n, "only # and ## headings");
        } else if (contains(line, "](")) {
            return line_error(n, "links are not allowed");
        } else {
            // Continuation lines lose their leading white space and are joined with a single
            // space.
            if (!paragraph.empty())
                paragraph += ' ';
            paragraph += trim_start(line);
        }

        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    // Flushes a paragraph that runs to the end of the body.
    push_paragraph(paragraph, blocks);

    // Runs on the finished blocks, so picture alt text is checked too.
    if (auto balanced = check_emphasis(blocks); !balanced)
        return err(balanced.error());
    return blocks;
}
