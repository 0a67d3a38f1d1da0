#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstddef>
#include <string>
#include <string_view>

#include "check.hpp"
#include "data/data.hpp"
#include "interpolation.hpp"
#include "data/table_blob.hpp"

using namespace ombrel;
using ombrel::data::GridRecord;

namespace index_check {
using ombrel::data::TableIndexEntry;
#include "table_index.inc"
OMBREL_TABLE_BLOB(unsigned char, photon_removal_xs, kPhotonRemovalXsBytes);
OMBREL_TABLE_BLOB(unsigned char, neutron_removal_xs, kNeutronRemovalXsBytes);
OMBREL_TABLE_BLOB(unsigned char, photon_dose_coefficients, kPhotonDoseCoefficientsBytes);
OMBREL_TABLE_BLOB(unsigned char, neutron_dose_coefficients, kNeutronDoseCoefficientsBytes);
}  // namespace index_check

namespace {

bool is_range_error(const Result<double>& r, double energy, double lo, double hi, std::string_view label) {
    if (r.ok() || r.error().kind() != CalcError::Kind::EnergyOutOfRange) return false;
    const CalcError& e = r.error();
    return e.number(0) == energy && e.number(1) == lo && e.number(2) == hi && e.text() == label;
}

bool is_error(const Result<double>& r, CalcError::Kind kind, std::string_view text) {
    return !r.ok() && r.error().kind() == kind && r.error().text() == text;
}

double value(const Result<double>& r) { return r.ok() ? r.value() : NAN; }

}  // namespace

TEST(data_blobs_match_their_index) {
    using namespace index_check;
    CHECK(OMBREL_TABLE_BLOB_BYTES(photon_removal_xs) == kPhotonRemovalXsBytes);
    CHECK(OMBREL_TABLE_BLOB_BYTES(neutron_removal_xs) == kNeutronRemovalXsBytes);
    CHECK(OMBREL_TABLE_BLOB_BYTES(photon_dose_coefficients) == kPhotonDoseCoefficientsBytes);
    CHECK(OMBREL_TABLE_BLOB_BYTES(neutron_dose_coefficients) == kNeutronDoseCoefficientsBytes);
}

TEST(data_tables_are_sorted_and_well_formed) {
    const std::span<const GridRecord> tables[] = {data::photon_removal_xs(), data::neutron_removal_xs(),
                                                  data::photon_dose_coefficients(),
                                                  data::neutron_dose_coefficients()};
    for (auto table : tables) {
        CHECK(!table.empty());
        int malformed = 0;
        for (std::size_t i = 0; i < table.size(); ++i) {
            const GridRecord& r = table[i];
            if (i > 0) CHECK(table[i - 1].name < r.name);
            CHECK(r.grid().size() >= 2 && r.grid().size() == r.values().size());
            bool ok = r.grid()[r.grid().size() - 2] < r.grid().back();  // no jump at the last point
            for (std::size_t k = 1; k < r.grid().size(); ++k) {
                ok = ok && r.grid()[k - 1] <= r.grid()[k] && r.values()[k] >= 0.0;
                if (k >= 2) ok = ok && !(r.grid()[k - 2] == r.grid()[k]);  // at most a pair repeats
            }
            if (!ok && ++malformed <= 3) std::printf("  malformed record %.*s\n", int(r.name.size()), r.name.data());
        }
        CHECK(malformed == 0);
    }
    CHECK(data::photon_removal_xs().size() == 100);
    CHECK(data::photon_dose_coefficients().size() == 6);
    CHECK(data::neutron_dose_coefficients().size() == 6);
    CHECK(data::photon_dose_coefficients()[0].grid().size() == 55);
    CHECK(data::neutron_dose_coefficients()[0].grid().size() == 68);
    for (const GridRecord& r : data::photon_removal_xs()) {
        CHECK(r.grid().front() == 1.0 && r.grid().back() == 1e11);
    }
    bool from_1e5 = true;
    for (const GridRecord& r : data::neutron_removal_xs()) from_1e5 = from_1e5 && r.grid().front() == 1e-5;
    CHECK(from_1e5);
}

TEST(data_lookup_is_exact_and_byte_ordered) {
    const auto neutrons = data::neutron_removal_xs();
    CHECK(data::find_record(neutrons, "Mo100") != nullptr);
    CHECK(data::find_record(neutrons, "Mo92") != nullptr);
    CHECK(data::find_record(neutrons, "Mo100") < data::find_record(neutrons, "Mo92"));
    CHECK(neutrons.back().name == "n1");
    CHECK(data::find_record(neutrons, "n1") == &neutrons.back());
    CHECK(data::find_record(neutrons, "Ag110_m1") != nullptr);
    for (const char* key : {"fe56", "h1", "FE56", "Ag110", "Ag110_m", "Fe", "", "Zz1", "n"}) {
        CHECK(data::find_record(neutrons, key) == nullptr);
    }
    CHECK(data::find_record(data::photon_removal_xs(), "Fm") != nullptr);
    CHECK(data::find_record(data::photon_removal_xs(), "fe") == nullptr);
    CHECK(data::find_record({}, "H") == nullptr);
}

