/*
 * Checks parse_article_body against tables of article bodies. Accepted bodies are flattened by
 * describe into "kind:text@src" strings and compared in order. Refused bodies must produce exactly
 * the expected error text, which names a 1-based line for line-level rules and quotes the block
 * text for unclosed stars. A last test pins push_paragraph, which moves a collected paragraph
 * buffer into the block list. Every table row carries a name that is streamed into failure output,
 * so a failing row can be told apart from the others.
 */
#include "news/markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "kind:text" per block, with "@src" added for pictures.
std::vector<std::string> describe(const std::vector<Block>& blocks) {
    // The "@src" part is added only when src is non-empty. So {Para, "one two", ""} gives
    // "para:one two", and a picture with empty alt gives "image:@" followed by its address.
    std::vector<std::string> out;
    for (const Block& b : blocks) {
        std::string line = std::string(block_kind_name(b.kind)) + ":" + b.text;
        if (!b.src.empty())
            line += "@" + b.src;
        out.push_back(line);
    }
    return out;
}

// blocks holds the expected describe output in order; an empty vector means the body yields no
// block at all.
struct BodyCase {
    const char* name;
    std::string body;
    std::vector<std::string> blocks;
};

// The rows show the accepted rules. Lines are joined with one space. A blank line, heading or
// picture ends a paragraph. Only unindented "# " and "## " start headings. Trailing tabs, spaces,
// no-break and ideographic spaces are trimmed. CRLF counts as one line end. Star emphasis is kept
// as typed.
TEST(ArticleMarkdown, AcceptedBodiesGiveTheirBlocks) {
    const BodyCase cases[] = {
        {"empty body", "", {}},
        {"joined lines", "one\ntwo", {"para:one two"}},
        {"blank line splits", "one\n\ntwo", {"para:one", "para:two"}},
        {"final line feed", "one\n", {"para:one"}},
        {"heading ends paragraph",
         "lead\n# Title\nmore",
         {"para:lead", "heading:Title", "para:more"}},
        {"sub without leading spaces", "##    Sub", {"sub:Sub"}},
        {"item", "- first\n- second", {"item:first", "item:second"}},
        {"dash alone is text", "- ", {"para:-"}},
        {"indented heading is text", "  # not a heading", {"para:# not a heading"}},
        {"indented text joins without its indent", "a\n   b", {"para:a b"}},
        {"link inside item passes", "- see [x](y)", {"item:see [x](y)"}},
        {"link inside heading passes", "# [x](y)", {"heading:[x](y)"}},
        {"trailing white space dropped", "text \t", {"para:text"}},
        {"trailing no-break space dropped", "text\u00A0\u3000", {"para:text"}},
        {"crlf lines", "one\r\ntwo\r\n\r\nthree", {"para:one two", "para:three"}},
        {"picture",
         "![Alt text](https://cdn.corvantis.gg/p.png)",
         {"image:Alt text@https://cdn.corvantis.gg/p.png"}},
        {"picture with empty alt ends paragraph",
         "text\n![](https://hollowlight.games/p.png)",
         {"para:text", "image:@https://hollowlight.games/p.png"}},
        {"emphasis pairs", "**bold** and *it*", {"para:**bold** and *it*"}},
        {"three stars each side", "***word***", {"para:***word***"}},
    };
    for (const BodyCase& c : cases) {
        auto parsed = parse_article_body(c.body);
        // ASSERT rather than EXPECT, because dereferencing a failed result on the next line would
        // be invalid; it ends the whole test at the first refused body.
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
        EXPECT_EQ(describe(*parsed), c.blocks) << c.name;
    }
}

// error is the complete expected message, compared for equality, not as a substring.
struct RefusedCase {
    const char* name;
    std::string body;
    std::string error;
};

TEST(ArticleMarkdown, RefusedBodiesNameTheirLine) {
    // Shared suffix for picture errors; each row prepends its own "line N".
    const std::string picture_error = ": an image is ![alt](url) from our host alone on its line";
    const RefusedCase cases[] = {
        {"angle bracket after blank lines", "a\n\n<b>", "line 3: no < or >"},
        {"angle bracket beats backtick", "`>`", "line 1: no < or >"},
        {"angle bracket in a heading", "# a > b", "line 1: no < or >"},
        {"backtick", "one\n\n\n`code`", "line 4: no backticks"},
        {"crlf numbering", "one\r\n\r\ntwo\r\nx`", "line 4: no backticks"},
        {"hash alone", "#", "line 1: only # and ## headings"},
        {"three hashes", "text\n###", "line 2: only # and ## headings"},
        {"hash and word", "#word", "line 1: only # and ## headings"},
        {"empty heading", "# ", "line 1: only # and ## headings"},
        {"bang alone", "!", "line 1" + picture_error},
        {"bang without bracket", "!x", "line 1" + picture_error},
        {"text after picture", "![a](https://hollowlight.games/a.png) more",
         "line 1" + picture_error},
        {"space in address", "![a](https://hollowlight.games/a b.png)", "line 1" + picture_error},
        {"bracket in alt", "![a]b](https://hollowlight.games/a.png)", "line 1" + picture_error},
        {"paren in address", "![a](https://hollowlight.games/a).png)", "line 1" + picture_error},
        {"foreign domain", "ok\n![a](https://example.com/a.png)", "line 2" + picture_error},
        {"http picture", "![a](http://hollowlight.games/a.png)", "line 1" + picture_error},
        {"link in paragraph", "see [x](https://hollowlight.games)",
         "line 1: links are not allowed"},
        {"inline picture in paragraph", "a ![x](https://hollowlight.games/a.png)",
         "line 1: links are not allowed"},
        {"single strong marker", "**bold", "unclosed * in: **bold"},
        {"single star", "*a", "unclosed * in: *a"},
        {"whole paragraph named", "first line\nsecond *x", "unclosed * in: first line second *x"},
        {"first unbalanced block wins", "# *h\n- *i", "unclosed * in: *h"},
        {"picture alt counted", "![*a](https://hollowlight.games/a.png)", "unclosed * in: *a"},
    };
    for (const RefusedCase& c : cases) {
        auto parsed = parse_article_body(c.body);
        // Checked before error() is read, since a successful result has no error to compare.
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
}

// An empty buffer adds nothing. A non-empty one becomes exactly one Para block with no src, and
// the buffer is left empty, so the parser can keep reusing one buffer across paragraphs.
TEST(ArticleMarkdown, PushParagraphAddsOnlyTextAndEmptiesTheBuffer) {
    std::vector<Block> blocks;
    std::string buffer;
    push_paragraph(buffer, blocks);
    EXPECT_TRUE(blocks.empty());
    buffer = "words";
    push_paragraph(buffer, blocks);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].kind, BlockKind::Para);
    EXPECT_EQ(blocks[0].text, "words");
    EXPECT_TRUE(blocks[0].src.empty());
    EXPECT_TRUE(buffer.empty());
}

} // namespace
