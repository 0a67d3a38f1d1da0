"""Effective-dose buildup factors of concrete from transport runs, without Monte Carlo.

For each photon energy, calculate_transport_dose gives the AP dose behind a range of concrete
thicknesses; TransportResult.to_buildup_result() turns each answer into the BuildupResult a
Monte Carlo run would give (transport dose over the point kernel's uncollided dose), BuildupFit
fits them against thickness, and calculate_dose uses the fit at a thickness in between.

    python examples/transport_buildup.py
"""
import ombrel_core as oc

# Ordinary concrete; potassium has no multigroup data yet, so its neutron data are left out
# (the photon constants of K are there, and only photons are transported here).
CONCRETE = oc.Material({"H": 0.01, "O": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029,
                        "Fe": 0.014, "K": 0.01, "C": 0.001}, 2.3)
THICKNESSES = [5.0, 10.0, 20.0, 40.0, 60.0, 80.0]
ENERGIES = [0.662e6, 1.25e6, 2.5e6]


def main():
    print("Effective-dose (AP) buildup of concrete from transport: dose / uncollided dose")
    print(f"{'E MeV':>6}" + "".join(f"{t:>9.0f} cm" for t in THICKNESSES))
    for energy in ENERGIES:
        source = oc.Source("photon", energy)
        results = [oc.calculate_transport_dose([oc.Layer(t, CONCRETE)], source, "AP", omit_missing=True)
                   .to_buildup_result() for t in THICKNESSES]
        print(f"{energy / 1e6:>6.3f}" + "".join(f"{r.buildup['dose-AP-photon']:>12.2f}" for r in results))
        fit = oc.BuildupFit([{"thickness": t} for t in THICKNESSES], results)
        at = oc.calculate_dose([oc.Layer(30.0, CONCRETE)], source, "AP",
                               fit.interpolate("dose-AP-photon", thickness=30.0))
        direct = oc.calculate_transport_dose([oc.Layer(30.0, CONCRETE)], source, "AP", omit_missing=True)
        print(f"       30 cm from the fit: {at.dose:.3e} Sv per photon, transport {direct.photon_dose:.3e}")


if __name__ == "__main__":
    main()
