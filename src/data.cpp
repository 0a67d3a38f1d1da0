#include "data.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "interpolation.hpp"
#include "table_blob.hpp"

namespace ombrel::data {

namespace {

#include "table_index.inc"

OMBREL_TABLE_BLOB(double, photon_removal_xs, kPhotonRemovalXsDoubles);
OMBREL_TABLE_BLOB(double, neutron_removal_xs, kNeutronRemovalXsDoubles);
OMBREL_TABLE_BLOB(double, photon_dose_coefficients, kPhotonDoseCoefficientsDoubles);
OMBREL_TABLE_BLOB(double, neutron_dose_coefficients, kNeutronDoseCoefficientsDoubles);

template <std::size_t N>
constexpr std::array<GridRecord, N> make_records(const double* blob, const TableIndexEntry (&index)[N]) {
    std::array<GridRecord, N> records{};
    for (std::size_t i = 0; i < N; ++i) {
        const TableIndexEntry& e = index[i];
        records[i] = GridRecord{e.name, {blob + e.grid_offset, e.size}, {blob + e.values_offset, e.size}};
    }
    return records;
}

constinit const auto PHOTON_REMOVAL_XS = make_records(ombrel_table_photon_removal_xs, kPhotonRemovalXsIndex);
constinit const auto NEUTRON_REMOVAL_XS = make_records(ombrel_table_neutron_removal_xs, kNeutronRemovalXsIndex);
constinit const auto PHOTON_DOSE_COEFFICIENTS =
    make_records(ombrel_table_photon_dose_coefficients, kPhotonDoseCoefficientsIndex);
constinit const auto NEUTRON_DOSE_COEFFICIENTS =
    make_records(ombrel_table_neutron_dose_coefficients, kNeutronDoseCoefficientsIndex);

// The geometry names are ASCII; besides ASCII letters only two characters upper-case
// to ASCII letters that can occur in them: U+0131 (dotless i) to "I" and U+017F (long s)
// to "S". Every other character keeps a non-ASCII form, which matches no name.
std::string upper_geometry(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'a' && c <= 'z') {
            out.push_back(static_cast<char>(c - 'a' + 'A'));
        } else if (c == 0xC4 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB1) {
            out.push_back('I');
            ++i;
        } else if (c == 0xC5 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF) {
            out.push_back('S');
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// The record's value at the energy; `label` names the table entry in the range error and
// is called only when there is one, so that a successful lookup allocates nothing.
template <class Label>
Result<double> evaluate(const GridRecord& record, double energy_ev, Label label) {
    if (auto v = interpolation::interpolate_on_grid(record.grid, record.values, energy_ev)) return *v;
    const double lo = record.grid.empty() ? 0.0 : record.grid.front();
    const double hi = record.grid.empty() ? 0.0 : record.grid.back();
    return CalcError::energy_out_of_range(energy_ev, lo, hi, label());
}

}  // namespace

const GridRecord* find_record(std::span<const GridRecord> table, std::string_view name) {
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const GridRecord& r, std::string_view key) { return r.name < key; });
    if (it == table.end() || it->name != name) return nullptr;
    return &*it;
}

std::span<const GridRecord> photon_removal_xs() { return PHOTON_REMOVAL_XS; }
std::span<const GridRecord> neutron_removal_xs() { return NEUTRON_REMOVAL_XS; }
std::span<const GridRecord> photon_dose_coefficients() { return PHOTON_DOSE_COEFFICIENTS; }
std::span<const GridRecord> neutron_dose_coefficients() { return NEUTRON_DOSE_COEFFICIENTS; }

Result<double> get_photon_removal_xs(std::string_view element, double energy_ev) {
    const GridRecord* r = find_record(PHOTON_REMOVAL_XS, element);
    if (r == nullptr) return CalcError::unknown_element(std::string(element));
    return evaluate(*r, energy_ev, [&] { return std::string(element); });
}

Result<double> get_removal_cross_section(std::string_view nuclide, double energy_ev) {
    const GridRecord* r = find_record(NEUTRON_REMOVAL_XS, nuclide);
    if (r == nullptr) return CalcError::unknown_nuclide(std::string(nuclide));
    return evaluate(*r, energy_ev, [&] { return std::string(nuclide); });
}

Result<double> get_dose_coefficient(bool photon, std::string_view geometry, double energy_ev) {
    const std::string upper = upper_geometry(geometry);
    const GridRecord* r = find_record(photon ? std::span<const GridRecord>(PHOTON_DOSE_COEFFICIENTS)
                                             : std::span<const GridRecord>(NEUTRON_DOSE_COEFFICIENTS),
                                      upper);
    if (r == nullptr) return CalcError::unknown_geometry(std::string(geometry));
    return evaluate(*r, energy_ev, [&] {
        std::string label = photon ? "photon dose " : "neutron dose ";
        label += geometry;
        return label;
    });
}

}  // namespace ombrel::data
