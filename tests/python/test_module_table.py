"""The module's flat function table and its type table, entry by entry.

The proxy module builds every class over these entries, so their names,
order and calling conventions are the module's interface.  Classes whose
facade is not part of this build are reported as pending: the classes that
are present must still stand in the table's order, each group shifted by the
size of the pending groups before it."""
import ctypes
import types

import pytest

import _Kovra_PIV

METH_VARARGS, METH_NOARGS, METH_O = 1, 4, 8


def attrs(*names):
    return [n for name in names for n in name.split()]


PIV_INPUT = attrs(
    "RisX RisY dt ImgH ImgW FlagLog HCellaVec WCellaVec HOverlapVec WOverlapVec MaxDispInCCVec",
    "FlagCalcVelVec FlagWindowingVec SemiDimCalcVelVec FlagDirectCorrVec NIterazioni FlagBordo IntIniz",
    "FlagInt IntFin IntCorr IntVel FlagValid SemiDimValid SogliaMed ErroreMed FlagAttivaValSN SogliaSN",
    "SogliaFcl FlagValidNog SogliaMedia SogliaNumVet SogliaNoise SogliaStd FlagCorrHart FlagSecMax",
    "FlagCorrezioneVel InfoSi InfoNo FlagCalcVel FlagWindowing SemiDimCalcVel FlagDirectCorr FlagSommaProd",
    "flagAdaptive MaxC MinC LarMin LarMax ItAtt FlagFilt CutOffH CutOffW VelCutH VelCutW FlagRemNoise",
    "PercCap PercFc numInitIt NomeFile FlagNumThreads Out FlagRad rImgA rImgB")
CALIB = attrs(
    "percorsoOut NomeFileOut EstensioneIn percorso NCam PercErrMax raggioInizialeRicerca TipoTarget dx dy dz",
    "FlagCam ColPart RigaPart TipoCal FlagCal NumCostCalib NumCostCalib_All Numpiani_PerCam Numpiani pasX",
    "pasY ImgW ImgH WinH WinW Threshold FlagPos piano DimMat Npti NptiCorr NptiNew jMax kMax xMax yMax zMax",
    "XMax YMax Errrms ErrMax DimWinCC")

# (class, first entry, attributes, the other entries between the attributes
# and the two registration entries in their order, or only their number
# where the order is the facade's own).  Entries of a class C: C_a_set and
# C_a_get per attribute, new_C, delete_C, C_method, disown_C, then
# C_swigregister and C_swiginit.
GROUPS = [
    ("PIV_Input", 2, PIV_INPUT, ["new", "delete"]),
    ("ProcessingData", 136, attrs("NitTot It WCella HCella W H NVect ContErorreDc ContRemNoise ContCap",
                                  "FlagWindowing FlagDirectCorr Fc FcMedia"), ["new", "delete"]),
    ("PIV_Output", 168, attrs("u v sn FCl Info x y w z flagStereo"), ["new", "delete"]),
    ("PIV", 192, ["Inp", "PD"], ["new", "delete", "PIV_Cfg", "DefaultValues", "readCfgProc", "PIV_Run", "SetVect",
                                 "SetWindowingVect", "GetVect", "GetWindowingVect", "SetImg"]),
    ("Calib", 209, CALIB, ["new", "delete"]),
    ("_Punto", 299, ["x", "y"], ["build", "new", "delete"]),
    ("CalibVect", 308, attrs("cam XOr YOr z angCol angRow xOrShift yOrShift remPointsUp remPointsDo remPointsLe",
                             "remPointsRi W H dColPix dRigPix nPointsPlane flagPlane costPlanes cost X Y Xc Yc",
                             "x y flag"), ["new", "delete"]),
    ("Cal", 366, ["data", "vect", "flagCalibrated", "flagWorking"], 31),  # new, delete and 29 methods
    ("MappingFunction", 407, ["nCam", "numCostCalib", "flagCal"],
     ["new", "delete", "readCal", "worldToImgPoint", "worldToImg", "imgToWorldPoint", "imgToWorld"]),
    ("PyFunOutCalib", 422, [], ["funOutCalib", "delete", "new", "disown"]),
    ("DatiProcVect", 429, attrs("h w Xinf Yinf Xsup Ysup PianoLaser teta dOrt dPar dParOld widthPar maxCC x y z",
                                "info tanCsi CC CCrot init4DArrayRot"), ["new", "delete"]),
    ("datiproc", 475, attrs("ImgHRad ImgWRad FlagCoordRad RigaPart ColPart Sfas FlagZonaCom xinfZC yinfZC xsupZC",
                            "ysupZC xinf yinf xsup ysup RisxRadd RisyRadd dt tipo Cam FlagInt NumVetx NumVety ImgW",
                            "ImgH FlagCal IntPar NumCostCalib FlagImgProc"), ["new", "delete"]),
    ("SPIVinput", 537, attrs("Tag nomecfgPiv nomecal NomeCostPiano percorsocal ImgRoot InDir InExt OutRoot OutDir",
                             "OutExt NomeFileAttuale FirstImg LastImg Digit OutFlag WrtFlag StatFlag salvarad",
                             "FlagRotImg FlagImgTau Niter FlagParallel FlagRis dt RigaPart ColPart Sfas"),
     ["new", "delete"]),
    ("DispAvgCorr", 597, attrs("HCella WCella HGrid WGrid H W ic jc NImg nIterMaxValid numStd dOrtMean dParMean",
                               "percOutlier DeltaZ ta0Mean ta1Mean RisxRadd RaggioFiltro SogliaCor N_NormEpi",
                               "minStdDOrt minStdDPar minStdMaxCC"), ["new", "delete"]),
    ("StereoBase", 649, ["SPIVIn", "dataProc", "vect", "flagWorking"],
     ["new", "delete", "evalCommonZone", "readCalConst", "setCalConst", "readPlaneConst"]),
    ("Stereo", 665, ["PD0", "PD1"], ["new", "delete", "readAllCfgs", "initAlloc", "run"]),
    ("StereoDisp", 676, ["dispAvCo"], ["new", "delete", "readAllCfgs", "readCfg", "initAllocDisp",
                                       "deWarpAndCalcCC", "calcDisparity", "evaldXdY"]),
    ("AniDiff", 688, attrs("nIt K lam semiLen flagFilter flagBC numThreads numBoxes indBoxes"), ["new", "delete"]),
    ("AniDif", 710, ["data", "indBoxes", "boxAverage"], ["new", "delete", "SizeOfReal", "run", "initAll"]),
    ("DataFromPIV", 723, ["a", "b", "Out"], ["new", "delete"]),
    ("PyFunOutPIV", 733, [], ["FunOut", "delete", "new", "disown"]),
]
FUNCTIONS = {0: "Version", 1: "SizeOfReal", 428: "getPyFunCalib", 739: "GetPyFunction"}
TOTAL = 740


