// Secondary photons from neutron reactions: the capture-gamma table and its accessors.
//
// The numeric arrays of the table are three blobs embedded into read-only memory from
// tables/gamma_nuclides.tar.xz: ombrel_table_gamma_arrays (grids, energies and the few value
// arrays that single precision cannot hold, each in its exact compact code, see
// table_blob.hpp; a nuclide's arrays are decoded on its first use and stay decoded in process
// memory), ombrel_table_gamma_values (floats: cross sections and spectral densities spanning
// too many binary orders to pack) and ombrel_table_gamma_packed (the other value arrays, three
// bytes a value, see StoredValues). The generated index gamma_nuclides.inc holds offsets into
// them, not pointers, so that loading the module relocates nothing; the records are laid over
// the blobs from that index on first use. Records are sorted by name in byte order.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "data/data.hpp"
#include "interpolation.hpp"
#include "data/table_blob.hpp"

namespace ombrel::data {
namespace {

// Index entries: offsets and sizes in elements; value arrays by `form`: 0 in the float blob,
// 1 in the double blob, 2 packed in three bytes a value (offset in bytes) from 2^qmin.
struct SpectrumIndex {
    std::uint32_t energies, energies_size, values, values_size, form;
    std::int32_t qmin;
    double incident_energy;
};
struct ComponentIndex {
    std::uint32_t grid, grid_size, values, values_size, form;
    std::int32_t qmin;
    std::uint32_t spectra, spectra_size;
};
struct LineIndex {
    std::uint32_t first, values, values_size, form;
    std::int32_t qmin;
};
struct GammaArrayIndex {  // the coded arrays of the double blob, in order
    std::uint32_t size;
    std::uint8_t width, base;
    std::int16_t pmin;
    std::uint16_t count;
};
struct RecordIndex {
    std::string_view name;
    std::uint32_t components, components_size, grid, grid_size, energies, energies_size, lines, lines_size;
};

#include "gamma_nuclides.inc"

// The records over the double blob, decoded into `doubles` one nuclide at a time on first use
// (its arrays, each once: records share arrays), and over the float and packed values, which
// stay in place, read-only.
struct GammaTable {
    std::unique_ptr<double[]> doubles{new double[kGammaNuclidesDoubles]};  // left unset until decoded
    std::vector<std::uint32_t> array_starts;  // offset in doubles of each coded array
    std::vector<std::uint32_t> array_bytes;   // and of its code, in bytes
    std::unique_ptr<std::once_flag[]> array_once = std::make_unique<std::once_flag[]>(std::size(kGammaArrays));
    std::unique_ptr<std::once_flag[]> record_once = std::make_unique<std::once_flag[]>(std::size(kGammaNuclides));
    std::vector<ContinuumSpectrum> spectra;
    std::vector<ContinuumComponent> components;
    std::vector<LineYields> lines;
    std::vector<GammaNuclideRecord> records;

    // Decodes the array starting at this offset of the double blob, once.
    void decode_at(std::uint32_t offset, std::uint32_t size) {
        if (size == 0) return;
        const auto i = static_cast<std::size_t>(
            std::upper_bound(array_starts.begin(), array_starts.end(), offset) - array_starts.begin() - 1);
        std::call_once(array_once[i], [&] {
            const GammaArrayIndex& a = kGammaArrays[i];
            decode_array(ombrel_table_gamma_arrays, CodedArray{array_bytes[i], a.width, a.base, a.pmin, a.count},
                         a.size, doubles.get() + array_starts[i]);
        });
    }

