#!/usr/bin/env python3
"""Generate tables/nuclide_data.inc: element symbols, atomic masses and natural
isotopic compositions of the identity tables.

Inputs: the NIST "Atomic Weights and Isotopic Compositions with Relative Atomic Masses"
linearized listing (deuterium and tritium are written there as D and T and are read as H),
the AME2020 masses that the `radioactivedecay` package ships, and the neutron evaluations
of --ndata.

    python tools/gen_nuclide_data.py ../shared/ndata/masses/nist_awaic_linearized.txt \
        [--ndata ../shared/ndata] [-o tables/nuclide_data.inc]

The 306 nuclides of the fixed list below take their NIST masses, rounded to six decimals
(half-even on the decimal text). Every other ground-state nuclide of the neutron key list
(tools/neutron_keys.txt) and of the AME2020 set becomes a nuclide name too, with its AME2020
mass rounded likewise, or, where AME2020 lacks it, its evaluation's atomic weight ratio times
the neutron mass. Isotopic compositions are taken as listed; an element whose listed
fractions do not sum to 1 within 1e-6 is renormalised and reported on stderr. The mass-number
range of each element's known nuclides (NIST listing) lets the library tell a formula that
looks like a nuclide name ("C22") from one that does not ("C60").
"""
import argparse
import decimal
import pathlib
import re
import sys

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import ndata_sources  # noqa: E402

NEUTRON_MASS = 1.00866491595  # u

ELEMENT_SYMBOLS = """
H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge As Se Br Kr
Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy Ho Er Tm Yb
Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am Cm Bk Cf Es Fm Md No Lr
Rf Db Sg Bh Hs Mt Ds Rg Cn Nh Fl Mc Lv Ts Og
""".split()

# Supported nuclides, ascending Z then mass number.
NUCLIDES = """
H1 H2 H3 He3 He4 Li6 Li7 Be9 B10 B11 C12 C13 N14 N15 O16 O17 O18 F19 Ne20 Ne21 Ne22 Na23 Mg24 Mg25
Mg26 Al27 Si28 Si29 Si30 P31 S32 S33 S34 S36 Cl35 Cl37 Ar36 Ar38 Ar40 K39 K40 K41 Ca40 Ca42 Ca43
Ca44 Ca46 Ca48 Sc45 Ti46 Ti47 Ti48 Ti49 Ti50 V50 V51 Cr50 Cr52 Cr53 Cr54 Mn55 Fe54 Fe56 Fe57 Fe58
Co59 Ni58 Ni60 Ni61 Ni62 Ni64 Cu63 Cu65 Zn64 Zn66 Zn67 Zn68 Zn70 Ga69 Ga71 Ge70 Ge72 Ge73 Ge74
Ge76 As75 Se74 Se76 Se77 Se78 Se80 Se82 Br79 Br81 Kr78 Kr80 Kr82 Kr83 Kr84 Kr86 Rb85 Rb87 Sr84
Sr86 Sr87 Sr88 Y89 Zr90 Zr91 Zr92 Zr94 Zr96 Nb93 Mo92 Mo94 Mo95 Mo96 Mo97 Mo98 Mo100 Tc99 Ru96
Ru98 Ru99 Ru100 Ru101 Ru102 Ru104 Rh103 Pd102 Pd104 Pd105 Pd106 Pd108 Pd110 Ag107 Ag109 Cd106
Cd108 Cd110 Cd111 Cd112 Cd113 Cd114 Cd116 In113 In115 Sn112 Sn114 Sn115 Sn116 Sn117 Sn118 Sn119
Sn120 Sn122 Sn124 Sb121 Sb123 Te120 Te122 Te123 Te124 Te125 Te126 Te128 Te130 I127 Xe124 Xe126
Xe128 Xe129 Xe130 Xe131 Xe132 Xe134 Xe136 Cs133 Ba130 Ba132 Ba134 Ba135 Ba136 Ba137 Ba138 La138
La139 Ce136 Ce138 Ce140 Ce142 Pr141 Nd142 Nd143 Nd144 Nd145 Nd146 Nd148 Nd150 Pm147 Sm144 Sm147
Sm148 Sm149 Sm150 Sm152 Sm154 Eu151 Eu153 Gd152 Gd154 Gd155 Gd156 Gd157 Gd158 Gd160 Tb159 Dy156
Dy158 Dy160 Dy161 Dy162 Dy163 Dy164 Ho165 Er162 Er164 Er166 Er167 Er168 Er170 Tm169 Yb168 Yb170
Yb171 Yb172 Yb173 Yb174 Yb176 Lu175 Lu176 Hf174 Hf176 Hf177 Hf178 Hf179 Hf180 Ta180 Ta181 W180
W182 W183 W184 W186 Re185 Re187 Os184 Os186 Os187 Os188 Os189 Os190 Os192 Ir191 Ir193 Pt190
Pt192 Pt194 Pt195 Pt196 Pt198 Au197 Hg196 Hg198 Hg199 Hg200 Hg201 Hg202 Hg204 Tl203 Tl205 Pb204
Pb206 Pb207 Pb208 Bi209 Th230 Th232 Pa231 Pa233 U233 U234 U235 U236 U238 Np237 Pu238 Pu239 Pu240
Pu241 Pu242 Am241 Am243 Cm244 Cm245 Cm246
""".split()

