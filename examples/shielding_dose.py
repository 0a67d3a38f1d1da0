"""Dose rate at 1 m from 1 Ci of Co-60 behind 5 cm of lead, in µSv/h.

The source is a point; the 5 cm lead shell touches it and the dose point lies 100 cm from
it (95 cm of air, taken as void). Co-60's photon lines and yields come from the library's
decay data (ENDF/B-VIII.1); the dose is the ICRP 116 effective dose, AP geometry.
The answer includes the photons scattered in the lead through the built-in G-P buildup
factors (ANSI/ANS-6.4.3); the uncollided dose alone, printed beside it, is a lower bound.

The three lines of the answer:

    co60 = Radionuclide("Co-60")
    result = calculate_dose([Layer(5.0, lead), Layer(95.0)], co60.source, "AP", BuildupModel.gp())
    result.scale(co60.photons_per_decay * 3.7e10).dose * 3.6e9      # µSv/h

The line-by-line table below shows what that sum is made of.

    python examples/shielding_dose.py
"""
from ombrel_core import BuildupModel, Layer, Material, Radionuclide, calculate_dose, calculate_photon_dose_rate

ACTIVITY_BQ = 3.7e10             # 1 Ci
SV_PER_S_TO_USV_PER_H = 3.6e9    # 1e6 µSv/Sv x 3600 s/h

LEAD = Material({"Pb": 1.0}, density=11.35)


def main():
    co60 = Radionuclide("Co-60")
    shield = [Layer(5.0, LEAD), Layer(95.0)]
    bare = [Layer(100.0)]

    gp = BuildupModel.gp()
    rate = calculate_dose(shield, co60.source, "AP", gp).scale(co60.photons_per_decay * ACTIVITY_BQ)
    uncollided = calculate_dose(shield, co60.source, "AP").scale(co60.photons_per_decay * ACTIVITY_BQ)
    unshielded = calculate_dose(bare, co60.source, "AP").scale(co60.photons_per_decay * ACTIVITY_BQ)

    print(f"{co60.name}, {ACTIVITY_BQ:.3g} Bq, {co60.photons_per_decay:.5f} photons per decay, "
          f"detector at {rate.total_distance_cm:g} cm, ICRP 116 AP")
    print(f"{'line (keV)':>11} {'per decay':>10} {'transmission':>13} {'buildup':>8} {'µSv/h':>11}")
    total = 0.0
    for energy, per_decay in co60.lines:
        line = calculate_photon_dose_rate(shield, energy, "AP", gp).scale(per_decay * ACTIVITY_BQ)
        total += line.dose * SV_PER_S_TO_USV_PER_H
        print(f"{energy / 1e3:>11.2f} {per_decay:>10.3e} {line.transmission_fraction:>13.4e} "
              f"{line.buildup_factor:>8.3f} {line.dose * SV_PER_S_TO_USV_PER_H:>11.4g}")
    print(f"{'sum of the lines':>45} {total:>11.4g}")
    print(f"\nno shield:           {unshielded.dose * SV_PER_S_TO_USV_PER_H:10.4g} µSv/h")
    print(f"5 cm lead, uncollided: {uncollided.dose * SV_PER_S_TO_USV_PER_H:8.4g} µSv/h "
          f"(transmission {uncollided.transmission_fraction:.4f}, photon-weighted)")
    print(f"5 cm lead, G-P buildup: {rate.dose * SV_PER_S_TO_USV_PER_H:7.4g} µSv/h")


if __name__ == "__main__":
    main()
