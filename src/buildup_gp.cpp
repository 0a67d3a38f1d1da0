#include "buildup_gp.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <vector>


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

// ln of every tabulated cross section, taken once.
struct LogTables {
    double coherent[100][kScatterPoints];
    double incoherent[100][kScatterPoints];
};

const LogTables& log_tables() {
    static const LogTables* tables = [] {
        auto* t = new LogTables;
        for (int z = 0; z < 100; ++z)
            for (int i = 0; i < kScatterPoints; ++i) {
                t->coherent[z][i] = std::log(kCoherentXs[z][i]);
                t->incoherent[z][i] = std::log(kIncoherentXs[z][i]);
            }
        return t;
    }();
    return *tables;
}

double log_log(const double (&row)[kScatterPoints], GridAt at) {
    return std::exp(row[at.k] + (row[at.k + 1] - row[at.k]) * at.f);
}

// Coherent and incoherent mass attenuation (cm2/g) of a material; elements without
// data (Z outside 1..100) add nothing.
struct Scattering {
    double coherent = 0.0;
    double incoherent = 0.0;
};

Scattering scattering(const types::MaterialExpansion& expansion, double energy_ev, bool incoherent_too) {
    const LogTables& logs = log_tables();
    const GridAt at = grid_at(energy_ev);
    Scattering out;
    for (const types::NuclideTerm& term : expansion.terms) {
        const int z = expansion.elements[term.element_index].z;
        if (z < 1 || z > 100 || !term.atomic_mass.ok()) continue;
        const double atoms = (term.mass_fraction * kAvogadro * kBarn) / term.atomic_mass.value();
        out.coherent += atoms * log_log(logs.coherent[z - 1], at);
        if (incoherent_too) out.incoherent += atoms * log_log(logs.incoherent[z - 1], at);
    }
    return out;
}

