#include "python/quoting.hpp"

#include <cstdio>

namespace ombrel::py {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    const auto hex_escape = [&out](unsigned code) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", code);
        out += buffer;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Code point and its UTF-8 length (text from Python is valid UTF-8).
        std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (i + length > text.size()) length = 1;
        unsigned code = length == 1 ? byte : byte & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);

        switch (code) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (code < 0x20 || (code >= 0x7F && code < 0xA0))
                    hex_escape(code);  // C0 and C1 controls and DEL
                else
                    out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}

}  // namespace ombrel::py
