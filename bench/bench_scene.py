"""Scene dose rates: a volume source behind two shields, against a fixed-grid integration.

A 200-litre drum of concrete-embedded Cs-137 (cylinder r = 28.6 cm, h = 88 cm) behind a
30 cm concrete wall and a 5 cm lead sheet, air kerma with a G-P buildup factor. Measured
side by side in one run:

- `Scene.dose` converged to 0.1 % (tolerance=1e-3), time per detector point;
- a fixed-grid pure-Python integration of 16 x 16 x 16 = 4096 source points (midpoint rule
  in r, phi, z), the way the established tools integrate a volume source: per source point
  the chords through the drum, the wall and the sheet, e^-tau, a G-P factor (the published
  formula, representative coefficients) and 1/(4 pi r^2);
- the fixed grid's own error, against the scene's uncollided dose converged to 1e-7;
- how the time per point grows with the number of shields and of source lines.

    python bench/bench_scene.py [--points N] [--repeat N]
"""
import argparse
import math
import time

import ombrel_core as oc
from ombrel_core import Box, BuildupModel, Cylinder, Layer, Scene, Slab, Source
from shields import CONCRETE, LEAD

RADIUS, HEIGHT = 28.6, 88.0
ENERGY = 6.617e5
DETECTOR_X = 150.0


def mu(material, energy=ENERGY):
    return -math.log(oc.calculate_photon_transmission_fraction([Layer(1.0, material)], energy))


def scene(lines=1, slabs=1):
    spectrum = [(ENERGY * (1 + 0.1 * i), 1.0) for i in range(lines)]
    sc = Scene()
    sc.add_source(Cylinder((0, 0, 0), (0, 0, HEIGHT), RADIUS), Source("photon", spectrum), 1e9, CONCRETE)
    width = 30.0 / slabs
    for i in range(slabs):  # the 30 cm wall, cut into slabs with 1 cm gaps
        sc.add_shield(Slab("x", 40 + i * (width + 1.0), 40 + i * (width + 1.0) + width), CONCRETE)
    sc.add_shield(Box((100, -100, -100), (105, 100, 200)), LEAD)
    return sc


# ---- The fixed-grid pure-Python integration --------------------------------------------

def gp_factor(x, b=2.1, c=1.44, a=-0.077, xk=14.4, d=0.045):
    if x <= 0.0:
        return 1.0
    k = c * x**a + d * (math.tanh(x / xk - 2.0) - math.tanh(-2.0)) / (1.0 - math.tanh(-2.0))
    if abs(k - 1.0) < 1e-9:
        return 1.0 + (b - 1.0) * x
    return 1.0 + (b - 1.0) * (k**x - 1.0) / (k - 1.0)


def cylinder_exit(px, py, pz, dx, dy, dz):
    """Distance from a point inside the drum to its surface along (dx, dy, dz)."""
    t = math.inf
    a = dx * dx + dy * dy
    if a > 0.0:
        b = px * dx + py * dy
        c = px * px + py * py - RADIUS * RADIUS
        t = (-b + math.sqrt(max(b * b - a * c, 0.0))) / a
    if dz > 0.0:
        t = min(t, (HEIGHT - pz) / dz)
    elif dz < 0.0:
        t = min(t, -pz / dz)
    return t


def box_chord(px, py, pz, dx, dy, dz, length, lo, hi):
    t0, t1 = 0.0, length
    for p, d, l, h in ((px, dx, lo[0], hi[0]), (py, dy, lo[1], hi[1]), (pz, dz, lo[2], hi[2])):
        if d == 0.0:
            if p < l or p > h:
                return 0.0
            continue
        a, b = (l - p) / d, (h - p) / d
        if a > b:
            a, b = b, a
        t0, t1 = max(t0, a), min(t1, b)
    return max(t1 - t0, 0.0)


def fixed_grid(detector, mu_source, mu_wall, mu_lead, buildup=True, n=16):
    strength_density = 1e9 / (math.pi * RADIUS**2 * HEIGHT)
    flux = 0.0
    dr, dphi, dz = RADIUS / n, 2 * math.pi / n, HEIGHT / n
    qx, qy, qz = detector
    for i in range(n):
        r = (i + 0.5) * dr
        for j in range(n):
            phi = (j + 0.5) * dphi
            x, y = r * math.cos(phi), r * math.sin(phi)
            for k in range(n):
                z = (k + 0.5) * dz
                vx, vy, vz = qx - x, qy - y, qz - z
                dist = math.sqrt(vx * vx + vy * vy + vz * vz)
                ux, uy, uz = vx / dist, vy / dist, vz / dist
                own = cylinder_exit(x, y, z, ux, uy, uz)
                wall = box_chord(x, y, z, ux, uy, uz, dist, (40, -1e9, -1e9), (70, 1e9, 1e9))
                lead = box_chord(x, y, z, ux, uy, uz, dist, (100, -100, -100), (105, 100, 200))
                tau = mu_source * own + mu_wall * wall + mu_lead * lead
                b = gp_factor(mu_source * own + mu_wall * wall + mu_lead * lead) if buildup else 1.0
                flux += strength_density * r * dr * dphi * dz * math.exp(-tau) * b / (4 * math.pi * dist * dist)
    return flux


# The same integration written the general way a tool is: bodies as objects answering the
# chord of a segment, a loop over the source lines, the buildup factor through a function of
# the material and the energy.

class SlabBody:
    def __init__(self, axis, start, end, mu):
        self.axis, self.start, self.end, self.mu = axis, start, end, mu

    def chord(self, p, u, length):
        d = u[self.axis]
        if d == 0.0:
            return length if self.start <= p[self.axis] <= self.end else 0.0
        a, b = (self.start - p[self.axis]) / d, (self.end - p[self.axis]) / d
        if a > b:
            a, b = b, a
        return max(min(b, length) - max(a, 0.0), 0.0)