// ln of incoherent / (incoherent + absorption), the Compton share that places a material
// between the table's elements: at the two grid energies around `at` from the same
// sections for materials and elements alike, then interpolated in ln E.
double log_compton_share(const types::MaterialExpansion& expansion, GridAt at) {
    double inc0 = 0.0, inc1 = 0.0, abs0 = 0.0, abs1 = 0.0;
    for (const types::NuclideTerm& term : expansion.terms) {
        const int z = expansion.elements[term.element_index].z;
        if (z < 1 || z > 100 || !term.atomic_mass.ok()) continue;
        const double atoms = term.mass_fraction / term.atomic_mass.value();
        inc0 += atoms * kIncoherentXs[z - 1][at.k];
        inc1 += atoms * kIncoherentXs[z - 1][at.k + 1];
        abs0 += atoms * kAbsorptionXs[z - 1][at.k];
        abs1 += atoms * kAbsorptionXs[z - 1][at.k + 1];
    }
    const double r0 = std::log(inc0 / (inc0 + abs0));
    const double r1 = std::log(inc1 / (inc1 + abs1));
    return r0 + (r1 - r0) * at.f;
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

Coefficients entry_coefficients(std::size_t entry, double energy_ev) {
    const GpEntry& e = kGpEntries[entry];
    const GpRow* rows = kGpRows + e.first;
    const double mev = held(energy_ev) * 1e-6;
    int i = 0;
    while (i + 2 < e.count && rows[i + 1].energy_mev <= mev) ++i;
    const GpRow& lo = rows[i];
    const GpRow& hi = rows[i + 1];
    const double f = std::clamp(std::log(mev / lo.energy_mev) / std::log(hi.energy_mev / lo.energy_mev), 0.0, 1.0);
    return interpolate({lo.b, lo.c, lo.a, lo.xk, lo.d}, {hi.b, hi.c, hi.a, hi.xk, hi.d}, f);
}

Result<Coefficients> material_coefficients(const types::MaterialExpansion& expansion, double energy_ev) {
    for (const types::NuclideTerm& term : expansion.terms)
        if (!term.atomic_mass.ok()) return term.atomic_mass.error();
    const double e = held(energy_ev);
    const GridAt at = grid_at(e);
    const Elements& table = elements();
    const std::size_t n = table.entry.size();
    const double r = log_compton_share(expansion, at);
    if (std::isnan(r)) return entry_coefficients(table.entry[n - 1], e);  // no element with data
    std::vector<double> ratio(n);
    for (std::size_t j = 0; j < n; ++j)
        ratio[j] = table.log_share[j][at.k] + (table.log_share[j][at.k + 1] - table.log_share[j][at.k]) * at.f;

    // More Compton-like than the lightest element: its coefficients. Otherwise the first
    // pair of neighbours (ascending Z) whose ratios bracket the material's; none: the
    // element of the nearest ratio.
    if (r >= ratio[0]) return entry_coefficients(table.entry[0], e);
    for (std::size_t j = 0; j + 1 < n; ++j) {
        const double r1 = ratio[j], r2 = ratio[j + 1];
        if ((r1 >= r && r >= r2) || (r1 <= r && r <= r2)) {
            if (r1 == r2) return entry_coefficients(table.entry[j], e);
            // Z_eq linear in ln(ratio); coefficients linear in ln Z between the two.
            const double log_z1 = table.log_z[j], log_z2 = table.log_z[j + 1];
            const double z1 = std::exp(log_z1), z2 = std::exp(log_z2);
            const double z_eq = (z1 * (r2 - r) + z2 * (r - r1)) / (r2 - r1);
            const double f = (std::log(z_eq) - log_z1) / (log_z2 - log_z1);
            return interpolate(entry_coefficients(table.entry[j], e), entry_coefficients(table.entry[j + 1], e), f);
        }
    }
    std::size_t nearest = 0;
    for (std::size_t j = 1; j < n; ++j)
        if (std::abs(ratio[j] - r) < std::abs(ratio[nearest] - r)) nearest = j;
    return entry_coefficients(table.entry[nearest], e);
}

namespace {

double gp_form(const Coefficients& k, double x) {
    const double tanh_m2 = std::tanh(-2.0);
    double kx = k.c * std::pow(x, k.a) + k.d * (std::tanh(x / k.xk - 2.0) - tanh_m2) / (1.0 - tanh_m2);
    if (!(kx > 0.0)) kx = 0.0;
    const double delta = kx - 1.0;
    // (K^x - 1) / (K - 1), accurate as K approaches 1 (where it tends to x).
    const double growth = delta == 0.0 ? x : std::expm1(x * std::log1p(delta)) / delta;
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
    return scattering(expansion, energy_ev, false).coherent;
}

Result<double> stack_factor(const types::BuildupModel::Gp& model, std::span<const types::Layer> layers,
                            std::span<const double> sigma, double energy_ev) {
    // Depth of each filled layer's outer face, without coherent scattering.
    double depth = 0.0;
    std::vector<double> face;
    std::vector<std::size_t> filled;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const types::Layer& layer = layers[i];
        if (!layer.has_material()) continue;
        const auto& expansion = layer.expansion();
        if (!expansion.ok()) return expansion.error();
        const double density = layer.material()->density();
        const double coherent = density * coherent_mass_attenuation(expansion.value(), energy_ev);
        depth += std::max(sigma[i] - coherent, 0.0) * layer.thickness();
        face.push_back(depth);
        filled.push_back(i);
    }

    if (model.material) {
        const auto& expansion = model.material->expansion();
        if (!expansion.ok()) return expansion.error();
        OMBREL_TRY(k, material_coefficients(expansion.value(), energy_ev));
        return factor(k, depth);
    }
    if (const auto entry = find_entry(model.entry)) return factor(entry_coefficients(*entry, energy_ev), depth);
    if (filled.empty()) return 1.0;

    std::vector<Coefficients> own;
    own.reserve(filled.size());
    for (std::size_t i : filled) {
        const types::Layer& layer = layers[i];
        OMBREL_TRY(k, material_coefficients(layer.expansion().value(), energy_ev));
        own.push_back(k);
    }
    const std::size_t n = own.size();
    double b = factor(own[n - 1], face[n - 1]);
    for (std::size_t i = 0; i + 1 < n; ++i) b += factor(own[i], face[i]) - factor(own[i + 1], face[i]);
    return bounded(b);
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
