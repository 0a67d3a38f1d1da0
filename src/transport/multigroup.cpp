#include "transport/multigroup.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "data/nuclide_data.hpp"
#include "transport/multigroup_table.hpp"
#include "transport/self_shielding.hpp"

namespace ombrel::transport {

namespace {

constexpr double kAvogadro = 6.02214076e23;  // per mol
constexpr double kCm2PerBarn = 1e-24;

// A material's nuclides with their number densities (atoms per barn cm) and the decoded
// constants, and its elements for the photon groups.
struct Mixture {
    std::vector<std::pair<const mgtable::NuclideConstants*, double>> nuclides;
    std::vector<std::pair<const mgtable::ElementConstants*, double>> elements;
};

std::string join(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

Result<Mixture> mixture(const material::Material& material, const MixOptions& options, MixReport* report) {
    if (mgtable::neutron_groups() == 0)
        return CalcError::data_load("the multigroup library is not built into this module");
    OMBREL_TRY(fractions, material.mass_fractions());
    Mixture mix;
    std::vector<std::string> missing;
    std::map<int, double> by_z;
    for (const auto& [name, w] : fractions) {
        OMBREL_TRY(mass, nuclide_data::atomic_mass(name));
        const double n = material.density() * w * kAvogadro / mass * kCm2PerBarn;
        const int z = nuclide_data::atomic_number(nuclide_data::nuclide_to_element(name));
        if (z > 0) by_z[z] += n;
        if (options.photons_only) continue;
        const auto* c = mgtable::nuclide(name);
        if (c == nullptr) {
            missing.push_back(name);
            continue;
        }
        mix.nuclides.emplace_back(c, n);
    }
    for (const auto& [z, n] : by_z) {
        const auto* e = mgtable::element(z);
        if (e == nullptr) {
            missing.push_back(std::string(nuclide_data::element_symbols()[static_cast<size_t>(z)]) + " (photons)");
            continue;
        }
        mix.elements.emplace_back(e, n);
    }
    if (!missing.empty()) {
        if (!options.omit_missing)
            return CalcError::data_load("no multigroup data for " + join(missing) +
                                        " (see the library's provenance note); leave them out of the material, or set omit_missing to go on without them");
        if (report != nullptr) report->omitted = missing;
    }
    return mix;
}

// Bondarenko factors (total, elastic, capture) per nuclide and neutron group.
using Factors = std::vector<std::array<double, 3>>;  // [nuclide * Gn + g]

Factors shielding_factors(const Mixture& mix, bool enabled) {
    const size_t gn = mgtable::neutron_groups();
    Factors f(mix.nuclides.size() * gn, {1.0, 1.0, 1.0});
    if (!enabled) return f;
    std::vector<ShieldedNuclide> group(mix.nuclides.size());
    for (size_t g = 0; g < gn; ++g) {
        bool any = false;
        for (size_t i = 0; i < mix.nuclides.size(); ++i) {
            const auto& [c, n] = mix.nuclides[i];
            const auto& e = *c->entry;
            const bool has = e.ss_first >= 0 && static_cast<int>(g) >= e.ss_first &&
                             static_cast<int>(g) < e.ss_first + e.ss_count;
            group[i].density = n;
            group[i].total = c->total[g];
            group[i].factors = {};
            if (has) {
                const size_t ns = mgtable::sigma0().size();
                const size_t k = static_cast<size_t>(static_cast<int>(g) - e.ss_first);
                const size_t rows = static_cast<size_t>(e.ss_count);
                for (size_t x = 0; x < 3; ++x)
                    group[i].factors[x] = std::span<const double>(c->ss.data() + (x * rows + k) * ns, ns);
                any = true;
            }
        }
        if (!any) continue;
        const auto shielded = bondarenko(group, mgtable::sigma0());
        for (size_t i = 0; i < mix.nuclides.size(); ++i) f[i * gn + g] = shielded[i];
    }
    return f;
}

}  // namespace

const GroupStructure& group_structure() {
    static const GroupStructure s = [] {
        GroupStructure gs;
        const auto nb = mgtable::neutron_bounds();
        const auto pb = mgtable::photon_bounds();
        gs.neutron_bounds_ev.assign(nb.begin(), nb.end());
        gs.photon_bounds_ev.assign(pb.begin(), pb.end());
        return gs;
    }();
    return s;
}

size_t library_legendre_order() { return mgtable::legendre_order(); }

bool has_multigroup_nuclide(const std::string& nuclide) {
    const auto all = mgtable::nuclides();
    return std::any_of(all.begin(), all.end(), [&](const auto& e) { return e.name == nuclide; });
}

Result<MacroConstants> macro_constants(const material::Material& material, const MixOptions& options,
                                       MixReport* report) {
    OMBREL_TRY(mix, mixture(material, options, report));
    const size_t gn = mgtable::neutron_groups();
    const size_t gg = mgtable::photon_groups();
    const size_t groups = gn + gg;
    const size_t order = std::min(options.legendre_order, mgtable::legendre_order());
    MacroConstants mc;
    mc.groups = groups;
    mc.legendre_order = order;
    mc.total.assign(groups, 0.0);
    mc.transfer.assign(order + 1, std::vector<double>(groups * groups, 0.0));
    const Factors f = shielding_factors(mix, options.self_shielding);
    for (size_t i = 0; i < mix.nuclides.size(); ++i) {
        const auto& [c, n] = mix.nuclides[i];
        for (size_t g = 0; g < gn; ++g) {
            const auto& fg = f[i * gn + g];
            mc.total[g] += n * fg[0] * c->total[g];
            for (size_t l = 0; l <= order; ++l) {
                const double* row = c->transfer.data() + (l * gn + g) * groups;
                auto& t = mc.transfer[l];
                for (size_t to = 0; to < groups; ++to)
                    if (row[to] != 0.0) t[to * groups + g] += n * (to < gn ? fg[1] : fg[2]) * row[to];
            }
        }
    }
    for (const auto& [e, n] : mix.elements) {
        for (size_t h = 0; h < gg; ++h) {
            mc.total[gn + h] += n * e->total[h];
            for (size_t l = 0; l <= order; ++l) {
                const double* row = e->transfer.data() + (l * gg + h) * groups;
                auto& t = mc.transfer[l];
                for (size_t to = 0; to < groups; ++to)
                    if (row[to] != 0.0) t[to * groups + gn + h] += n * row[to];
            }
        }
    }
    return mc;
}

Result<FirstCollisionRow> neutron_first_collision(const material::Material& material, double energy_ev,
                                                  const MixOptions& options, MixReport* report,
                                                  const MacroConstants* broad) {
    if (!(energy_ev > 0.0) || !std::isfinite(energy_ev)) return CalcError::invalid_energy(energy_ev);
    const auto nb = mgtable::neutron_bounds();
    if (nb.empty()) return CalcError::data_load("the multigroup library is not built into this module");
    if (energy_ev > nb.front() || energy_ev < nb.back())
        return CalcError::energy_out_of_range(energy_ev, nb.back(), nb.front(), "the multigroup library");
    const auto fb = mgtable::fine_bounds();
    const size_t groups = mgtable::neutron_groups() + mgtable::photon_groups();
    const size_t order = std::min(options.legendre_order, mgtable::legendre_order());
    FirstCollisionRow out;
    out.row.assign(order + 1, std::vector<double>(groups, 0.0));
    // the fine source group holding the energy (a bound belongs to the group above it)
    if (fb.size() > 1 && energy_ev > fb.back()) {
        OMBREL_TRY(mix, mixture(material, options, report));
        size_t k = 0;
        while (k + 1 < fb.size() - 1 && energy_ev <= fb[k + 1]) ++k;
        const size_t nf = fb.size() - 1;
        for (const auto& [c, n] : mix.nuclides) {
            if (c->fine_total.size() != nf) continue;
            out.total += n * c->fine_total[k];
            for (size_t l = 0; l <= order; ++l) {
                const double* row = c->fine_transfer.data() + (l * nf + k) * groups;
                for (size_t to = 0; to < groups; ++to) out.row[l][to] += n * row[to];
            }
        }
        return out;
    }
    // otherwise the broad group's constants
    MacroConstants mixed;
    if (broad == nullptr) {
        OMBREL_TRY(mc, macro_constants(material, options, report));
        mixed = std::move(mc);
        broad = &mixed;
    }
    const MacroConstants& mc = *broad;
    size_t g = 0;
    while (g + 1 < nb.size() - 1 && energy_ev <= nb[g + 1]) ++g;
    out.total = mc.total[g];
    for (size_t l = 0; l <= order; ++l)
        for (size_t to = 0; to < groups; ++to) out.row[l][to] = mc.transfer[l][to * groups + g];
    return out;
}

Result<std::vector<double>> nuclide_group_total(const std::string& nuclide, double sigma0_b) {
    const auto* c = mgtable::nuclide(nuclide);
    if (c == nullptr) return CalcError::unknown_nuclide(nuclide);
    std::vector<double> out = c->total;
    const auto& e = *c->entry;
    const size_t ns = mgtable::sigma0().size();
    for (int k = 0; k < e.ss_count; ++k) {
        const std::span<const double> f(c->ss.data() + static_cast<size_t>(k) * ns, ns);
        out[static_cast<size_t>(e.ss_first + k)] *= interpolate_factor(f, mgtable::sigma0(), sigma0_b);
    }
    return out;
}

}  // namespace ombrel::transport
