#include "kernel/attenuation.hpp"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

namespace ombrel::physics {
namespace {

constexpr double kFourPi = 12.566370614359172;
constexpr double kInf = std::numeric_limits<double>::infinity();

// A signed number held as its sign (-1, 0 or 1) and the logarithm of its magnitude.
struct LogValue {
    double sign;
    double log_abs;
};

LogValue log_of(double x) {
    if (std::isnan(x)) return {x, x};
    if (x == 0.0) return {0.0, -kInf};
    return {x < 0.0 ? -1.0 : 1.0, std::log(std::fabs(x))};
}

// Sum of terms given in logarithms, scaled by the largest so that none overflows.
LogValue log_sum(const std::vector<LogValue>& terms) {
    for (const LogValue& t : terms)
        if (std::isnan(t.sign) || std::isnan(t.log_abs)) return {std::nan(""), std::nan("")};  // NaN stays NaN
    double largest = -kInf;
    for (const LogValue& t : terms)
        if (t.sign != 0.0) largest = std::fmax(largest, t.log_abs);
    if (largest == -kInf) return {0.0, -kInf};
    if (largest == kInf) {
        double sign = 0.0;
        for (const LogValue& t : terms) {
            if (t.sign == 0.0 || t.log_abs != kInf) continue;
            if (sign != 0.0 && sign != t.sign) return {std::nan(""), std::nan("")};  // inf - inf
            sign = t.sign;
        }
        return {sign, kInf};
    }
    double sum = 0.0;
    for (const LogValue& t : terms)
        if (t.sign != 0.0) sum += t.sign * std::exp(t.log_abs - largest);
    if (sum == 0.0) return {0.0, -kInf};
    return {sum < 0.0 ? -1.0 : 1.0, largest + std::log(std::fabs(sum))};
}

// k x tau, with a zero rate giving 0 even for an infinite tau.
double rate_times(double k, double tau) { return k == 0.0 ? 0.0 : k * tau; }

// e^-tau x B(tau) in logarithms. `b` is B(tau) as the model evaluates it.
LogValue log_attenuated_buildup(double tau, double b, const types::BuildupModel& model) {
    using M = types::BuildupModel;
    if (const auto* m = std::get_if<M::Taylor>(&model.form)) {
        // A e^-(alpha1 + 1) tau + (1 - A) e^-(alpha2 + 1) tau, term by term.
        const LogValue a1 = log_of(m->a), a2 = log_of(1.0 - m->a);
        return log_sum({{a1.sign, a1.log_abs + rate_times(-m->alpha1 - 1.0, tau)},
                        {a2.sign, a2.log_abs + rate_times(-m->alpha2 - 1.0, tau)}});
    }
    // Every other form grows at most like a power of tau: e^-tau wins where tau is infinite.
    if (tau == kInf) return {0.0, -kInf};
    if (std::isfinite(b)) {
        const LogValue lb = log_of(b);
        return {lb.sign, lb.log_abs - tau};
    }
    if (const auto* m = std::get_if<M::Linear>(&model.form)) {
        // tau x a overflowed: 1 is negligible beside it.
        const LogValue la = log_of(m->a);
        return {la.sign, la.log_abs + std::log(tau) - tau};
    }
    if (const auto* m = std::get_if<M::Polynomial>(&model.form)) {
        std::vector<LogValue> terms{{1.0, -tau}};
        const double log_tau = std::log(tau);
        double power = 1.0;
        for (double c : m->coeffs) {
            const LogValue lc = log_of(c);
            terms.push_back({lc.sign, lc.log_abs + power * log_tau - tau});
            power += 1.0;
        }
        return log_sum(terms);
    }
    // A form with no logarithmic evaluation: an infinite or NaN factor stays what it is.
    return {std::isnan(b) ? b : (b < 0.0 ? -1.0 : 1.0), std::isnan(b) ? b : kInf};
}

}  // namespace

Attenuated attenuated(double tau, double r, const types::BuildupModel& model) {
    return attenuated(tau, r, model, model.factor(tau));
}

Attenuated attenuated(double tau, double r, const types::BuildupModel& model, double b) {
    const double transmission = std::exp(-tau);
    const double geometric = 1.0 / (r * (r * kFourPi));
    const double uncollided = transmission * geometric;
    if (std::isnormal(uncollided) && std::isfinite(b)) return {transmission, b, uncollided * b};
    if (b == 0.0) return {transmission, b, 0.0};

    const LogValue kernel = log_attenuated_buildup(tau, b, model);
    if (kernel.sign == 0.0) return {transmission, b, 0.0};
    if (r == 0.0) return {transmission, b, kernel.sign * kInf};
    // log(1 / (4 pi r^2)), exact also where r x r under- or overflows.
    const double log_geometric = -(std::log(kFourPi) + 2.0 * std::log(r));
    return {transmission, b, kernel.sign * std::exp(kernel.log_abs + log_geometric)};
}

}  // namespace ombrel::physics
