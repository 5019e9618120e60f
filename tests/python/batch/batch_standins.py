"""Run functions that stand in for the season run in the batch tests. They
live in a module of their own so that worker processes can import them."""

import os
import signal

from mzkit.capabilities.batch.workers import season_run


def killing_run(run, workdir, options):
    """The season run, except that a run with the identifier fault=kill
    kills its own worker process."""
    if run.ids.get("fault") == "kill":
        os.kill(os.getpid(), signal.SIGKILL)
    return season_run(run, workdir, options)


def quick_run(run, workdir, options):
    """A season-free run: the sowing date and the cultivar's p1 echoed back,
    or the fault named by the run's ``fault`` identifier."""
    fault = run.ids.get("fault")
    if fault == "exit":
        os._exit(3)
    if fault == "raise":
        raise RuntimeError("model blew up")
    if fault == "cwd":
        # Each run must start in a fresh, empty working directory.
        assert os.getcwd() == str(workdir) and not os.listdir(workdir)
        open("left-behind.txt", "w").close()
    return {"status": "ok", "sowing": run.sowing, "thermal_time": float(run.overrides.get("cultivar.p1", 0.0)),
            "days": os.getpid()}


def marker_run(run, workdir, options):
    """quick_run, except that a run whose ``until`` identifier names a file
    waits (up to ten seconds) for that file to appear, and one whose
    ``fail_while`` identifier names an existing file raises."""
    import time

    until = run.ids.get("until")
    if until:
        deadline = time.monotonic() + 10.0
        while not os.path.exists(until) and time.monotonic() < deadline:
            time.sleep(0.02)
    fail_while = run.ids.get("fail_while")
    if fail_while and os.path.exists(fail_while):
        raise OSError(28, "No space left on device")
    return quick_run(run, workdir, options)