TEST(data_photon_cross_section_ends_and_errors) {
    const GridRecord* fe = data::find_record(data::photon_removal_xs(), "Fe");
    CHECK(fe != nullptr);
    CHECK_CLOSE(value(data::get_photon_removal_xs("Fe", 1.0)), fe->values().front(), 1e-14);
    CHECK_CLOSE(value(data::get_photon_removal_xs("Fe", 1e11)), fe->values().back(), 1e-14);
    CHECK(is_range_error(data::get_photon_removal_xs("Fe", 0.5), 0.5, 1.0, 1e11, "Fe"));
    CHECK(is_range_error(data::get_photon_removal_xs("Fe", 1.01e11), 1.01e11, 1.0, 1e11, "Fe"));
    CHECK(data::get_photon_removal_xs("Fe", 0.5).error().message() ==
          "energy 0.5 eV is outside data range [1, 100000000000] for nuclide Fe");
    CHECK(is_error(data::get_photon_removal_xs("fe", 1e6), CalcError::Kind::UnknownElement, "fe"));
    CHECK(is_error(data::get_photon_removal_xs("Fe56", 1e6), CalcError::Kind::UnknownElement, "Fe56"));
    CHECK(is_error(data::get_removal_cross_section("Fe", 1e6), CalcError::Kind::UnknownNuclide, "Fe"));
    CHECK(is_error(data::get_removal_cross_section("fe56", 1e6), CalcError::Kind::UnknownNuclide, "fe56"));
}

TEST(data_neutron_cross_section_ranges) {
    const GridRecord* fe56 = data::find_record(data::neutron_removal_xs(), "Fe56");
    const GridRecord* h1 = data::find_record(data::neutron_removal_xs(), "H1");
    CHECK(fe56 != nullptr && h1 != nullptr);
    CHECK(fe56->grid().back() >= 2e7);
    CHECK(data::get_removal_cross_section("Fe56", 2e7).ok());
    CHECK(h1->grid().back() == 2e7);
    CHECK(is_range_error(data::get_removal_cross_section("H1", 3e7), 3e7, 1e-5, 2e7, "H1"));
    CHECK(is_range_error(data::get_removal_cross_section("H1", 9e-6), 9e-6, 1e-5, 2e7, "H1"));
    CHECK(!data::get_removal_cross_section("H1", NAN).ok());
}

TEST(data_discontinuity_takes_value_above) {
    // photon absorption edges are repeated energies
    const GridRecord* pb = data::find_record(data::photon_removal_xs(), "Pb");
    bool found = false;
    for (std::size_t k = 1; k + 1 < pb->grid().size(); ++k) {
        if (pb->grid()[k - 1] == pb->grid()[k] && pb->grid()[k] > 8e4) {  // the K edge near 88 keV
            CHECK(value(data::get_photon_removal_xs("Pb", pb->grid()[k])) == pb->values()[k]);
            CHECK(pb->values()[k] > 3 * pb->values()[k - 1]);
            found = true;
            break;
        }
    }
    CHECK(found);
}

TEST(data_dose_coefficients) {
    CHECK_CLOSE(value(data::get_dose_coefficient(true, "AP", 1e6)), 4.49, 1e-12);
    CHECK_CLOSE(value(data::get_dose_coefficient(true, "AP", 1e4)), 0.0685, 1e-12);
    CHECK_CLOSE(value(data::get_dose_coefficient(false, "AP", 1e-3)), 3.09, 1e-12);
    CHECK(value(data::get_dose_coefficient(true, "ap", 1e6)) == value(data::get_dose_coefficient(true, "AP", 1e6)));
    CHECK(value(data::get_dose_coefficient(true, "Ap", 1e6)) == value(data::get_dose_coefficient(true, "AP", 1e6)));
    CHECK(value(data::get_dose_coefficient(true, "iso", 1e6)) == value(data::get_dose_coefficient(true, "ISO", 1e6)));
    // U+0131 (dotless i) and U+017F (long s) upper-case to I and S
    CHECK(data::get_dose_coefficient(true, "\u0131\u017fo", 1e6).ok());
    CHECK(is_range_error(data::get_dose_coefficient(true, "AP", 9999), 9999, 1e4, 1e10, "photon dose AP"));
    CHECK(is_range_error(data::get_dose_coefficient(true, "ap", 9999), 9999, 1e4, 1e10, "photon dose ap"));
    const GridRecord* nap = data::find_record(data::neutron_dose_coefficients(), "AP");
    CHECK_CLOSE(value(data::get_dose_coefficient(false, "AP", 1e10)), nap->values().back(), 1e-14);
    CHECK(is_range_error(data::get_dose_coefficient(false, "AP", 1.1e10), 1.1e10, 1e-3, 1e10, "neutron dose AP"));
    CHECK(is_error(data::get_dose_coefficient(true, "XYZ", 1e6), CalcError::Kind::UnknownGeometry, "XYZ"));
    CHECK(is_error(data::get_dose_coefficient(false, "ap ", 1e6), CalcError::Kind::UnknownGeometry, "ap "));
    CHECK(data::get_dose_coefficient(true, "XYZ", 1e6).error().message() ==
          "unknown dose geometry: XYZ (expected AP, PA, RLAT, LLAT, ROT, or ISO)");
    const char* sorted[] = {"AP", "ISO", "LLAT", "PA", "RLAT", "ROT"};
    for (int i = 0; i < 6; ++i) {
        CHECK(data::photon_dose_coefficients()[i].name == sorted[i]);
        CHECK(data::neutron_dose_coefficients()[i].name == sorted[i]);
    }
    // one shared grid per table
    CHECK(data::photon_dose_coefficients()[0].grid_code.offset == data::photon_dose_coefficients()[5].grid_code.offset);
}

