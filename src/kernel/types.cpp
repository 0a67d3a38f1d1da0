#include "kernel/types.hpp"

#include <atomic>
#include <cmath>
#include <cstdint>

#include "kernel/buildup_gp.hpp"
#include "data/nuclide_data.hpp"
#include "number_format.hpp"

namespace ombrel::types {

const char* particle_name(Particle particle) { return particle == Particle::Photon ? "photon" : "neutron"; }

// ---- Layer ----------------------------------------------------------------------

namespace {

Result<MaterialExpansion> expand(const material::Material& material) {
    OMBREL_TRY(fractions, material.mass_fractions());
    MaterialExpansion out;
    out.terms.reserve(fractions.size());
    for (auto& [nuclide, fraction] : fractions) {
        std::string element = nuclide_data::nuclide_to_element(nuclide);
        size_t index = 0;
        while (index < out.elements.size() && out.elements[index].symbol != element) ++index;
        if (index == out.elements.size()) {
            const data::GridRecord* photon = data::find_record(data::photon_removal_xs(), element);
            const int z = nuclide_data::atomic_number(element);
            out.elements.push_back(ElementTerm{std::move(element), photon, z});
        }
        Result<double> mass = nuclide_data::atomic_mass(nuclide);
        const data::GridRecord* neutron = data::find_record(data::neutron_removal_xs(), nuclide);
        out.terms.push_back(NuclideTerm{std::move(nuclide), fraction, index, std::move(mass), neutron});
    }
    static std::atomic<std::uint64_t> next_serial{1};
    out.serial = next_serial.fetch_add(1, std::memory_order_relaxed);
    buildup_gp::attach_profile(out);
    return out;
}

}  // namespace

Layer::Filling::Filling(material::Material m) : material(std::move(m)), expansion(expand(material)) {}

Layer::Layer(double thickness, std::optional<material::Material> material)
    : filling_(material ? std::make_shared<const Filling>(std::move(*material)) : nullptr), thickness_(thickness) {}

Result<Layer> Layer::create(double thickness, std::optional<material::Material> material) {
    if (!(thickness >= 0.0) || std::isinf(thickness)) return CalcError::invalid_thickness(thickness);
    return Layer(thickness, std::move(material));
}

bool Layer::operator==(const Layer& other) const {
    if (thickness_ != other.thickness_) return false;
    if (filling_ == other.filling_) return true;
    return filling_ && other.filling_ && filling_->material == other.filling_->material;
}

// ---- Buildup model --------------------------------------------------------------

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

double BuildupModel::factor(double tau) const {
    return std::visit(
        Overloaded{
            [](const None&) { return 1.0; },
            [tau](const Linear& m) { return tau * m.a + 1.0; },
            [tau](const Polynomial& m) {
                double b = 1.0;
                double g = tau;
                for (double c : m.coeffs) {
                    if (c != 0.0) b = b + g * c;  // a zero term stays zero where tau^k overflows
                    g = tau * g;
                }
                return b;
            },
            [tau](const Taylor& m) {
                // A term with a zero coefficient is zero, also where its exponential overflows.
                auto term = [tau](double c, double alpha) { return c == 0.0 ? 0.0 : c * std::exp(-(alpha * tau)); };
                return term(m.a, m.alpha1) + term(1.0 - m.a, m.alpha2);
            },
            [](const Constant& m) { return m.value; },
            [](const Gp&) { return 1.0; },
        },
        form);
}

std::string BuildupModel::repr() const {
    return std::visit(
        Overloaded{
            [](const None&) -> std::string { return "BuildupModel.none()"; },
            [](const Linear& m) { return "BuildupModel.linear(a=" + format_plain(m.a) + ")"; },
            [](const Polynomial& m) { return "BuildupModel.polynomial(coeffs=" + format_list(m.coeffs) + ")"; },
            [](const Taylor& m) {
                return "BuildupModel.taylor(a=" + format_plain(m.a) + ", alpha1=" + format_plain(m.alpha1) +
                       ", alpha2=" + format_plain(m.alpha2) + ")";
            },
            [](const Constant& m) { return "BuildupModel.constant(value=" + format_plain(m.value) + ")"; },
            [](const Gp& m) -> std::string {
                if (m.material) return "BuildupModel.gp(material=...)";
                if (!m.entry.empty()) return "BuildupModel.gp(material='" + m.entry + "')";
                return "BuildupModel.gp()";
            },
        },
        form);
}

// ---- Result records -------------------------------------------------------------

namespace {

bool valid_strength(double strength) { return strength > 0.0 && !std::isinf(strength); }

// A finite value that scaling made infinite: the scaled result does not fit in a double.
bool overflowed(double before, double after) { return std::isfinite(before) && !std::isfinite(after); }

CalcError scaled_out_of_range(double strength, const char* field) {
    return CalcError::result_out_of_range("the " + std::string(field) + " scaled to a source strength of " +
                                          format_plain(strength) + " exceeds the largest double");
}

}  // namespace

Result<CalcResult> CalcResult::scale(double strength) const {
    if (!valid_strength(strength)) return CalcError::invalid_source_strength(strength);
    const double f = strength / source_strength;
    CalcResult out = *this;
    if (dose) out.dose = f * *dose;
    out.flux = f * flux;
    out.source_strength = strength;
    if (overflowed(flux, out.flux)) return scaled_out_of_range(strength, "flux");
    if (dose && overflowed(*dose, *out.dose)) return scaled_out_of_range(strength, "dose");
    return out;
}

std::string CalcResult::repr() const {
    std::string s = "CalcResult(flux=" + format_short_exp(flux);
    if (dose) s += ", dose=" + format_short_exp(*dose);
    s += ", transmission=" + format_short_exp(transmission_fraction) +
         ", source_strength=" + format_short_exp(source_strength) + ")";
    return s;
}

Result<SecondaryGammaResult> SecondaryGammaResult::scale(double strength) const {
    if (!valid_strength(strength)) return CalcError::invalid_source_strength(strength);
    const double f = strength / source_strength;
    SecondaryGammaResult out = *this;
    out.neutron_dose = f * neutron_dose;
    out.secondary_photon_dose = f * secondary_photon_dose;
    out.total_dose = f * total_dose;
    out.source_strength = strength;
    if (overflowed(neutron_dose, out.neutron_dose)) return scaled_out_of_range(strength, "neutron dose");
    if (overflowed(secondary_photon_dose, out.secondary_photon_dose))
        return scaled_out_of_range(strength, "secondary photon dose");
    if (overflowed(total_dose, out.total_dose)) return scaled_out_of_range(strength, "total dose");
    return out;
}

std::string SecondaryGammaResult::repr() const {
    return "SecondaryGammaResult(neutron=" + format_short_exp(neutron_dose) +
           ", gamma=" + format_short_exp(secondary_photon_dose) + ", total=" + format_short_exp(total_dose) +
           ", source_strength=" + format_short_exp(source_strength) + ")";
}

}  // namespace ombrel::types
