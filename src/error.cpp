#include "error.hpp"

#include "number_format.hpp"

namespace ombrel {

std::string CalcError::message() const {
    const std::string n = format_plain(numbers_[0]);
    switch (kind_) {
        case Kind::InvalidThickness:
            return "invalid layer thickness: " + n + " (must be > 0)";
        case Kind::InvalidSourceStrength:
            return "invalid source strength: " + n + " (must be > 0)";
        case Kind::InvalidEnergy:
            return "invalid energy: " + n + " eV (must be > 0)";
        case Kind::InvalidDensity:
            return "invalid density: " + n + " g/cm\u00b3 (must be > 0)";
        case Kind::UnknownNuclide:
            return "unknown nuclide: " + text_;
        case Kind::UnknownElement:
            return "unknown element: " + text_;
        case Kind::EnergyOutOfRange:
            return "energy " + n + " eV is outside data range [" + format_plain(numbers_[1]) + ", " +
                   format_plain(numbers_[2]) + "] for nuclide " + text_;
        case Kind::InvalidComposition:
            return "invalid composition: fractions must be > 0";
        case Kind::UnknownGeometry:
            return "unknown dose geometry: " + text_ + " (expected AP, PA, RLAT, LLAT, ROT, or ISO)";
        case Kind::FormulaParse:
            return "failed to parse chemical formula: " + text_;
        case Kind::DataLoad:
            return "data loading error: " + text_;
        case Kind::UnsupportedBuildup:
            return text_;
        case Kind::InvalidWeight:
            return "invalid spectrum weight: " + n + " (must be finite)";
        case Kind::InvalidRadius:
            return "invalid radius: " + n + " cm (must be finite)";
        case Kind::ResultOutOfRange:
            return "result out of range: " + text_;
        case Kind::NotConverged:
            return "transport did not converge: " + text_;
        case Kind::InvalidOption:
            return text_;
    }
    return "unknown calculation error";
}

}  // namespace ombrel
