"""The run inputs a fit starts from: RunInputs as given, or the records of
a run directory's files as the run initialisation loads them."""

from __future__ import annotations

import os

from ..batch.description import apply_overrides
from ...inputs.checker import check_run
from ...core.errors import InputFileError, InputValueError
from ...inputs.records import Cultivar, Ecotype, Planting, RunInputs, SeedLimits
from .observations import ObservationError
from ...core.errors import ArgumentTypeError


def base_inputs(inputs, fileid: int = 1) -> RunInputs:
    """``inputs`` as RunInputs: a RunInputs object is returned as it is; a
    run directory is checked (InputFileError) and its loaded values become
    the records. Values the records cannot hold raise InputValueError."""
    if isinstance(inputs, RunInputs):
        inputs.texts(fileid)  # every value checked before anything runs
        return inputs
    if not isinstance(inputs, (str, os.PathLike)):
        raise ArgumentTypeError(f"inputs must be a run directory or RunInputs, not {type(inputs).__name__}")
    run = check_run(inputs, fileid)
    try:
        return RunInputs(
            planting=Planting(pltpop=run.pltpop, sdepth=run.sdepth),
            cultivar=Cultivar(code=run.varno.rstrip(), name=run.vrname.rstrip(), ecotype=run.econo.rstrip(),
                              p1=run.p1, p2=run.p2, p5=run.p5, g2=run.g2, g3=run.g3, phint=run.phint),
            ecotype=Ecotype(code=run.econo.rstrip(), name=run.econam.rstrip(), tbase=run.tbase, topt=run.topt,
                            ropt=run.ropt, p2o=run.p2o, djti=run.djti, gdde=run.gdde, dsgft=run.dsgft,
                            rue=run.rue, kcan=run.kcan, tsen=run.tsen, cday=run.cday),
            seed=SeedLimits(dsgt=run.dsgt, dget=run.dget, swcg=run.swcg),
        )
    except InputValueError as exc:
        raise InputFileError(run.run_input, None, None, None, None,
                             f"the loaded value {exc.record}.{exc.field} = {exc.value!r} cannot be written back "
                             f"to a run's files: {exc.reason}") from None


def check_site_inputs(obs, base: RunInputs, params=()) -> None:
    """Each site-year's ``record.field`` values on top of ``base``, checked
    as the records check them; a field that is also varied is refused.
    Raises ObservationError naming the row and column."""
    varied = {p.key for p in params}
    seen = set()
    for site in obs:
        for key in site.overrides:
            if key in varied:
                raise ObservationError(f"{key} is being varied: it cannot also be set per site-year", obs.source,
                                       site.row, key)
        values = tuple(sorted(site.overrides.items()))
        if not values or values in seen:
            continue
        seen.add(values)
        try:
            apply_overrides(base, site.overrides).texts()
        except InputValueError as exc:
            column = next((k for k in site.overrides if k.split(".")[-1] == exc.field), None)
            raise ObservationError(f"{exc.reason} (found {exc.value!r})", obs.source, site.row, column) from None
