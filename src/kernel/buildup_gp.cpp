#include "kernel/buildup_gp.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <vector>

#include "kernel/energy_memo.hpp"

namespace ombrel::buildup_gp {

namespace {

struct GpEntry {
    const char* name;
    int z;  // 0 for a mixture
    int first;
    int count;
};

struct GpRow {
    double energy_mev, b, c, a, xk, d;
};

#include "buildup_gp.inc"

constexpr double kBarn = 1e-24;
constexpr double kAvogadro = 6.02214076e23;
constexpr double kTableLowEv = 1.5e4;   // the coefficients' energy range
constexpr double kTableHighEv = 1.5e7;
constexpr double kFitDepth = 40.0;      // the coefficients hold to 40 mfp
constexpr double kFitBack = 35.0;

// ---- Scattering cross sections on their logarithmic grid ---------------------------

// Position of an energy on the grid (held at its ends): interval k and fraction f in ln E.
struct GridAt {
    int k;
    double f;
};

GridAt grid_at(double energy_ev) {
    double u = std::log10(energy_ev / kScatterGridStartEv) * kScatterPointsPerDecade;
    if (!(u > 0.0)) u = 0.0;  // also NaN
    const double last = kScatterPoints - 1;
    if (u >= last) return {kScatterPoints - 2, 1.0};
    const int k = static_cast<int>(u);
    return {k, u - k};
}

double along(std::span<const double> values, GridAt at) {
    return values[at.k] + (values[at.k + 1] - values[at.k]) * at.f;
}

// ---- Equivalent atomic number -----------------------------------------------------

// The table's elements in ascending Z, and ln of every element's (Z = 1..100) Compton share
// at every grid energy.
struct Elements {
    std::vector<std::size_t> entry;
    std::vector<int> z;
    std::vector<std::array<double, kScatterPoints>> log_share;  // index Z - 1
};

const Elements& elements() {
    static const Elements* table = [] {
        auto* t = new Elements;
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < std::size(kGpEntries); ++i)
            if (kGpEntries[i].z > 0) order.push_back(i);
        std::sort(order.begin(), order.end(),
                  [](std::size_t l, std::size_t r) { return kGpEntries[l].z < kGpEntries[r].z; });
        for (std::size_t i : order) {
            t->entry.push_back(i);
            t->z.push_back(kGpEntries[i].z);
        }
        t->log_share.resize(100);
        for (int z = 1; z <= 100; ++z)
            for (int k = 0; k < kScatterPoints; ++k) {
                const double inc = kIncoherentXs[z - 1][k];
                t->log_share[z - 1][k] = std::log(inc / (inc + kAbsorptionXs[z - 1][k]));
            }
        return t;
    }();
    return *table;
}

Coefficients interpolate(const Coefficients& lo, const Coefficients& hi, double f) {
    return {lo.b + (hi.b - lo.b) * f, lo.c + (hi.c - lo.c) * f, lo.a + (hi.a - lo.a) * f,
            lo.xk + (hi.xk - lo.xk) * f, lo.d + (hi.d - lo.d) * f};
}

double held(double energy_ev) { return std::clamp(energy_ev, kTableLowEv, kTableHighEv); }

}  // namespace

std::optional<std::size_t> find_entry(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kGpEntries); ++i)
        if (name == kGpEntries[i].name) return i;
    return std::nullopt;
}

std::string entry_names() {
    std::string out;
    for (const GpEntry& e : kGpEntries) {
        if (!out.empty()) out += ", ";
        out += e.name;
    }
    return out;
}

namespace {

// ln of every row's energy, taken once.
const std::array<double, std::size(kGpRows)>& log_row_energies() {
    static const auto* logs = [] {
        auto* t = new std::array<double, std::size(kGpRows)>;
        for (std::size_t i = 0; i < std::size(kGpRows); ++i) (*t)[i] = std::log(kGpRows[i].energy_mev);
        return t;
    }();
    return *logs;
}

Coefficients entry_at(std::size_t entry, double log_mev) {
    const GpEntry& e = kGpEntries[entry];
    const GpRow* rows = kGpRows + e.first;
    const double* logs = log_row_energies().data() + e.first;
    int i = 0;
    while (i + 2 < e.count && logs[i + 1] <= log_mev) ++i;
    const GpRow& lo = rows[i];
    const GpRow& hi = rows[i + 1];
    const double f = std::clamp((log_mev - logs[i]) / (logs[i + 1] - logs[i]), 0.0, 1.0);
    return interpolate({lo.b, lo.c, lo.a, lo.xk, lo.d}, {hi.b, hi.c, hi.a, hi.xk, hi.d}, f);
}

}  // namespace

