"""The module's flat function table and its type table, entry by entry.

The proxy module builds every class over these entries, so their names,
order and calling conventions are the module's interface: a class or entry
missing from the build fails here."""
import ctypes
import re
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
# and the two registration entries in their order).  Entries of a class C: C_a_set and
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
    ("Cal", 366, ["data", "vect", "flagCalibrated", "flagWorking"],
     ["new", "delete", "DefaultValues", "setImgs", "initFindPoint", "findPoint", "getMask", "cleanPlanes",
      "evalAngles", "findPlane", "setAllFlagPlane", "setFlagPlane", "setOriginFound", "originFound",
      "indFromCoord", "setPuTrovaCC", "getPuTrovaCC", "getImgRoot", "setImgRoot", "getCams", "allocAndinit",
      "readCfg", "saveCfg", "saveConst", "savePoints", "calibrate", "checkCalibration", "pointFromCalib",
      "removeMaxErrPoint", "removePoint", "removeBulk"]),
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
    return 2 * len(attributes) + len(others) + 2


def table():
    return [k for k, v in _Kovra_PIV.__dict__.items() if isinstance(v, types.BuiltinFunctionType)]


def expected_table():
    names = [None] * TOTAL
    for index, name in FUNCTIONS.items():
        names[index] = name
    for cls, first, attributes, others in GROUPS:
        block = [entry(cls, a + s) for a in attributes for s in ("_set", "_get")]
        block += [entry(cls, o) for o in others] + [cls + "_swigregister", cls + "_swiginit"]
        assert names[first:first + len(block)] == [None] * len(block), cls
        names[first:first + len(block)] = block
    return names


def test_the_groups_tile_the_table():
    names = expected_table()
    assert None not in names and len(set(names)) == TOTAL


def test_every_class_and_entry_stands_in_order():
    names = table()
    want = expected_table()
    missing = [n for n in want if n not in names]
    assert not missing, "missing entries: " + ", ".join(missing[:20])
    assert names == want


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
    assert counts == {METH_VARARGS: 358, METH_O: 362, METH_NOARGS: 20}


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
# Class conversions: the classes whose objects each class pointer also
# takes (the class tree); no other conversion exists.
CONVERSIONS = {"_p_PIV": {"_p_Stereo"}, "_p_PIV_Output": {"_p_PIV", "_p_Stereo"},
               "_p_StereoBase": {"_p_Stereo", "_p_StereoDisp"}}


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
        pass

    class CastInfo(ctypes.Structure):
        _fields_ = [("type", ctypes.POINTER(TypeInfo)), ("converter", ctypes.c_void_p),
                    ("next", ctypes.c_void_p), ("prev", ctypes.c_void_p)]
    TypeInfo._fields_ = [("name", ctypes.c_char_p), ("str", ctypes.c_char_p), ("dcast", ctypes.c_void_p),
                         ("cast", ctypes.POINTER(CastInfo)), ("clientdata", ctypes.c_void_p),
                         ("owndata", ctypes.c_int)]

    def casts(t):
        """Names of the types whose pointers convert to t (t itself left out)."""
        out, c = set(), t.cast
        while c:
            other = c[0].type[0].name.decode()
            if other != t.name.decode():
                out.add(other)
            c = ctypes.cast(c[0].next, ctypes.POINTER(CastInfo))
        return out

    class ModuleInfo(ctypes.Structure):
        pass
    ModuleInfo._fields_ = [("types", ctypes.POINTER(ctypes.POINTER(TypeInfo))), ("size", ctypes.c_size_t),
                           ("next", ctypes.POINTER(ModuleInfo))]
    first = ctypes.cast(api.PyCapsule_GetPointer(cap, api.PyCapsule_GetName(cap)), ctypes.POINTER(ModuleInfo))
    info = first
    while True:  # the ring of the SWIG modules of the process
        got = [(info[0].types[i][0].name.decode(), info[0].types[i][0].str.decode(), casts(info[0].types[i][0]))
               for i in range(info[0].size)]
        if ("_p_StereoBase", "StereoBase *") in [g[:2] for g in got]:
            return got
        info = info[0].next
        assert ctypes.addressof(info[0]) != ctypes.addressof(first[0]), "this module's table is not registered"


def test_type_table():
    got = registered_types()
    assert sorted((n, t) for n, t, _ in got) == sorted(TYPES.items())
    assert len(TYPES) == 34
    assert {n: c for n, _, c in got if c} == CONVERSIONS


def test_class_conversions_follow_the_class_tree():
    import Kovra_PIV as K
    st, sd, piv = K.Stereo(), K.StereoDisp(), K.PIV()
    # A Stereo is taken as each of its bases, each one its own part of it.
    _Kovra_PIV.PIV_Output_flagStereo_set(st, 7)
    _Kovra_PIV.StereoBase_flagWorking_set(st, 0)
    assert (_Kovra_PIV.PIV_Output_flagStereo_get(st), _Kovra_PIV.StereoBase_flagWorking_get(st)) == (7, 0)
    assert _Kovra_PIV.PIV_Inp_get(st).RisX == st.Inp.RisX
    assert _Kovra_PIV.StereoBase_flagWorking_get(sd) == 0
    assert _Kovra_PIV.PIV_Output_flagStereo_get(piv) == 0
    for fn, obj, want in [("PIV_Inp_get", sd, "PIV *"), ("PIV_Inp_get", K.PIV_Output(), "PIV *"),
                          ("StereoBase_flagWorking_get", piv, "StereoBase *"),
                          ("Stereo_PD0_get", K.StereoBase(), "Stereo *"), ("Stereo_PD0_get", sd, "Stereo *"),
                          ("PIV_Output_flagStereo_get", sd, "PIV_Output *"),
                          ("Calib_NCam_get", K.Cal(), "Calib *"), ("Cal_flagWorking_get", K.Calib(), "Cal *")]:
        with pytest.raises(TypeError, match=r"in method '%s', argument 1 of type '%s'" % (fn, re.escape(want))):
            getattr(_Kovra_PIV, fn)(obj)