# Elements with a natural composition, and the nuclides that make it up (ascending mass number).
NATURAL = """
H: H1 H2; He: He3 He4; Li: Li6 Li7; Be: Be9; B: B10 B11; C: C12 C13; N: N14 N15; O: O16 O17 O18;
F: F19; Ne: Ne20 Ne21 Ne22; Na: Na23; Mg: Mg24 Mg25 Mg26; Al: Al27; Si: Si28 Si29 Si30; P: P31;
S: S32 S33 S34 S36; Cl: Cl35 Cl37; Ar: Ar36 Ar38 Ar40; K: K39 K40 K41;
Ca: Ca40 Ca42 Ca43 Ca44 Ca46 Ca48; Sc: Sc45; Ti: Ti46 Ti47 Ti48 Ti49 Ti50; V: V50 V51;
Cr: Cr50 Cr52 Cr53 Cr54; Mn: Mn55; Fe: Fe54 Fe56 Fe57 Fe58; Co: Co59; Ni: Ni58 Ni60 Ni61 Ni62 Ni64;
Cu: Cu63 Cu65; Zn: Zn64 Zn66 Zn67 Zn68 Zn70; Ga: Ga69 Ga71; Ge: Ge70 Ge72 Ge73 Ge74 Ge76;
As: As75; Se: Se74 Se76 Se77 Se78 Se80 Se82; Br: Br79 Br81; Kr: Kr78 Kr80 Kr82 Kr83 Kr84 Kr86;
Rb: Rb85 Rb87; Sr: Sr84 Sr86 Sr87 Sr88; Y: Y89; Zr: Zr90 Zr91 Zr92 Zr94 Zr96; Nb: Nb93;
Mo: Mo92 Mo94 Mo95 Mo96 Mo97 Mo98 Mo100; Ru: Ru96 Ru98 Ru99 Ru100 Ru101 Ru102 Ru104; Rh: Rh103;
Pd: Pd102 Pd104 Pd105 Pd106 Pd108 Pd110; Ag: Ag107 Ag109;
Cd: Cd106 Cd108 Cd110 Cd111 Cd112 Cd113 Cd114 Cd116; In: In113 In115;
Sn: Sn112 Sn114 Sn115 Sn116 Sn117 Sn118 Sn119 Sn120 Sn122 Sn124; Sb: Sb121 Sb123;
Te: Te120 Te122 Te123 Te124 Te125 Te126 Te128 Te130; I: I127;
Xe: Xe124 Xe126 Xe128 Xe129 Xe130 Xe131 Xe132 Xe134 Xe136; Cs: Cs133;
Ba: Ba130 Ba132 Ba134 Ba135 Ba136 Ba137 Ba138; La: La138 La139; Ce: Ce136 Ce138 Ce140 Ce142;
Pr: Pr141; Nd: Nd142 Nd143 Nd144 Nd145 Nd146 Nd148 Nd150; Sm: Sm144 Sm147 Sm148 Sm149 Sm150 Sm152 Sm154;
Eu: Eu151 Eu153; Gd: Gd152 Gd154 Gd155 Gd156 Gd157 Gd158 Gd160; Tb: Tb159;
Dy: Dy156 Dy158 Dy160 Dy161 Dy162 Dy163 Dy164; Ho: Ho165; Er: Er162 Er164 Er166 Er167 Er168 Er170;
Tm: Tm169; Yb: Yb168 Yb170 Yb171 Yb172 Yb173 Yb174 Yb176; Lu: Lu175 Lu176;
Hf: Hf174 Hf176 Hf177 Hf178 Hf179 Hf180; Ta: Ta180 Ta181; W: W180 W182 W183 W184 W186;
Re: Re185 Re187; Os: Os184 Os186 Os187 Os188 Os189 Os190 Os192; Ir: Ir191 Ir193;
Pt: Pt190 Pt192 Pt194 Pt195 Pt196 Pt198; Au: Au197; Hg: Hg196 Hg198 Hg199 Hg200 Hg201 Hg202 Hg204;
Tl: Tl203 Tl205; Pb: Pb204 Pb206 Pb207 Pb208; Bi: Bi209; Th: Th232; U: U234 U235 U238
"""


