// The uncollided point kernel times a buildup factor, e^-tau / (4 pi r^2) x B(tau), formed so
// that neither factor's overflow or underflow can turn the product into NaN.
#pragma once

#include "kernel/types.hpp"

namespace ombrel::physics {

struct Attenuated {
    double transmission;  // e^-tau
    double buildup;       // B(tau), the model's value as evaluated (may overflow)
    double flux;          // e^-tau x 1/(4 pi r^2) x B(tau)
};

// In the normal range the flux is (T x (1 / (r x (r x 4 pi)))) x B, bit for bit. Where e^-tau
// underflows or B overflows it is formed in logarithms: a buildup growing more slowly than
// e^tau gives the exact limit 0 (or the tiny value it really has); a zero factor times an
// infinite one gives 0. r = 0 gives an infinite flux (times the sign of B); a product that no
// double holds comes back infinite or NaN for the caller to refuse.
Attenuated attenuated(double tau, double r, const types::BuildupModel& model);
// The same with the factor already evaluated (`b` = B(tau) for this stack, e.g. a G-P factor of
// a layered stack); `model` still tells how B grows where `b` itself overflowed.
Attenuated attenuated(double tau, double r, const types::BuildupModel& model, double b);

}  // namespace ombrel::physics