Coefficients entry_coefficients(std::size_t entry, double energy_ev) {
    return entry_at(entry, std::log(held(energy_ev) * 1e-6));
}

namespace {

bool below_edge(int z, double energy_ev) { return energy_ev < kKEdgeEv[z - 1]; }

// The lowest grid energy at or above an energy: from there up to the next grid energy the
// interpolated sections hold nothing from below it.
double grid_energy_above(double energy_ev) {
    const double u = std::ceil(std::log10(energy_ev / kScatterGridStartEv) * kScatterPointsPerDecade - 1e-9);
    return kScatterGridStartEv * std::pow(10.0, std::max(u, 0.0) / kScatterPointsPerDecade);
}

// The equivalent atomic number of a mixture: where its Compton share falls on the curve of
// the elements' shares, between its lightest and its heaviest element (Z linear in ln share
// between neighbouring Z). Taken where no K edge of those elements intervenes: at the energy,
// or just above the K edge of its heaviest element when the energy is below it, so that it
// never jumps at one of the material's edges.
double mixture_z(const types::MaterialExpansion& expansion, double energy_ev) {
    const int z_lo = expansion.gp_atoms.front().first;
    const int z_hi = expansion.gp_atoms.back().first;
    if (z_lo == z_hi) return z_lo;
    const GridAt at = grid_at(std::max(energy_ev, grid_energy_above(kKEdgeEv[z_hi - 1])));
    const Elements& table = elements();
    const double r = along(expansion.gp_log_share, at);
    // The first pair of neighbouring Z whose shares bracket the material's; none (rounding):
    // the Z of the nearest share.
    int nearest = z_lo;
    double r1 = along(table.log_share[z_lo - 1], at), nearest_gap = std::abs(r1 - r);
    for (int z = z_lo; z < z_hi; ++z) {
        const double r2 = along(table.log_share[z], at);
        if ((r1 >= r && r >= r2) || (r1 <= r && r <= r2)) return r1 == r2 ? z : z + (r - r1) / (r2 - r1);
        if (std::abs(r2 - r) < nearest_gap) nearest = z + 1, nearest_gap = std::abs(r2 - r);
        r1 = r2;
    }
    return nearest;
}

// Whether most of a material's absorption at an energy is in elements below their K edge.
bool absorbed_below_edges(const types::MaterialExpansion& expansion, double energy_ev) {
    const GridAt at = grid_at(energy_ev);
    double below = 0.0, total = 0.0;
    for (const auto& [z, w] : expansion.gp_atoms) {
        const double a = w * along(kAbsorptionXs[z - 1], at);
        total += a;
        if (below_edge(z, energy_ev)) below += a;
    }
    return below > 0.5 * total;
}

// A table element's coefficients standing in for another material, wholly on one side of the
// element's K edge: between the two rows that straddle the edge, those of the row on that side
// (the table's own interpolation across the edge mixes the two sides).
Coefficients entry_on_side(std::size_t j, bool below, double log_mev) {
    const Elements& table = elements();
    const GpEntry& e = kGpEntries[table.entry[j]];
    const double* logs = log_row_energies().data() + e.first;
    const double log_edge = std::log(kKEdgeEv[table.z[j] - 1] * 1e-6);
    for (int i = 0; i + 1 < e.count; ++i)
        if (logs[i] < log_edge && log_edge <= logs[i + 1] && logs[i] < log_mev && log_mev < logs[i + 1])
            return entry_at(table.entry[j], below ? logs[i] : logs[i + 1]);
    return entry_at(table.entry[j], log_mev);
}

// The coefficients at an equivalent atomic number: a table element's own, or interpolated in
// ln Z between the two table elements that bracket it on the same side of their K edges as
// the material's absorbers (an element just above its edge builds up its own fluorescence,
// one below it does not); only one such neighbour: its coefficients.
Coefficients coefficients_at_z(double z, bool below, double energy_ev, double log_mev) {
    const Elements& table = elements();
    const std::size_t n = table.entry.size();
    std::optional<std::size_t> lo, hi;
    for (std::size_t j = 0; j < n; ++j) {
        if (table.z[j] == z) return entry_at(table.entry[j], log_mev);
        if (below_edge(table.z[j], energy_ev) != below) continue;
        if (table.z[j] < z) lo = j;
        else if (!hi) hi = j;
    }
    if (!lo && !hi) {  // none on that side (an element beyond the table's heaviest): the nearest
        std::size_t nearest = 0;
        for (std::size_t j = 1; j < n; ++j)
            if (std::abs(table.z[j] - z) < std::abs(table.z[nearest] - z)) nearest = j;
        return entry_at(table.entry[nearest], log_mev);
    }
    if (!lo || !hi) return entry_on_side(lo ? *lo : *hi, below, log_mev);
    const double z1 = table.z[*lo], z2 = table.z[*hi];
    const double f = std::log(z / z1) / std::log(z2 / z1);
    return interpolate(entry_on_side(*lo, below, log_mev), entry_on_side(*hi, below, log_mev), f);
}

}  // namespace

