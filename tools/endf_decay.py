"""Reader of the ENDF-6 decay sublibrary (MF8/MT457), as much as the radionuclide table needs.

One file per state, `dec-ZZZ_Sy_AAA[mN].endf[.xz]`. Of MF8/MT457 it reads the half-life, the
decay modes (RTYP, RFS, branching) and the discrete photon lines of the gamma (STYP 0) and
X-ray/annihilation (STYP 9) spectra, each line's emissions per decay being the spectrum's
normalisation factor FD times its relative intensity RI. Continuous spectra (LCON 1 or 2) and
covariances are skipped over. MF1/MT451 says where the data come from ("Nuclear Wallet
Cards": half-life and decay modes only, no spectra).
"""
from __future__ import annotations

import lzma
import re
from dataclasses import dataclass, field
from decimal import Decimal
from pathlib import Path

FILE_NAME = re.compile(r"^dec-(\d{3})_([A-Za-z]+)_(\d{3})(?:m(\d+))?\.endf(?:\.xz)?$")
PHOTON_STYP = (0, 9)
_NUMBER = re.compile(r"^([+-]?[0-9.]+)([eE]?)([+-]\d+)?$")


def endf_decimal(text: str) -> Decimal:
    """The decimal of an ENDF field ("1.173228+6", "9.99826-10", "2.0E+00", "   0")."""
    s = text.strip()
    if not s:
        return Decimal(0)
    m = _NUMBER.match(s)
    if not m:
        raise ValueError(f"not an ENDF number: {text!r}")
    mantissa, _, exponent = m.groups()
    return Decimal(mantissa) * (Decimal(10) ** int(exponent)) if exponent else Decimal(mantissa)


@dataclass
class DecayMode:
    rtyp: str        # successive modes, one digit each: "1" beta-, "2" EC/beta+, "3" IT, "4" alpha,
                     # "5" neutron, "6" spontaneous fission, "7" proton ("15": beta- then neutron)
    rfs: int         # isomeric state of the daughter
    fraction: Decimal


@dataclass
class DecayState:
    z: int
    a: int
    symbol: str
    liso: int                       # isomeric state number (0 ground)
    half_life_s: float              # 0 where the evaluation gives none
    stable: bool
    modes: list[DecayMode] = field(default_factory=list)
    spectra: list[int] = field(default_factory=list)            # STYP of every spectrum
    lines: list[tuple[Decimal, Decimal]] = field(default_factory=list)  # (eV, per decay), STYP 0 and 9
    photon_continuum: bool = False  # a photon spectrum with a continuous part (not in the lines)
    wallet_cards: bool = False      # MF1 says the data come from the Nuclear Wallet Cards

    @property
    def photon_spectrum(self) -> bool:
        return any(s in PHOTON_STYP for s in self.spectra)

    def daughter(self, mode: DecayMode) -> tuple[int, int, int] | None:
        """(Z, A, isomeric state) the mode leads to, or None for spontaneous fission."""
        z, a = self.z, self.a
        for digit in mode.rtyp:
            if digit == "6":
                return None
            step = {"1": (1, 0), "2": (-1, 0), "3": (0, 0), "4": (-2, -4), "5": (0, -1), "7": (-1, -1)}.get(digit)
            if step is None:
                return None
            dz, da = step
            z, a = z + dz, a + da
        return z, a, mode.rfs


class _Records:
    """The MF8/MT457 lines of a file, read as ENDF records."""

    def __init__(self, lines: list[str]):
        self.rows = lines
        self.i = 0

    def _fields(self, row: str):
        row = row.rstrip("\n").ljust(66)
        return [row[k:k + 11] for k in range(0, 66, 11)]

    def cont(self):
        f = self._fields(self.rows[self.i])
        self.i += 1
        return endf_decimal(f[0]), endf_decimal(f[1]), int(endf_decimal(f[2])), int(endf_decimal(f[3])), \
            int(endf_decimal(f[4])), int(endf_decimal(f[5]))

    def values(self, n: int) -> list[Decimal]:
        out: list[Decimal] = []
        while len(out) < n:
            out += [endf_decimal(x) for x in self._fields(self.rows[self.i])]
            self.i += 1
        return out[:n]

    def list_record(self):
        c1, c2, l1, l2, npl, n2 = self.cont()
        return (c1, c2, l1, l2, npl, n2), self.values(npl)

    def tab1(self):
        c1, c2, l1, l2, nr, np_ = self.cont()
        self.values(2 * nr)
        return (c1, c2, l1, l2, nr, np_), self.values(2 * np_)


def _section(text: str, mf: int, mt: int) -> list[str]:
    out = []
    for row in text.splitlines():
        if len(row) >= 75 and row[70:72].strip() == str(mf) and row[72:75].strip() == str(mt):
            out.append(row)
    return out


def read_state(path: Path) -> DecayState:
    text = lzma.open(path, "rt").read() if path.suffix == ".xz" else path.read_text()
    m = FILE_NAME.match(path.name)
    if not m:
        raise ValueError(f"not a decay file name: {path.name}")
    z, symbol, a = int(m.group(1)), m.group(2), int(m.group(3))
    r = _Records(_section(text, 8, 457))
    za, awr, lis, liso, nst, nsp = r.cont()
    (t_half, _, _, _, _, _), _energies = r.list_record()
    half_life = float(t_half)
    (spi, par, _, _, _, ndk), modes = r.list_record()
    state = DecayState(z=z, a=a, symbol=symbol, liso=liso, half_life_s=half_life, stable=nst == 1)
    if nst != 1:
        for k in range(ndk):
            rtyp, rfs, _q, _dq, br, _dbr = modes[6 * k:6 * k + 6]
            digits = format(rtyp.normalize(), "f").replace(".", "").rstrip("0") or "0"
            state.modes.append(DecayMode(digits, int(rfs), br))
    for _ in range(nsp):
        (_, styp, lcon, _, _, ner), head = r.list_record()
        styp = int(styp)
        fd = head[0]
        state.spectra.append(styp)
        if lcon != 1:
            for _ in range(ner):
                (er, _der, _, _, _nt, _), body = r.list_record()
                if styp in PHOTON_STYP:
                    ri = body[2]
                    if ri > 0:
                        state.lines.append((er, fd * ri))
        if lcon != 0:
            (_, _, lcov, _, _, _), _ = r.tab1()
            if styp in PHOTON_STYP:
                state.photon_continuum = True
            if lcov != 0:
                r.list_record()
    header = "\n".join(row[:66] for row in _section(text, 1, 451))
    state.wallet_cards = "wallet card" in header.lower()
    return state


def scan(directory: Path) -> dict[tuple[int, int, int], Path]:
    """{(Z, A, isomeric state): file} of every decay file in the directory."""
    out = {}
    for path in sorted(directory.iterdir()):
        m = FILE_NAME.match(path.name)
        if m:
            out[(int(m.group(1)), int(m.group(3)), int(m.group(4) or 0))] = path
    return out
