"""Transmission and dose against shield thickness, uncollided and with G-P buildup.

For lead, iron, concrete and water at 0.5, 1.25 and 3 MeV: the top row shows the
transmission (exp(-tau), and exp(-tau) B with the built-in G-P factor), the bottom row the
dose (ICRP 116, AP) per source photon on the shield's outer face, the point source sitting
1 m (void) from its inner face. Needs matplotlib (`pip install '.[plot]'`).

    python examples/shielding_curves.py [--output shielding_curves.png]

The picture goes to the working directory unless --output names another path (the README's
picture is made with --output docs/shielding_curves.png).
"""
import argparse
import io
from pathlib import Path

from ombrel_core import BuildupModel, Layer, Material, calculate_photon_dose_rate

SHIELDS = [  # name, material, largest thickness (cm)
    ("lead", Material({"Pb": 1.0}, 11.35), 12.0),
    ("iron", Material({"Fe": 1.0}, 7.874), 30.0),
    ("concrete", Material({"H": 0.010, "C": 0.001, "O": 0.529, "Na": 0.016, "Mg": 0.002, "Al": 0.034,
                           "Si": 0.337, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.30), 120.0),
    ("water", Material({"H2O": 1.0}, 1.0), 200.0),
]
ENERGIES = [(0.5e6, "tab:blue"), (1.25e6, "tab:orange"), (3e6, "tab:green")]
STANDOFF_CM = 100.0
POINTS = 25
DEFAULT_OUTPUT = Path("shielding_curves.png")


def curves(material, t_max, energy):
    """Thicknesses and, uncollided and with G-P, the transmission and the dose."""
    thickness, rows = [], []
    for i in range(POINTS):
        t = t_max * i / (POINTS - 1)
        layers = [Layer(STANDOFF_CM), Layer(t, material)]
        bare = calculate_photon_dose_rate(layers, energy, "AP")
        built = calculate_photon_dose_rate(layers, energy, "AP", BuildupModel.gp())
        thickness.append(t)
        rows.append((bare.transmission_fraction, bare.transmission_fraction * built.buildup_factor,
                     bare.dose, built.dose))
    return thickness, list(zip(*rows))


def main(output=DEFAULT_OUTPUT):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, len(SHIELDS), figsize=(13, 6.5), sharey="row")
    for col, (name, material, t_max) in enumerate(SHIELDS):
        top, bottom = axes[0][col], axes[1][col]
        for energy, colour in ENERGIES:
            t, (trans, trans_b, dose, dose_b) = curves(material, t_max, energy)
            label = f"{energy / 1e6:g} MeV"
            top.semilogy(t, trans_b, color=colour, label=label)
            top.semilogy(t, trans, color=colour, linestyle="--")
            bottom.semilogy(t, dose_b, color=colour, label=label)
            bottom.semilogy(t, dose, color=colour, linestyle="--")
        top.set_title(name)
        bottom.set_xlabel("thickness (cm)")
        for ax in (top, bottom):
            ax.grid(True, which="major", alpha=0.3)
    axes[0][0].set_ylabel("transmission")
    axes[1][0].set_ylabel("dose per photon (Sv), AP")
    axes[0][0].set_ylim(1e-8, 2.0)
    axes[0][0].legend(title="solid: G-P buildup\ndashed: uncollided", fontsize=8, title_fontsize=8)
    fig.suptitle(f"Point source {STANDOFF_CM:g} cm from the shield; dose on its outer face")
    fig.tight_layout()
    output = Path(output)
    output.parent.mkdir(parents=True, exist_ok=True)
    buffer = io.BytesIO()
    fig.savefig(buffer, format="png", dpi=72)
    plt.close(fig)
    # A 64-colour palette keeps the file small (Pillow comes with matplotlib).
    from PIL import Image

    buffer.seek(0)
    Image.open(buffer).convert("RGB").quantize(colors=64).save(output, optimize=True)
    return output


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", type=Path, default=DEFAULT_OUTPUT)
    print(main(parser.parse_args().output))