Result<Coefficients> material_coefficients(const types::MaterialExpansion& expansion, double energy_ev) {
    for (const types::NuclideTerm& term : expansion.terms)
        if (!term.atomic_mass.ok()) return term.atomic_mass.error();
    const double e = held(energy_ev);
    const double log_mev = std::log(e * 1e-6);
    const Elements& table = elements();
    if (expansion.gp_atoms.empty()) return entry_at(table.entry.back(), log_mev);  // no element with data
    if (expansion.gp_single_z > 0)
        return coefficients_at_z(expansion.gp_single_z, below_edge(expansion.gp_single_z, e), e, log_mev);
    return coefficients_at_z(mixture_z(expansion, e), absorbed_below_edges(expansion, e), e, log_mev);
}

namespace {

double gp_form(const Coefficients& k, double x) {
    constexpr double tanh_m2 = -0.9640275800758169;  // tanh(-2)
    double kx = k.c * std::pow(x, k.a) + k.d * (std::tanh(x / k.xk - 2.0) - tanh_m2) / (1.0 - tanh_m2);
    if (!(kx > 0.0)) kx = 0.0;
    const double delta = kx - 1.0;
    // (K^x - 1) / (K - 1); near K = 1 (where it tends to x) through expm1 and log1p.
    const double growth = std::abs(delta) > 0.01 ? (std::pow(kx, x) - 1.0) / delta
                          : delta == 0.0         ? x
                                                 : std::expm1(x * std::log1p(delta)) / delta;
    return 1.0 + (k.b - 1.0) * growth;
}

double bounded(double b) {
    if (std::isnan(b) || b < 1.0) return 1.0;
    return std::min(b, DBL_MAX);
}

}  // namespace

double factor(const Coefficients& k, double x) {
    if (!(x > 0.0)) return 1.0;
    if (x <= kFitDepth) return bounded(gp_form(k, x));
    const double at_fit = bounded(gp_form(k, kFitDepth));
    const double at_back = bounded(gp_form(k, kFitBack));
    const double slope = (std::log(at_fit) - std::log(at_back)) / (kFitDepth - kFitBack);
    return bounded(std::exp(std::log(at_fit) + slope * (x - kFitDepth)));
}

double coherent_mass_attenuation(const types::MaterialExpansion& expansion, double energy_ev) {
    if (expansion.gp_log_coherent.empty()) return 0.0;
    return std::exp(along(expansion.gp_log_coherent, grid_at(energy_ev)));
}

std::optional<ScatterXs> element_scatter_xs(int z, double energy_ev) {
    if (z < 1 || z > 100) return std::nullopt;
    const GridAt at = grid_at(energy_ev);
    auto loglog = [&](const auto& row) {
        const double a = row[at.k], b = row[at.k + 1];
        if (!(a > 0.0 && b > 0.0)) return a + (b - a) * at.f;
        return std::exp(std::log(a) + (std::log(b) - std::log(a)) * at.f);
    };
    return ScatterXs{loglog(kCoherentXs[z - 1]), loglog(kIncoherentXs[z - 1]), loglog(kAbsorptionXs[z - 1])};
}

