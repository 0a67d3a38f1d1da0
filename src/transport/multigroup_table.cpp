#include "transport/multigroup_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "data/table_blob.hpp"

namespace ombrel::transport::mgtable {

namespace {

#if __has_include("multigroup_index.inc")
#include "multigroup_index.inc"
OMBREL_TABLE_BLOB(float, multigroup, kMultigroupFloats);
OMBREL_TABLE_BLOB(std::uint16_t, multigroup_rows, kMultigroupHalves);
const float* blob() { return ombrel_table_multigroup; }
const std::uint16_t* halves() { return ombrel_table_multigroup_rows; }
#else
// A module built without the archive has an empty library.
inline constexpr std::size_t kMgLegendre = 0;
inline constexpr double kMgNeutronBounds[] = {0.0};
inline constexpr double kMgPhotonBounds[] = {0.0};
inline constexpr double kMgSigma0[] = {1e10};
inline constexpr double kMgFineBounds[] = {0.0};
inline constexpr MgNuclideEntry kMgNuclides[] = {{"", 0, 0.0, 0, 0, -1, 0, 0, 0}};
inline constexpr MgElementEntry kMgElements[] = {{0, 0, 0}};
const float* blob() { return nullptr; }
const std::uint16_t* halves() { return nullptr; }
#endif

constexpr size_t kGn = std::size(kMgNeutronBounds) - 1;
constexpr size_t kGg = std::size(kMgPhotonBounds) - 1;
constexpr size_t kCoupled = kGn + kGg;
constexpr size_t kMoments = kMgLegendre + 1;

// Reads the float stream of one record.
struct Reader {
    const float* p;
    const float* end;
    const std::uint16_t* h = nullptr;  // the record's half-precision values, in order
    double next() { return p < end ? static_cast<double>(*p++) : 0.0; }
    // A nuclide's row: per moment, first, count, scale; the values are halves times the scale.
    void half_row(std::vector<double>& out, size_t row, size_t rows_total) {
        for (size_t l = 0; l < kMoments; ++l) {
            const auto first = static_cast<size_t>(next());
            const auto count = static_cast<size_t>(next());
            const double scale = next();
            for (size_t k = 0; k < count; ++k) {
                const double v = scale * half_to_double(*h++);
                if (first + k < kCoupled) out[(l * rows_total + row) * kCoupled + first + k] = v;
            }
        }
    }
    // Banded rows: per row and moment, first, count, values; into dense [l][row][to].
    void rows(std::vector<double>& out, size_t n_rows, size_t row0, size_t rows_total) {
        for (size_t r = 0; r < n_rows; ++r) {
            for (size_t l = 0; l < kMoments; ++l) {
                const auto first = static_cast<size_t>(next());
                const auto count = static_cast<size_t>(next());
                for (size_t k = 0; k < count; ++k) {
                    const double v = next();
                    if (first + k < kCoupled) out[(l * rows_total + row0 + r) * kCoupled + first + k] = v;
                }
            }
        }
    }
};

struct Library {
    std::vector<NuclideConstants> nuclides;
    std::vector<ElementConstants> elements;  // index z - 1
    std::unique_ptr<std::once_flag[]> nuclide_once;
    std::unique_ptr<std::once_flag[]> element_once;
    size_t n_nuclides = 0;
    size_t n_elements = 0;
};

Library& library() {
    static Library lib = [] {
        Library l;
        if (blob() != nullptr) {
            l.n_nuclides = std::size(kMgNuclides);
            l.n_elements = std::size(kMgElements);
        }
        l.nuclides.resize(l.n_nuclides);
        l.elements.resize(100);
        l.nuclide_once = std::make_unique<std::once_flag[]>(l.n_nuclides);
        l.element_once = std::make_unique<std::once_flag[]>(100);
        return l;
    }();
    return lib;
}

void decode_nuclide(const MgNuclideEntry& e, NuclideConstants& c) {
    c.entry = &e;
    Reader rd{blob() + e.offset, blob() + e.offset + e.size, halves() + e.rows_offset};
    c.total.resize(kGn);
    for (auto& t : c.total) t = rd.next();
    std::vector<double> scatter(kGn);
    for (auto& s : scatter) s = rd.next();
    c.transfer.assign(kMoments * kGn * kCoupled, 0.0);
    for (size_t g = 0; g < kGn; ++g) {
        rd.half_row(c.transfer, g, kGn);
        // The rounding of the row goes to its own group, so that scattering plus absorption
        // stays the total: a weak absorber's flux would amplify it.
        double* row = c.transfer.data() + g * kCoupled;
        double sum = 0.0;
        for (size_t to = 0; to < kGn; ++to) sum += row[to];
        row[g] += scatter[g] - sum;
    }
    if (e.ss_first >= 0) {
        c.ss.resize(3 * static_cast<size_t>(e.ss_count) * std::size(kMgSigma0));
        for (auto& f : c.ss) f = rd.next();
    }
    const auto nf = static_cast<size_t>(e.fine_rows);
    c.fine_total.resize(nf);
    c.fine_transfer.assign(kMoments * nf * kCoupled, 0.0);
    for (size_t f = 0; f < nf; ++f) {
        c.fine_total[f] = rd.next();
        rd.half_row(c.fine_transfer, f, nf);
    }
}

void decode_element(const MgElementEntry& e, ElementConstants& c) {
    c.entry = &e;
    Reader rd{blob() + e.offset, blob() + e.offset + e.size};
    c.total.resize(kGg);
    for (auto& t : c.total) t = rd.next();
    c.transfer.assign(kMoments * kGg * kCoupled, 0.0);
    rd.rows(c.transfer, kGg, 0, kGg);
}

}  // namespace

double half_to_double(std::uint16_t h) {
    const int exponent = (h >> 10) & 0x1f;
    const int mantissa = h & 0x3ff;
    double v;
    if (exponent == 0) v = std::ldexp(mantissa, -24);  // zero and subnormals
    else if (exponent == 0x1f) v = mantissa == 0 ? std::numeric_limits<double>::infinity()
                                                 : std::numeric_limits<double>::quiet_NaN();
    else v = std::ldexp(mantissa + 1024, exponent - 25);
    return (h & 0x8000) ? -v : v;
}

size_t neutron_groups() { return blob() ? kGn : 0; }
size_t photon_groups() { return blob() ? kGg : 0; }
size_t legendre_order() { return kMgLegendre; }
std::span<const double> neutron_bounds() {
    return blob() ? std::span<const double>(kMgNeutronBounds) : std::span<const double>();
}
std::span<const double> photon_bounds() {
    return blob() ? std::span<const double>(kMgPhotonBounds) : std::span<const double>();
}
std::span<const double> sigma0() { return kMgSigma0; }
std::span<const double> fine_bounds() {
    return blob() ? std::span<const double>(kMgFineBounds) : std::span<const double>();
}
std::span<const MgNuclideEntry> nuclides() {
    return blob() ? std::span<const MgNuclideEntry>(kMgNuclides) : std::span<const MgNuclideEntry>();
}

const NuclideConstants* nuclide(std::string_view name) {
    const auto all = nuclides();
    const auto it = std::lower_bound(all.begin(), all.end(), name,
                                     [](const MgNuclideEntry& e, std::string_view n) { return e.name < n; });
    if (it == all.end() || it->name != name) return nullptr;
    const auto i = static_cast<size_t>(it - all.begin());
    Library& lib = library();
    std::call_once(lib.nuclide_once[i], [&] { decode_nuclide(*it, lib.nuclides[i]); });
    return &lib.nuclides[i];
}

const ElementConstants* element(int z) {
    if (blob() == nullptr || z < 1 || z > 100) return nullptr;
    const MgElementEntry* found = nullptr;
    for (const auto& e : kMgElements)
        if (e.z == z) found = &e;
    if (found == nullptr) return nullptr;
    Library& lib = library();
    const auto i = static_cast<size_t>(z - 1);
    std::call_once(lib.element_once[i], [&] { decode_element(*found, lib.elements[i]); });
    return &lib.elements[i];
}

}  // namespace ombrel::transport::mgtable
