import os
import sys

# The built module lives in build/python of the source tree ($VQR_PYTHON_BUILD names another,
# e.g. the sanitizer build's).
_BUILD = os.environ.get("VQR_PYTHON_BUILD") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "python")
if os.path.isdir(_BUILD) and os.path.abspath(_BUILD) not in map(os.path.abspath, sys.path):
    sys.path.insert(0, os.path.abspath(_BUILD))
sys.path.insert(0, os.path.dirname(__file__))

import pytest  # noqa: E402


def require(name):
    """Skips a test of a name that is still listed as absent in test_module."""
    import test_module
    if name in test_module.ABSENT_FUNCTIONS or name in test_module.ABSENT_METHODS:
        pytest.skip("%s is not built yet" % name)