    // Decodes every array of record i, once.
    void decode_record(std::size_t i) {
        std::call_once(record_once[i], [&] {
            const RecordIndex& r = kGammaNuclides[i];
            for (std::uint32_t c = r.components; c < r.components + r.components_size; ++c) {
                const ComponentIndex& ci = kComponents[c];
                decode_at(ci.grid, ci.grid_size);
                if (ci.form == 1) decode_at(ci.values, ci.values_size);
                for (std::uint32_t k = ci.spectra; k < ci.spectra + ci.spectra_size; ++k) {
                    decode_at(kSpectra[k].energies, kSpectra[k].energies_size);
                    if (kSpectra[k].form == 1) decode_at(kSpectra[k].values, kSpectra[k].values_size);
                }
            }
            decode_at(r.grid, r.grid_size);
            decode_at(r.energies, r.energies_size);
            for (std::uint32_t l = r.lines; l < r.lines + r.lines_size; ++l)
                if (kLineYields[l].form == 1) decode_at(kLineYields[l].values, kLineYields[l].values_size);
        });
    }
};

GammaTable build_table() {
    GammaTable t;
    t.array_starts.reserve(std::size(kGammaArrays));
    t.array_bytes.reserve(std::size(kGammaArrays));
    std::size_t at = 0, byte = 0;
    for (const GammaArrayIndex& a : kGammaArrays) {
        t.array_starts.push_back(static_cast<std::uint32_t>(at));
        t.array_bytes.push_back(static_cast<std::uint32_t>(byte));
        at += a.size;
        byte += std::size_t{a.size} * a.width;
    }
    const auto doubles = [&t](std::uint32_t offset, std::uint32_t size) {
        return std::span<const double>(t.doubles.get() + offset, size);
    };
    const auto stored = [&t](std::uint32_t offset, std::uint32_t size, std::uint32_t form, std::int32_t qmin) {
        if (form == 2) return StoredValues(ombrel_table_gamma_packed + offset, size, qmin);
        if (form == 1) return StoredValues(t.doubles.get() + offset, size);
        return StoredValues(ombrel_table_gamma_values + offset, size);
    };
    t.spectra.reserve(std::size(kSpectra));
    for (const SpectrumIndex& s : kSpectra)
        t.spectra.push_back({doubles(s.energies, s.energies_size), stored(s.values, s.values_size, s.form, s.qmin),
                             s.incident_energy});
    t.components.reserve(std::size(kComponents));
    for (const ComponentIndex& c : kComponents)
        t.components.push_back({doubles(c.grid, c.grid_size), stored(c.values, c.values_size, c.form, c.qmin),
                                std::span<const ContinuumSpectrum>(t.spectra).subspan(c.spectra, c.spectra_size)});
    t.lines.reserve(std::size(kLineYields));
    for (const LineIndex& l : kLineYields) t.lines.push_back({l.first, stored(l.values, l.values_size, l.form, l.qmin)});
    t.records.reserve(std::size(kGammaNuclides));
    for (const RecordIndex& r : kGammaNuclides) {
        GammaNuclideRecord record{r.name,
                                  std::span<const ContinuumComponent>(t.components).subspan(r.components, r.components_size),
                                  std::nullopt, {}, {}};
        if (r.grid_size > 0) {
            record.line_grid = doubles(r.grid, r.grid_size);
            record.line_energies = doubles(r.energies, r.energies_size);
            record.line_yields = std::span<const LineYields>(t.lines).subspan(r.lines, r.lines_size);
        }
        t.records.push_back(record);
    }
    return t;
}

GammaTable& gamma_table_data() {
    static GammaTable table = build_table();
    return table;
}

// The capture-gamma table with every record decoded: one record per nuclide with
// photon-production data.
std::span<const GammaNuclideRecord> gamma_table() {
    GammaTable& t = gamma_table_data();
    for (std::size_t i = 0; i < t.records.size(); ++i) t.decode_record(i);
    return t.records;
}

// Value of a tabulated function, 0.0 outside its grid.
double value_or_zero(std::span<const double> grid, const StoredValues& values, double x) {
    if (values.size() < grid.size()) return 0.0;
    const auto at = interpolation::locate_on_grid(grid, x);
    return at ? interpolation::interpolate_pair(*at, values[at->l], values[at->l + 1]) : 0.0;
}

std::vector<double> logarithms(std::span<const double> xs) {
    std::vector<double> out(xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) out[i] = std::log(xs[i]);
    return out;
}

GammaContinuum copy_spectrum(const ContinuumSpectrum& s, double yield) {
    return GammaContinuum{std::vector<double>(s.energies.begin(), s.energies.end()), s.values.to_vector(), yield};
}

// The spectrum of a component at neutron energy e: the nearest end spectrum outside the
// tabulated incident energies, otherwise linear in incident energy between the bracketing pair.
GammaContinuum spectrum_at(std::span<const ContinuumSpectrum> spectra, double e, double yield) {
    const std::size_t n = spectra.size();
    if (n == 1 || e < spectra.front().incident_energy) return copy_spectrum(spectra.front(), yield);
    if (e > spectra.back().incident_energy) return copy_spectrum(spectra.back(), yield);

    std::vector<double> incident(n);
    for (std::size_t i = 0; i < n; ++i) incident[i] = spectra[i].incident_energy;
    const std::size_t l = interpolation::interval_index(incident, e);
    const ContinuumSpectrum& a = spectra[l];
    const ContinuumSpectrum& b = spectra[l + 1];
    const ContinuumSpectrum& longer = b.energies.size() > a.energies.size() ? b : a;
    const double t = (e - a.incident_energy) / (b.incident_energy - a.incident_energy);

    // Both spectra are read at the longer one's ascending energies, each in one walk.
    GammaContinuum out{std::vector<double>(longer.energies.begin(), longer.energies.end()), {}, yield};
    out.values.reserve(out.energies.size());
    const std::vector<double> a_values = a.values.to_vector(), b_values = b.values.to_vector();
    const std::vector<double> log_a_energies = logarithms(a.energies), log_a_values = logarithms(a_values);
    const std::vector<double> log_b_energies = logarithms(b.energies), log_b_values = logarithms(b_values);
    interpolation::AscendingWalk walk_a(a.energies, a_values, log_a_energies, log_a_values);
    interpolation::AscendingWalk walk_b(b.energies, b_values, log_b_energies, log_b_values);
    for (double eg : out.energies) {
        const double log_eg = std::log(eg);
        const double va = walk_a.next(eg, log_eg).value_or(0.0);
        const double vb = walk_b.next(eg, log_eg).value_or(0.0);
        out.values.push_back(va + (vb - va) * t);
    }
    return out;
}

}  // namespace

std::vector<double> StoredValues::to_vector() const {
    std::vector<double> out(size_);
    for (std::size_t i = 0; i < size_; ++i) out[i] = (*this)[i];
    return out;
}

std::span<const GammaNuclideRecord> gamma_nuclides() { return gamma_table(); }

const GammaNuclideRecord* lookup_gamma_nuclide(std::string_view name) {
    GammaTable& t = gamma_table_data();
    const std::span<const GammaNuclideRecord> table = t.records;
    // byte-wise order: std::string_view compares with char_traits<char>, i.e. as unsigned bytes
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const GammaNuclideRecord& r, std::string_view key) { return r.name < key; });
    if (it == table.end() || it->name != name) return nullptr;
    t.decode_record(static_cast<std::size_t>(it - table.begin()));
    return &*it;
}

