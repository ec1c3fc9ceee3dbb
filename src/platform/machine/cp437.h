// The PC character set (code page 437) and its mapping to Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The Unicode code point of every byte 0-255 as the PC shows it (control bytes as glyphs).
char32_t cp437_to_unicode(std::uint8_t byte);

// Code page 437 byte for a code point; '?' when the character set has none.
std::uint8_t unicode_to_cp437(char32_t code_point);

// Converts UTF-8 program text (box drawing, blocks, arrows) to code page 437 bytes.
std::string utf8_to_cp437(std::string_view utf8);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace platform
