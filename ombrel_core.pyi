"""Type stubs of the ombrel_core extension module."""
from __future__ import annotations

from os import PathLike
from typing import Any, Literal, Sequence, Union, final

EnergyArg = Union[float, Sequence[tuple[float, float]]]
Geometry = Literal["AP", "PA", "RLAT", "LLAT", "ROT", "ISO"]

__all__: list[str]