class BoxBody:
    def __init__(self, lo, hi, mu):
        self.lo, self.hi, self.mu = lo, hi, mu

    def chord(self, p, u, length):
        return box_chord(p[0], p[1], p[2], u[0], u[1], u[2], length, self.lo, self.hi)


class CylinderBody:
    def __init__(self, mu):
        self.mu = mu

    def chord(self, p, u, length):
        return min(cylinder_exit(p[0], p[1], p[2], u[0], u[1], u[2]), length)


class GpBuildup:
    def __init__(self, coefficients):
        self.coefficients = coefficients  # per energy: (b, c, a, xk, d)

    def factor(self, energy, mfp):
        return gp_factor(mfp, *self.coefficients[energy])


def fixed_grid_general(detector, lines, source, shields, buildup, n=16):
    """lines: [(energy, share)]; source and shields: bodies whose `mu` maps energy to 1/cm."""
    volume = math.pi * RADIUS**2 * HEIGHT
    points = []
    for i in range(n):
        for j in range(n):
            for k in range(n):
                r = (i + 0.5) * RADIUS / n
                phi = (j + 0.5) * 2 * math.pi / n
                points.append(((r * math.cos(phi), r * math.sin(phi), (k + 0.5) * HEIGHT / n),
                               r * (RADIUS / n) * (2 * math.pi / n) * (HEIGHT / n) / volume))
    total = 0.0
    for p, weight in points:
        v = [detector[0] - p[0], detector[1] - p[1], detector[2] - p[2]]
        dist = math.sqrt(v[0] ** 2 + v[1] ** 2 + v[2] ** 2)
        u = [c / dist for c in v]
        paths = [(body, body.chord(p, u, dist)) for body in [source] + shields]
        for energy, share in lines:
            tau = sum(body.mu[energy] * t for body, t in paths)
            total += 1e9 * weight * share * math.exp(-tau) * buildup.factor(energy, tau) / (4 * math.pi * dist**2)
    return total


def best(f, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=20)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    points = [(DETECTOR_X, -60.0 + 120.0 * i / max(args.points - 1, 1), 44.0) for i in range(args.points)]
    sc = scene()
    gp = BuildupModel.gp("concrete")
    # The first G-P call fills the thread's tables of the chord integral (kept for later calls).
    t_cold = best(lambda: sc.dose(points, "air kerma", gp, tolerance=1e-3), 1) / len(points)
    t_scene = best(lambda: sc.dose(points, "air kerma", gp, tolerance=1e-3), args.repeat) / len(points)
    t_scene_plain = best(lambda: sc.dose(points, "air kerma", tolerance=1e-3), args.repeat) / len(points)
    mus = (mu(CONCRETE), mu(CONCRETE), mu(LEAD))
    t_grid = best(lambda: fixed_grid(points[0], *mus), args.repeat)

    print(f"time per detector point (best of {args.repeat}, {len(points)} points a call):")
    print(f"  Scene.dose, G-P buildup, tolerance 1e-3   {t_scene * 1e3:9.3f} ms "
          f"(first call, filling its tables: {t_cold * 1e3:.3f} ms)")
    print(f"  Scene.dose, no buildup, tolerance 1e-3    {t_scene_plain * 1e3:9.3f} ms")
    print(f"  fixed grid, 4096 points, pure Python      {t_grid * 1e3:9.3f} ms "
          f"({t_grid / 4096 * 1e6:.1f} us a source point)")
    general = (CylinderBody({ENERGY: mus[0]}),
               [SlabBody(0, 40.0, 70.0, {ENERGY: mus[1]}),
                BoxBody((100, -100, -100), (105, 100, 200), {ENERGY: mus[2]})],
               GpBuildup({ENERGY: (2.1, 1.44, -0.077, 14.4, 0.045)}))
    t_general = best(lambda: fixed_grid_general(points[0], [(ENERGY, 1.0)], *general), args.repeat)
    print(f"  the same, written the general way         {t_general * 1e3:9.3f} ms "
          f"({t_general / 4096 * 1e6:.1f} us a source point)")
    print(f"  ratio fixed grid / Scene.dose (G-P)       {t_grid / t_scene:9.1f} x (general: "
          f"{t_general / t_scene:.1f} x)")

    print("\nerror of the uncollided dose against the scene converged to 1e-7:")
    h = oc.calculate_dose([Layer(1.0)], Source("photon", ENERGY), "air kerma").dose * 4 * math.pi
    for p in (points[0], points[len(points) // 2]):
        ref = sc.dose([p], "air kerma", tolerance=1e-7)[0].uncollided_dose
        at3 = sc.dose([p], "air kerma", tolerance=1e-3)[0]
        for n in (10, 16, 30):
            grid = fixed_grid(p, *mus, buildup=False, n=n) * h
            print(f"  {p}: fixed grid {n}^3 {grid / ref - 1:+.2e}")
        print(f"  {p}: Scene.dose 1e-3 {at3.uncollided_dose / ref - 1:+.2e} (its estimate {at3.relative_error:.1e})")

    print("\ntime per detector point (ms), G-P buildup, tolerance 1e-3:")
    print("  shields \\ lines " + "".join(f"{n:>9d}" for n in (1, 2, 4, 8, 16)))
    for slabs in (1, 2, 4, 8):
        row = []
        for lines in (1, 2, 4, 8, 16):
            s = scene(lines, slabs)
            row.append(best(lambda: s.dose(points[:5], "air kerma", gp), args.repeat) / 5 * 1e3)
        print(f"  {slabs + 1:>15d} " + "".join(f"{t:9.2f}" for t in row))


if __name__ == "__main__":
    main()
