// A small per-thread memo of values a material gives at one energy, for the next calculation
// at the same energy (the lines of a spectrum, a study over thicknesses): a direct-mapped
// table keyed by the material expansion's serial (no other expansion shares it) and the
// exact energy. Only successes are kept, so a hit returns the very value a fresh evaluation
// gives. Thread-local: safe while the interpreter lock is released.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "error.hpp"
#include "kernel/types.hpp"

namespace ombrel {

// `Tag` keeps apart memos of the same value type (photon and neutron sums).
template <class Value, std::size_t Tag = 0>
class EnergyMemo {
public:
    // The memo's value for (expansion, energy), from `evaluate()` (a Result<Value>) on a miss.
    template <class Evaluate>
    static Result<const Value*> get(const types::MaterialExpansion& expansion, double energy_ev, Evaluate&& evaluate) {
        thread_local std::array<Slot, kSlots> slots{};
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(energy_ev);
        const std::uint64_t mixed = (bits ^ (expansion.serial * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
        Slot& slot = slots[mixed >> (64 - kSlotBits)];
        if (slot.serial == expansion.serial && slot.energy == energy_ev && expansion.serial != 0) return &slot.value;
        OMBREL_TRY(value, evaluate());
        slot = Slot{expansion.serial, energy_ev, std::move(value)};
        return &slot.value;
    }

private:
    static constexpr int kSlotBits = 10;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    struct Slot {
        std::uint64_t serial = 0;
        double energy = 0.0;
        Value value{};
    };
};

}  // namespace ombrel
