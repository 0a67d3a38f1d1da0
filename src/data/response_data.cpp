// The responses beside the ICRP-116 effective dose: air kerma, exposure and the ambient dose
// equivalent H*(10), from the coefficients of ICRP Publication 74 (tables/response_coefficients.inc).
#include <array>
#include <span>
#include <string>

#include "data/data.hpp"
#include "interpolation.hpp"

namespace ombrel::data {

namespace {

#include "response_coefficients.inc"

struct ResponseTable {
    std::span<const double> grid;
    std::span<const double> values;
    double scale;  // applied to the interpolated value (exposure: air kerma in roentgen)
};

// The prepared tables, built on first use (thread-safe static initialisation).
const interpolation::IndexedGrid& prepared(int which) {
    static const std::array<interpolation::IndexedGrid, 3> grids = {
        interpolation::IndexedGrid(kAirKermaEnergyEv, kAirKermaValues),
        interpolation::IndexedGrid(kH10PhotonEnergyEv, kH10PhotonValues),
        interpolation::IndexedGrid(kH10NeutronEnergyEv, kH10NeutronValues),
    };
    return grids[which];
}

}  // namespace

std::optional<Response> find_response(std::string_view upper_name) {
    if (upper_name == "AIR KERMA") return Response::AirKerma;
    if (upper_name == "H*(10)") return Response::AmbientDoseEquivalent;
    if (upper_name == "EXPOSURE") return Response::Exposure;
    return std::nullopt;
}

bool response_has_particle(Response response, bool photon) {
    return photon || response == Response::AmbientDoseEquivalent;
}

Result<double> get_response_coefficient(Response response, bool photon, std::string_view name, double energy_ev) {
    if (!response_has_particle(response, photon))
        return CalcError::data_load("no neutron coefficients for " + std::string(name) +
                                    ", a photon response (H*(10) and the ICRP-116 geometries take neutrons)");
    const int which = response == Response::AmbientDoseEquivalent ? (photon ? 1 : 2) : 0;
    const double scale = response == Response::Exposure ? 1.0 / kGrayPerRoentgen : 1.0;
    const interpolation::IndexedGrid& grid = prepared(which);
    if (const std::optional<double> v = grid.evaluate(energy_ev)) return *v * scale;
    std::span<const double> energies = which == 0   ? std::span<const double>(kAirKermaEnergyEv)
                                       : which == 1 ? std::span<const double>(kH10PhotonEnergyEv)
                                                    : std::span<const double>(kH10NeutronEnergyEv);
    return CalcError::energy_out_of_range(energy_ev, energies.front(), energies.back(),
                                          std::string(photon ? "photon " : "neutron ") + std::string(name));
}

}  // namespace ombrel::data
