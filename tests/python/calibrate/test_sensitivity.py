import pytest

import mzkit

pytest.importorskip("SALib")

# g2 (potential grains per plant) is loaded but no stage date depends on it.
RANGES = {"cultivar.p1": (150, 300), "cultivar.p5": (600, 900), "cultivar.g2": (500, 900)}


@pytest.mark.parametrize("method, n, first, second, near_zero", [
    ("sobol", 64, "S1", "ST", 0.05),
    ("morris", 12, "mu_star", "sigma", 1e-9),
], ids=["sobol", "morris"])
def test_indices_of_a_case_whose_answer_is_known(obs_file, trials, method, n, first, second, near_zero):
    res = mzkit.sensitivity(trials / "truth", RANGES, obs_file, method=method, n=n, seed=5)
    rows = {(r["event"], r["parameter"]): r for r in res.table.to_dict("records")}
    # The juvenile-phase coefficient dominates the days to the end of the juvenile phase.
    juvenile = {key: rows["end_juvenile", key][first] for key in RANGES}
    assert max(juvenile, key=juvenile.get) == "cultivar.p1"
    if method == "sobol":
        assert rows["end_juvenile", "cultivar.p1"]["S1"] > 0.9 and rows["end_juvenile", "cultivar.p1"]["ST"] > 0.9
    # Days before silking cannot depend on p5, and no date on g2.
    for (event, key), row in rows.items():
        if key == "cultivar.g2" or (key == "cultivar.p5" and event in ("end_juvenile", "silking")):
            assert abs(row[first]) < near_zero and abs(row[second]) < near_zero, (event, key)
    # Emergence depends on none of the three: no indices, said so.
    assert "emergence" in res.constant and ("emergence", "cultivar.p1") not in rows
    assert res.samples == (n * 5 if method == "sobol" else n * 4)
    assert res.seasons == res.samples * 10


@pytest.mark.parametrize("kwargs, reason", [
    ({"method": "fast"}, "method must be one of sobol, morris"),
    ({"n": 100}, "power of 2"),
    ({"events": ["flowering"]}, "'flowering' is not an event"),
    ({"ranges": {"cultivar.p1": (0, 300)}}, "outside the field's valid range"),
], ids=["method", "n", "event", "bound"])
def test_refusals(obs_file, trials, kwargs, reason):
    args = {"ranges": RANGES, **kwargs}
    with pytest.raises(ValueError, match=reason):
        mzkit.sensitivity(trials / "truth", args.pop("ranges"), obs_file, **args)
