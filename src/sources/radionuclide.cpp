#include "sources/radionuclide.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "data/table_blob.hpp"

namespace ombrel::radionuclide {
namespace {

#include "decay_photons.inc"

constexpr std::span<const DecayRecord> RECORDS = kDecayRecords;

// The decoded lines of every record, each record's decoded once on its first use.
struct DecodedLines {
    std::unique_ptr<double[]> energies{new double[kDecayLines + 1]};  // left unset until decoded
    std::unique_ptr<double[]> yields{new double[kDecayLines + 1]};
    std::unique_ptr<std::once_flag[]> once = std::make_unique<std::once_flag[]>(RECORDS.size());
};

DecodedLines& decoded() {
    static DecodedLines table;
    return table;
}

const DecayRecord* exact(std::string_view name) {
    auto it = std::lower_bound(RECORDS.begin(), RECORDS.end(), name,
                               [](const DecayRecord& r, std::string_view key) { return r.name < key; });
    return it != RECORDS.end() && it->name == name ? &*it : nullptr;
}

bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// "Sym-A" + isomer letter, the symbol capitalised as the table writes it.
std::string table_spelling(std::string_view symbol, std::string_view mass, std::string_view isomer) {
    std::string out;
    for (std::size_t i = 0; i < symbol.size(); ++i)
        out += i == 0 ? static_cast<char>(std::toupper(static_cast<unsigned char>(symbol[i]))) : lower(symbol[i]);
    out += '-';
    out += mass;
    out += isomer;
    return out;
}

// The isomer letter of a suffix: "" / "m" / "n", "_m1" / "_m2", "m1" / "m2"; nullopt otherwise.
std::optional<std::string> isomer_letter(std::string_view s) {
    std::string t;
    for (char c : s) t += lower(c);
    if (t.empty()) return "";
    if (t[0] == '_' || t[0] == '-') t.erase(0, 1);
    if (t == "m" || t == "m1") return "m";
    if (t == "n" || t == "m2") return "n";
    return std::nullopt;
}

bool all_alpha(std::string_view s) { return !s.empty() && s.size() <= 2 && std::all_of(s.begin(), s.end(), is_alpha); }

// The table spellings a name may stand for, most likely first.
std::vector<std::string> candidates(std::string_view name) {
    std::vector<std::string> out;
    std::size_t i = 0;
    if (!name.empty() && is_alpha(name[0])) {
        // symbol first: "Co-60", "co60", "Tc99m", "Ag110_m1"
        while (i < name.size() && is_alpha(name[i])) ++i;
        const std::string_view symbol = name.substr(0, i);
        if (i < name.size() && name[i] == '-') ++i;
        const std::size_t d = i;
        while (i < name.size() && is_digit(name[i])) ++i;
        if (i == d || !all_alpha(symbol)) return out;
        if (auto iso = isomer_letter(name.substr(i))) out.push_back(table_spelling(symbol, name.substr(d, i - d), *iso));
    } else {
        // mass number first: "60Co", "99mTc", "99m-Tc"
        while (i < name.size() && is_digit(name[i])) ++i;
        if (i == 0) return out;
        const std::string_view mass = name.substr(0, i);
        std::string_view rest = name.substr(i);
        for (std::string_view iso : {"m", "n", ""}) {
            std::string_view r = rest;
            if (!iso.empty()) {
                if (r.empty() || lower(r[0]) != iso[0]) continue;
                r.remove_prefix(1);
            }
            if (!r.empty() && r[0] == '-') r.remove_prefix(1);
            if (all_alpha(r)) out.push_back(table_spelling(r, mass, iso));
        }
    }
    return out;
}

// Lower case without hyphens and underscores, the form names are compared in for suggestions.
std::string folded(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '-' && c != '_') out += lower(c);
    return out;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Adds yield x scale for every line at or above min_energy_ev; equal energies share one entry.
void add_lines(std::map<double, double>& out, const DecayRecord& r, double scale, double min_energy_ev) {
    const Lines l = lines(r);
    for (std::size_t k = 0; k < l.energies.size(); ++k)
        if (l.energies[k] >= min_energy_ev) out[l.energies[k]] += l.yields[k] * scale;
}

}  // namespace

std::span<const DecayRecord> decay_records() { return RECORDS; }

Lines lines(const DecayRecord& record) {
    DecodedLines& t = decoded();
    const auto i = static_cast<std::size_t>(&record - RECORDS.data());
    double* e = t.energies.get() + record.first_line;
    double* y = t.yields.get() + record.first_line;
    std::call_once(t.once[i], [&] {
        if (record.line_count == 0) return;
        data::decode_array(ombrel_table_decay_photons, record.energies_code, record.line_count, e);
        data::decode_array(ombrel_table_decay_photons, record.yields_code, record.line_count, y);
    });
    return {{e, record.line_count}, {y, record.line_count}};
}

const DecayRecord* find(std::string_view name) {
    if (const DecayRecord* r = exact(name)) return r;
    for (const std::string& c : candidates(name))
        if (const DecayRecord* r = exact(c)) return r;
    return nullptr;
}

std::vector<std::string_view> closest_names(std::string_view name, std::size_t count) {
    const std::string key = folded(name);
    std::vector<std::pair<std::size_t, std::string_view>> scored;
    scored.reserve(RECORDS.size());
    for (const DecayRecord& r : RECORDS) scored.emplace_back(edit_distance(key, folded(r.name)), r.name);
    count = std::min(count, scored.size());
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(count), scored.end());
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(scored[i].second);
    return out;
}

