import ctypes

import pytest

import Kovra_PIV as K
from kovra_ctypes import MODULE

# The native trampolines, called the way the engine calls them: on the
# thread that holds the interpreter lock.
PIV_FN = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_double, ctypes.c_int, ctypes.c_void_p)
CALIB_FN = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_char_p)


def native(fptr, proto):
    return proto(int(fptr))


class Recorder(K.PyFunOutPIV):
    def __init__(self, answer=0):
        super().__init__()
        self.calls = []
        self.answer = answer

    def FunOut(self, value, code, handle):
        self.calls.append((value, code, handle))
        return self.answer


def test_director_is_called_through_the_trampoline():
    rec = Recorder(answer=7)
    f = native(K.GetPyFunction(rec), PIV_FN)
    assert f(2.5, 0, None) == 7
    assert rec.calls[-1] == (2.5, 0, None)
    value, code, handle = (lambda: (f(1, 3, 12345), rec.calls[-1]))()[1]
    assert code == 3 and isinstance(handle, K.DataFromPIV)


def test_slot_holds_last_object_and_a_reference():
    a, b = Recorder(answer=1), Recorder(answer=2)
    f = native(K.GetPyFunction(a), PIV_FN)
    native(K.GetPyFunction(b), PIV_FN)
    assert f(1.0, 0, None) == 2  # earlier pointers call the latest object
    # An object given inline stays alive while it sits in the slot.
    f = native(K.GetPyFunction(Recorder(answer=5)), PIV_FN)
    assert f(1.0, 0, None) == 5
    K.GetPyFunction(None)
    assert f(1.0, 0, None) == 0  # an empty slot is never called


def test_exception_in_callback_is_kept_for_the_caller():
    class Raises(K.PyFunOutPIV):
        def FunOut(self, value, code, handle):
            raise KeyError("from callback")

    f = native(K.GetPyFunction(Raises()), PIV_FN)
    with pytest.raises(KeyError, match="from callback"):
        f(1.0, 0, None)
    assert MODULE.isErrorSetWraPIVErr(1) == 1


def test_worker_thread_calls_do_not_enter_python():
    rec = Recorder(answer=9)
    addr = int(K.GetPyFunction(rec))
    released = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_double, ctypes.c_int, ctypes.c_void_p)(addr)
    n = len(rec.calls)
    assert released(0.5, 1, None) == 0  # called without the interpreter lock
    assert len(rec.calls) == n


def test_abstract_class_cannot_be_instantiated():
    with pytest.raises(RuntimeError, match="accessing abstract class or protected constructor"):
        K.PyFunOutPIV()
    with pytest.raises(RuntimeError, match="accessing abstract class or protected constructor"):
        K.PyFunOutCalib()


def test_pure_virtual_call_through_base():
    class NoOverride(K.PyFunOutPIV):
        pass

    obj = NoOverride()
    with pytest.raises(RuntimeError, match="SWIG director pure virtual method called PyFunOutPIV::FunOut"):
        obj.FunOut(1.0, 0, None)


def test_wrong_return_type_message():
    class Bad(K.PyFunOutPIV):
        def FunOut(self, value, code, handle):
            return "no"

    f = native(K.GetPyFunction(Bad()), PIV_FN)
    with pytest.raises(TypeError, match="SWIG director type mismatch in output value of type 'int'"):
        f(1.0, 0, None)
    MODULE.isErrorSetWraPIVErr(1)


def test_argument_errors():
    with pytest.raises(TypeError, match=r"in method 'GetPyFunction', argument 1 of type 'PyFunOutPIV \*'"):
        K.GetPyFunction(3)
    with pytest.raises(TypeError, match=r"in method 'PyFunOutPIV_FunOut', argument 3 of type 'int'"):
        K.PyFunOutPIV.FunOut(Recorder(), 1.0, "x", None)


def test_data_from_piv_record():
    d = K.DataFromPIV()
    assert d.a == 0.0 and d.b == 0
    d.a = 3
    assert d.a == 3.0 and isinstance(d.a, float)
    with pytest.raises(TypeError, match="in method 'DataFromPIV_a_set', argument 2 of type 'double'"):
        d.a = "x"
    with pytest.raises(OverflowError):
        d.b = 2**31


def test_calibration_director():
    class Calib(K.PyFunOutCalib):
        def __init__(self):
            super().__init__()
            self.seen = []

        def funOutCalib(self, code, text):
            self.seen.append((code, text))
            return 4

    c = Calib()
    g = native(K.getPyFunCalib(c), CALIB_FN)
    assert g(3, b"hello") == 4
    assert c.seen == [(3, "hello")]

    class Raises(K.PyFunOutCalib):
        def funOutCalib(self, code, text):
            raise ValueError("calib")

    g = native(K.getPyFunCalib(Raises()), CALIB_FN)
    assert g(1, b"x") == -1  # printed, answered as a stop
