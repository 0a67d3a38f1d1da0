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

// The table's elements in ascending Z, with ln of their Compton share at every grid energy.
struct Elements {
    std::vector<std::size_t> entry;
    std::vector<double> log_z;
    std::vector<std::array<double, kScatterPoints>> log_share;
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
            const int z = kGpEntries[i].z;
            std::array<double, kScatterPoints> share{};
            for (int k = 0; k < kScatterPoints; ++k) {
                const double inc = kIncoherentXs[z - 1][k];
                share[k] = std::log(inc / (inc + kAbsorptionXs[z - 1][k]));
            }
            t->entry.push_back(i);
            t->log_z.push_back(std::log(static_cast<double>(z)));
            t->log_share.push_back(share);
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

Result<Coefficients> material_coefficients(const types::MaterialExpansion& expansion, double energy_ev) {
    for (const types::NuclideTerm& term : expansion.terms)
        if (!term.atomic_mass.ok()) return term.atomic_mass.error();
    const double e = held(energy_ev);
    const double log_mev = std::log(e * 1e-6);
    const GridAt at = grid_at(e);
    const Elements& table = elements();
    const std::size_t n = table.entry.size();
    const double r = along(expansion.gp_log_share, at);
    if (std::isnan(r)) return entry_at(table.entry[n - 1], log_mev);  // no element with data
    std::array<double, 32> ratio;
    for (std::size_t j = 0; j < n; ++j) ratio[j] = along(table.log_share[j], at);

    // More Compton-like than the lightest element: its coefficients. Otherwise the first
    // pair of neighbours (ascending Z) whose ratios bracket the material's; none: the
    // element of the nearest ratio.
    if (r >= ratio[0]) return entry_at(table.entry[0], log_mev);
    for (std::size_t j = 0; j + 1 < n; ++j) {
        const double r1 = ratio[j], r2 = ratio[j + 1];
        if ((r1 >= r && r >= r2) || (r1 <= r && r <= r2)) {
            if (r1 == r2) return entry_at(table.entry[j], log_mev);
            // Z_eq linear in ln(ratio); coefficients linear in ln Z between the two.
            const double log_z1 = table.log_z[j], log_z2 = table.log_z[j + 1];
            const double z1 = std::exp(log_z1), z2 = std::exp(log_z2);
            const double z_eq = (z1 * (r2 - r) + z2 * (r - r1)) / (r2 - r1);
            const double f = (std::log(z_eq) - log_z1) / (log_z2 - log_z1);
            return interpolate(entry_at(table.entry[j], log_mev), entry_at(table.entry[j + 1], log_mev), f);
        }
    }
    std::size_t nearest = 0;
    for (std::size_t j = 1; j < n; ++j)
        if (std::abs(ratio[j] - r) < std::abs(ratio[nearest] - r)) nearest = j;
    return entry_at(table.entry[nearest], log_mev);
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

void attach_profile(types::MaterialExpansion& expansion) {
    // Atoms per gram (x 1e-24 cm2/barn) of each element with data, then the sums at every
    // grid energy.
    std::vector<std::pair<int, double>> atoms;
    for (const types::NuclideTerm& term : expansion.terms) {
        const int z = expansion.elements[term.element_index].z;
        if (z < 1 || z > 100 || !term.atomic_mass.ok()) continue;
        const double weight = (term.mass_fraction * kAvogadro * kBarn) / term.atomic_mass.value();
        auto it = std::find_if(atoms.begin(), atoms.end(), [z](const auto& a) { return a.first == z; });
        if (it == atoms.end()) atoms.emplace_back(z, weight);
        else it->second += weight;
    }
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
    if (!(*energy_ev > 0.0)) return CalcError::invalid_energy(*energy_ev);
    if (gp->material) {
        const auto& expansion = gp->material->expansion();
        if (!expansion.ok()) return expansion.error();
        OMBREL_TRY(k, material_coefficients(expansion.value(), *energy_ev));
        return factor(k, mfp);
    }
    return factor(entry_coefficients(*find_entry(gp->entry), *energy_ev), mfp);
}

}  // namespace ombrel::buildup_gp
