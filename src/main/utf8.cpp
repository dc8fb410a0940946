/*
 * Checks UTF-8 one sequence at a time. utf8_sequence_length measures the well-formed sequence at a
 * position, is_valid_utf8 walks the text by those lengths, and lossy_utf8 copies valid sequences
 * while replacing each bad byte.
 */
#include "main/utf8.h"

std::size_t utf8_sequence_length(std::string_view s, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned int min_second = 0x80, max_second = 0xBF;
    // C0 and C1 would only start overlong two-byte forms, so two-byte leads begin at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 needs a second byte from A0 to exclude overlong three-byte forms; ED stops at 9F to
        // exclude the surrogates D800 to DFFF.
        if (lead == 0xE0)
            min_second = 0xA0;
        if (lead == 0xED)
            max_second = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 from 90 rules out overlong four-byte forms, and F4 up to 8F keeps values at or below
        // U+10FFFF; leads above F4 fall to the else branch.
        if (lead == 0xF0)
            min_second = 0x90;
        if (lead == 0xF4)
            max_second = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text gives 0 before any byte past the end is read.
    if (at + length > s.size())
        return 0;
    if (byte(at + 1) < min_second || byte(at + 1) > max_second)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = utf8_sequence_length(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = utf8_sequence_length(bytes, at);
        // Only one byte is skipped per failure, so E2 41 gives U+FFFD then "A": E2 wants a
        // continuation byte, 41 is not one, and 41 is then copied on its own.
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        text.append(bytes, at, length);
        at += length;
    }
    return text;
}
