#include "data/nuclide_data.hpp"

#include <cstdint>
#include <unordered_map>

namespace ombrel::nuclide_data {
namespace {

#include "nuclide_data.inc"

template <class V>
using NameMap = std::unordered_map<std::string_view, V>;

// Each index is built once, on first use; function-local statics give the
// one-time, thread-safe initialisation. The maps refer to the constant strings.
const NameMap<int>& element_set() {
    static const NameMap<int> map = [] {
        NameMap<int> m;
        m.reserve(118);
        for (int z = 1; z < 119; ++z) m.emplace(kElementSymbols[z], z);
        return m;
    }();
    return map;
}

const NameMap<double>& atomic_masses() {
    static const NameMap<double> map = [] {
        NameMap<double> m;
        m.reserve(std::size(kAtomicMasses));
        for (const auto& r : kAtomicMasses) m.emplace(r.name, r.mass);
        return m;
    }();
    return map;
}

const NameMap<std::span<const AbundancePair>>& abundance_map() {
    static const NameMap<std::span<const AbundancePair>> map = [] {
        NameMap<std::span<const AbundancePair>> m;
        m.reserve(std::size(kNaturalAbundances));
        for (const auto& r : kNaturalAbundances) m.emplace(r.symbol, r.nuclides);
        return m;
    }();
    return map;
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<double> atomic_mass(std::string_view name) {
    const auto& m = atomic_masses();
    const auto it = m.find(name);
    if (it == m.end()) return CalcError::unknown_nuclide(std::string(name));
    return it->second;
}

bool is_nuclide_name(std::string_view name) { return atomic_masses().contains(name); }

bool is_element_symbol(std::string_view name) { return element_set().contains(name); }

Result<std::vector<std::pair<std::string, double>>> natural_abundances(std::string_view symbol) {
    const auto& m = abundance_map();
    const auto it = m.find(symbol);
    if (it == m.end()) return CalcError::unknown_element(std::string(symbol));
    std::vector<std::pair<std::string, double>> out;
    out.reserve(it->second.size());
    for (const auto& p : it->second) out.emplace_back(std::string(p.nuclide), p.fraction);
    return out;
}

std::string nuclide_to_element(std::string_view name) {
    if (name.empty() || !is_upper(name[0])) return std::string(name);
    size_t i = 1;
    while (i < name.size() && is_lower(name[i])) ++i;
    if (i == name.size()) return std::string(name);
    // The rest must be a mass number that fits in 32 unsigned bits.
    std::uint64_t value = 0;
    for (size_t j = i; j < name.size(); ++j) {
        if (!is_digit(name[j])) return std::string(name);
        value = value * 10 + static_cast<std::uint64_t>(name[j] - '0');
        if (value > 0xFFFFFFFFull) return std::string(name);
    }
    return std::string(name.substr(0, i));
}

bool looks_like_nuclide_name(std::string_view name) {
    const std::string symbol = nuclide_to_element(name);
    if (symbol.size() == name.size()) return false;
    const auto it = element_set().find(symbol);
    if (it == element_set().end()) return false;
    unsigned long long a = 0;
    for (char c : name.substr(symbol.size())) a = a * 10 + static_cast<unsigned>(c - '0');
    const MassNumberRange range = kMassNumberRanges[it->second];
    return a >= range.lowest && a <= range.highest;
}

std::span<const std::string_view> element_symbols() { return kElementSymbols; }
int atomic_number(std::string_view symbol) {
    const auto& elements = element_set();
    const auto it = elements.find(symbol);
    return it == elements.end() ? 0 : it->second;
}
std::span<const MassRecord> atomic_mass_records() { return kAtomicMasses; }
std::span<const ElementRecord> natural_abundance_records() { return kNaturalAbundances; }

}  // namespace ombrel::nuclide_data
