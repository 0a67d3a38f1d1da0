#include "materials/composition.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "data/nuclide_data.hpp"

namespace ombrel::composition {
namespace {

struct Token {
    std::string symbol;
    double count;
};

// Byte length of the UTF-8 character starting at s[i]; a malformed sequence counts as
// one byte so that every byte belongs to exactly one character.
size_t utf8_length(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// The character at s[i] for quoting in a message; a malformed byte reads as U+FFFD.
std::string character_at(std::string_view s, size_t i) {
    const size_t n = utf8_length(s, i);
    if (n == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return "\xEF\xBF\xBD";
    return std::string(s.substr(i, n));
}

// Character index of byte offset `byte` (which starts a character).
size_t char_index(std::string_view s, size_t byte) {
    size_t index = 0;
    for (size_t i = 0; i < byte; i += utf8_length(s, i)) ++index;
    return index;
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_count_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Decimal text of digits and full stops to double, accepting "2", "0.5", ".5" and "5.".
// Out-of-range values round to infinity or zero as a text-to-double conversion does.
bool parse_count(std::string_view run, double& out) {
    if (run.find_first_of("0123456789") == std::string_view::npos) return false;
    const auto res = std::from_chars(run.data(), run.data() + run.size(), out, std::chars_format::fixed);
    if (res.ptr != run.data() + run.size()) return false;
    if (res.ec == std::errc::result_out_of_range) {
        const auto whole = run.substr(0, run.find('.'));
        out = whole.find_first_not_of('0') != std::string_view::npos ? HUGE_VAL : 0.0;
        return true;
    }
    return res.ec == std::errc{};
}

std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('\'');
    out.append(s);
    out.push_back('\'');
    return out;
}

Result<std::vector<Token>> parse_formula(std::string_view key) {
    if (key.empty()) return CalcError::formula_parse("empty formula: ''");
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < key.size()) {
        if (!is_upper(key[i]))
            return CalcError::formula_parse("unexpected character " + quoted(character_at(key, i)) + " at position " +
                                            std::to_string(char_index(key, i)) + " in " + quoted(key));
        size_t end = i + 1;
        while (end < key.size() && is_lower(key[end])) ++end;
        std::string symbol(key.substr(i, end - i));
        if (!nuclide_data::is_element_symbol(symbol)) return CalcError::unknown_element(std::move(symbol));
        double count = 1.0;
        if (end < key.size() && is_count_char(key[end])) {
            size_t stop = end;
            while (stop < key.size() && is_count_char(key[stop])) ++stop;
            const auto run = key.substr(end, stop - end);
            if (!parse_count(run, count))
                return CalcError::formula_parse("invalid number " + quoted(run) + " in " + quoted(key));
            end = stop;
        }
        tokens.push_back({std::move(symbol), count});
        i = end;
    }
    return tokens;
}

}  // namespace

Result<NuclideList> expand_element(std::string_view symbol) {
    OMBREL_TRY(abundances, nuclide_data::natural_abundances(symbol));
    NuclideList out;
    out.reserve(abundances.size());
    for (auto& [nuclide, fraction] : abundances) {
        OMBREL_TRY(mass, nuclide_data::atomic_mass(nuclide));
        out.emplace_back(std::move(nuclide), mass * fraction);
    }
    return out;
}

Result<NuclideList> expand_entry(std::string_view key) {
    if (nuclide_data::is_nuclide_name(key)) {
        OMBREL_TRY(mass, nuclide_data::atomic_mass(key));
        return NuclideList{{std::string(key), mass}};
    }
    if (nuclide_data::is_element_symbol(key)) return expand_element(key);
    OMBREL_TRY(tokens, parse_formula(key));
    NuclideList out;
    for (const auto& token : tokens) {
        OMBREL_TRY(element, expand_element(token.symbol));
        for (auto& [nuclide, weight] : element) out.emplace_back(std::move(nuclide), weight * token.count);
    }
    return out;
}

namespace {

// English element names by atomic number, for keys written as names ("lead", "Tungsten").
constexpr std::string_view kElementNames[] = {
    "", "hydrogen", "helium", "lithium", "beryllium", "boron", "carbon", "nitrogen", "oxygen", "fluorine", "neon",
    "sodium", "magnesium", "aluminium", "silicon", "phosphorus", "sulfur", "chlorine", "argon", "potassium",
    "calcium", "scandium", "titanium", "vanadium", "chromium", "manganese", "iron", "cobalt", "nickel", "copper",
    "zinc", "gallium", "germanium", "arsenic", "selenium", "bromine", "krypton", "rubidium", "strontium",
    "yttrium", "zirconium", "niobium", "molybdenum", "technetium", "ruthenium", "rhodium", "palladium", "silver",
    "cadmium", "indium", "tin", "antimony", "tellurium", "iodine", "xenon", "caesium", "barium", "lanthanum",
    "cerium", "praseodymium", "neodymium", "promethium", "samarium", "europium", "gadolinium", "terbium",
    "dysprosium", "holmium", "erbium", "thulium", "ytterbium", "lutetium", "hafnium", "tantalum", "tungsten",
    "rhenium", "osmium", "iridium", "platinum", "gold", "mercury", "thallium", "lead", "bismuth", "polonium",
    "astatine", "radon", "francium", "radium", "actinium", "thorium", "protactinium", "uranium", "neptunium",
    "plutonium", "americium", "curium", "berkelium", "californium", "einsteinium", "fermium"};

// Common names of compounds and other spellings, with the key that means them.
constexpr std::pair<std::string_view, std::string_view> kOtherNames[] = {
    {"water", "H2O"}, {"aluminum", "Al"}, {"sulphur", "S"}, {"cesium", "Cs"}, {"wolfram", "W"},
    {"polyethylene", "CH2"}, {"deuterium", "H2"}, {"tritium", "H3"}};

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return is_upper(c) ? char(c - 'A' + 'a') : c; });
    return out;
}

