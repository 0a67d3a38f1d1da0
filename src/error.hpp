// The one error type of the calculation core and the value-or-error result.
//
// Core operations never throw and never touch Python: they return a Result<T>
// holding either the value or a CalcError whose message is what users read.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace ombrel {

class CalcError {
public:
    // Declaration order is part of the contract (it is the variant index).
    enum class Kind {
        InvalidThickness,
        InvalidSourceStrength,
        InvalidEnergy,
        InvalidDensity,
        UnknownNuclide,
        UnknownElement,
        EnergyOutOfRange,
        InvalidComposition,
        UnknownGeometry,
        FormulaParse,
        DataLoad,
        UnsupportedBuildup,
        InvalidWeight,
        InvalidRadius,
        ResultOutOfRange,
        NotConverged,
        InvalidOption,
    };

    static CalcError invalid_thickness(double thickness) { return {Kind::InvalidThickness, thickness}; }
    static CalcError invalid_source_strength(double strength) { return {Kind::InvalidSourceStrength, strength}; }
    static CalcError invalid_energy(double energy_ev) { return {Kind::InvalidEnergy, energy_ev}; }
    static CalcError invalid_density(double density) { return {Kind::InvalidDensity, density}; }
    static CalcError unknown_nuclide(std::string name) { return {Kind::UnknownNuclide, std::move(name)}; }
    static CalcError unknown_element(std::string symbol) { return {Kind::UnknownElement, std::move(symbol)}; }
    static CalcError energy_out_of_range(double energy_ev, double min_ev, double max_ev, std::string label) {
        CalcError e{Kind::EnergyOutOfRange, std::move(label)};
        e.numbers_[0] = energy_ev;
        e.numbers_[1] = min_ev;
        e.numbers_[2] = max_ev;
        return e;
    }
    static CalcError invalid_composition() { return {Kind::InvalidComposition, 0.0}; }
    static CalcError unknown_geometry(std::string geometry) { return {Kind::UnknownGeometry, std::move(geometry)}; }
    static CalcError formula_parse(std::string detail) { return {Kind::FormulaParse, std::move(detail)}; }
    static CalcError data_load(std::string detail) { return {Kind::DataLoad, std::move(detail)}; }
    // A buildup model asked for what it cannot give; the detail is the whole message.
    static CalcError unsupported_buildup(std::string detail) { return {Kind::UnsupportedBuildup, std::move(detail)}; }
    static CalcError invalid_weight(double weight) { return {Kind::InvalidWeight, weight}; }
    static CalcError invalid_radius(double r_cm) { return {Kind::InvalidRadius, r_cm}; }
    // A result that a double cannot hold; `cause` names the quantity and why.
    static CalcError result_out_of_range(std::string cause) { return {Kind::ResultOutOfRange, std::move(cause)}; }
    // An iterative solve that did not reach its tolerance; the detail names where and how far.
    static CalcError not_converged(std::string detail) { return {Kind::NotConverged, std::move(detail)}; }
    // A calculation option outside what it can take; the detail is the whole message.
    static CalcError invalid_option(std::string detail) { return {Kind::InvalidOption, std::move(detail)}; }

    Kind kind() const { return kind_; }
    // The numeric payload: [0] for single-number variants; energy, min, max for EnergyOutOfRange.
    double number(int i = 0) const { return numbers_[i]; }
    // The text payload (name, symbol, geometry, label or detail); empty for numeric variants.
    const std::string& text() const { return text_; }

    // The display text of the error; never fails.
    std::string message() const;

private:
    CalcError(Kind kind, double number) : kind_(kind), numbers_{number, 0.0, 0.0} {}
    CalcError(Kind kind, std::string text) : kind_(kind), numbers_{0.0, 0.0, 0.0}, text_(std::move(text)) {}

    Kind kind_;
    double numbers_[3];
    std::string text_;
};

// Value or CalcError. Implicitly built from either, so core functions can
// `return value;` and `return CalcError::...;` alike.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(CalcError error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    CalcError& error() & { return std::get<1>(state_); }
    const CalcError& error() const& { return std::get<1>(state_); }
    CalcError&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, CalcError> state_;
};

// Success or CalcError, for operations that produce no value.
using Status = Result<std::monostate>;
inline Status ok_status() { return std::monostate{}; }

}  // namespace ombrel

// Evaluates `expr` (a Result); on error returns that error from the enclosing
// function, otherwise declares `var` holding the value.
#define OMBREL_TRY(var, expr)                                   \
    auto var##_result_ = (expr);                                \
    if (!var##_result_.ok()) return std::move(var##_result_).error(); \
    auto var = std::move(var##_result_).value()

// Evaluates a Status-like Result and returns its error, if any.
#define OMBREL_CHECK(expr)                                      \
    do {                                                        \
        auto ombrel_status_ = (expr);                           \
        if (!ombrel_status_.ok()) return std::move(ombrel_status_).error(); \
    } while (0)
