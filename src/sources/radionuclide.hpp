// Radionuclide photon sources: the decay table (photon lines, half-lives, branches to
// radioactive progeny), name lookup, progeny in equilibrium and mixtures of nuclides.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/table_blob.hpp"
#include "kernel/types.hpp"

namespace ombrel::radionuclide {

// ---- The table ------------------------------------------------------------------

struct DecayBranch {
    std::uint32_t daughter;  // index into decay_records()
    double fraction;         // branching fraction
};

struct DecayRecord {
    std::string_view name;                // "Co-60", "Tc-99m", "Eu-152n"
    double half_life_s;
    bool photon_data;                     // false: the evaluation gives half-life and decay modes only
    double fissions_per_decay;            // spontaneous fission (no photons of it in the lines)
    std::uint32_t first_line;             // where its lines start among the decoded lines
    std::uint32_t line_count;
    data::CodedArray energies_code;       // in the blob, decoded by lines()
    data::CodedArray yields_code;
    std::span<const DecayBranch> branches;  // to radioactive progeny only
};

// Every record, sorted by name in byte order.
std::span<const DecayRecord> decay_records();

// The photon lines of a record at or above 1 keV, with the lines of the short-lived isomeric
// states its decay passes through: energies (eV, ascending, distinct) and photons per decay.
// Decoded on first use, then kept.
struct Lines {
    std::span<const double> energies;
    std::span<const double> yields;
};
Lines lines(const DecayRecord& record);

// The record of a name in any usual spelling ("Co-60", "Co60", "co60", "60Co", "Tc99m",
// "99mTc", "Ag110_m1"), or nullptr.
const DecayRecord* find(std::string_view name);

// Up to `count` table names closest to `name` (edit distance, ignoring case and hyphens),
// nearest first, ties in name order.
std::vector<std::string_view> closest_names(std::string_view name, std::size_t count);

// ---- Sources ----------------------------------------------------------------------

// Progeny count as short-lived (and are taken in equilibrium with their parent) when their
// half-life is shorter than the parent's and at most half a year.
inline constexpr double kMaxProgenyHalfLifeS = 0.5 * 365.2422 * 86400.0;

struct Options {
    bool progeny = false;          // add short-lived progeny in equilibrium
    double min_energy_ev = 1.0e4;  // lines below are dropped
    double min_yield = 0.0;        // lines with fewer photons per decay are dropped
    bool operator==(const Options&) const = default;
};

// A member of a decay chain: its activity per decay of the chain's parent.
struct ChainMember {
    std::string_view name;
    double activity_ratio;
};

struct Radionuclide {
    const DecayRecord* record;
    Options options;
    std::vector<ChainMember> chain;  // the parent first (ratio 1), then progeny in decay order
    types::Spectrum lines;           // (eV, photons per decay of the parent), ascending, distinct
    double photons_per_decay;        // sum of the line yields
    double fissions_per_decay;       // spontaneous fissions per decay of the parent, over the chain
    std::vector<std::string_view> without_photon_data;  // chain members whose lines are unknown
};

// The nuclide alone, or with its short-lived progeny in equilibrium: each progeny's activity
// per parent decay is the sum over its feeding branches of (feeder's ratio) x branching
// fraction x T_parent / (T_parent - T_progeny), exact for transient and, in the limit,
// secular equilibrium. Progeny without photon data add no lines and are listed in
// without_photon_data. Options are taken as given (the caller checks them, and that the
// record itself has photon data).
Radionuclide make_radionuclide(const DecayRecord& record, const Options& options);

struct Mixture {
    std::vector<std::pair<const DecayRecord*, double>> activities;  // Bq, sorted by name
    Options options;
    types::Spectrum lines;  // (eV, photons per second), ascending, distinct
    double photons_per_s;
};

// The summed lines of nuclides of given activities (distinct records, activities > 0).
// The result does not depend on the order of the members.
Mixture make_mixture(std::vector<std::pair<const DecayRecord*, double>> activities, const Options& options);

}  // namespace ombrel::radionuclide
