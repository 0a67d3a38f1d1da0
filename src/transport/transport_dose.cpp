/*
 * Computes the dose at the outer surface of a stack of spherical shells around a point source by
 * multigroup discrete-ordinates transport, and the adjoint importance of that dose. The forward
 * path checks the options, normalises the source lines and finds the distinct materials. It then
 * mixes their constants with bremsstrahlung added, builds each line's first-collision rows, cuts
 * the mesh from their totals and solves. Finally it folds the surface fluxes with group-averaged
 * dose coefficients and adds the uncollided lines. The importance path solves the adjoint of the
 * same response per unit source density; TransportImportance::dose later rebuilds the mesh from
 * the stored edges and cell layers and folds a source's first-collision moments with it. The
 * mixed-constants cache, the dose-coefficient memo and the built-in library are statics shared by
 * every call, the first two behind a mutex.
 */
#include "transport/transport_dose.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

#include "data/data.hpp"
#include "kernel/buildup_gp.hpp"
#include "kernel/physics.hpp"
#include "number_format.hpp"
#include "transport/bremsstrahlung.hpp"
#include "transport/multigroup.hpp"
#include "transport/sn_solver.hpp"

namespace ombrel::transport {

namespace {

using types::Layer;
using types::Particle;

// cm2 per barn: atoms per cm3 times a cross section in barns times this gives a rate per cm.
constexpr double kBarn = 1e-24;
constexpr double kAvogadro = 6.02214076e23;
constexpr double kElectronMassEv = 510998.95;
// Two electron rest masses: the threshold of pair production, and what the pair's kinetic energies
// fall short of the photon energy.
constexpr double kPairThresholdEv = 2.0 * kElectronMassEv;
constexpr double kRoomKt = 0.0253;  // eV at 293.6 K
constexpr int kAveragePoints = 64;  // per group, in ln E
// Used by photon_first_collision; each bin's scattered energy is binned whole into one group, so
// more bins spread the Compton spectrum more finely across group edges.
constexpr int kAngleBins = 4096;    // Klein-Nishina integration in mu

// Plain formatting for error messages and for the keys of the dose-coefficient memo, so two bounds
// that format alike share a memo entry.
std::string number(double x) { return format_plain(x); }

// The group of a particle's bounds (descending) holding an energy, or none outside them.
std::optional<size_t> group_of(std::span<const double> bounds, double energy) {
    // Upper bounds are inclusive and lower ones exclusive: with bounds {10, 5, 1}, an energy of 10
    // or 7 gives group 0, 5 or 3 gives group 1, and 1 or 11 gives none. The negated comparisons
    // make NaN fall outside too.
    if (bounds.size() < 2 || !(energy <= bounds.front()) || !(energy > bounds.back())) return std::nullopt;
    // Walks down while the next bound still reaches the energy; the k + 2 limit stops at the last
    // group, which the check above has already shown holds the energy.
    size_t k = 0;
    while (k + 2 < bounds.size() && energy <= bounds[k + 1]) ++k;
    return k;
}

// A dose coefficient (Sv cm2) at an energy, held at the table's ends.
Result<double> coefficient(Particle particle, std::string_view geometry, double energy) {
    // The first argument picks the photon table; any other particle reads the neutron one.
    auto c = data::get_dose_coefficient(particle == Particle::Photon, geometry, energy);
    // The table's value times 1e-12 gives the Sv cm2 this returns.
    if (c.ok()) return c.value() * 1e-12;
    // Only an out-of-range energy is retried; any other lookup failure goes back to the caller.
    if (c.error().kind() != CalcError::Kind::EnergyOutOfRange) return c.error();
    // The error carries the table's range as its numbers 1 and 2, so the retry reads the nearest
    // end: an energy above the table gets the top coefficient rather than a failure.
    const double held = std::clamp(energy, c.error().number(1), c.error().number(2));
    OMBREL_TRY(v, data::get_dose_coefficient(particle == Particle::Photon, geometry, held));
    return v * 1e-12;
}

// Legendre polynomials P_0..P_L at x.
void legendre(double x, size_t order, std::vector<double>& p) {
    // Resizing first lets a caller reuse one vector across calls; P_0 is 1 for any order.
    p.assign(order + 1, 0.0);
    p[0] = 1.0;
    if (order >= 1) p[1] = x;
    // Bonnet's recursion l P_l = (2l - 1) x P_{l-1} - (l - 1) P_{l-2}: at x = 0.5, P_2 = (3 * 0.5
    // * 0.5 - 1) / 2 = -0.125.
    for (size_t l = 2; l <= order; ++l) p[l] = ((2.0 * l - 1.0) * x * p[l - 1] - (l - 1.0) * p[l - 2]) / l;
}

// Index in `kept` of a layer with the same material object, or with equal density, fraction and
// composition, so the same mixture written in two layers shares one set of constants. Both layers
// must hold a material; distinct_materials calls this only for such layers.
std::optional<size_t> same_material_index(const std::vector<const Layer*>& kept, const Layer& layer) {
    for (size_t k = 0; k < kept.size(); ++k) {
        const material::Material* a = kept[k]->material();
        const material::Material* b = layer.material();
        if (a == b || (a->density() == b->density() && a->fraction() == b->fraction() &&
                       a->composition() == b->composition()))
            return k;
    }
    return std::nullopt;
}

// A source's lines, their weights normalised to one, each checked to lie in its particle's groups.
Result<std::vector<std::pair<double, double>>> source_lines(const types::Source& source,
                                                            const GroupStructure& structure) {
    // Lines are (energy in eV, weight) pairs; a mono source becomes one line of weight 1.
    std::vector<std::pair<double, double>> lines;
    if (auto mono = std::get_if<types::Mono>(&source.energy)) lines.emplace_back(mono->energy_ev, 1.0);
    else lines = std::get<types::Spectrum>(source.energy);
    if (lines.empty()) return CalcError::invalid_option("the source spectrum is empty");
    double total_weight = 0.0;
    for (auto& [e, w] : lines) {
        // Energies must be positive and finite, weights non-negative and finite; the negated tests
        // also turn NaN away.
        if (!(e > 0.0) || !std::isfinite(e)) return CalcError::invalid_energy(e);
        if (!(w >= 0.0) || !std::isfinite(w)) return CalcError::invalid_weight(w);
        total_weight += w;
    }
    // Zero-weight lines are allowed, but not all of them: a zero total has nothing to normalise
    // by.
    if (!(total_weight > 0.0)) return CalcError::invalid_weight(total_weight);
    std::span<const double> bounds(source.particle == Particle::Photon ? structure.photon_bounds_ev
                                                                       : structure.neutron_bounds_ev);
    // Every line is checked against the source particle's groups and then scaled: weights 3 and 1
    // become 0.75 and 0.25. The error's range is the lowest and highest bound of those groups.
    for (auto& [e, w] : lines) {
        if (!group_of(bounds, e))
            return CalcError::energy_out_of_range(e, bounds.back(), bounds.front(),
                                                  std::string("transport ") + types::particle_name(source.particle) +
                                                      " groups");
        w /= total_weight;
    }
    return lines;
}

// The distinct materials of a stack (equal materials share constants) and the material index
// of every layer (-1: void or no thickness).
struct Stack {
    // One layer per distinct material, the first that holds it; its position is the material index
    // used by the mesh and SnProblem::materials.
    std::vector<const Layer*> kept;
    // Per layer, its index into `kept`, or -1.
    std::vector<int> layer_material;
    // Sum of every layer's thickness in cm, void and zero-thickness layers included: the
    // source-to-surface distance.
    double distance = 0.0;
};

// Layers are scanned in order, so material indices follow first appearance: layers of iron, lead,
// iron get 0, 1, 0.
Stack distinct_materials(std::span<const Layer> layers) {
    Stack out;
    out.layer_material.assign(layers.size(), -1);
    for (size_t j = 0; j < layers.size(); ++j) {
        out.distance += layers[j].thickness();
        // A layer without material or with no thickness stays at -1 but still counts towards the
        // distance.
        if (!layers[j].has_material() || layers[j].thickness() == 0.0) continue;
        if (auto k = same_material_index(out.kept, layers[j])) {
            out.layer_material[j] = static_cast<int>(*k);
            continue;
        }
        out.layer_material[j] = static_cast<int>(out.kept.size());
        out.kept.push_back(&layers[j]);
    }
    return out;
}

// The built-in library's mixed constants of the materials used last: a sweep over thickness or
// source energy mixes each material once (mixing and bremsstrahlung are about a tenth of a
// coupled case). A few hundred kB per entry.
class MixCache {
public:
    // One mixed result and the key it was made for; find returns a copy, so a hit costs a copy of
    // the constants.
    struct Entry {
        double density;
        std::string fraction;
        material::Material::Composition composition;
        size_t order;
        bool omit_missing, photons_only;
        MacroConstants constants;
        std::vector<std::string> omitted;
    };

