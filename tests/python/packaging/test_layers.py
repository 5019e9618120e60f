"""The toolkit's folders are layers, and every import goes down (or stays
in its layer): core, then inputs and weather, results, plots, capabilities,
and the commands and the page server on top. The package's own top-level
modules are its public faces and may import from any layer."""

import ast
from pathlib import Path

PACKAGE = Path(__file__).resolve().parents[3] / "python" / "mzkit"
RANK = {"core": 0, "inputs": 1, "weather": 1, "results": 2, "plots": 3, "capabilities": 4, "commands": 5,
        "web": 5}


def imported_modules(path):
    """Absolute names of the mzkit modules ``path`` imports, anywhere in it."""
    parts = list(path.relative_to(PACKAGE.parent).with_suffix("").parts)
    package = parts[:-1]  # the package a relative import starts from
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
        if isinstance(node, ast.ImportFrom):
            base = package[:len(package) - node.level + 1] if node.level else []
            name = ".".join([*base, *(node.module.split(".") if node.module else [])])
            yield name
            yield from (f"{name}.{alias.name}" for alias in node.names)
        elif isinstance(node, ast.Import):
            yield from (alias.name for alias in node.names)


def layer(module):
    parts = module.split(".")
    return parts[1] if len(parts) > 2 and parts[0] == "mzkit" and parts[1] in RANK else None


def test_imports_go_down_the_layers():
    upward = []
    for path in sorted(PACKAGE.rglob("*.py")):
        own = layer(".".join(path.relative_to(PACKAGE.parent).with_suffix("").parts))
        if own is None:
            continue
        for module in set(imported_modules(path)):
            other = layer(module)
            if other is not None and RANK[other] > RANK[own]:
                upward.append(f"{path.relative_to(PACKAGE)} imports {module}")
    assert not upward, "imports up the layers:\n" + "\n".join(sorted(upward))
