"""Shield materials and the timing helper shared by the benchmarks."""
import timeit

from ombrel_core import Material

# Ordinary concrete by mass (2.3 g/cm3).
CONCRETE = Material({"H": 0.01, "O": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029,
                     "Fe": 0.014, "K": 0.01, "C": 0.001}, 2.3)
STEEL = Material({"Fe": 0.98, "Mn": 0.01, "Si": 0.005, "C": 0.005}, 7.85)  # carbon steel
LEAD = Material({"Pb": 1.0}, 11.35)
POLYETHYLENE = Material({"CH2": 1.0}, 0.94)


def per_call(stmt, number, repeat):
    """Best per-call time in seconds of `stmt` over `repeat` runs of `number` calls."""
    return min(timeit.repeat(stmt, number=number, repeat=repeat)) / number