TEST(data_photon_mass_attenuation_anchors) {
    // NIST XCOM total attenuation with coherent scattering at 1 MeV, cm2/g
    constexpr double avogadro_b = 0.602214076;  // N_A * 1e-24 cm2/b
    auto xs = [](const char* el) { return value(data::get_photon_removal_xs(el, 1e6)); };
    const double water = (2 * xs("H") + xs("O")) * avogadro_b / (2 * 1.00794 + 15.9994);
    const double iron = xs("Fe") * avogadro_b / 55.845;
    const double lead = xs("Pb") * avogadro_b / 207.2;
    CHECK_CLOSE(water, 0.07072, 0.015);
    CHECK_CLOSE(iron, 0.05995, 0.015);
    CHECK_CLOSE(lead, 0.07102, 0.015);
}

TEST(data_neutron_total_anchors) {
    auto xs = [](const char* nuc, double e) { return value(data::get_removal_cross_section(nuc, e)); };
    CHECK_CLOSE(xs("H1", 1e6), 4.26, 0.02);
    CHECK_CLOSE(xs("H1", 1.4e7), 0.69, 0.02);
    CHECK_CLOSE(xs("C12", 1.4e7), 1.3, 0.05);
    CHECK(xs("H1", 0.0253) > 20.4);
    // Fe56: deep interference minimum near 24 keV below the large resonance near 28 keV
    double lo = 1e9, hi = 0;
    for (double e = 2.2e4; e < 2.6e4; e += 10) lo = std::min(lo, xs("Fe56", e));
    for (double e = 2.7e4; e < 2.9e4; e += 10) hi = std::max(hi, xs("Fe56", e));
    CHECK(lo < 0.1);
    CHECK(hi > 50.0);
}

// The prepared evaluation (logarithms taken once, bucketed interval search) must give the
// plain interpolation's value to the last bit on every record of every table: at each grid
// point, between neighbours, at the ends, just outside, and at log-uniform random energies.
TEST(prepared_records_evaluate_exactly_as_plain_interpolation) {
    const std::span<const GridRecord> tables[] = {data::photon_removal_xs(), data::neutron_removal_xs(),
                                                  data::photon_dose_coefficients(), data::neutron_dose_coefficients()};
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto uniform = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    std::size_t mismatches = 0, evaluated = 0;
    const auto same = [&](const GridRecord& r, double x) {
        const auto plain = interpolation::interpolate_on_grid(r.grid(), r.values(), x);
        const auto prepared = data::evaluate_record(r, x);
        ++evaluated;
        const bool equal = plain.has_value() == prepared.has_value() &&
                           (!plain || std::memcmp(&*plain, &*prepared, sizeof(double)) == 0);
        if (!equal && mismatches++ < 5) std::printf("  %.*s at %.17g\n", int(r.name.size()), r.name.data(), x);
    };
    for (const auto& table : tables) {
        for (const GridRecord& r : table) {
            const std::size_t n = r.grid().size();
            for (std::size_t k = 0; k < n; ++k) {
                same(r, r.grid()[k]);
                same(r, std::nextafter(r.grid()[k], 0.0));
                same(r, std::nextafter(r.grid()[k], INFINITY));
                if (k + 1 < n) same(r, 0.5 * (r.grid()[k] + r.grid()[k + 1]));
            }
            const double lo = std::log(r.grid().front()), hi = std::log(r.grid().back());
            for (int i = 0; i < 2000; ++i) same(r, std::exp(lo + (hi - lo) * uniform()));
            same(r, NAN);
        }
    }
    CHECK(evaluated > 4000000);
    CHECK(mismatches == 0);
}
