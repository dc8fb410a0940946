// The restricted Markdown of article bodies: checked line by line and
// turned into blocks that the page draws without any HTML.
#pragma once

#include "main/result.h"

#include <string>
#include <string_view>
#include <vector>

enum class BlockKind { Heading, Sub, Item, Image, Para };

// "heading", "sub", "item", "image" or "para".
std::string_view block_kind_name(BlockKind kind);

struct Block {
    BlockKind kind = BlockKind::Para;
    std::string text; // the text, or a picture's alternative text
    std::string src;  // a picture's address; empty for the other kinds
};

// Appends the buffered paragraph as a "para" block and empties the buffer;
// an empty buffer adds nothing.
void push_paragraph(std::string& paragraph, std::vector<Block>& blocks);

// Every "**" and every remaining "*" must come in pairs within each block;
// "unclosed * in: {text}" for the first block where they do not.
Status check_emphasis(const std::vector<Block>& blocks);

// Checks and parses a body: the line rules (the first failing line gives
// "line {n}: ..."), then the emphasis check. Picture addresses must pass the
// URL policy.
Result<std::vector<Block>> parse_article_body(std::string_view body);
