// The embedded multigroup library (tables/multigroup.tar.xz, index multigroup_index.inc):
// per nuclide and per photon element, the broad-group constants decoded on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ombrel::transport::mgtable {

// Index entries (offsets and sizes in float32 values of the blob; rows_offset in half-precision
// values of the fine-row blob).
struct MgNuclideEntry {
    std::string_view name;
    int za;
    double awr;
    std::uint32_t offset;
    std::uint32_t size;
    int ss_first;  // first broad group with Bondarenko factors, -1 for none
    int ss_count;
    int fine_rows;
    std::uint32_t rows_offset;
};

struct MgElementEntry {
    int z;
    std::uint32_t offset;
    std::uint32_t size;
};

// Decoded constants of one nuclide, microscopic (barns). Transfer moments are dense:
// transfer[(l * from_groups + from) * coupled + to], coupled = neutron + photon groups.
struct NuclideConstants {
    const MgNuclideEntry* entry = nullptr;
    std::vector<double> total;          // [Gn], infinite dilution
    std::vector<double> transfer;       // [l][from][to]
    std::vector<double> ss;             // [reaction (total, elastic, capture)][g - ss_first][sigma0]
    std::vector<double> fine_total;     // [fine source group]
    std::vector<double> fine_transfer;  // [l][fine][to]
};

// Decoded constants of one element's photon interactions (barns per atom); transfer
// rows are the photon groups (0 = top), targets coupled indices.
struct ElementConstants {
    const MgElementEntry* entry = nullptr;
    std::vector<double> total;     // [Gg]
    std::vector<double> transfer;  // [l][from][to]
};

// An IEEE 754 half-precision value (binary16), exactly as a double; infinities and NaN as such.
double half_to_double(std::uint16_t h);

size_t neutron_groups();
size_t photon_groups();
size_t legendre_order();
std::span<const double> neutron_bounds();
std::span<const double> photon_bounds();
std::span<const double> sigma0();       // descending, barns
std::span<const double> fine_bounds();  // descending bounds of the fine first-collision source groups
std::span<const MgNuclideEntry> nuclides();

// nullptr when the library does not hold it.
const NuclideConstants* nuclide(std::string_view name);
const ElementConstants* element(int z);

}  // namespace ombrel::transport::mgtable