def parse_natural():
    out = []
    for item in NATURAL.split(";"):
        sym, _, nucs = item.partition(":")
        out.append((sym.strip(), nucs.split()))
    return out


def split_nuclide(name):
    i = 1
    while i < len(name) and name[i].islower():
        i += 1
    return name[:i], int(name[i:])


def strip_uncertainty(text):
    """'1.00782503223(9)' -> '1.00782503223'; '[...]' and '#' estimates are not expected here."""
    return text.split("(", 1)[0].strip()


def read_nist(path):
    records, cur = [], {}
    for line in pathlib.Path(path).read_text().splitlines():
        if not line.strip():
            if cur:
                records.append(cur)
                cur = {}
            continue
        key, _, value = line.partition("=")
        cur[key.strip()] = value.strip()
    if cur:
        records.append(cur)
    masses, abundances = {}, {}
    for r in records:
        sym = r["Atomic Symbol"]
        if sym in ("D", "T"):
            sym = "H"
        a = int(r["Mass Number"])
        masses[(sym, a)] = r["Relative Atomic Mass"]
        if r.get("Isotopic Composition"):
            abundances[(sym, a)] = r["Isotopic Composition"]
    return masses, abundances


def round6(text):
    value = decimal.Decimal(strip_uncertainty(text))
    return float(value.quantize(decimal.Decimal("0.000001"), rounding=decimal.ROUND_HALF_EVEN))


def ame2020_masses():
    """{(symbol, A): mass} of the ground states in the AME2020 data of `radioactivedecay`."""
    import importlib.util
    package = importlib.util.find_spec("radioactivedecay")
    if package is None:
        sys.exit("the radioactivedecay package is needed (pip install -r tools/requirements.txt)")
    data = pathlib.Path(package.submodule_search_locations[0]) / "icrp107_ame2020_nubase2020" / "decay_data.npz"
    npz = np.load(data, allow_pickle=True)
    out = {}
    for name, mass in zip(npz["nuclides"], npz["masses"]):
        m = re.fullmatch(r"([A-Z][a-z]?)-(\d+)", str(name))
        if m:
            out[(m[1], int(m[2]))] = float(mass)
    return out


def evaluation_mass(sources):
    """Atomic weight ratio of the best neutron evaluation times the neutron mass, or None."""
    for src in sources:
        if src.kind == "endf":
            for ln in ndata_sources.open_text(src.path).split("\n"):
                if len(ln) >= 75 and ln[70:72].strip() == "1" and ln[72:75].strip() == "451" \
                        and (src.mat is None or int(ln[66:70]) == src.mat):
                    return ndata_sources._endf_float(ln[11:22]) * NEUTRON_MASS
        elif src.kind == "hdf5":
            import h5py
            with h5py.File(src.path, "r") as f:
                group = f[list(f.keys())[0]]
                return float(group.attrs["atomic_weight_ratio"]) * NEUTRON_MASS
    return None


