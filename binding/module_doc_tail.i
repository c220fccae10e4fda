/* Python help of the properties that the facade fragments redefine in
 * Python code of their own (Cal.data, Cal.vect: their redefinition drops the
 * generated help); included at the end of Kovra_PIV.i, after the classes. */
%pythoncode %{
def _ky_document(cls, name, doc):
    prop = getattr(cls, name)
    setattr(cls, name, property(prop.fget, prop.fset, prop.fdel, doc))


_ky_document(Cal, "data", "The calibration record (Calib) of this Cal; reading it keeps the Cal alive.  "
             "It cannot be replaced: set its attributes.")
_ky_document(Cal, "vect", "NumPy views on the record's arrays (CalibVect) of this Cal; reading it keeps "
             "the Cal alive.  It cannot be replaced; read it again after a method that reallocates.")
del _ky_document
%}
