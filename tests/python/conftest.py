import os
import sys

# The build puts _Kovra_PIV and Kovra_PIV.py into build/python; an installed
# package is used when KOVRA_USE_INSTALLED is set.
_here = os.path.dirname(os.path.abspath(__file__))
_build = os.environ.get("KOVRA_PY_BUILD", os.path.join(_here, "..", "..", "build", "python"))
if not os.environ.get("KOVRA_USE_INSTALLED") and os.path.isdir(_build):
    sys.path.insert(0, os.path.abspath(_build))
