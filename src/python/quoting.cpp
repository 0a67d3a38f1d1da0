#include "quoting.hpp"

#include <cstdio>

namespace ombrel::py {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    const auto append_code = [&out](unsigned code) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", code);
        out += buf;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    append_code(c);
                } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
                    append_code(static_cast<unsigned char>(text[i + 1]));  // C1 control, U+0080 to U+009F
                    ++i;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

}  // namespace ombrel::py