Result<std::vector<std::pair<double, double>>> get_gamma_lines(std::string_view nuclide, double neutron_energy_ev) {
    std::vector<std::pair<double, double>> lines;
    const GammaNuclideRecord* rec = lookup_gamma_nuclide(nuclide);
    if (rec == nullptr || !rec->line_grid) return lines;
    // The lines share one grid: the energy is placed on it once for all of them.
    const auto at = interpolation::locate_on_grid(*rec->line_grid, neutron_energy_ev);
    if (!at) return lines;
    for (std::size_t i = 0; i < rec->line_energies.size(); ++i) {
        // Outside its run a line's interval has 0.0 at both ends: nothing is produced there.
        const LineYields& line = rec->line_yields[i];
        if (at->l < line.first || at->l + 1 - line.first >= line.values.size()) continue;
        const double y = interpolation::interpolate_pair(*at, line.values[at->l - line.first],
                                                         line.values[at->l + 1 - line.first]);
        if (y > 0.0) lines.emplace_back(rec->line_energies[i], y);
    }
    return lines;
}

Result<std::vector<GammaContinuum>> get_gamma_continuum(std::string_view nuclide, double neutron_energy_ev) {
    std::vector<GammaContinuum> out;
    const GammaNuclideRecord* rec = lookup_gamma_nuclide(nuclide);
    if (rec == nullptr) return out;
    for (const ContinuumComponent& c : rec->continuum) {
        const double y = value_or_zero(c.yield_grid, c.yield_values, neutron_energy_ev);
        if (!(y > 0.0) || c.spectra.empty()) continue;
        out.push_back(spectrum_at(c.spectra, neutron_energy_ev, y));
    }
    return out;
}

}  // namespace ombrel::data
