"""Sphinx configuration of the mzkit reference (built by scripts/docs.sh)."""

import mzkit

project = "mzkit"
author = "The mzkit developers"
copyright = "The mzkit developers; Apache-2.0"
release = mzkit.__version__
version = ".".join(release.split(".")[:2])

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.intersphinx",
    "numpydoc",
    "myst_parser",
]

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_build"]

# The reference follows each module's __all__; members in the order written.
autodoc_default_options = {"members": True, "undoc-members": True, "member-order": "bysource"}
autodoc_typehints = "none"  # the numpydoc sections give the types, with units
# Class pages list their methods through autodoc itself, not a second table.
numpydoc_show_class_members = False
numpydoc_xref_param_type = False

# The tutorials' headings are their pages' outline.
myst_heading_anchors = 3

html_theme = "alabaster"
html_title = f"mzkit {release}"
html_show_sourcelink = False