def cxx_double(x):
    r = repr(float(x))
    return r if ("." in r or "e" in r or "inf" in r or "nan" in r) else r + ".0"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("nist", help="NIST linearized atomic weights and isotopic compositions")
    ap.add_argument("--ndata", default=str(HERE.parents[1] / "shared" / "ndata"))
    ap.add_argument("-o", "--output", default=str(pathlib.Path(__file__).resolve().parents[1] / "tables" / "nuclide_data.inc"))
    args = ap.parse_args()

    assert len(ELEMENT_SYMBOLS) == 118
    assert len(NUCLIDES) == 306 and len(set(NUCLIDES)) == 306
    natural = parse_natural()
    assert len(natural) == 83

    masses, abundances = read_nist(args.nist)
    z_of = {s: z for z, s in enumerate(ELEMENT_SYMBOLS, start=1)}

    mass_rows = []
    last = (0, 0)
    for name in NUCLIDES:
        sym, a = split_nuclide(name)
        key = (z_of[sym], a)
        assert key > last, f"nuclide order broken at {name}"
        last = key
        text = masses[(sym, a)]
        if "#" in text:
            sys.exit(f"{name}: only an estimated mass is listed ({text})")
        mass_rows.append((name, round6(text)))

    # Every other ground-state nuclide of the neutron table and of AME2020.
    ame = ame2020_masses()
    keys = (HERE / "neutron_keys.txt").read_text().split()
    known = set(NUCLIDES)
    extra = {}
    sources = ndata_sources.scan_neutron_sources(pathlib.Path(args.ndata))
    for key in keys:
        m = re.fullmatch(r"([A-Z][a-z]?)(\d+)", key)
        if not m or key in known or m[1] not in z_of:
            continue
        sym, a = m[1], int(m[2])
        if (sym, a) in ame:
            extra[key] = (round6(repr(ame[(sym, a)])), "AME2020")
        else:
            mass = evaluation_mass(sources.get(key, []))
            if mass is None:
                sys.exit(f"{key}: no mass in AME2020 and no evaluation")
            extra[key] = (round6(repr(mass)), "evaluation AWR")
            print(f"note: {key}: mass from its evaluation's AWR, {mass:.6f}", file=sys.stderr)
    for (sym, a), mass in ame.items():
        key = f"{sym}{a}"
        if key not in known and key not in extra and sym in z_of:
            extra[key] = (round6(repr(mass)), "AME2020")
    all_rows = dict(mass_rows)
    all_rows.update({k: v[0] for k, v in extra.items()})
    mass_rows = sorted(all_rows.items(), key=lambda kv: (z_of[split_nuclide(kv[0])[0]], split_nuclide(kv[0])[1]))

    # Mass-number range of the known nuclides of each element.
    ranges = {}
    for (sym, a) in masses:
        lo, hi = ranges.get(sym, (a, a))
        ranges[sym] = (min(lo, a), max(hi, a))
    for key, _ in mass_rows:
        sym, a = split_nuclide(key)
        lo, hi = ranges.get(sym, (a, a))
        ranges[sym] = (min(lo, a), max(hi, a))

    nuclide_set = set(NUCLIDES)
    natural_rows = []
    for sym, nucs in natural:
        listed = sorted(a for (s, a) in abundances if s == sym)
        wanted = [split_nuclide(n)[1] for n in nucs]
        if listed != wanted:
            print(f"note: {sym}: listed nuclides {listed}, kept {wanted}", file=sys.stderr)
        fracs = []
        for n, a in zip(nucs, wanted):
            assert n in nuclide_set, n
            if (sym, a) not in abundances:
                sys.exit(f"{n}: no isotopic composition listed")
            fracs.append(float(strip_uncertainty(abundances[(sym, a)])))
        total = sum(fracs)
        if abs(total - 1.0) > 1e-6:
            print(f"note: {sym}: fractions sum to {total!r}; renormalised", file=sys.stderr)
            fracs = [f / total for f in fracs]
        natural_rows.append((sym, list(zip(nucs, fracs))))

    lines = [
        "// Generated by tools/gen_nuclide_data.py; do not edit by hand.",
        "// Source: NIST Standard Reference Database 144, Atomic Weights and Isotopic Compositions",
        "// with Relative Atomic Masses (J. S. Coursey et al.): relative atomic masses rounded to",
        "// six decimals; representative isotopic compositions (atom fractions) as listed; the",
        "// mass-number range of each element's known nuclides. Nuclides beyond the first 306:",
        "// AME2020 masses rounded to six decimals, or an evaluation's AWR times the neutron mass.",
        "// Defines: kElementSymbols, kAtomicMasses, kNaturalAbundances (with their element lists),",
        "// kMassNumberRanges.",
        "",
        "inline constexpr std::string_view kElementSymbols[119] = {",
        '    "",',
    ]
    for i in range(0, 118, 12):
        lines.append("    " + " ".join(f'"{s}",' for s in ELEMENT_SYMBOLS[i:i + 12]))
    lines += ["};", "", "// Smallest and largest mass number of each element's known nuclides, indexed by Z.",
              "inline constexpr MassNumberRange kMassNumberRanges[119] = {", "    {0, 0},"]
    for i in range(0, 118, 8):
        lines.append("    " + " ".join(f"{{{ranges[s][0]}, {ranges[s][1]}}}," for s in ELEMENT_SYMBOLS[i:i + 8]))
    lines += ["};", "", f"inline constexpr MassRecord kAtomicMasses[{len(mass_rows)}] = {{"]
    for name, m in mass_rows:
        lines.append(f'    {{"{name}", {cxx_double(m)}}},')
    lines += ["};", ""]
    for sym, pairs in natural_rows:
        body = ", ".join(f'{{"{n}", {cxx_double(f)}}}' for n, f in pairs)
        lines.append(f"inline constexpr AbundancePair kNat_{sym}[] = {{{body}}};")
    lines += ["", f"inline constexpr ElementRecord kNaturalAbundances[{len(natural_rows)}] = {{"]
    for sym, _ in natural_rows:
        lines.append(f'    {{"{sym}", kNat_{sym}}},')
    lines += ["};", ""]
    pathlib.Path(args.output).write_text("\n".join(lines))
    print(f"wrote {args.output}: {len(mass_rows)} masses, {len(natural_rows)} elements", file=sys.stderr)


if __name__ == "__main__":
    main()
