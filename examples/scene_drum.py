"""A 200-litre drum of concrete-embedded waste behind a 30 cm concrete wall.

The drum (inner radius 28.6 cm, filled 78 cm high: 200 litres) holds waste grouted in concrete
(2.0 g/cm3) with 2 GBq of Cs-137 and 0.5 GBq of Co-60, standing 50 cm in front of a 30 cm
ordinary-concrete wall. The script prints the ambient dose equivalent rate H*(10), in uSv/h, at
three survey points: beside the drum, just behind the wall and 2 m behind it, with the G-P
buildup of concrete along every ray. With `--plot` it draws the dose rate along a line through
the drum's centre and the wall (needs matplotlib: `pip install '.[plot]'`).

    python examples/scene_drum.py [--plot [PATH]]
"""
import argparse
from pathlib import Path

from ombrel_core import BuildupModel, Cylinder, Material, RadionuclideMixture, Scene, Slab

CONCRETE = Material({"H": 0.010, "C": 0.001, "O": 0.529, "Na": 0.016, "Mg": 0.002, "Al": 0.034,
                     "Si": 0.337, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.30)
GROUT = Material({"H": 0.010, "C": 0.001, "O": 0.529, "Na": 0.016, "Mg": 0.002, "Al": 0.034,
                  "Si": 0.337, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.0)
RADIUS, HEIGHT = 28.6, 78.0        # cm: 200 litres
WALL = (RADIUS + 50.0, RADIUS + 80.0)  # the wall's faces on the x axis, cm
SURVEY = {
    "beside the drum, 1 m from its axis": (0.0, -100.0, 39.0),
    "just behind the wall": (WALL[1] + 5.0, 0.0, 39.0),
    "2 m behind the wall": (WALL[1] + 200.0, 0.0, 39.0),
}
SV_PER_S_TO_USV_PER_H = 1e6 * 3600.0


def drum_behind_wall():
    waste = RadionuclideMixture({"Cs-137": 2e9, "Co-60": 5e8}, progeny=True)  # Bq
    scene = Scene()  # void around the bodies (air would change little over these distances)
    scene.add_source(Cylinder((0, 0, 0), (0, 0, HEIGHT), RADIUS), waste, waste.photons_per_s, GROUT)
    scene.add_shield(Slab("x", *WALL), CONCRETE)
    return scene


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plot", nargs="?", const="scene_drum.png", default=None, type=Path,
                        help="draw the dose rate along the x axis into PATH (default ./scene_drum.png)")
    args = parser.parse_args()

    scene = drum_behind_wall()
    buildup = BuildupModel.gp("concrete")
    results = scene.dose(list(SURVEY.values()), "H*(10)", buildup)
    for (name, point), r in zip(SURVEY.items(), results):
        print(f"{name:36s} {r.dose * SV_PER_S_TO_USV_PER_H:10.4g} uSv/h "
              f"(uncollided {r.uncollided_dose * SV_PER_S_TO_USV_PER_H:.4g}, "
              f"estimated error {r.relative_error:.1e})")

    if args.plot is not None:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        xs = [RADIUS + 1.0 + i * (WALL[1] + 300.0 - RADIUS) / 120 for i in range(121)]
        line = scene.dose([(x, 0.0, HEIGHT / 2) for x in xs], "H*(10)", buildup, threads=2)
        fig, ax = plt.subplots(figsize=(7, 4))
        ax.semilogy(xs, [r.dose * SV_PER_S_TO_USV_PER_H for r in line], label="with G-P buildup (concrete)")
        ax.semilogy(xs, [r.uncollided_dose * SV_PER_S_TO_USV_PER_H for r in line], "--", label="uncollided")
        ax.axvspan(*WALL, color="0.85", label="30 cm concrete wall")
        ax.set_xlabel("distance from the drum's axis (cm)")
        ax.set_ylabel("H*(10) rate (uSv/h)")
        ax.set_title("200 L drum, 2 GBq Cs-137 + 0.5 GBq Co-60, behind a concrete wall")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend()
        fig.tight_layout()
        fig.savefig(args.plot, dpi=110)
        print(f"wrote {args.plot}")


if __name__ == "__main__":
    main()
