// The values every calculation is described by: particle, energy, layers, source and
// buildup model, and the result records the calculations return.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "data/data.hpp"
#include "error.hpp"
#include "materials/material.hpp"

namespace ombrel::types {

enum class Particle { Neutron = 0, Photon = 1 };

// "neutron" or "photon".
const char* particle_name(Particle particle);

// ---- Energy ---------------------------------------------------------------------

// One energy in eV.
struct Mono {
    double energy_ev;
    bool operator==(const Mono&) const = default;
};

// (energy_eV, weight) pairs in the caller's order, weights as given.
using Spectrum = std::vector<std::pair<double, double>>;

using EnergySpec = std::variant<Mono, Spectrum>;

// ---- Layer ----------------------------------------------------------------------

// One nuclide of a layer's material, with everything about it that does not depend
// on the energy.
struct NuclideTerm {
    std::string nuclide;
    double mass_fraction;
    size_t element_index;                  // into MaterialExpansion::elements
    Result<double> atomic_mass;            // g/mol, or the error looking it up gives
    const data::GridRecord* neutron_xs;    // the nuclide's neutron record, or nullptr
};

struct ElementTerm {
    std::string symbol;
    const data::GridRecord* photon_xs;  // the element's photon record, or nullptr
    int z;                              // atomic number, 0 if the symbol names no element
};

// A material's nuclide mass fractions together with the per-nuclide constants the
// attenuation sum needs. Derived once from an immutable material; identical to
// expanding the material afresh, errors included.
struct MaterialExpansion {
    std::vector<NuclideTerm> terms;     // in mass-fraction order
    std::vector<ElementTerm> elements;  // distinct elements, first-use order
    // The G-P buildup's view of the material at every energy of its scattering grid
    // (buildup_gp::attach_profile): ln of the coherent mass attenuation and ln of the
    // Compton share incoherent / (incoherent + absorption).
    std::vector<double> gp_log_coherent;
    std::vector<double> gp_log_share;
    // Its elements with data: Z and atoms per gram (x 1e-24 cm2/barn), in ascending Z; and
    // the element that makes up at least 99 % of its mass (0: none), whose own Z it takes.
    std::vector<std::pair<int, double>> gp_atoms;
    int gp_single_z = 0;
    std::uint64_t serial = 0;  // distinct for every expansion made (copies share it), never 0
};

// A spherical shell: a thickness in cm and an optional material (absent: void).
// The material is immutable once in a layer, so copies share it.
class Layer {
public:
    // Unchecked construction.
    explicit Layer(double thickness, std::optional<material::Material> material = std::nullopt);
    // Refuses a negative (or not-a-number) thickness with InvalidThickness.
    static Result<Layer> create(double thickness, std::optional<material::Material> material = std::nullopt);

    double thickness() const { return thickness_; }
    // The same material (shared, with its expansion) in a shell of another thickness.
    Layer with_thickness(double thickness) const {
        Layer copy = *this;
        copy.thickness_ = thickness;
        return copy;
    }
    bool has_material() const { return filling_ != nullptr; }
    // The material, or nullptr for a void layer.
    const material::Material* material() const { return filling_ ? &filling_->material : nullptr; }
    // The material's expansion (or the error expanding it gives); must have a material.
    const Result<MaterialExpansion>& expansion() const { return filling_->expansion; }

    // The same thickness and an equal material (or both void).
    bool operator==(const Layer& other) const;

private:
    struct Filling {
        explicit Filling(material::Material m);
        material::Material material;
        Result<MaterialExpansion> expansion;
    };

    std::shared_ptr<const Filling> filling_;
    double thickness_;
};

// ---- Source ---------------------------------------------------------------------

struct Source {
    EnergySpec energy;
    Particle particle;
    bool operator==(const Source&) const = default;
};

// ---- Buildup model --------------------------------------------------------------

struct BuildupModel {
    struct None {
        bool operator==(const None&) const = default;
    };
    struct Linear {
        double a;
        bool operator==(const Linear&) const = default;
    };
    struct Polynomial {
        std::vector<double> coeffs;
        bool operator==(const Polynomial&) const = default;
    };
    struct Taylor {
        double a;
        double alpha1;
        double alpha2;
        bool operator==(const Taylor&) const = default;
    };
    struct Constant {
        double value;
        bool operator==(const Constant&) const = default;
    };
    // Geometric-progression exposure buildup (buildup_gp.hpp). Its coefficients come from
    // a named table entry, from a material's equivalent atomic number, or, with neither,
    // from each layer's own material under the stack rule.
    struct Gp {
        std::string entry;               // the table entry's name, or empty
        std::optional<Layer> material;   // a unit layer holding the material (and its expansion)
        bool operator==(const Gp&) const = default;
    };
    using Form = std::variant<None, Linear, Polynomial, Taylor, Constant, Gp>;

    Form form = None{};

    // The same form with equal parameters.
    bool operator==(const BuildupModel&) const = default;

    static BuildupModel none() { return {None{}}; }
    static BuildupModel linear(double a) { return {Linear{a}}; }
    static BuildupModel polynomial(std::vector<double> coeffs) { return {Polynomial{std::move(coeffs)}}; }
    static BuildupModel taylor(double a, double alpha1, double alpha2) { return {Taylor{a, alpha1, alpha2}}; }
    static BuildupModel constant(double value) { return {Constant{value}}; }

    bool is_gp() const { return std::holds_alternative<Gp>(form); }
    // Buildup factor B at optical thickness tau; never fails. Not for G-P, whose factor
    // depends on energy and materials: calculations reach every model through
    // physics::buildup_through, and G-P gives 1 here.
    double factor(double tau) const;
    // "BuildupModel.linear(a=0.5)" and so on.
    std::string repr() const;
};

// ---- Result records -------------------------------------------------------------

struct CalcResult {
    std::optional<double> dose;  // Sv per source particle; absent without dose conversion
    double flux;                 // cm^-2 per source particle
    double optical_thickness;
    double transmission_fraction;
    double buildup_factor;
    double total_distance_cm;
    double source_strength = 1.0;

    // The result for an absolute source strength (> 0); replaces, never compounds.
    Result<CalcResult> scale(double strength) const;
    std::string repr() const;
};

struct SecondaryGammaResult {
    double neutron_dose;
    double secondary_photon_dose;
    double total_dose;
    double total_distance_cm;
    double source_strength = 1.0;

    Result<SecondaryGammaResult> scale(double strength) const;
    std::string repr() const;
};

}  // namespace ombrel::types
