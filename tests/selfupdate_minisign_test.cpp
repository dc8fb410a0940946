/*
 * Tests minisign signature parsing and verification, configured-key parsing and strict Base64
 * decoding. The fixture makes real key pairs and signatures through the minisign tool helpers. Its
 * verify() parses the signature text and checks it against a key read back through
 * parse_configured_key, so each fixture test covers both stages. Tampering cases rewrite single
 * lines of a signature with line_of and replace_line. The format tests use hand-built filler texts
 * and need no key.
 */
#include "build_settings.h"
#include "selfupdate/minisign.h"
#include "support/minisign_tool.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// One key pair for the suite (the tool is slow enough to share it), a second
// key for the wrong-key cases and a small package to sign.
class MinisignVerify : public ::testing::Test {
protected:
    // The directory and both key pairs are static, so every test in the suite shares them.
    // TearDownTestSuite drops the directory after the last test.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        good_ = make_minisign_key_pair(dir_->path(), "good");
        other_ = make_minisign_key_pair(dir_->path(), "other");
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // Each call writes a new file package-0, package-1, and so on, so files from earlier calls
    // keep their content. counter_ is static, so names stay unique across the whole suite.
    std::filesystem::path package(const std::string& content) {
        std::filesystem::path file = dir_->path() / ("package-" + std::to_string(counter_++));
        write_file(file, content);
        return file;
    }

    // Uses EXPECT_TRUE because gtest's ASSERT macros can only be used in functions returning void.
    static MinisignPublicKey key_of(const MinisignKeyPair& keys) {
        auto key = parse_configured_key(keys.configured());
        EXPECT_TRUE(key) << key.error();
        return *key;
    }

    // A parse failure comes back as "parse: " plus the parser's error, which keeps it apart from
    // verification errors. The key is parsed again on every call.
    static Status verify(const MinisignKeyPair& keys, const std::string& signature_text,
                         const std::filesystem::path& file) {
        auto signature = parse_signature_file(signature_text);
        if (!signature)
            return err("parse: " + signature.error());
        return verify_minisign_file(key_of(keys), *signature, file);
    }

    static inline std::unique_ptr<TempDir> dir_;
    static inline MinisignKeyPair good_;
    static inline MinisignKeyPair other_;
    static inline int counter_ = 0;
};

// Rebuilds the text line by line and substitutes the 0-based line at index. Every output line ends
// in a newline. For example, replace_line("a\nb\n", 1, "c") reads "a", then swaps "b" for "c",
// giving "a\nc\n".
std::string replace_line(const std::string& text, int index, const std::string& line) {
    std::string out;
    int i = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string current = text.substr(start, end - start);
        out += (i == index ? line : current) + "\n";
        ++i;
        // When no newline is left, end is npos; the substr above took the rest of the text, and
        // start jumps to the end to stop the loop.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// Returns the 0-based line at index without its newline. In a signature file, index 1 is the
// signature line and index 3 the global signature.
std::string line_of(const std::string& text, int index) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i)
        start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

} // namespace

