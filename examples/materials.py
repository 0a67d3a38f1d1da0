"""Build a few shielding materials, mix two of them and print their nuclide mass fractions.

Run after installing the package:  python examples/materials.py
"""
from ombrel_core import Material

# Light water, by chemical formula.
water = Material({"H2O": 1.0}, density=1.0)

# Ordinary concrete (NIST "Concrete, Ordinary"), elemental mass fractions.
concrete = Material(
    {
        "H": 0.022100, "C": 0.002484, "O": 0.574930, "Na": 0.015208, "Mg": 0.001266,
        "Al": 0.019953, "Si": 0.304627, "K": 0.010045, "Ca": 0.042951, "Fe": 0.006435,
    },
    density=2.3,
)

# Stainless steel 304, elemental mass fractions.
steel = Material(
    {"C": 0.0004, "Si": 0.005, "P": 0.00023, "S": 0.00015, "Cr": 0.19, "Mn": 0.01, "Fe": 0.70173, "Ni": 0.0925},
    density=8.0,
)

# Borated polyethylene written by atom fraction: (CH2)n with boron.
borated_pe = Material({"CH2": 0.95, "B": 0.05}, density=1.0, fraction="atom")

# Concrete with embedded steel: 90 % concrete / 10 % steel by mass, and by volume.
rebar_by_mass = Material.mass_mix(concrete, 0.9, steel, 0.1)
rebar_by_volume = Material.volume_mix(concrete, 0.9, steel, 0.1)


def show_table(columns):
    """One row per nuclide, one column per material; '-' where a nuclide is absent."""
    fractions = {name: m.nuclide_mass_fractions() for name, m in columns.items()}
    nuclides = sorted({n for f in fractions.values() for n in f}, key=nuclide_order)
    width = max(14, *(len(name) for name in columns))
    print("nuclide".ljust(9) + "".join(name.rjust(width + 2) for name in columns))
    print("density".ljust(9) + "".join(f"{m.density:>{width + 2}.4f}" for m in columns.values()))
    print("-" * (9 + (width + 2) * len(columns)))
    for n in nuclides:
        cells = [f"{f[n]:>{width + 2}.6e}" if n in f else "-".rjust(width + 2) for f in fractions.values()]
        print(n.ljust(9) + "".join(cells))
    print("sum".ljust(9) + "".join(f"{sum(f.values()):>{width + 2}.12f}" for f in fractions.values()))
    print()


def nuclide_order(name):
    """Sort by atomic number order of first appearance in the periodic table, then mass number."""
    symbol = name.rstrip("0123456789")
    return (PERIODIC.index(symbol) if symbol in PERIODIC else len(PERIODIC), int(name[len(symbol):]))


PERIODIC = ("H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn").split()

if __name__ == "__main__":
    for m in (water, concrete, steel, borated_pe):
        print(repr(m))
    print()
    show_table({"water": water, "borated PE": borated_pe})
    show_table({"concrete": concrete, "SS304": steel,
                "90/10 by mass": rebar_by_mass, "90/10 by volume": rebar_by_volume})
