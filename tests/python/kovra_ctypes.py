"""ctypes access to the C entry points of the extension module and library."""
import ctypes
import os

import _Kovra_PIV

MODULE = ctypes.PyDLL(_Kovra_PIV.__file__)  # keeps the interpreter lock
LIBKOVRA = ctypes.PyDLL(os.path.join(os.path.dirname(_Kovra_PIV.__file__), "..", "libkovra.so")) \
    if os.path.exists(os.path.join(os.path.dirname(_Kovra_PIV.__file__), "..", "libkovra.so")) \
    else ctypes.PyDLL("libkovra.so")


def c_text(name, lib=MODULE):
    """The NUL-terminated text held in an exported char[1024] buffer."""
    return (ctypes.c_char * 1024).in_dll(lib, name).value.decode()


class Slot:
    """A PyObject* slot as the bridge's copy-out functions take it."""

    def __init__(self):
        self.ptr = ctypes.c_void_p(None)

    def ref(self):
        return ctypes.byref(self.ptr)

    def take(self):
        """The object in the slot (the slot's reference handed over)."""
        if not self.ptr.value:
            return None
        obj = ctypes.cast(self.ptr, ctypes.py_object).value
        ctypes.pythonapi.Py_DecRef(ctypes.py_object(obj))
        self.ptr = ctypes.c_void_p(None)
        return obj