TEST_F(MinisignVerify, GoodSignaturesOfBothKindsVerify) {
    // Includes an empty file and one larger than the hashing buffer.
    for (const std::string& content :
         {std::string("launcher 0.3.0\n"), std::string(), std::string(200'000, 'x')}) {
        auto file = package(content);
        // Both kinds must parse to the matching algorithm, keep the trusted comment with its tab
        // intact, and verify.
        for (SignatureKind kind : {SignatureKind::Hashed, SignatureKind::Legacy}) {
            std::string signature =
                minisign_sign(good_, file, "timestamp:1700000000\tfile:launcher", kind);
            auto parsed = parse_signature_file(signature);
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed->algorithm, kind == SignatureKind::Hashed ? MinisignAlgorithm::Hashed
                                                                       : MinisignAlgorithm::Legacy);
            EXPECT_EQ(parsed->trusted_comment, "timestamp:1700000000\tfile:launcher");
            Status verified = verify(good_, signature, file);
            EXPECT_TRUE(verified) << verified.error();
        }
    }
}

TEST_F(MinisignVerify, TamperedSignaturesAndFilesFail) {
    for (SignatureKind kind : {SignatureKind::Hashed, SignatureKind::Legacy}) {
        // Tags every failure in this iteration with the signature kind.
        SCOPED_TRACE(kind == SignatureKind::Hashed ? "hashed" : "legacy");
        auto file = package("the real launcher");
        std::string signature = minisign_sign(good_, file, "release 0.3.0", kind);

        // Signed with another key.
        std::string foreign = minisign_sign(other_, file, "release 0.3.0", kind);
        Status wrong_key = verify(good_, foreign, file);
        EXPECT_FALSE(wrong_key);
        EXPECT_EQ(wrong_key.error(), "signature was made with another key");

        // Another key's signature carrying our key identifier.
        auto ours = decode_base64(line_of(signature, 1));
        auto theirs = decode_base64(line_of(foreign, 1));
        ASSERT_TRUE(ours && theirs);
        // Keeps the other key's two-byte tag and signature bytes but puts our 8-byte identifier at
        // offset 2. The identifier check then passes, and only the signature itself can reject it.
        std::string forged_line = theirs->substr(0, 2) + ours->substr(2, 8) + theirs->substr(10);
        std::string forged = replace_line(foreign, 1, encode_base64(forged_line));
        EXPECT_FALSE(verify(good_, forged, file));

        // One changed byte in the package.
        auto changed = package("the real launcheR");
        EXPECT_EQ(verify(good_, signature, changed).error(), "signature does not match the file");

        // A changed trusted comment.
        std::string comment = replace_line(signature, 2, "trusted comment: release 9.9.9");
        EXPECT_EQ(verify(good_, comment, file).error(),
                  "trusted comment signature does not verify");

        // A changed global signature.
        auto global = decode_base64(line_of(signature, 3));
        ASSERT_TRUE(global);
        (*global)[0] = static_cast<char>((*global)[0] ^ 1);
        EXPECT_FALSE(verify(good_, replace_line(signature, 3, encode_base64(*global)), file));

        // A hashed signature presented as a legacy one, and the reverse.
        std::string flipped_line = (kind == SignatureKind::Hashed ? "Ed" : "ED") + ours->substr(2);
        EXPECT_FALSE(verify(good_, replace_line(signature, 1, encode_base64(flipped_line)), file));

        // The signature still verifies untouched, with CR LF line ends too.
        EXPECT_TRUE(verify(good_, signature, file));
        // Rewrites every "\n" as "\r\n".
        std::string crlf;
        for (char c : signature)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        EXPECT_TRUE(verify(good_, crlf, file));
    }
}

TEST_F(MinisignVerify, UnreadableFileFails) {
    auto file = package("x");
    std::string signature = minisign_sign(good_, file, "c");
    // The signature is valid, but the path names no file.
    EXPECT_FALSE(verify(good_, signature, dir_->path() / "missing"));
}

TEST(MinisignFormat, RejectsMalformedSignatureFiles) {
    // The good text has a 74-byte signature line (2 + 8 + 64) and a 64-byte global signature. Each
    // case below breaks one rule: the line count, a comment prefix, 73 bytes instead of 74, an
    // unknown tag "Ex" at the right length, bad Base64, a 63-byte global signature, or trailing
    // text.
    std::string sig_line = encode_base64("ED" + std::string(8, 'k') + std::string(64, 's'));
    std::string global_line = encode_base64(std::string(64, 'g'));
    std::string good =
        "untrusted comment: x\n" + sig_line + "\ntrusted comment: t\n" + global_line + "\n";
    ASSERT_TRUE(parse_signature_file(good));
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"three lines", "untrusted comment: x\n" + sig_line + "\ntrusted comment: t\n"},
        {"no untrusted comment",
         "comment: x\n" + sig_line + "\ntrusted comment: t\n" + global_line + "\n"},
        {"no trusted comment",
         "untrusted comment: x\n" + sig_line + "\ncomment: t\n" + global_line + "\n"},
        {"short signature", "untrusted comment: x\n" + encode_base64("ED" + std::string(71, 's')) +
                                "\ntrusted comment: t\n" + global_line + "\n"},
        {"unknown algorithm", "untrusted comment: x\n" +
                                  encode_base64("Ex" + std::string(72, 's')) +
                                  "\ntrusted comment: t\n" + global_line + "\n"},
        {"signature not Base64", "untrusted comment: x\n" + sig_line.substr(1) + "!" +
                                     "\ntrusted comment: t\n" + global_line + "\n"},
        {"short global signature", "untrusted comment: x\n" + sig_line + "\ntrusted comment: t\n" +
                                       encode_base64(std::string(63, 'g')) + "\n"},
        {"trailing text", good + "more\n"},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(parse_signature_file(c.text)) << c.name;
}

TEST(MinisignFormat, ReadsConfiguredKeys) {
    // The built-in key is a well-formed 152-character configured key.
    std::string builtin = LAUNCHER_UPDATE_KEY;
    EXPECT_EQ(builtin.size(), 152u);
    auto key = parse_configured_key(builtin);
    ASSERT_TRUE(key) << key.error();

    // A configured key is the Base64 of a public-key file: an untrusted comment line, then a
    // Base64 line of the tag "Ed", 8 identifier bytes and 32 key bytes. The checks read the first
    // identifier byte and the last key byte.
    std::string key_line = encode_base64("Ed" + std::string(8, 'i') + std::string(32, 'p'));
    std::string file =
        "untrusted comment: minisign public key 6969696969696969\n" + key_line + "\n";
    auto parsed = parse_configured_key(encode_base64(file));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->key_id[0], 'i');
    EXPECT_EQ(parsed->key[31], 'p');

    // Refused inputs: empty text, non-Base64, a file without its comment line, a 42-byte key line
    // with the tag "ED", and a 41-byte key line with no final newline.
    for (const std::string& bad :
         {std::string(), std::string("not base64!"), encode_base64(key_line + "\n"),
          encode_base64("untrusted comment: x\n" + encode_base64("ED" + std::string(40, 'i')) +
                        "\n"),
          encode_base64("untrusted comment: x\n" + encode_base64(std::string(41, 'i')))}) {
        EXPECT_FALSE(parse_configured_key(bad)) << bad;
    }
}

// Padding must complete a 4-character group and may only come at the end. Newlines and characters
// outside the standard alphabet such as '-' are refused, and "Z=g=" shows that '=' may not come
// before data.
TEST(Base64, DecodesStrictly) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"", std::string()},
        {"Zg==", std::string("f")},
        {"Zm8=", std::string("fo")},
        {"Zm9v", std::string("foo")},
        {"Zm9vYg==", std::string("foob")},
        {"Zg=", std::nullopt},
        {"Z===", std::nullopt},
        {"Zg==Zg==", std::nullopt},
        {"Zm9v\n", std::nullopt},
        {"Zm-v", std::nullopt},
        {"Z=g=", std::nullopt},
    };
    for (const Case& c : cases) {
        auto decoded = decode_base64(c.in);
        // Success is compared with the expected outcome in both directions; the contents are
        // compared only when both exist.
        EXPECT_EQ(decoded.ok(), c.out.has_value()) << c.in;
        if (decoded && c.out) {
            EXPECT_EQ(*decoded, *c.out) << c.in;
        }
    }
}
