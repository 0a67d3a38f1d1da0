#include "data/data.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <atomic>
#include <string>

#include "interpolation.hpp"
#include "data/table_blob.hpp"

namespace ombrel::data {

namespace {

#include "table_index.inc"

OMBREL_TABLE_BLOB(unsigned char, photon_removal_xs, kPhotonRemovalXsBytes);
OMBREL_TABLE_BLOB(unsigned char, neutron_removal_xs, kNeutronRemovalXsBytes);
OMBREL_TABLE_BLOB(unsigned char, photon_dose_coefficients, kPhotonDoseCoefficientsBytes);
OMBREL_TABLE_BLOB(unsigned char, neutron_dose_coefficients, kNeutronDoseCoefficientsBytes);

template <std::size_t N>
constexpr std::array<GridRecord, N> make_records(const unsigned char* blob, const TableIndexEntry (&index)[N]) {
    std::array<GridRecord, N> records{};
    for (std::size_t i = 0; i < N; ++i) {
        const TableIndexEntry& e = index[i];
        records[i] = GridRecord{e.name, blob, e.grid, e.values, e.size};
    }
    return records;
}

constinit const auto PHOTON_REMOVAL_XS = make_records(ombrel_table_photon_removal_xs, kPhotonRemovalXsIndex);
constinit const auto NEUTRON_REMOVAL_XS = make_records(ombrel_table_neutron_removal_xs, kNeutronRemovalXsIndex);
constinit const auto PHOTON_DOSE_COEFFICIENTS =
    make_records(ombrel_table_photon_dose_coefficients, kPhotonDoseCoefficientsIndex);
constinit const auto NEUTRON_DOSE_COEFFICIENTS =
    make_records(ombrel_table_neutron_dose_coefficients, kNeutronDoseCoefficientsIndex);

// A record decoded to doubles and prepared for interpolation.
struct DecodedRecord {
    explicit DecodedRecord(const GridRecord& r)
        : grid(decode(r, r.grid_code)), values(decode(r, r.values_code)), prepared(grid, values) {}
    DecodedRecord(const DecodedRecord&) = delete;  // `prepared` refers to the vectors
    DecodedRecord& operator=(const DecodedRecord&) = delete;

    static std::vector<double> decode(const GridRecord& r, const CodedArray& a) {
        std::vector<double> out(r.size);
        decode_array(r.blob, a, r.size, out.data());
        return out;
    }
    std::vector<double> grid;
    std::vector<double> values;
    interpolation::IndexedGrid prepared;
};

// Each record's decoded, prepared form, built on first use: most calculations touch a
// handful of records, and decoding or preparing a whole table would cost tens of megabytes
// and a noticeable import delay.
template <std::size_t N>
class PreparedTable {
public:
    explicit PreparedTable(const std::array<GridRecord, N>& records) : records_(records) {}
    PreparedTable(const PreparedTable&) = delete;
    PreparedTable& operator=(const PreparedTable&) = delete;
    ~PreparedTable() {
        for (auto& slot : slots_) delete slot.load(std::memory_order_acquire);
    }

    bool holds(const GridRecord* record) const {
        return record >= records_.data() && record < records_.data() + N;
    }

    const DecodedRecord& decoded(const GridRecord* record) {
        std::atomic<const DecodedRecord*>& slot = slots_[static_cast<std::size_t>(record - records_.data())];
        if (const auto* done = slot.load(std::memory_order_acquire)) return *done;
        const auto* built = new DecodedRecord(*record);
        const DecodedRecord* expected = nullptr;
        if (slot.compare_exchange_strong(expected, built, std::memory_order_acq_rel)) return *built;
        delete built;  // another thread prepared it first
        return *expected;
    }

private:
    const std::array<GridRecord, N>& records_;
    std::array<std::atomic<const DecodedRecord*>, N> slots_{};
};

PreparedTable<PHOTON_REMOVAL_XS.size()> photon_xs_prepared{PHOTON_REMOVAL_XS};
PreparedTable<NEUTRON_REMOVAL_XS.size()> neutron_xs_prepared{NEUTRON_REMOVAL_XS};
PreparedTable<PHOTON_DOSE_COEFFICIENTS.size()> photon_dose_prepared{PHOTON_DOSE_COEFFICIENTS};
PreparedTable<NEUTRON_DOSE_COEFFICIENTS.size()> neutron_dose_prepared{NEUTRON_DOSE_COEFFICIENTS};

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
    if (auto v = evaluate_record(record, energy_ev)) return *v;
    const std::span<const double> grid = record.grid();
    const double lo = grid.empty() ? 0.0 : grid.front();
    const double hi = grid.empty() ? 0.0 : grid.back();
    return CalcError::energy_out_of_range(energy_ev, lo, hi, label());
}

}  // namespace

const GridRecord* find_record(std::span<const GridRecord> table, std::string_view name) {
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const GridRecord& r, std::string_view key) { return r.name < key; });
    if (it == table.end() || it->name != name) return nullptr;
    return &*it;
}

namespace {

// The decoded form of a record of the four tables (records exist only in them).
const DecodedRecord& decoded_record(const GridRecord& record) {
    if (photon_xs_prepared.holds(&record)) return photon_xs_prepared.decoded(&record);
    if (neutron_xs_prepared.holds(&record)) return neutron_xs_prepared.decoded(&record);
    if (photon_dose_prepared.holds(&record)) return photon_dose_prepared.decoded(&record);
    return neutron_dose_prepared.decoded(&record);
}

}  // namespace

std::span<const double> GridRecord::grid() const { return decoded_record(*this).grid; }
std::span<const double> GridRecord::values() const { return decoded_record(*this).values; }

const interpolation::IndexedGrid* prepared_record(const GridRecord& record) {
    return &decoded_record(record).prepared;
}

std::optional<double> evaluate_record(const GridRecord& record, double energy_ev) {
    return decoded_record(record).prepared.evaluate(energy_ev);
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
    if (r == nullptr) {
        if (const std::optional<Response> response = find_response(upper))
            return get_response_coefficient(*response, photon, geometry, energy_ev);
        return CalcError::unknown_geometry(std::string(geometry));
    }
    return evaluate(*r, energy_ev, [&] {
        std::string label = photon ? "photon dose " : "neutron dose ";
        label += geometry;
        return label;
    });
}

}  // namespace ombrel::data