def entry(cls, item):
    if item in ("new", "delete", "disown"):
        return "%s_%s" % (item, cls)
    return "%s_%s" % (cls, item)


def size(attributes, others):
    return 2 * len(attributes) + (others if isinstance(others, int) else len(others)) + 2


def table():
    return [k for k, v in _Kovra_PIV.__dict__.items() if isinstance(v, types.BuiltinFunctionType)]


def present(names, cls):
    return ("%s_swigregister" % cls) in names


def layout(names):
    """Where each present group starts once the pending groups (classes not
    in this build) are taken out, and the pending sizes before an index."""
    pending = [(first, size(a, o)) for cls, first, a, o in GROUPS if not present(names, cls)]

    def shifted(index):
        return index - sum(n for first, n in pending if first < index)
    return shifted, [cls for cls, *_ in GROUPS if not present(names, cls)]


def test_the_groups_tile_the_table():
    end = 2
    for cls, first, attributes, others in GROUPS:
        assert first == end, cls
        end = first + size(attributes, others) + (1 if cls == "PyFunOutCalib" else 0)  # then getPyFunCalib
    assert end == TOTAL - 1  # GetPyFunction closes the table


def test_present_groups_stand_in_order():
    names = table()
    shifted, pending = layout(names)
    assert len(names) == shifted(TOTAL)
    for index, name in FUNCTIONS.items():
        assert names[shifted(index)] == name
    for cls, first, attributes, others in GROUPS:
        if cls in pending:
            continue
        start = shifted(first)
        block = names[start:start + size(attributes, others)]
        assert block[-2:] == [cls + "_swigregister", cls + "_swiginit"], cls
        pairs = [entry(cls, a + s) for a in attributes for s in ("_set", "_get")]
        assert block[:len(pairs)] == pairs, cls
        rest = block[len(pairs):-2]
        if isinstance(others, int):
            assert len(rest) == others and {entry(cls, "new"), entry(cls, "delete")} <= set(rest), cls
            assert all(n.startswith(cls + "_") for n in rest if not n.startswith(("new_", "delete_"))), cls
        else:
            assert rest == [entry(cls, o) for o in others], cls


