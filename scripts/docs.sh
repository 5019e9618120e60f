#!/usr/bin/env bash
# The API reference and the tutorials as HTML in build/docs/ (Sphinx with
# numpydoc and myst-parser), every warning an error. Installs the documentation
# tools into the Python given (default python3), which must have mzkit installed.
#   PYTHON=.venv/bin/python scripts/docs.sh
set -euo pipefail
cd "$(dirname "$0")/.."
py=${PYTHON:-python3}
"$py" -m pip install --quiet -r docs/requirements.txt
rm -rf build/docs build/docs-doctrees
"$py" -m sphinx -W --keep-going -q -b html -d build/docs-doctrees docs build/docs
echo "docs: build/docs/index.html"
