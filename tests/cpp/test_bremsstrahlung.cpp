// The thick-target bremsstrahlung spectrum: its energy is the radiative yield times the
// electron's kinetic energy, no photon comes out above that energy, and the yield follows
// the known trend in Z and T.
#include <cmath>
#include <vector>

#include "check.hpp"
#include "transport/bremsstrahlung.hpp"

using namespace ombrel::transport;

TEST(bremsstrahlung_energy_is_the_radiative_yield) {
    // fine log groups from 10 MeV down to 1 eV, so the cut-off below costs nothing
    std::vector<double> bounds;
    for (int i = 0; i <= 700; ++i) bounds.push_back(1e7 * std::pow(1e-7, i / 700.0));
    const BremsstrahlungGroups spectrum(bounds);
    for (double t : {0.1e6, 1e6, 3.5e6}) {
        for (double z : {8.0, 26.0, 82.0}) {
            std::vector<double> groups(bounds.size() - 1, 0.0);
            spectrum.add(groups, t, z, 2.0);
            double energy = 0.0;
            for (size_t g = 0; g < groups.size(); ++g) {
                if (bounds[g + 1] >= t) CHECK(groups[g] == 0.0);
                energy += groups[g] * std::sqrt(bounds[g] * bounds[g + 1]);
            }
            CHECK_CLOSE(energy / (2.0 * radiative_yield(t, z) * t), 1.0, 1e-3);
        }
    }
}

TEST(bremsstrahlung_yield_trends) {
    // about 1 % for 1 MeV electrons in water-like Z, a few per cent in iron, near 5 % in lead
    CHECK(radiative_yield(1e6, 7.4) > 0.003 && radiative_yield(1e6, 7.4) < 0.006);
    CHECK(radiative_yield(1e6, 82.0) > 0.04 && radiative_yield(1e6, 82.0) < 0.06);
    CHECK(radiative_yield(3e6, 26.0) > radiative_yield(1e6, 26.0));
    CHECK(radiative_yield(0.0, 26.0) == 0.0);
    CHECK(radiative_yield(1e6, 0.0) == 0.0);
}