def test_calling_conventions():
    """Setters and the shadow initialisers take an argument tuple; getters,
    destructors, registrations and one-argument methods one object;
    constructors none (the director classes' constructors take the Python
    instance)."""
    names = table()

    class MethodDef(ctypes.Structure):
        _fields_ = [("name", ctypes.c_char_p), ("meth", ctypes.c_void_p), ("flags", ctypes.c_int)]

    def flags(fn):
        ml = ctypes.cast(id(fn) + 2 * ctypes.sizeof(ctypes.c_ssize_t), ctypes.POINTER(ctypes.POINTER(MethodDef)))
        return ml[0][0].flags & (METH_VARARGS | METH_NOARGS | METH_O)

    counts = {METH_VARARGS: 0, METH_NOARGS: 0, METH_O: 0}
    for n in names:
        f = flags(getattr(_Kovra_PIV, n))
        counts[f] += 1
        if n.endswith(("_set", "_swiginit")):
            assert f == METH_VARARGS, n
        elif n.endswith(("_get", "_swigregister")) or n.startswith(("delete_", "disown_")):
            assert f == METH_O, n
        elif n in ("new_PyFunOutPIV", "new_PyFunOutCalib", "Version", "GetPyFunction", "getPyFunCalib"):
            assert f == METH_O, n
        elif n.startswith("new_") or n == "SizeOfReal":
            assert f == METH_NOARGS, n
    _, pending = layout(names)
    if pending:
        pytest.skip("the totals need every class; not in this build: " + ", ".join(pending))
    assert counts == {METH_VARARGS: 358, METH_O: 362, METH_NOARGS: 20}


def test_complete_table():
    names = table()
    _, pending = layout(names)
    if pending:
        pytest.xfail("facades not in this build: " + ", ".join(pending))
    assert len(names) == TOTAL and names[-1] == "GetPyFunction"


# ---- type table ------------------------------------------------------------

TYPES = {
    "_p_AniDif": "AniDif *", "_p_AniDiff": "AniDiff *", "_p_Cal": "Cal *", "_p_Calib": "Calib *",
    "_p_CalibVect": "CalibVect *", "_p_DataFromPIV": "DataFromPIV *", "_p_DatiProcVect": "DatiProcVect *",
    "_p_DispAvgCorr": "DispAvgCorr *", "_p_MappingFunction": "MappingFunction *",
    "_p_Moduli": "Moduli *|enum Moduli *", "_p_PIV": "PIV *", "_p_PIV_Input": "PIV_Input *",
    "_p_PIV_Output": "PIV_Output *", "_p_ProcessingData": "ProcessingData *",
    "_p_PyFunOutCalib": "PyFunOutCalib *", "_p_PyFunOutPIV": "PyFunOutPIV *", "_p_SPIVinput": "SPIVinput *",
    "_p_Stereo": "Stereo *", "_p_StereoBase": "StereoBase *", "_p_StereoDisp": "StereoDisp *",
    "_p_Vok_Real": "Vok_Real *", "_p__Punto": "_Punto *", "_p_a_4__int": "int (*)[4]", "_p_char": "char *",
    "_p_datiproc": "datiproc *", "_p_f_Vok_Real_int_p_void__int": "int (*)(Vok_Real,int,void *)",
    "_p_f_double_double_double_p_double_p_double_p_double__int":
        "int (*)(double,double,double,double *,double *,double *)",
    "_p_f_double_int_p_DataFromPIV__int": "fptr_t|int (*)(double,int,DataFromPIV *)",
    "_p_f_double_int_p_void__int": "int (*)(double,int,void *)",
    "_p_f_int_p_char__int": "fptrOutCalib|int (*)(int,char *)", "_p_imgPre_Real": "imgPre_Real *",
    "_p_int": "int *", "_p_p_Vok_Real": "Vok_Real **", "_p_void": "void *",
}
CLASS_TYPES = {"Cal", "Calib", "CalibVect", "Stereo", "StereoDisp"}


def registered_types():
    """(name, text) of every type of this module's table, read through the
    registry capsule that SWIG modules of the process share."""
    import swig_runtime_data4
    cap = swig_runtime_data4.type_pointer_capsule
    api = ctypes.pythonapi
    api.PyCapsule_GetName.restype = ctypes.c_char_p
    api.PyCapsule_GetName.argtypes = [ctypes.py_object]
    api.PyCapsule_GetPointer.restype = ctypes.c_void_p
    api.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]

    class TypeInfo(ctypes.Structure):
        _fields_ = [("name", ctypes.c_char_p), ("str", ctypes.c_char_p)]

    class ModuleInfo(ctypes.Structure):
        pass
    ModuleInfo._fields_ = [("types", ctypes.POINTER(ctypes.POINTER(TypeInfo))), ("size", ctypes.c_size_t),
                           ("next", ctypes.POINTER(ModuleInfo))]
    first = ctypes.cast(api.PyCapsule_GetPointer(cap, api.PyCapsule_GetName(cap)), ctypes.POINTER(ModuleInfo))
    info = first
    while True:  # the ring of the SWIG modules of the process
        got = [(info[0].types[i][0].name.decode(), info[0].types[i][0].str.decode()) for i in range(info[0].size)]
        if ("_p_StereoBase", "StereoBase *") in got:
            return got
        info = info[0].next
        assert ctypes.addressof(info[0]) != ctypes.addressof(first[0]), "this module's table is not registered"


def test_type_table():
    got = registered_types()
    names = table()
    missing = {"_p_" + c for c in CLASS_TYPES if not present(names, c)}
    want = sorted((n, t) for n, t in TYPES.items() if n not in missing)
    assert sorted(got) == want
    assert len(TYPES) == 34