bool readable(std::string_view key) { return static_cast<bool>(expand_entry(key)); }

// Keys that read and that the user may have meant: the key without separators ("Co-60"),
// with the mass number after the symbol ("60Co"), in the symbol's case ("pb", "CO60"), or
// the element or compound a name stands for ("lead", "water").
std::vector<std::string> nearest_keys(std::string_view key) {
    std::vector<std::string> out;
    auto offer = [&out](std::string candidate) {
        if (!candidate.empty() && readable(candidate) && std::find(out.begin(), out.end(), candidate) == out.end())
            out.push_back(std::move(candidate));
    };
    std::string plain;
    for (char c : key)
        if (c != '-' && c != '_' && c != ' ') plain += c;
    const std::string low = lower(plain);
    for (std::size_t z = 1; z < std::size(kElementNames); ++z)
        if (low == kElementNames[z]) offer(std::string(nuclide_data::element_symbols()[z]));
    for (const auto& [name, meant] : kOtherNames)
        if (low == name) offer(std::string(meant));
    // Letters and digits apart: a symbol and a mass number in either order.
    const std::size_t first_digit = plain.find_first_of("0123456789");
    const std::size_t first_letter = plain.find_first_not_of("0123456789");
    std::string letters, digits;
    if (first_digit == std::string::npos) {
        letters = plain;
    } else if (first_letter == 0 && plain.find_first_not_of("0123456789", first_digit) == std::string::npos) {
        letters = plain.substr(0, first_digit), digits = plain.substr(first_digit);
    } else if (first_digit == 0 && plain.find_first_of("0123456789", first_letter) == std::string::npos) {
        digits = plain.substr(0, first_letter), letters = plain.substr(first_letter);
    }
    if (!letters.empty() && letters.size() <= 2 && std::all_of(letters.begin(), letters.end(), [](char c) {
            return is_upper(c) || is_lower(c);
        })) {
        std::string symbol = lower(letters);
        symbol[0] = char(symbol[0] - 'a' + 'A');
        if (nuclide_data::is_element_symbol(symbol)) offer(symbol + digits);
    }
    if (out.empty()) offer(plain);
    return out;
}

}  // namespace

std::string reading_note(std::string_view key) {
    const std::string quoted_key = quoted(key);
    if (key == "H2" || key == "H3")
        return "composition key " + quoted_key + " is read as the nuclide " + std::string(key) +
               (key == "H2" ? " (deuterium)" : " (tritium)") + "; write 'H' for natural hydrogen";
    if (const auto expansion = expand_entry(key); !expansion) {
        const std::vector<std::string> nearest = nearest_keys(key);
        std::string fix;
        for (std::size_t i = 0; i < nearest.size(); ++i)
            fix += (i == 0 ? "" : i + 1 == nearest.size() ? " or " : ", ") + quoted(nearest[i]);
        return "composition key " + quoted_key + " cannot be read (" + expansion.error().message() +
               "), so the material fails when first used; " +
               (fix.empty() ? "a key is a nuclide ('Co60'), an element ('Pb') or a chemical formula ('H2O')"
                            : "did you mean " + fix + "?");
    }
    if (nuclide_data::is_nuclide_name(key) || nuclide_data::is_element_symbol(key)) return {};
    const auto parsed = parse_formula(key);
    if (!parsed) return {};
    const std::vector<Token>& tokens = parsed.value();
    if (nuclide_data::looks_like_nuclide_name(key)) {
        const std::string& symbol = tokens.front().symbol;
        return "composition key " + quoted_key + " is read as a chemical formula, " +
               std::string(key.substr(symbol.size())) + " atoms of " + symbol + ": there is no nuclide " +
               std::string(key) + " in the nuclide table";
    }
    // An all-capitals key of one-letter elements that is an element symbol in another case.
    if (key.size() < 2 || !std::all_of(key.begin(), key.end(), is_upper)) return {};
    std::string element(key);
    std::transform(element.begin() + 1, element.end(), element.begin() + 1, [](char c) { return char(c - 'A' + 'a'); });
    if (!nuclide_data::is_element_symbol(element)) return {};
    std::string parts;
    for (size_t i = 0; i < tokens.size(); ++i)
        parts += (i == 0 ? "" : i + 1 == tokens.size() ? " and " : ", ") + tokens[i].symbol;
    return "composition key " + quoted_key + " is read as a chemical formula of " + parts + "; for the element " +
           element + " write " + quoted(element);
}

NuclideList merge_nuclides(NuclideList list) {
    std::unordered_map<std::string, double> sums;
    sums.reserve(list.size());
    for (auto& [name, value] : list) sums[std::move(name)] += value;
    NuclideList out(std::make_move_iterator(sums.begin()), std::make_move_iterator(sums.end()));
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

}  // namespace ombrel::composition