Radionuclide make_radionuclide(const DecayRecord& record, const Options& options) {
    Radionuclide out{&record, options, {}, {}, 0.0, 0.0, {}};
    std::vector<const DecayRecord*> order{&record};
    if (options.progeny) {
        // The short-lived progeny reachable from the parent, in decay order (reverse post-order
        // of a depth-first walk, so every feeder comes before the nuclides it feeds).
        const double t_parent = record.half_life_s;
        auto short_lived = [&](const DecayRecord& d) {
            return d.half_life_s < t_parent && d.half_life_s <= kMaxProgenyHalfLifeS;
        };
        std::vector<const DecayRecord*> post;
        std::vector<char> seen(RECORDS.size(), 0);
        auto visit = [&](auto&& self, const DecayRecord& r) -> void {
            for (const DecayBranch& b : r.branches) {
                const DecayRecord& d = RECORDS[b.daughter];
                if (!short_lived(d) || seen[b.daughter]) continue;
                seen[b.daughter] = 1;
                self(self, d);
                post.push_back(&d);
            }
        };
        visit(visit, record);
        order.insert(order.end(), post.rbegin(), post.rend());
    }
    std::vector<double> ratio(order.size(), 0.0);
    ratio[0] = 1.0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        for (const DecayBranch& b : order[i]->branches) {
            auto at = std::find(order.begin() + static_cast<std::ptrdiff_t>(i) + 1, order.end(), &RECORDS[b.daughter]);
            if (at == order.end()) continue;
            const double t_d = (*at)->half_life_s;
            ratio[static_cast<std::size_t>(at - order.begin())] +=
                ratio[i] * b.fraction * (record.half_life_s / (record.half_life_s - t_d));
        }
    }
    std::map<double, double> lines;
    for (std::size_t i = 0; i < order.size(); ++i) {
        out.chain.push_back({order[i]->name, ratio[i]});
        out.fissions_per_decay += ratio[i] * order[i]->fissions_per_decay;
        if (!order[i]->photon_data) out.without_photon_data.push_back(order[i]->name);
        add_lines(lines, *order[i], ratio[i], options.min_energy_ev);
    }
    for (const auto& [e, y] : lines) {
        if (!(y >= options.min_yield)) continue;
        out.lines.emplace_back(e, y);
        out.photons_per_decay += y;
    }
    return out;
}

Mixture make_mixture(std::vector<std::pair<const DecayRecord*, double>> activities, const Options& options) {
    std::sort(activities.begin(), activities.end(),
              [](const auto& a, const auto& b) { return a.first->name < b.first->name; });
    Mixture out{std::move(activities), options, {}, 0.0};
    std::map<double, double> lines;
    for (const auto& [record, bq] : out.activities)
        for (const auto& [e, y] : make_radionuclide(*record, options).lines) lines[e] += y * bq;
    for (const auto& [e, s] : lines) {
        out.lines.emplace_back(e, s);
        out.photons_per_s += s;
    }
    return out;
}

}  // namespace ombrel::radionuclide
