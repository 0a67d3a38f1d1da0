#include "kernel/secondary_gamma.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cancel.hpp"
#include "kernel/buildup_gp.hpp"
#include "data/data.hpp"
#include "number_format.hpp"
#include "data/nuclide_data.hpp"
#include "kernel/photon_tables.hpp"
#include "kernel/physics.hpp"
#include "kernel/shell_source.hpp"

namespace ombrel::secondary_gamma {

using types::BuildupModel;
using types::Layer;
using types::Particle;
using types::SecondaryGammaResult;

// The photon part is formed in three passes. The first walks layers, nuclides, lines and
// continuum bins in summation order and records each emission: its photon energy, the
// shell it is born in and its production coefficient. The second evaluates, for every
// distinct photon energy in ascending order, the layers' photon cross sections and the
// photon dose coefficient; walking each table once in ascending order replaces a search
// per evaluation. Then the geometry (shell_source) gives each shell's photon flux at the
// detector per unit production at each energy that reaches the dose, and the third pass
// adds the emissions' doses in summation order.
namespace {
using namespace photon_side;


// What a cancelled calculation returns; whoever cancelled it discards it.
CalcError interrupted() { return CalcError::unsupported_buildup("the calculation was interrupted"); }

// Photon energies at which the shells' detector flux is computed when a calculation has
// many (continuum bins): anchors spaced evenly in ln E, and the flux interpolated to each
// energy by a cubic in ln E through ln(flux) at the four nearest anchors. Absorption edges
// of the elements split the range, with anchors on both sides.
constexpr size_t kDirectLimit = 48;
// The G-P photon buildup's table: ln B every 1/8 mfp up to 128 mfp (a straight line beyond).
constexpr double kGpTableStep = 1.0 / 8.0;
constexpr size_t kGpTablePoints = 1024 + 4;
const double kLogLargest = std::log(std::numeric_limits<double>::max());
constexpr double kAnchorsPerDecade = 6.0;

// The energies (eV) where an element's photon cross section jumps: repeated grid points.
void collect_edges(std::span<const Layer> layers, double lo, double hi, std::vector<double>& edges) {
    for (const Layer& layer : layers) {
        if (!layer.has_material() || !layer.expansion().ok()) continue;
        for (const types::ElementTerm& element : layer.expansion().value().elements) {
            if (element.photon_xs == nullptr) continue;
            const std::span<const double> grid = element.photon_xs->grid();
            for (size_t p = 1; p < grid.size(); ++p)
                if (grid[p] == grid[p - 1] && grid[p] > lo && grid[p] <= hi) edges.push_back(grid[p]);
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
}

// flux[e * m + k]: the detector flux of shell k at energies[e]; `direct_mu` holds the
// shells' attenuation at those energies (same layout).
// The photon buildup as a function of the depth a photon crosses, at each of `energies`.
// The analytic forms take the depth as it is. A G-P model takes it in the standard's mean
// free paths (coherent scattering left out) with the coherent share of the outermost filled
// layer, the medium the photons leave through; gp() takes that layer's own factors (the
// chords cross several materials, which a single stack rule does not describe).
Result<shell_source::PhotonBuildup> photon_buildup_for(const BuildupModel& model, std::span<const Layer> layers,
                                                       std::span<const double> energies) {
    const auto* gp = std::get_if<BuildupModel::Gp>(&model.form);
    if (!gp) {
        // Checked as the neutron buildup is through the flux: a NaN factor gives no result.
        if (std::isnan(model.factor(1.0)))
            return CalcError::result_out_of_range(
                "the photon buildup factor at 1 mean free path comes out as NaN, which no finite double holds");
        return shell_source::PhotonBuildup{[&model](size_t, double depth) { return model.factor(depth); }};
    }
    const Layer* outer = nullptr;
    for (const Layer& layer : layers)
        if (layer.has_material() && layer.thickness() > 0.0) outer = &layer;
    struct AtEnergy {
        buildup_gp::Coefficients k;
        double share;  // of the library's attenuation that the standard's depth counts
    };
    std::vector<AtEnergy> table;
    table.reserve(energies.size());
    for (const double e : energies) {
        AtEnergy at{{}, 1.0};
        if (outer) {
            const auto& expansion = outer->expansion();
            if (!expansion.ok()) return expansion.error();
            OMBREL_TRY(sigma, physics::layer_macro_xs(*outer, Particle::Photon, e));
            const double coherent = outer->material()->density() * buildup_gp::coherent_mass_attenuation(expansion.value(), e);
            if (sigma > 0.0) at.share = std::clamp(1.0 - coherent / sigma, 0.0, 1.0);
        }
        if (!gp->entry.empty()) {
            at.k = buildup_gp::entry_coefficients(*buildup_gp::find_entry(gp->entry), e);
        } else {
            const Layer* own = gp->material ? &*gp->material : outer;
            if (!own) return shell_source::PhotonBuildup{[](size_t, double) { return 1.0; }};
            const auto& expansion = own->expansion();
            if (!expansion.ok()) return expansion.error();
            OMBREL_TRY(k, buildup_gp::material_coefficients(expansion.value(), e));
            at.k = k;
        }
        table.push_back(at);
    }
    // The integration asks for B at every step of every ray: ln B is tabulated per energy on
    // a grid of 1/8 mfp, filled as it is reached, and interpolated by a cubic (the G-P form's
    // powers and tanh cost far more than the rest of a step).
    struct Tabulated {
        std::vector<AtEnergy> at;
        std::vector<std::vector<double>> log_b;
        double node(size_t e, size_t i) {
            std::vector<double>& row = log_b[e];
            if (row.empty()) row.assign(kGpTablePoints, std::numeric_limits<double>::quiet_NaN());
            double& v = row[i];
            if (std::isnan(v)) v = std::log(buildup_gp::factor(at[e].k, static_cast<double>(i) * kGpTableStep));
            return v;
        }
        double log(size_t e, double depth) {
            const double x = depth * at[e].share;
            if (!(x > 0.0)) return 0.0;
            const double position = x / kGpTableStep;
            if (!(position < static_cast<double>(kGpTablePoints - 2))) {
                // Beyond 40 mfp ln B is a straight line (buildup_gp::factor): continued from the table's end.
                const size_t last = kGpTablePoints - 1;
                const double slope = node(e, last) - node(e, last - 1);
                const double log_b = node(e, last) + (position - static_cast<double>(last)) * slope;
                return std::min(log_b, kLogLargest);
            }
            const size_t below = static_cast<size_t>(position);
            const size_t first = below == 0 ? 0 : below - 1;
            const double p = position - static_cast<double>(first);
            const double w0 = -(p - 1) * (p - 2) * (p - 3) / 6, w1 = p * (p - 2) * (p - 3) / 2,
                         w2 = -p * (p - 1) * (p - 3) / 2, w3 = p * (p - 1) * (p - 2) / 6;
            return w0 * node(e, first) + w1 * node(e, first + 1) + w2 * node(e, first + 2) + w3 * node(e, first + 3);
        }
    };
    auto tabulated = std::make_shared<Tabulated>();
    tabulated->log_b.resize(table.size());
    tabulated->at = std::move(table);
    return shell_source::PhotonBuildup{[tabulated](size_t e, double depth) { return std::exp(tabulated->log(e, depth)); },
                                       [tabulated](size_t e, double depth) { return tabulated->log(e, depth); }};
}

Status detector_flux_at(std::span<const shell_source::Shell> shells, std::span<const Layer> layers,
                        std::span<const size_t> first_layer, const BuildupModel& neutron_buildup,
                        const BuildupModel* photon_buildup, std::span<const double> energies,
                        std::span<const double> direct_mu, std::vector<double>& flux) {
    const size_t m = shells.size();
    const size_t count = energies.size();
    flux.assign(count * m, 0.0);
    if (count <= kDirectLimit) {
        std::optional<shell_source::PhotonBuildup> buildup;
        if (photon_buildup) {
            OMBREL_TRY(b, photon_buildup_for(*photon_buildup, layers, energies));
            buildup = std::move(b);
        }
        shell_source::detector_flux(shells, neutron_buildup, direct_mu, count, buildup ? &*buildup : nullptr, flux);
        if (cancel::cancelled()) return interrupted();
        return ok_status();
    }
    const auto [lo_it, hi_it] = std::minmax_element(energies.begin(), energies.end());
    const double lo = *lo_it, hi = *hi_it;
    std::vector<double> edges;
    collect_edges(layers, lo, hi, edges);

    // Segments between edges, each with its anchors (evenly spaced in ln E, both ends included).
    struct Segment {
        double lo, hi;
        size_t first, count;  // anchors
    };
    std::vector<Segment> segments;
    std::vector<double> anchors;
    double start = lo;
    for (size_t s = 0; s <= edges.size(); ++s) {
        // Below an edge the anchors stop just short of it; the edge itself takes the value above.
        const double end = s < edges.size() ? edges[s] * (1.0 - 1e-9) : hi;
        const double span = std::log(std::max(end, start) / start);
        const size_t n = std::max<size_t>(4, static_cast<size_t>(std::ceil(kAnchorsPerDecade * span / std::log(10.0))) + 1);
        segments.push_back(Segment{start, std::max(end, start), anchors.size(), n});
        for (size_t a = 0; a < n; ++a)
            anchors.push_back(start * std::exp(span * static_cast<double>(a) / static_cast<double>(n - 1)));
        if (s < edges.size()) start = edges[s];
    }

    std::vector<double> mu(anchors.size() * m, 0.0);
    for (size_t a = 0; a < anchors.size(); ++a) {
        for (size_t k = 0; k < m; ++k) {
            const Result<double> sigma = physics::layer_macro_xs(layers[first_layer[k]], Particle::Photon, anchors[a]);
            mu[a * m + k] = sigma.ok() ? sigma.value() : 0.0;
        }
    }
    std::vector<double> at_anchor(anchors.size() * m, 0.0);
    std::optional<shell_source::PhotonBuildup> buildup;
    if (photon_buildup) {
        OMBREL_TRY(b, photon_buildup_for(*photon_buildup, layers, anchors));
        buildup = std::move(b);
    }
    shell_source::detector_flux(shells, neutron_buildup, mu, anchors.size(), buildup ? &*buildup : nullptr, at_anchor);
    if (cancel::cancelled()) return interrupted();
    // What is interpolated is the flux over a simpler model that moves with the tables'
    // wiggles and with the steep photoelectric attenuation at low energies: photons born
    // in the shell with the radial neutron attenuation, going straight out. The ratio is
    // smooth in ln E; so is the model, which is all it needs to be.
    std::vector<double> thickness(m);
    for (size_t k = 0; k < m; ++k) thickness[k] = shells[k].outer - (k == 0 ? 0.0 : shells[k - 1].outer);
    auto model = [&](std::span<const double> row, size_t k) {
        double tau = 0.0;
        for (size_t j = k + 1; j < m; ++j) tau += row[j] * thickness[j];
        // ln of int_0^t exp(-sigma x - mu (t - x)) dx up to ln t, ln(1 + z/2) standing in
        // for ln(z / (1 - e^-z)).
        const double a = shells[k].sigma, b = row[k];
        return -tau - std::min(a, b) * thickness[k] - std::log1p(0.5 * std::fabs(a - b) * thickness[k]);
    };
    // A negative neutron buildup makes negative fluxes: the logarithm of the magnitude is
    // interpolated, with the sign beside it (so for a negative photon buildup). A source that
    // is nowhere negative, through a positive photon buildup, has none: a
    // negative value there is the rounding of a flux that is all but nothing.
    bool signed_source = false;
    if (!neutron_buildup.is_gp()) {
        for (size_t k = 0; k < m && !signed_source; ++k) {
            const double inner = k == 0 ? 0.0 : shells[k - 1].outer;
            for (int q = 0; q <= 8 && !signed_source; ++q)
                signed_source = neutron_buildup.factor(shells[k].depth + shells[k].sigma * (shells[k].outer - inner) * q / 8.0) < 0.0;
        }
    }
    if (photon_buildup && !photon_buildup->is_gp())
        for (const double depth : {0.0, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0})
            signed_source = signed_source || photon_buildup->factor(depth) < 0.0;
    std::vector<std::int8_t> sign(anchors.size() * m, 1);
    for (size_t a = 0; a < anchors.size(); ++a) {
        const std::span<const double> row(mu.data() + a * m, m);
        for (size_t k = 0; k < m; ++k) {
            if (!shells[k].emits) continue;
            double& g = at_anchor[a * m + k];
            if (g < 0.0) {
                if (!signed_source) g = 0.0;
                else sign[a * m + k] = -1;
            }
            // No flux, or none that a double holds (an endless shell), reaches the detector.
            g = g != 0.0 && !std::isnan(g) ? std::log(std::fabs(g)) - model(row, k)
                                           : -std::numeric_limits<double>::infinity();
        }
    }

    for (size_t e = 0; e < count; ++e) {
        const double x = energies[e];
        size_t s = 0;
        while (s + 1 < segments.size() && x >= edges[s]) ++s;
        const Segment& seg = segments[s];
        const double span = std::log(seg.hi / seg.lo);
        const double position = span > 0.0 ? std::log(x / seg.lo) / span * static_cast<double>(seg.count - 1) : 0.0;
        const double floor = std::floor(position);
        const size_t below = static_cast<size_t>(std::clamp(floor, 0.0, static_cast<double>(seg.count - 2)));
        const size_t first = std::min(below == 0 ? 0 : below - 1, seg.count - 4);
        // Lagrange weights in ln E over four equally spaced anchors at 0, 1, 2, 3.
        const double p = position - static_cast<double>(first);
        const double weight[4] = {-(p - 1) * (p - 2) * (p - 3) / 6, p * (p - 2) * (p - 3) / 2,
                                  -p * (p - 1) * (p - 3) / 2, p * (p - 1) * (p - 2) / 6};
        const double fraction = std::clamp(position - static_cast<double>(below), 0.0, 1.0);
        const std::span<const double> row(direct_mu.data() + e * m, m);
        for (size_t k = 0; k < m; ++k) {
            if (!shells[k].emits) continue;
            const size_t at = (seg.first + first) * m + k;
            const double* g = at_anchor.data() + at;
            bool finite = true, one_sign = true;
            for (size_t i = 0; i < 4; ++i) {
                finite = finite && std::isfinite(g[i * m]);
                one_sign = one_sign && sign[at + i * m] == sign[at];
            }
            const size_t pair_at = (seg.first + below) * m + k;
            const double* pair = at_anchor.data() + pair_at;
            if (sign[pair_at] != sign[pair_at + m]) {
                // The flux changes sign between the neighbours: linear in the value.
                const double v0 = sign[pair_at] * std::exp(pair[0]), v1 = sign[pair_at + m] * std::exp(pair[m]);
                flux[e * m + k] = (v0 + fraction * (v1 - v0)) * std::exp(model(row, k));
                continue;
            }
            double log_value;
            if (finite && one_sign) {
                log_value = 0.0;
                for (size_t i = 0; i < 4; ++i) log_value += weight[i] * g[i * m];
            } else {
                // Some flux underflowed: linear between the two neighbours, or none.
                const bool both = std::isfinite(pair[0]) && std::isfinite(pair[m]);
                log_value = both ? pair[0] + fraction * (pair[m] - pair[0]) : -std::numeric_limits<double>::infinity();
            }
            flux[e * m + k] = std::isfinite(log_value) ? sign[pair_at] * std::exp(log_value + model(row, k)) : 0.0;
        }
    }
    return ok_status();
}

}  // namespace

struct PhotonSourceCache::State {
    bool valid = false;
    std::string geometry;
    double energy_ev = 0.0;
    std::vector<const material::Material*> materials;  // of the stack prepared; nullptr for a void
    std::unique_ptr<PhotonTables> tables;
    NuclidePhotons gamma;

    // Whether `layers` are the first layers of the prepared stack, at the same energy and geometry.
    bool fits(std::span<const Layer> layers, std::string_view geometry_now, double energy_now) const {
        if (!valid || energy_now != energy_ev || geometry_now != geometry || layers.size() > materials.size())
            return false;
        for (size_t j = 0; j < layers.size(); ++j)
            if (layers[j].material() != materials[j]) return false;
        return true;
    }
};

PhotonSourceCache::PhotonSourceCache() : state_(std::make_unique<State>()) {}
PhotonSourceCache::~PhotonSourceCache() = default;

Result<SecondaryGammaResult> calculate_secondary_photon_dose_rate(std::span<const Layer> layers,
                                                                  std::string_view geometry,
                                                                  const BuildupModel& neutron_buildup,
                                                                  double energy_ev,
                                                                  const BuildupModel* photon_buildup) {
    PhotonSourceCache cache;
    return calculate_secondary_photon_dose_rate(layers, geometry, neutron_buildup, energy_ev, cache, photon_buildup);
}

Result<SecondaryGammaResult> calculate_secondary_photon_dose_rate(std::span<const Layer> layers,
                                                                  std::string_view geometry,
                                                                  const BuildupModel& neutron_buildup,
                                                                  double energy_ev, PhotonSourceCache& cache,
                                                                  const BuildupModel* photon_buildup) {
    if (energy_ev <= 0.0) return CalcError::invalid_energy(energy_ev);

    double total_distance = 0.0;
    for (const Layer& layer : layers) total_distance = total_distance + layer.thickness();

    // Neutrons at the detector.
    OMBREL_TRY(detector, physics::calculate_uncollided_flux(layers, Particle::Neutron, neutron_buildup, energy_ev));
    OMBREL_TRY(neutron_coefficient, data::get_dose_coefficient(false, geometry, energy_ev));
    const double neutron_dose = (detector.flux * neutron_coefficient) * kPicoSievert;

    // Neutron optical depth and radius at the layer boundaries.
    const size_t n = layers.size();
    std::vector<double> depth(n + 1, 0.0), radius(n + 1, 0.0), sigma_neutron(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const double t = layers[i].thickness();
        OMBREL_TRY(sigma, physics::layer_macro_xs(layers[i], Particle::Neutron, energy_ev));
        sigma_neutron[i] = sigma;
        depth[i + 1] = depth[i] + t * sigma;
        radius[i + 1] = radius[i] + t;
    }

    // The photon side: kept from an earlier calculation on a longer stack of the same
    // materials, or prepared for these layers (where its errors surface).
    PhotonSourceCache::State& kept = cache.state();
    if (kept.fits(layers, geometry, energy_ev)) {
        kept.tables->bind(layers);
    } else {
        kept.valid = false;
        kept.tables = std::make_unique<PhotonTables>(layers, geometry);
        kept.gamma = NuclidePhotons{};
        OMBREL_CHECK(kept.tables->prepare());
        kept.geometry.assign(geometry);
        kept.energy_ev = energy_ev;
        kept.materials.clear();
        for (const Layer& layer : layers) kept.materials.push_back(layer.material());
        kept.valid = true;
    }
    PhotonTables& tables = *kept.tables;
    NuclidePhotons& gamma = kept.gamma;

    // The shells the photons are born in and cross: runs of adjacent layers of one material
    // (or of void), zero thicknesses left out. A run is one shell: the neutron flux and the
    // photon attenuation run on smoothly across its inner boundaries.
    std::vector<shell_source::Shell> shells;
    std::vector<size_t> shell_of(n, kNoShell), first_layer;
    for (size_t i = 0; i < n; ++i) {
        if (!(layers[i].thickness() > 0.0)) continue;
        if (!shells.empty() && same_filling(layers[first_layer.back()], layers[i])) {
            shells.back().outer = radius[i + 1];
        } else {
            shells.push_back(shell_source::Shell{radius[i + 1], layers[i].has_material(), depth[i], sigma_neutron[i]});
            first_layer.push_back(i);
        }
        shell_of[i] = shells.size() - 1;
    }

    // First pass: the emissions in summation order (layers inside out, nuclides in
    // mass-fraction order, lines, then continuum bins). A run of like layers emits once,
    // from its first layer; every layer's nuclides are still looked up, for their errors.
    std::vector<Emission> emissions;
    for (size_t i = 0; i < n; ++i) {
        const LayerTerms& layer = tables.layer(i);
        if (!layer.filled) continue;
        const bool emits = shell_of[i] != kNoShell && first_layer[shell_of[i]] == i;
        // A material met before has had its nuclides and lines looked at.
        if (!emits && !tables.first_of_material(i)) continue;
        const size_t shell = emits ? shell_of[i] : kNoShell;
        const double rho = layer.density;
        for (const NuclideTerm& term : layer.terms) {
            const double number_density = (term.mass_fraction * rho * kAvogadro) / term.atomic_mass;
            OMBREL_TRY(photons, gamma.of(term.nuclide, energy_ev));
            // A line's photons must be able to cross every layer, so every line is kept for
            // that check, even where it is not emitted.
            for (const auto& [line_energy, line_xs] : photons->lines)
                emissions.push_back(Emission{tables.energy(line_energy), shell, (line_xs * number_density) * kBarn, true});
            if (!emits) continue;
            for (const data::GammaContinuum& component : photons->continuum) {
                const std::vector<double>& e = component.energies;
                const std::vector<double>& v = component.values;
                if (e.size() < 2) continue;
                const size_t points = std::min(e.size(), v.size());
                const double strength = (component.yield * number_density) * kBarn;
                for (size_t k = 0; k + 1 < points; ++k) {
                    const double width = e[k + 1] - e[k];
                    const double mid = (e[k] + e[k + 1]) * 0.5;
                    if (width <= 0 || mid <= 0) continue;
                    const double bin = strength * (width * ((v[k] + v[k + 1]) * 0.5));
                    emissions.push_back(Emission{tables.energy(mid), shell, bin, false});
                }
            }
        }
    }

    // Second pass: cross sections and coefficients per distinct photon energy.
    tables.evaluate();

    // The photon energies that reach the dose, each with its row of the shells' flux.
    const size_t m = shells.size();
    std::vector<size_t> row(tables.energy_count(), kNoShell);
    std::vector<double> energies;
    for (const Emission& emission : emissions) {
        if (emission.shell == kNoShell || !tables.coefficient(emission.energy)) continue;
        if (row[emission.energy] != kNoShell) continue;
        row[emission.energy] = energies.size();
        energies.push_back(tables.energy_value(emission.energy));
    }
    std::vector<double> mu(energies.size() * m, 0.0);
    for (size_t e = 0; e < row.size(); ++e) {
        if (row[e] == kNoShell) continue;
        for (size_t k = 0; k < m; ++k) {
            // A layer whose cross section cannot be formed attenuates nothing (a continuum
            // bin's rule; a line there is an error below).
            const Result<double> sigma = tables.sigma(e, first_layer[k]);
            mu[row[e] * m + k] = sigma.ok() ? sigma.value() : 0.0;
        }
    }
    std::vector<double> flux;
    OMBREL_CHECK(detector_flux_at(shells, layers, first_layer, neutron_buildup, photon_buildup, energies, mu, flux));

    // Third pass: the doses, in summation order.
    std::vector<std::uint8_t> crossed(tables.energy_count(), 0);
    double photon_dose = 0.0;
    for (const Emission& emission : emissions) {
        if (emission.line) {
            // A line's way out must be computable through every layer its rays reach, even
            // when the line adds nothing.
            if (!crossed[emission.energy]) {
                for (size_t j = 0; j < n; ++j) {
                    const Result<double> sigma = tables.sigma(emission.energy, j);
                    if (!sigma.ok()) return sigma.error();
                }
                crossed[emission.energy] = 1;
            }
        }
        const std::optional<double>& c = tables.coefficient(emission.energy);
        if (!c || emission.shell == kNoShell) continue;
        const double phi = flux[row[emission.energy] * m + emission.shell];
        photon_dose = photon_dose + (*c * (emission.amount * phi)) * kPicoSievert;
    }

    SecondaryGammaResult result{neutron_dose, photon_dose, photon_dose + neutron_dose, total_distance, 1.0};
    // The neutron dose keeps the infinite flux of a zero distance; nothing else may leave non-finite.
    const bool at_source = total_distance == 0.0;
    if (!std::isfinite(result.secondary_photon_dose) ||
        !(std::isfinite(result.total_dose) || (at_source && std::isinf(result.total_dose))))
        return CalcError::result_out_of_range("the secondary photon dose at " + format_list_number(total_distance) +
                                              " cm comes out as " + format_plain(result.secondary_photon_dose) +
                                              ", which no finite double holds");
    return result;
}

}  // namespace ombrel::secondary_gamma