void attach_profile(types::MaterialExpansion& expansion) {
    // Atoms per gram (x 1e-24 cm2/barn) of each element with data, then the sums at every
    // grid energy.
    std::vector<std::pair<int, double>>& atoms = expansion.gp_atoms;
    std::vector<double> mass(101, 0.0);
    atoms.clear();
    for (const types::NuclideTerm& term : expansion.terms) {
        const int z = expansion.elements[term.element_index].z;
        if (z < 1 || z > 100 || !term.atomic_mass.ok()) continue;
        const double weight = (term.mass_fraction * kAvogadro * kBarn) / term.atomic_mass.value();
        mass[z] += term.mass_fraction;
        auto it = std::find_if(atoms.begin(), atoms.end(), [z](const auto& a) { return a.first == z; });
        if (it == atoms.end()) atoms.emplace_back(z, weight);
        else it->second += weight;
    }
    std::sort(atoms.begin(), atoms.end());
    expansion.gp_single_z = 0;
    for (int z = 1; z <= 100; ++z)
        if (mass[z] >= 0.99) expansion.gp_single_z = z;
    expansion.gp_log_coherent.resize(kScatterPoints);
    expansion.gp_log_share.resize(kScatterPoints);
    for (int k = 0; k < kScatterPoints; ++k) {
        double coherent = 0.0, incoherent = 0.0, absorption = 0.0;
        for (const auto& [z, w] : atoms) {
            coherent += w * kCoherentXs[z - 1][k];
            incoherent += w * kIncoherentXs[z - 1][k];
            absorption += w * kAbsorptionXs[z - 1][k];
        }
        expansion.gp_log_coherent[k] = std::log(coherent);
        expansion.gp_log_share[k] = std::log(incoherent / (incoherent + absorption));
    }
}

namespace {

// What a material gives at one energy: its coefficients and its coherent mass attenuation,
// kept per thread (energy_memo.hpp) since spectra and repeated calls come back to the same few.
struct Memo {
    double coherent = 0.0;
    Coefficients k{};
};

Result<const Memo*> remembered(const types::MaterialExpansion& expansion, double energy_ev) {
    return EnergyMemo<Memo>::get(expansion, energy_ev, [&]() -> Result<Memo> {
        OMBREL_TRY(k, material_coefficients(expansion, energy_ev));
        return Memo{coherent_mass_attenuation(expansion, energy_ev), k};
    });
}

}  // namespace

Result<double> stack_factor(const types::BuildupModel::Gp& model, std::span<const types::Layer> layers,
                            std::span<const double> sigma, double energy_ev) {
    const bool broder = !model.material && model.entry.empty();
    // One pass from the source out: the depth at each filled layer's outer face (coherent
    // scattering left out) and, for Broder's rule, each layer's factor against the next.
    double depth = 0.0;
    double b = 0.0;
    bool any = false;
    const types::MaterialExpansion* previous = nullptr;
    Coefficients k{};
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const types::Layer& layer = layers[i];
        if (!layer.has_material()) continue;
        const auto& expansion = layer.expansion();
        if (!expansion.ok()) return expansion.error();
        OMBREL_TRY(memo, remembered(expansion.value(), energy_ev));
        if (broder && previous != &expansion.value()) {
            if (any) b += factor(k, depth) - factor(memo->k, depth);
            k = memo->k;
            previous = &expansion.value();
        }
        depth += std::max(sigma[i] - layer.material()->density() * memo->coherent, 0.0) * layer.thickness();
        any = true;
    }

    if (model.material) {
        const auto& expansion = model.material->expansion();
        if (!expansion.ok()) return expansion.error();
        OMBREL_TRY(memo, remembered(expansion.value(), energy_ev));
        return factor(memo->k, depth);
    }
    if (!broder) return factor(entry_coefficients(*find_entry(model.entry), energy_ev), depth);
    if (!any) return 1.0;
    return bounded(b + factor(k, depth));
}

Result<double> model_factor(const types::BuildupModel& model, double mfp, std::optional<double> energy_ev) {
    const auto* gp = std::get_if<types::BuildupModel::Gp>(&model.form);
    if (!gp) return model.factor(mfp);
    if (!gp->material && gp->entry.empty())
        return CalcError::unsupported_buildup(
            "BuildupModel.gp() takes its factors from the layers of a calculation; give it a material "
            "to evaluate a factor at a depth");
    if (!energy_ev) return CalcError::unsupported_buildup("a G-P buildup factor needs energy_ev");
    if (!(*energy_ev > 0.0) || std::isinf(*energy_ev)) return CalcError::invalid_energy(*energy_ev);
    if (gp->material) {
        const auto& expansion = gp->material->expansion();
        if (!expansion.ok()) return expansion.error();
        OMBREL_TRY(k, material_coefficients(expansion.value(), *energy_ev));
        return factor(k, mfp);
    }
    return factor(entry_coefficients(*find_entry(gp->entry), *energy_ev), mfp);
}

}  // namespace ombrel::buildup_gp