    // Matches every key field by value, so equal materials held by different Layer objects hit the
    // same entry. The lock covers the search and the copy.
    std::optional<Entry> find(const material::Material& m, size_t order, bool omit, bool photons_only) {
        std::lock_guard lock(mutex_);
        for (const Entry& e : entries_)
            if (e.density == m.density() && e.order == order && e.omit_missing == omit &&
                e.photons_only == photons_only && e.fraction == m.fraction() && e.composition == m.composition())
                return e;
        return std::nullopt;
    }

    void add(Entry entry) {
        std::lock_guard lock(mutex_);
        // At eight entries the oldest insertion goes, however recently it was found, since find
        // does not reorder the entries.
        if (entries_.size() == kEntries) entries_.erase(entries_.begin());
        entries_.push_back(std::move(entry));
    }

private:
    static constexpr size_t kEntries = 8;
    // Guards entries_ against concurrent callers of the static cache in mix_constants.
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The constants of every distinct material, photon bremsstrahlung added; `photons_only` for a
// photon source, which needs no neutron data.
Status mix_constants(const Stack& stack, size_t order, bool omit_missing, bool photons_only,
                     const ConstantsLibrary& library, SnProblem& problem, std::vector<std::string>* omitted) {
    // One cache shared by every call; concurrent use rests on its mutex.
    static MixCache cache;
    auto builtin = builtin_library();
    // The cache is used only for the built-in library, compared by address; another library could
    // mix the same material differently, so its results are neither read nor stored.
    const bool cached = builtin.ok() && builtin.value() == &library;
    problem.structure = library.structure;
    for (const Layer* layer : stack.kept) {
        const material::Material& m = *layer->material();
        std::optional<MixCache::Entry> hit;
        if (cached) hit = cache.find(m, order, omit_missing, photons_only);
        if (!hit) {
            std::vector<std::string> left_out;
            // A miss mixes the material at this scattering order, then adds bremsstrahlung to the
            // photon transfer, so a cached entry already holds it and a hit must not add it again.
            OMBREL_TRY(constants, library.macro(m, order, omit_missing, photons_only, &left_out));
            OMBREL_CHECK(add_group_bremsstrahlung(constants, *layer, library.structure));
            hit = MixCache::Entry{m.density(), m.fraction(), m.composition(), order, omit_missing, photons_only,
                                  std::move(constants), std::move(left_out)};
            // The cache keeps its own copy; the constants in `hit` are then moved into the
            // problem.
            if (cached) cache.add(*hit);
        }
        // Names the mix left out are merged into `omitted` once each, in first-seen order.
        if (omitted != nullptr)
            for (auto& name : hit->omitted)
                if (std::find(omitted->begin(), omitted->end(), name) == omitted->end()) omitted->push_back(name);
        // Materials are appended in the order of stack.kept, so index m here matches the mesh's
        // material index m.
        problem.materials.push_back(std::move(hit->constants));
    }
    return ok_status();
}

// The point source of the lines: per line and material the first-collision row at the line's
// exact energy.
Result<PointSource> point_source(const std::vector<std::pair<double, double>>& lines, Particle particle,
                                 const Stack& stack, const SnProblem& problem, size_t order, bool omit_missing,
                                 const ConstantsLibrary& library) {
    // Weights come as source_lines normalised them; rows[k][m] is line k in material m.
    PointSource point;
    for (auto& [e, w] : lines) point.weights.push_back(w);
    point.rows.assign(lines.size(), {});
    for (size_t m = 0; m < stack.kept.size(); ++m) {
        const Layer& layer = *stack.kept[m];
        for (size_t k = 0; k < lines.size(); ++k) {
            if (particle == Particle::Photon) {
                OMBREL_TRY(row, photon_first_collision(layer, lines[k].first, problem.structure, order));
                point.rows[k].push_back(std::move(row));
            } else {
                OMBREL_TRY(row, library.neutron_row(*layer.material(), problem.materials[m], lines[k].first, order,
                                                    omit_missing));
                // The collisions at the source energy follow the kernel's pointwise total, so
                // that the uncollided flux is the point kernel's; the row gives what comes out
                // of them.
                OMBREL_TRY(sigma, physics::layer_macro_xs(layer, Particle::Neutron, lines[k].first));
                // Scales the row's moments so its total matches the pointwise one: a broad total
                // of 0.2 per cm and a pointwise 0.25 give f = 1.25, and every moment grows by that
                // factor. A zero broad total leaves the moments unscaled.
                if (row.total > 0.0) {
                    const double f = sigma / row.total;
                    for (auto& moment : row.row)
                        for (double& v : moment) v *= f;
                }
                // Set in every case, also when the scaling was skipped.
                row.total = sigma;
                point.rows[k].push_back(std::move(row));
            }
        }
    }
    return point;
}

// Radial mesh: layer bounds kept, cells of at most mfp_per_cell mean free paths at `sigma`
// (per material) and at most max_cell_cm, unless cells_per_layer gives them.
Status build_mesh(std::span<const Layer> layers, const Stack& stack, const std::vector<double>& sigma,
                  const TransportOptions& options, SnMesh& mesh, std::vector<int>& cell_layer) {
    // Serves callers that did not check the count themselves, such as
    // calculate_transport_importance: cells_per_layer must match the layers one to one.
    if (!options.cells_per_layer.empty() && options.cells_per_layer.size() != layers.size())
        return CalcError::invalid_option("cells_per_layer needs one entry per layer (" +
                                         std::to_string(layers.size()) + "), got " +
                                         std::to_string(options.cells_per_layer.size()));
    // The mesh starts at the centre, edges[0] = 0 as SnMesh requires; earlier contents are
    // discarded.
    mesh.edges.assign(1, 0.0);
    mesh.material.clear();
    cell_layer.clear();
    double r = 0.0;
    for (size_t j = 0; j < layers.size(); ++j) {
        const double t = layers[j].thickness();
        // A zero-thickness layer gets no cells and so never appears in cell_layer.
        if (t == 0.0) continue;
        int cells;
        if (!options.cells_per_layer.empty()) {
            cells = options.cells_per_layer[j];
            // A zero entry passes check_options but is refused here for a layer with thickness; it
            // is accepted only for zero-thickness layers, which are skipped above.
            if (cells < 1) return CalcError::invalid_option("cells_per_layer[" + std::to_string(j) +
                                                            "] must be >= 1 for a layer of nonzero thickness");
        } else {
            const int m = stack.layer_material[j];
            // Void layers, and materials with no total, give s = 0 and are cut by max_cell_cm
            // alone.
            const double s = m >= 0 ? sigma[m] : 0.0;
            double h = options.max_cell_cm;
            if (s > 0.0) h = std::min(h, options.mfp_per_cell / s);
            // Example: t = 10 cm, s = 0.5 per cm, mfp_per_cell 1 and max_cell_cm 5 give h = 2 cm
            // and 5 cells. The 1e-9 keeps a rounded 5.0000000001 from becoming 6, and the count is
            // capped at 100000.
            cells = static_cast<int>(std::min(std::ceil(t / h - 1e-9), 100000.0));
            cells = std::max(cells, 1);
        }
        for (int i = 1; i <= cells; ++i) {
            // The last edge is set to r + t exactly, so rounding in t * i / cells cannot move the
            // layer's outer bound.
            mesh.edges.push_back(i == cells ? r + t : r + t * i / cells);
            mesh.material.push_back(stack.layer_material[j]);
            // Each cell records its layer, which calculate_transport_importance stores so
            // TransportImportance::dose can rebuild the cell materials.
            cell_layer.push_back(static_cast<int>(j));
        }
        r += t;
    }
    return ok_status();
}

// The GMRES restart length is not set and keeps SnOptions' default; `order` is already bounded by
// the library's order.
SnOptions sn_options(const TransportOptions& options, size_t order) {
    SnOptions sn;
    sn.quadrature_order = options.quadrature_order;
    sn.legendre_order = static_cast<int>(order);
    sn.tolerance = options.tolerance;
    sn.max_sweeps = options.max_sweeps;
    return sn;
}

}  // namespace

Result<const ConstantsLibrary*> builtin_library() {
    // Built once, on the first call, as a function-local static whose initialisation the language
    // makes thread-safe; every call gets the same address, which mix_constants compares against.
    static const ConstantsLibrary library = [] {
        ConstantsLibrary l;
        l.structure = group_structure();
        l.legendre_order = library_legendre_order();
        // Mixes one material at the order asked and hands back the names the mix left out.
        l.macro = [](const material::Material& m, size_t order, bool omit, bool photons_only,
                     std::vector<std::string>* omitted) {
            MixOptions options;
            options.legendre_order = order;
            options.omit_missing = omit;
            options.photons_only = photons_only;
            MixReport report;
            auto mc = macro_constants(m, options, &report);
            if (omitted != nullptr) *omitted = std::move(report.omitted);
            return mc;
        };
        // The first-collision row at a point energy; the broad constants already mixed for the
        // material are passed along.
        l.neutron_row = [](const material::Material& m, const MacroConstants& broad, double energy, size_t order,
                           bool omit) {
            MixOptions options;
            options.legendre_order = order;
            options.omit_missing = omit;
            return neutron_first_collision(m, energy, options, nullptr, &broad);
        };
        return l;
    }();
    // Checked at every call: a library with no groups is reported as not built in.
    if (library.structure.groups() == 0)
        return CalcError::data_load("the multigroup library is not built into this module");
    return &library;
}

// Ranges only; the cells_per_layer count depends on the layers and is checked by the callers.
Status check_options(const TransportOptions& o) {
    auto bad = [](std::string text) { return CalcError::invalid_option(std::move(text)); };
    if (o.quadrature_order < 2 || o.quadrature_order % 2 != 0 || o.quadrature_order > 256)
        return bad("quadrature_order must be an even number from 2 to 256, got " +
                   std::to_string(o.quadrature_order));
    if (o.legendre_order < 0) return bad("legendre_order must be >= 0, got " + std::to_string(o.legendre_order));
    // NaN fails the negated test, as it fails every comparison.
    if (!(o.tolerance > 0.0 && o.tolerance < 0.1))
        return bad("tolerance must lie between 0 and 0.1, got " + number(o.tolerance));
    if (o.max_sweeps < 1) return bad("max_sweeps must be >= 1, got " + std::to_string(o.max_sweeps));
    if (!(o.mfp_per_cell > 0.0 && std::isfinite(o.mfp_per_cell)))
        return bad("mfp_per_cell must be > 0, got " + number(o.mfp_per_cell));
    if (!(o.max_cell_cm > 0.0 && std::isfinite(o.max_cell_cm)))
        return bad("max_cell_cm must be > 0, got " + number(o.max_cell_cm));
    for (int n : o.cells_per_layer)
        if (n < 0 || n > 100000) return bad("cells_per_layer entries must lie between 0 and 100000, got " +
                                            std::to_string(n));
    return ok_status();
}

Result<std::vector<double>> group_dose_coefficients(Particle particle, std::string_view geometry,
                                                    std::span<const double> bounds) {
    // Memo shared by all calls; the lock is held for the lookup and the insertion, not for the
    // averaging.
    static std::mutex mutex;
    static std::map<std::string, std::vector<double>> memo;
    // The key spells out particle, geometry and every bound, so a different group structure makes
    // a separate entry.
    std::string key = std::string(types::particle_name(particle)) + "/" + std::string(geometry);
    for (double b : bounds) key += "/" + number(b);
    {
        std::lock_guard lock(mutex);
        if (auto it = memo.find(key); it != memo.end()) return it->second;
    }
    // Fewer than two bounds give no groups and an empty result.
    const size_t groups = bounds.size() < 2 ? 0 : bounds.size() - 1;
    std::vector<double> out(groups, 0.0);
    for (size_t g = 0; g < groups; ++g) {
        // The lower bound is floored at 1e-12 of the upper one, so a group reaching 0 eV still has
        // a finite log width.
        const double hi = bounds[g], lo = std::max(bounds[g + 1], hi * 1e-12);
        // Only the last, lowest neutron group is weighted as thermal.
        const bool thermal = particle == Particle::Neutron && g + 1 == groups;
        double sum = 0.0, weight = 0.0;
        // Midpoints of kAveragePoints equal steps in ln E: for a group from 1 to 10 keV, step = ln
        // 10 / 64 and the first point is 1 keV times exp(step / 2).
        const double step = std::log(hi / lo) / kAveragePoints;
        for (int k = 0; k < kAveragePoints; ++k) {
            const double e = lo * std::exp((k + 0.5) * step);
            // Per unit ln E: 1/E weight is flat; a Maxwellian E exp(-E/kT) per unit E.
            const double w = thermal ? e * e * std::exp(-e / kRoomKt) : 1.0;
            // A failed lookup returns at once, before anything is stored, so a later call tries
            // again.
            OMBREL_TRY(h, coefficient(particle, geometry, e));
            sum += w * h;
            weight += w;
        }
        out[g] = weight > 0.0 ? sum / weight : 0.0;
    }
    // Two threads computing the same key together both compute it; emplace keeps whichever inserts
    // first.
    std::lock_guard lock(mutex);
    memo.emplace(key, out);
    return out;
}

namespace {

// A layer's photon interaction rates (per cm) at one energy.
struct PhotonRates {
    // All per cm; total comes from the pointwise layer cross section, the three parts from
    // per-element scatter data.
    double total = 0.0, coherent = 0.0, incoherent = 0.0, pair = 0.0;
    // Photoelectric is what the total leaves after the other three, floored at zero when they add
    // up to more than the total.
    double photoelectric() const { return std::max(total - coherent - incoherent - pair, 0.0); }
};

Result<PhotonRates> photon_rates(const Layer& layer, double energy) {
    PhotonRates r;
    OMBREL_TRY(sigma, physics::layer_macro_xs(layer, Particle::Photon, energy));
    r.total = sigma;
    const auto& expansion = layer.expansion();
    // A layer whose element expansion fails cannot be split into parts.
    if (!expansion.ok()) return expansion.error();
    const double density = layer.material()->density();
    for (const types::NuclideTerm& term : expansion.value().terms) {
        const int z = expansion.value().elements[term.element_index].z;
        auto xs = buildup_gp::element_scatter_xs(z, energy);
        // An element without scatter data or without an atomic mass adds to no part, while it
        // still counts in the total.
        if (!xs || !term.atomic_mass.ok()) continue;
        // Density (g/cm3) times mass fraction times Avogadro over the atomic mass taken in g/mol
        // is atoms per cm3; times kBarn it turns barns into per cm.
        const double atoms = density * term.mass_fraction * kAvogadro * kBarn / term.atomic_mass.value();
        r.coherent += atoms * xs->coherent;
        r.incoherent += atoms * xs->incoherent;
        if (energy > kPairThresholdEv) {
            // The absorption holds photoelectric and pair: the photoelectric part goes on as
            // the power law it follows just below the threshold.
            const double e1 = 0.95e6, e2 = 0.80e6;
            const double a1 = buildup_gp::element_scatter_xs(z, e1)->absorption;
            const double a2 = buildup_gp::element_scatter_xs(z, e2)->absorption;
            // A power law through the absorption at e1 and e2, carried up to the energy; at energy
            // = e1 it returns a1 exactly.
            const double photoelectric = a1 * std::pow(energy / e1, std::log(a1 / a2) / std::log(e1 / e2));
            // Pair is the rest of the absorption, floored at zero.
            r.pair += atoms * std::max(xs->absorption - photoelectric, 0.0);
        }
    }
    return r;
}

// Effective atomic number of a layer's material for radiative losses: the radiative stopping
// power goes as Z(Z+1) per atom, the collision stopping power as Z.
double radiative_z(const Layer& layer) {
    // Atoms per gram weight each element: a single element of Z = 8 gives 8 * 9 / 8 = 9. Returns 0
    // when the expansion fails or no term has an atomic mass.
    const auto& expansion = layer.expansion();
    if (!expansion.ok()) return 0.0;
    double num = 0.0, den = 0.0;
    for (const types::NuclideTerm& term : expansion.value().terms) {
        if (!term.atomic_mass.ok()) continue;
        const double z = expansion.value().elements[term.element_index].z;
        const double atoms = term.mass_fraction / term.atomic_mass.value();
        num += atoms * z * (z + 1.0);
        den += atoms * z;
    }
    return den > 0.0 ? num / den : 0.0;
}

// Bremsstrahlung photons per cm into each photon group from the electrons and positrons that
// photons of one energy set in motion: Compton electrons (Klein-Nishina, coarse in mu: the
// spectrum's shape matters little), the pair's two particles sharing E - 2 mc^2, the
// photoelectron with E (binding energy neglected).
std::vector<double> bremsstrahlung_row(double energy, const PhotonRates& r, double z, const BremsstrahlungGroups& groups) {
    // Compton electrons use a coarser angle grid than the kAngleBins of photon_first_collision.
    constexpr int kBins = 64;
    std::vector<double> out(groups.groups(), 0.0);
    // Photon energy in electron rest masses.
    const double k = energy / kElectronMassEv;
    double norm = 0.0;
    std::array<double, kBins> weight{}, electron{};
    for (int b = 0; b < kBins; ++b) {
        const double mu = -1.0 + (b + 0.5) * (2.0 / kBins);
        // Scattered-to-incident energy ratio; the electron takes the rest. Example: E = 1.022 MeV
        // gives k = 2, and backscatter at mu = -1 gives ratio 1 / 5 and an electron of 0.8 E.
        const double ratio = 1.0 / (1.0 + k * (1.0 - mu));
        weight[b] = ratio * ratio * (ratio + 1.0 / ratio - 1.0 + mu * mu);
        electron[b] = energy * (1.0 - ratio);
        // Normalising by the summed bin weights spreads exactly the incoherent rate over the
        // electron energies, whatever the shape's absolute scale.
        norm += weight[b];
    }
    for (int b = 0; b < kBins; ++b) groups.add(out, electron[b], z, r.incoherent * weight[b] / norm);
    // Pair: two particles each with half of E - 2 mc^2, so the rate is doubled.
    if (r.pair > 0.0) groups.add(out, 0.5 * (energy - kPairThresholdEv), z, 2.0 * r.pair);
    // The photoelectron is given the full photon energy.
    groups.add(out, energy, z, r.photoelectric());
    return out;
}

}  // namespace

Status add_group_bremsstrahlung(MacroConstants& constants, const Layer& layer, const GroupStructure& structure) {
    // Nothing is added for a void layer or for constants without a transfer matrix.
    if (!layer.has_material() || constants.transfer.empty()) return ok_status();
    const size_t n = structure.neutron_groups();
    const size_t G = structure.groups();
    std::span<const double> bounds(structure.photon_bounds_ev);
    const double z = radiative_z(layer);
    const BremsstrahlungGroups brems_groups(bounds);
    constexpr int kPoints = 4;  // per group, evenly in ln E (the 1/E weight of the constants)
    // For each photon source group h, the bremsstrahlung rows of kPoints energies are averaged.
    for (size_t h = 0; h + 1 < bounds.size(); ++h) {
        const double hi = bounds[h], lo = bounds[h + 1];
        std::vector<double> sum(bounds.size() - 1, 0.0);
        for (int j = 0; j < kPoints; ++j) {
            // Midpoints of equal ln E steps: a group from 1 to 16 keV with 4 points is sampled at
            // 1.41, 2.83, 5.66 and 11.3 keV.
            const double e = lo * std::pow(hi / lo, (j + 0.5) / kPoints);
            OMBREL_TRY(rates, photon_rates(layer, e));
            const auto row = bremsstrahlung_row(e, rates, z, brems_groups);
            for (size_t to = 0; to < row.size(); ++to) sum[to] += row[to] / kPoints;
        }
        // Only the isotropic moment l = 0 gets bremsstrahlung; the transfer is indexed [to * G +
        // from] over all groups, photon groups offset by n. This adds to what is there, so a set
        // of constants must be given it once.
        for (size_t to = 0; to < sum.size(); ++to) constants.transfer[0][(n + to) * G + n + h] += sum[to];
    }
    return ok_status();
}

Result<FirstCollisionRow> photon_first_collision(const Layer& layer, double energy, const GroupStructure& structure,
                                                 size_t order) {
    const size_t n = structure.neutron_groups();
    const size_t G = structure.groups();
    FirstCollisionRow out;
    // One moment per Legendre order over every group; the neutron groups stay zero.
    out.row.assign(order + 1, std::vector<double>(G, 0.0));
    // Void layer: no collisions and a zero total.
    if (!layer.has_material()) return out;
    OMBREL_TRY(rates, photon_rates(layer, energy));
    const double coherent = rates.coherent, incoherent = rates.incoherent, pair = rates.pair;
    // Coherent scattering is dropped from the total and the row alike, so a coherently scattered
    // photon counts as uncollided.
    out.total = std::max(rates.total - coherent, 0.0);
    std::span<const double> bounds(structure.photon_bounds_ev);
    // Klein-Nishina: dsigma/dmu ~ (E'/E)^2 (E'/E + E/E' - 1 + mu^2), binned in mu.
    const double k = energy / kElectronMassEv;
    std::vector<double> p;
    std::vector<std::vector<double>> moments(order + 1, std::vector<double>(G, 0.0));
    double norm = 0.0;
    for (int b = 0; b < kAngleBins; ++b) {
        // Bin midpoint in mu; each bin's scattered energy E * ratio goes whole into the group
        // holding it.
        const double mu = -1.0 + (b + 0.5) * (2.0 / kAngleBins);
        const double ratio = 1.0 / (1.0 + k * (1.0 - mu));
        const double d = ratio * ratio * (ratio + 1.0 / ratio - 1.0 + mu * mu);
        // norm sums every bin, lost ones too, so the part scattered below the lowest group is
        // missing from the row rather than shared among the others.
        norm += d;
        auto g = group_of(bounds, energy * ratio);
        if (!g) continue;  // below the lowest photon group: lost
        legendre(mu, order, p);
        // Legendre moments of the binned Klein-Nishina shape, offset by n into the photon groups.
        for (size_t l = 0; l <= order; ++l) moments[l][n + *g] += d * p[l];
    }
    for (size_t l = 0; l <= order; ++l)
        for (size_t g = n; g < G; ++g) out.row[l][g] = incoherent * moments[l][g] / norm;
    if (pair > 0.0) {
        // Pair production adds two annihilation photons at mc^2, isotropic so l = 0 only; if mc^2
        // lies outside the photon groups they are not added.
        if (auto g = group_of(bounds, kElectronMassEv)) out.row[0][n + *g] += 2.0 * pair;
    }
    // Bremsstrahlung from the charged particles of this one energy, also isotropic.
    const auto brems = bremsstrahlung_row(energy, rates, radiative_z(layer), BremsstrahlungGroups(bounds));
    for (size_t g = 0; g < brems.size(); ++g) out.row[0][n + g] += brems[g];
    return out;
}

Result<TransportResult> TransportResult::scale(double strength) const {
    // Strength must be positive and finite; NaN is refused too.
    if (!(strength > 0.0) || !std::isfinite(strength)) return CalcError::invalid_source_strength(strength);
    // Every extensive quantity scales by the new strength over the stored one: a dose of 2e-9 at
    // strength 1 becomes 2e-3 at 1e6.
    const double f = strength / source_strength;
    TransportResult out = *this;
    // Optical thickness, residual, mesh size and the other settings are copied unchanged.
    for (double* v : {&out.dose, &out.neutron_dose, &out.photon_dose, &out.uncollided_dose, &out.uncollided_flux})
        *v *= f;
    for (double& v : out.neutron_flux) v *= f;
    for (double& v : out.photon_flux) v *= f;
    out.source_strength = strength;
    // Only the total dose is checked for overflow.
    if (!std::isfinite(out.dose)) return CalcError::result_out_of_range("the scaled dose overflows");
    return out;
}

std::string TransportResult::repr() const {
    return "TransportResult(dose=" + format_short_exp(dose) + ", neutron=" + format_short_exp(neutron_dose) +
           ", photon=" + format_short_exp(photon_dose) + ", uncollided=" + format_short_exp(uncollided_dose) +
           ", source_strength=" + format_short_exp(source_strength) + ")";
}

Result<TransportResult> calculate_transport_dose(std::span<const Layer> layers, const types::Source& source,
                                                 std::string_view geometry, const TransportOptions& options,
                                                 const ConstantsLibrary& library) {
    // The cells_per_layer count is checked here before the costly mixing, though build_mesh checks
    // it too.
    OMBREL_CHECK(check_options(options));
    if (!options.cells_per_layer.empty() && options.cells_per_layer.size() != layers.size())
        return CalcError::invalid_option("cells_per_layer needs one entry per layer (" +
                                         std::to_string(layers.size()) + "), got " +
                                         std::to_string(options.cells_per_layer.size()));
    const GroupStructure& structure = library.structure;
    OMBREL_TRY(lines, source_lines(source, structure));
    const bool photon_source = source.particle == Particle::Photon;
    std::span<const double> source_bounds(photon_source ? structure.photon_bounds_ev : structure.neutron_bounds_ev);
    // The scattering order is the smaller of the one asked and the library's.
    const size_t order = std::min<size_t>(static_cast<size_t>(options.legendre_order), library.legendre_order);

    // Distinct materials, their constants and the source lines' first-collision rows.
    const Stack stack = distinct_materials(layers);
    const double distance = stack.distance;
    // A stack with no thickness puts the surface on the point source.
    if (!(distance > 0.0)) return CalcError::invalid_option("the layers have no thickness: the dose at r = 0 is infinite");
    SnProblem problem;
    std::vector<std::string> omitted;
    // Omitted nuclide names are collected for the result; the photon-source flag spares the
    // neutron data.
    OMBREL_CHECK(mix_constants(stack, order, options.omit_missing, photon_source, library, problem, &omitted));
    OMBREL_TRY(point, point_source(lines, source.particle, stack, problem, order, options.omit_missing, library));

    // The mesh from the fastest source line.
    std::vector<double> sigma(stack.kept.size(), 0.0);
    // Cells are cut by the largest first-collision total over the lines, per material, so the most
    // attenuated line meets mfp_per_cell.
    for (size_t m = 0; m < sigma.size(); ++m)
        for (const auto& rows : point.rows) sigma[m] = std::max(sigma[m], rows[m].total);
    std::vector<int> cell_layer;
    OMBREL_CHECK(build_mesh(layers, stack, sigma, options, problem.mesh, cell_layer));

    // The solve gives the collided flux and, per line, the uncollided surface flux.
    OMBREL_TRY(solution, solve(problem, &point, sn_options(options, order)));

    // Surface fluxes per particle (collided plus the uncollided lines) and the doses.
    const size_t n = structure.neutron_groups(), p = structure.photon_groups();
    TransportResult out;
    out.particle = source.particle;
    out.neutron_bounds_ev = structure.neutron_bounds_ev;
    out.photon_bounds_ev = structure.photon_bounds_ev;
    // The surface flux holds the neutron groups first, then the photon groups.
    out.neutron_flux.assign(solution.surface_flux.begin(), solution.surface_flux.begin() + n);
    out.photon_flux.assign(solution.surface_flux.begin() + n, solution.surface_flux.begin() + n + p);
    // A photon source has no neutrons, so a photon-only response (air kerma, exposure) serves it.
    if (!photon_source) {
        OMBREL_TRY(hn, group_dose_coefficients(Particle::Neutron, geometry, structure.neutron_bounds_ev));
        // Dose is the sum over groups of flux times the group-averaged coefficient.
        for (size_t g = 0; g < n; ++g) out.neutron_dose += out.neutron_flux[g] * hn[g];
    }
    OMBREL_TRY(hp, group_dose_coefficients(Particle::Photon, geometry, structure.photon_bounds_ev));
    for (size_t g = 0; g < p; ++g) out.photon_dose += out.photon_flux[g] * hp[g];
    // The uncollided lines go to the dose and flux of the source particle.
    double& source_dose = photon_source ? out.photon_dose : out.neutron_dose;
    auto& source_flux = photon_source ? out.photon_flux : out.neutron_flux;
    for (size_t k = 0; k < lines.size(); ++k) {
        const double flux = solution.uncollided_surface_flux[k];
        // Each line's uncollided flux uses the coefficient at its exact energy, not a group
        // average.
        OMBREL_TRY(h, coefficient(source.particle, geometry, lines[k].first));
        source_dose += flux * h;
        // source_lines has checked that every line lies in a group, so the optional holds a value
        // here.
        source_flux[*group_of(source_bounds, lines[k].first)] += flux;
    }
    // The uncollided lines are already in, through the loop above.
    out.dose = out.neutron_dose + out.photon_dose;
    // The uncollided dose as the point kernel gives it.
    types::Spectrum normalised(lines.begin(), lines.end());
    types::Source kernel_source{lines.size() == 1 ? types::EnergySpec(types::Mono{lines[0].first})
                                                  : types::EnergySpec(normalised),
                                source.particle};
    OMBREL_TRY(uncollided, physics::calculate_dose(layers, kernel_source, geometry, types::BuildupModel::none()));
    // A missing kernel dose is reported as zero.
    out.uncollided_dose = uncollided.dose.value_or(0.0);
    out.uncollided_flux = uncollided.flux;
    out.optical_thickness = uncollided.optical_thickness;
    out.geometry = std::string(geometry);
    out.total_distance_cm = distance;
    out.residual = solution.residual;
    out.tolerance = options.tolerance;
    out.sweeps = solution.sweeps;
    out.cells = problem.mesh.cells();
    out.quadrature_order = options.quadrature_order;
    out.legendre_order = solution.legendre_order;
    out.omitted = std::move(omitted);
    if (!std::isfinite(out.dose)) return CalcError::result_out_of_range("the transport dose is not finite");
    return out;
}

const char* response_name(DoseResponse response) {
    // DoseResponse::All and any other value are named dose.
    switch (response) {
        case DoseResponse::Neutron: return "neutron";
        case DoseResponse::Photon: return "photon";
        default: return "dose";
    }
}

Result<TransportImportance> calculate_transport_importance(std::span<const Layer> layers, std::string_view geometry,
                                                           Particle particle, DoseResponse response,
                                                           const TransportOptions& options,
                                                           const ConstantsLibrary& library,
                                                           std::vector<std::string>* omitted) {
    OMBREL_CHECK(check_options(options));
    // A neutron response to a photon source is refused: its importance would be zero everywhere.
    if (particle == Particle::Photon && response == DoseResponse::Neutron)
        return CalcError::invalid_option(
            "a photon source makes no neutrons: the importance of the neutron dose is zero; ask for "
            "response='dose' or 'photon'");
    const GroupStructure& structure = library.structure;
    const size_t n = structure.neutron_groups(), G = structure.groups();
    const size_t order = std::min<size_t>(static_cast<size_t>(options.legendre_order), library.legendre_order);
    const Stack stack = distinct_materials(layers);
    if (!(stack.distance > 0.0))
        return CalcError::invalid_option("the layers have no thickness: the dose at r = 0 is infinite");
    SnProblem problem;
    OMBREL_CHECK(mix_constants(stack, order, options.omit_missing, particle == Particle::Photon, library, problem,
                               omitted));

    // The mesh from the fastest group of the source particle.
    const size_t fastest = particle == Particle::Photon ? n : 0;
    std::vector<double> sigma(stack.kept.size(), 0.0);
    for (size_t m = 0; m < sigma.size(); ++m) sigma[m] = problem.materials[m].total[fastest];
    TransportImportance out;
    OMBREL_CHECK(build_mesh(layers, stack, sigma, options, problem.mesh, out.cell_layer));

    // The response: the group-averaged dose coefficients of the particles it counts.
    std::vector<double> h(G, 0.0);
    // The response h is zero outside the particles counted: the neutron coefficients only for a
    // neutron source and a response other than Photon, the photon ones unless the response is
    // Neutron.
    if (response != DoseResponse::Photon && particle == Particle::Neutron) {
        OMBREL_TRY(hn, group_dose_coefficients(Particle::Neutron, geometry, structure.neutron_bounds_ev));
        std::copy(hn.begin(), hn.end(), h.begin());
    }
    if (response != DoseResponse::Neutron) {
        OMBREL_TRY(hp, group_dose_coefficients(Particle::Photon, geometry, structure.photon_bounds_ev));
        std::copy(hp.begin(), hp.end(), h.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // For a photon source the neutron groups are left unsolved, with zero importance.
    const size_t first_group = particle == Particle::Photon ? n : 0;
    OMBREL_TRY(adjoint, solve_adjoint(problem, h, first_group, sn_options(options, order)));

    // Per particle: the importance of a unit source density over the cell's volume.
    const size_t I = problem.mesh.cells();
    const auto& e = problem.mesh.edges;
    out.importance = std::move(adjoint.source_importance);
    for (size_t k = 0; k < out.importance.size(); ++k) {
        const size_t i = k % I;
        const double volume = 4.0 * 3.141592653589793 / 3.0 * (e[i + 1] * e[i + 1] * e[i + 1] - e[i] * e[i] * e[i]);
        out.importance[k] /= volume;
    }
    out.particle = particle;
    out.response = response;
    out.geometry = std::string(geometry);
    out.layers.assign(layers.begin(), layers.end());
    out.options = options;
    out.edges = problem.mesh.edges;
    out.neutron_bounds_ev = structure.neutron_bounds_ev;
    out.photon_bounds_ev = structure.photon_bounds_ev;
    out.legendre_order = adjoint.legendre_order;
    out.residual = adjoint.residual;
    out.sweeps = adjoint.sweeps;
    for (double v : out.importance)
        if (!std::isfinite(v)) return CalcError::result_out_of_range("the transport importance is not finite");
    return out;
}

// The l = 0 block of group g, at offset g * M * I: with M = 3 and I = 100, group 2 starts at 600.
// A group beyond the array gives zeros.
std::vector<double> TransportImportance::scalar(size_t g) const {
    const size_t I = cells(), M = static_cast<size_t>(legendre_order) + 1;
    std::vector<double> out(I, 0.0);
    if ((g + 1) * M * I > importance.size()) return out;
    std::copy(importance.begin() + static_cast<std::ptrdiff_t>(g * M * I),
              importance.begin() + static_cast<std::ptrdiff_t>(g * M * I + I), out.begin());
    return out;
}

Result<TransportImportance::Dose> TransportImportance::dose(const types::Source& source, const ConstantsLibrary& library) const {
    const GroupStructure& structure = library.structure;
    // An importance is tied to the group structure it was solved on; the bounds are compared
    // exactly.
    if (structure.neutron_bounds_ev != neutron_bounds_ev || structure.photon_bounds_ev != photon_bounds_ev)
        return CalcError::invalid_option("the importance was solved with another multigroup library");
    // A photon-only importance has no neutron groups to fold a neutron source with.
    if (source.particle == Particle::Neutron && particle == Particle::Photon)
        return CalcError::invalid_option(
            "the importance holds only the photon groups: solve it with particle='neutron' for a neutron source");
    OMBREL_TRY(lines, source_lines(source, structure));
    const size_t I = cells(), M = static_cast<size_t>(legendre_order) + 1, G = structure.groups();
    // The arrays must fit the stored mesh and order before they are indexed.
    if (importance.size() != G * M * I || edges.size() != I + 1)
        return CalcError::invalid_option("the importance's arrays do not match its mesh");
    const size_t order = static_cast<size_t>(legendre_order);
    const Stack stack = distinct_materials(layers);
    SnProblem problem;
    // Materials are mixed again for the stored layers with the photons-only flag of the
    // importance's particle, so a photon importance never needs neutron data.
    OMBREL_CHECK(mix_constants(stack, order, options.omit_missing, particle == Particle::Photon, library, problem,
                               nullptr));
    OMBREL_TRY(point, point_source(lines, source.particle, stack, problem, order, options.omit_missing, library));
    // The mesh is rebuilt from the stored edges and the layer of each cell, so the first-collision
    // source lands in the cells the importance was solved on.
    problem.mesh.edges = edges;
    for (int j : cell_layer) {
        if (j < 0 || static_cast<size_t>(j) >= layers.size())
            return CalcError::invalid_option("the importance's cells name a layer it does not hold");
        problem.mesh.material.push_back(stack.layer_material[static_cast<size_t>(j)]);
    }
    std::vector<double> fixed(G * M * I, 0.0), uncollided_cell(I, 0.0), uncollided_surface;
    // uncollided_surface gets one entry per line, in the lines' order.
    OMBREL_CHECK(add_point_source(problem, point, legendre_order, fixed, uncollided_cell, uncollided_surface));
    // The first-collision source density times the importance per particle over each cell.
    double collided = 0.0;
    // Multiplying back by the volume undoes the per-density division of
    // calculate_transport_importance, giving sum f[k] * source_importance[k] as SnAdjoint
    // describes; zero moments are skipped.
    for (size_t k = 0; k < fixed.size(); ++k) {
        if (fixed[k] == 0.0) continue;
        const size_t i = k % I;
        const double volume = 4.0 * 3.141592653589793 / 3.0 *
                              (edges[i + 1] * edges[i + 1] * edges[i + 1] - edges[i] * edges[i] * edges[i]);
        collided += fixed[k] * volume * importance[k];
    }
    // The uncollided source particles, when the response counts them.
    double uncollided = 0.0;
    // Counted for All, for a neutron response with a neutron source and for a photon response with
    // a photon source: the equality holds when both sides are true or both false.
    const bool counted = response == DoseResponse::All ||
                         (response == DoseResponse::Neutron) == (source.particle == Particle::Neutron);
    if (counted) {
        for (size_t k = 0; k < lines.size(); ++k) {
            OMBREL_TRY(h, coefficient(source.particle, geometry, lines[k].first));
            uncollided += uncollided_surface[k] * h;
        }
    }
    Dose out;
    out.dose = collided + uncollided;
    if (!std::isfinite(out.dose)) return CalcError::result_out_of_range("the transport dose is not finite");
    // The largest product of line total and cell width over the non-void cells and all lines.
    for (size_t i = 0; i < I; ++i) {
        const int m = problem.mesh.material[i];
        if (m < 0) continue;
        for (const auto& rows : point.rows)
            out.largest_cell_mfp = std::max(out.largest_cell_mfp, rows[m].total * (edges[i + 1] - edges[i]));
    }
    return out;
}

std::string TransportImportance::repr() const {
    // The total distance is the last edge, 0 for an empty mesh.
    return std::string("TransportImportance(particle=") + types::particle_name(particle) + ", response=" +
           response_name(response) + ", geometry=" + geometry + ", cells=" + std::to_string(cells()) +
           ", total_distance_cm=" + format_plain(edges.empty() ? 0.0 : edges.back()) + ")";
}

}  // namespace ombrel::transport
