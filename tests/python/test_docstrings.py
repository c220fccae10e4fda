"""Python help: every public class, method and attribute of the module says
what it does beyond its signature.

Checked: the classes of Kovra_PIV, their methods and properties (SWIG's own
`this`/`thisown` and the `__swig_destroy__` hook aside) and the module's
public functions.  Not checked: the flat wrapper table of _Kovra_PIV
(`PIV_Input_RisX_get` ...), which the classes call and users do not."""
import inspect
import re

import Kovra_PIV as K

SWIG_INTERNALS = {"this", "thisown", "__swig_destroy__"}


def _described(doc, name):
    """True when doc says more than the name and its signature."""
    if not doc:
        return False
    text = re.sub(r"^\s*%s\s*\(.*?\)\s*(->\s*\S+)?" % re.escape(name), "", doc.strip(), count=1,
                  flags=re.S)
    return len(re.findall(r"[A-Za-z]{2,}", text)) >= 3


def _public_classes():
    return [c for n, c in vars(K).items()
            if inspect.isclass(c) and not n.startswith("_") and c.__module__ == K.__name__
            or n == "_Punto"]


def _undocumented():
    missing = []
    for cls in _public_classes():
        if not _described(cls.__doc__, cls.__name__):
            missing.append(cls.__name__)
        for name, member in vars(cls).items():
            if name in SWIG_INTERNALS or (name.startswith("_") and name != "__init__"):
                continue
            if isinstance(member, property):
                doc = member.__doc__
            elif inspect.isfunction(member):
                doc = member.__doc__
                if name == "__init__":
                    name = cls.__name__
            else:
                continue
            if not _described(doc, name):
                missing.append(cls.__name__ + "." + name)
    for name, fn in vars(K).items():
        if inspect.isfunction(fn) and not name.startswith("_") and fn.__module__ == K.__name__:
            if not _described(fn.__doc__, name):
                missing.append(name)
    return missing


def test_every_public_name_has_help():
    assert _undocumented() == []


def test_first_questions_are_answered():
    # The three calls a new user meets first name their inputs, units and errors.
    img = K.PIV.SetImg.__doc__
    for word in ("float32", "astype", "RuntimeError", "row 0"):
        assert word in img
    cal = K.Cal.calibrate.__doc__
    for word in ("flagWorking", "checkCalibration", "getPyFunCalib", "saveConst"):
        assert word in cal
    run = K.Stereo.run.__doc__
    for word in ("uint16", "-1000", "initAlloc", "u, v, w"):
        assert word in run
    for word in ("3-5", "texture", "walls", "reflections"):
        assert word in K.PIV_Input.IntCorr.__doc__


def test_the_check_catches_a_bare_signature():
    assert not _described("calibrate(self, cb)", "calibrate")
    assert not _described("calibrate(self, cb) -> int", "calibrate")
    assert _described("calibrate(cb) -> 0\n\nRuns the solver on a worker thread.", "calibrate")
