/* Python help of the calibration classes (Calib, _Punto, CalibVect, Cal).
 * The manual of the facade is binding/cal_facade.h; keep the two side by
 * side. */

/* ---- _Punto ----------------------------------------------------------------- */
%feature("docstring") _Punto
"An image point: x = column, y = row, in pixels (row 0 at the top).
Make one with Kovra_PIV._Punto().build(x, y).";
%feature("docstring") _Punto::_Punto "_Punto() -> the image point (0, 0); its build(x, y) makes any other.";
%feature("docstring") _Punto::x "Column of the point, pixels (float).";
%feature("docstring") _Punto::y "Row of the point, pixels, growing downwards (float).";
%feature("docstring") _Punto::build "build(x, y) -> a new _Punto (x, y); the point it is called on is not changed.";

/* ---- Calib ------------------------------------------------------------------- */
%feature("docstring") Calib
"The calibration record (Cal.data): counts, target geometry, search
settings, model and results of one camera calibration.  Lengths on the
target are in millimetres, image positions in pixels.  The arrays of the
record are reached through Cal.vect.  Counts that size the arrays (NCam,
Numpiani_PerCam, Numpiani, FlagCal, ...) take effect through
Cal.allocAndinit; a method that finds them changed since refuses with a
text naming the count.";
%feature("docstring") Calib::Calib "Calib() -> an all-zero record (use Cal().data instead).";
%feature("docstring") Calib::percorsoOut "Output folder (str, with its trailing separator): saveConst writes <percorsoOut><NomeFileOut><camera>.cal, checkCalibration the residual files and savePoints the point files there.";
%feature("docstring") Calib::NomeFileOut "Root of the output file names (str): 'cam' gives cam0.cal, cam1.cal, ...";
%feature("docstring") Calib::EstensioneIn "Extension of the calibration images read by a configuration (str, at most 7 characters).";
%feature("docstring") Calib::percorso "Folder of the calibration images and of camera files read back (str).";
%feature("docstring") Calib::NCam "Number of cameras (int, at least 1; default 1).  Camera numbers are in Cal.vect.cam.";
%feature("docstring") Calib::PercErrMax "Relative tolerance of the grid walk between neighbouring dots (float, default 0.1).";
%feature("docstring") Calib::raggioInizialeRicerca "Search radius of the spot finder, pixels (int).";
%feature("docstring") Calib::TipoTarget "Target type (int): 0 single-plane dot plate, 1 double target (two dot planes offset by dx, dy, dz).";
%feature("docstring") Calib::dx "Double target: offset of the second dot plane along x, mm (float).";
%feature("docstring") Calib::dy "Double target: offset of the second dot plane along y, mm (float).";
%feature("docstring") Calib::dz "Double target: distance of the second dot plane along z, mm (float).";
%feature("docstring") Calib::FlagCam "Camera-file naming flag, kept for the host (int).";
%feature("docstring") Calib::ColPart "First column of the image part in the camera image, pixels (int).";
%feature("docstring") Calib::RigaPart "First row of the image part in the camera image, pixels (int).";
%feature("docstring") Calib::TipoCal
"Calibration procedure (int bits): TipoCal & 15 = 0 planes at known z
(Cal.vect.z), 1 camera and plane poses fitted together, 2 plane poses
fitted with the cameras read back from their .cal files; higher bits:
cylindrical-window and option flags.";
%feature("docstring") Calib::FlagCal
"Camera-model type (int): 10-14 pinhole models (14: pinhole with radial and
tangential distortion, the default), 1-3 polynomial, 30 and above
cylindrical window; set through Cal.allocAndinit([type, ...], 0).";
%feature("docstring") Calib::NumCostCalib "Constants of the model stored in a .cal file (int; 19 for the pinhole 14).";
%feature("docstring") Calib::NumCostCalib_All "Constants per camera including the derived ones (int; 28 for the pinhole 14).";
%feature("docstring") Calib::Numpiani_PerCam "Target planes (positions) per camera (int).";
%feature("docstring") Calib::Numpiani "Planes in all: Numpiani_PerCam * NCam (int); plane k = p + Numpiani_PerCam * camera.";
%feature("docstring") Calib::pasX
"Dot pitch of the target along x, mm (float, default 10).  Set it to the
plate's real pitch: a wrong pitch still gives a perfect residual, but
camera constants for a target of the wrong size.";
%feature("docstring") Calib::pasY "Dot pitch of the target along y, mm (float, default 10); as pasX.";
%feature("docstring") Calib::ImgW "Width of the calibration images, pixels (int; setImgs sets it).";
%feature("docstring") Calib::ImgH "Height of the calibration images, pixels (int; setImgs sets it).";
%feature("docstring") Calib::WinH "Half height of the spot search window, pixels (int, default 15).";
%feature("docstring") Calib::WinW "Half width of the spot search window, pixels (int, default 15).";
%feature("docstring") Calib::Threshold "Threshold of the spot finder (float; grey-level share or ratio, by finder; default 0.55).";
%feature("docstring") Calib::FlagPos
"Spot finder (int; positive: bright dots on a dark background, negative:
dark dots): 1 correlation with a template from the image, 2 brightest
pixel, 3 centroid, 4 and 5 correlation with a disc (sharp, soft edge), 6
correlation with a Gaussian.";
%feature("docstring") Calib::piano "Current plane of the spot finder (int).";
%feature("docstring") Calib::DimMat "Nodes per plane in the point matrices (int; -1 before they are sized).";
%feature("docstring") Calib::Npti "Valid points at the last count (int; checkCalibration sets it).";
%feature("docstring") Calib::NptiCorr "Free for the host (int).";
%feature("docstring") Calib::NptiNew "Free for the host (int).";
%feature("docstring") Calib::jMax "Node of the largest residual (int; checkCalibration).";
%feature("docstring") Calib::kMax "Plane of the largest residual (int; checkCalibration).";
%feature("docstring") Calib::xMax "World x of the point of the largest residual, mm (float).";
%feature("docstring") Calib::yMax "World y of the point of the largest residual, mm (float).";
%feature("docstring") Calib::zMax "World z of the point of the largest residual, mm (float).";
%feature("docstring") Calib::XMax "Image column of the point of the largest residual, pixels (float).";
%feature("docstring") Calib::YMax "Image row of the point of the largest residual, pixels (float).";
%feature("docstring") Calib::Errrms "RMS residual of the calibration, pixels (float; checkCalibration).";
%feature("docstring") Calib::ErrMax "Largest residual, pixels (float; checkCalibration).";
%feature("docstring") Calib::DimWinCC "Side of the correlation template of the spot finder, pixels (int).";

/* ---- CalibVect -------------------------------------------------------------- */
%feature("docstring") CalibVect
"NumPy views (no copies) on the arrays of a Cal's record (Cal.vect): a
write through a view changes the record.  Per-plane arrays have Numpiani + 1
entries; point matrices are (Numpiani, DimMat + 1).  The views are remade
by the methods that reallocate the record (allocAndinit, readCfg,
DefaultValues, findPlane, calibrate, ...): read them again from cal.vect
afterwards.  A view kept longer stays valid memory but no longer shows the
record.";
%feature("docstring") CalibVect::CalibVect "CalibVect() -> an empty set of views (use Cal().vect instead).";
%feature("docstring") CalibVect::cam "Camera numbers, int32 (NCam,).";
%feature("docstring") CalibVect::XOr "Per plane: image column of the origin dot, pixels of the image part; float64 (Numpiani + 1,).";
%feature("docstring") CalibVect::YOr "Per plane: image row of the origin dot, pixels; float64 (Numpiani + 1,).";
%feature("docstring") CalibVect::z "Per plane: world z of the target plane, mm; float64 (Numpiani + 1,).";
%feature("docstring") CalibVect::angCol "Per plane: image angle of the grid's column step, radians; float64.";
%feature("docstring") CalibVect::angRow "Per plane: image angle of the grid's row step, radians; float64.";
%feature("docstring") CalibVect::xOrShift "Per plane: world origin shift along x, grid steps; int32.";
%feature("docstring") CalibVect::yOrShift "Per plane: world origin shift along y, grid steps; int32.";
%feature("docstring") CalibVect::remPointsUp "Per plane: removal limit above the origin, grid steps (0 none); int32.";
%feature("docstring") CalibVect::remPointsDo "Per plane: removal limit below the origin, grid steps; int32.";
%feature("docstring") CalibVect::remPointsLe "Per plane: removal limit left of the origin, grid steps; int32.";
%feature("docstring") CalibVect::remPointsRi "Per plane: removal limit right of the origin, grid steps; int32.";
%feature("docstring") CalibVect::W "Per plane: grid columns searched; int32.";
%feature("docstring") CalibVect::H "Per plane: grid rows searched; int32.";
%feature("docstring") CalibVect::dColPix "Per plane: distance between neighbouring dots along a grid row, pixels; int32.";
%feature("docstring") CalibVect::dRigPix "Per plane: distance between neighbouring dots along a grid column, pixels; int32.";
%feature("docstring") CalibVect::nPointsPlane "Per plane: index of the plane's first point; int32.";
%feature("docstring") CalibVect::flagPlane "Per plane: state bits (1 points to find, 2 origin not found, 4 finder to set up; 0 done); int32.";
%feature("docstring") CalibVect::costPlanes "Plane poses: beta, alpha, gamma (degrees), xc, yc, zc (mm) per plane; float64 (Numpiani, 6).";
%feature("docstring") CalibVect::cost "Camera constants, one row per camera; float64 (NCam, 2 * NumCostCalib_All).";
%feature("docstring") CalibVect::X "Found image column of each node, pixels; float64 (Numpiani, DimMat + 1).";
%feature("docstring") CalibVect::Y "Found image row of each node, pixels; float64 (Numpiani, DimMat + 1).";
%feature("docstring") CalibVect::Xc "Image column of each node through the fitted camera, pixels; float64 (Numpiani, DimMat + 1).";
%feature("docstring") CalibVect::Yc "Image row of each node through the fitted camera, pixels; float64 (Numpiani, DimMat + 1).";
%feature("docstring") CalibVect::x "World x of each node, mm; float64 (Numpiani, DimMat + 1).";
%feature("docstring") CalibVect::y "World y of each node, mm; float64 (Numpiani, DimMat + 1).";
%feature("docstring") CalibVect::flag "State of each node: 1 found and used by the fit, 0 not found, 4 removed, other values set aside; int32 (Numpiani, DimMat + 1).";

/* ---- Cal ----------------------------------------------------------------------- */
%feature("docstring") Cal
"Camera calibration from images of a dotted target on one or more planes.

Usual order: Cal() (defaults) or readCfg(path); set the counts, pasX/pasY
(the dot pitch, mm) and the output names in cal.data; allocAndinit([model],
0); plane depths and dot distances in cal.vect; allocAndinit(None, 3);
setImgs(images); per plane evalAngles(k, 0, [origin, +x dot, +y dot]) and
findPlane(k); calibrate(cb) and wait while flagWorking == 2;
checkCalibration(); saveConst() writes <percorsoOut><NomeFileOut><n>.cal.
Two cameras: NCam = 2, Numpiani = 2 * Numpiani_PerCam (plane k of camera c
is k + Numpiani_PerCam * c) and saveConst writes cam0.cal and cam1.cal.
Failures raise RuntimeError (ValueError for a point not found, TypeError for
arguments of a wrong kind, MemoryError).  While a calibration runs every
method but the destructor refuses; one calibration runs at a time.";
%feature("docstring") Cal::Cal "Cal() -> a facade with the defaults of DefaultValues().";
/* Cal.data and Cal.vect: module_doc_tail.i (the fragment redefines them). */
%feature("docstring") Cal::flagCalibrated "1 after checkCalibration accepted a calibration, else 0 (int).";
%feature("docstring") Cal::flagWorking "2 while calibrate's worker thread runs, 0 otherwise (int): poll it with a sleep between reads.";
%feature("docstring") Cal::DefaultValues
"DefaultValues() -> 0

One camera (number 0), one plane with a 2 x 2 grid, pinhole model 14, dot
pitch 10 mm, search window 15, Threshold 0.55; flagCalibrated 0.  Returns
-1, -2, -3 when memory runs out.";
%feature("docstring") Cal::setImgs
"setImgs([img0, img1, ...]) -> 0

The target images, one per plane (Numpiani of them, in plane order): 2-D
C-contiguous uint16 NumPy arrays of one shape (rows, columns), row 0 at the
top.  The record reads the arrays' own memory: keep them alive and
unchanged.  ImgW and ImgH become the images' size; every plane is marked to
search.  TypeError when list is not a list; RuntimeError for a wrong count
or differing shapes; MemoryError ('Expecting 2D CONTIGUOS array ...') for an
image that is not a 2-D C-contiguous array of 2-byte elements (any 2-byte
dtype, int16 included, is read as uint16: convert with astype(np.uint16)).";
%feature("docstring") Cal::initFindPoint "initFindPoint(unused) -> 0: installs the spot finder (FlagPos) of the current plane data.piano.";
%feature("docstring") Cal::findPoint
"findPoint(p) -> _Punto

Refines a click p (_Punto, column and row in pixels) to the centre of the
nearest dot of the current plane (data.piano), with the finder FlagPos.
Raises ValueError 'Point not found' when no acceptable dot is there.";
%feature("docstring") Cal::getMask
"getMask() -> float32 array (Numpiani, DimWinCC, DimWinCC)

A view on the dot templates of the correlation finders (FlagPos +-1, 4, 5,
6), made from plane 0 (data.piano becomes 0): writing into it changes the
finder's templates; an array kept after the templates are made again (new
window size) or after the Cal ends keeps the old ones.  Other finders: an
empty (0, 0) array.  RuntimeError 'Plane 0 has no image: call setImgs
first'.";
%feature("docstring") Cal::cleanPlanes "cleanPlanes() -> 0: clears the found nodes of the current plane (or grows the point matrices).";
%feature("docstring") Cal::evalAngles
"evalAngles(plane, mode, points) -> 0

Origin and grid directions of a plane from a list of _Punto:
mode 0: three dots, [origin, next dot along x, next dot along y];
mode 1: second plane of a double target, [origin];
mode 2: origin extrapolated along z from the two planes before;
mode 3: origin guessed for the planes of a double target.
RuntimeError (ValueError for a guess outside the image) when the points or
the planes before do not allow it; TypeError when points is not a list of
_Punto.";
%feature("docstring") Cal::findPlane
"findPlane(plane) -> 0

Finds every dot of a plane by walking the grid from its origin (after
evalAngles).  The point views in cal.vect are remade.  RuntimeError with the
search's text when the plane cannot be found, and 'The grid of plane k is
still to be found ...' while its dot spacing (vect.dColPix, vect.dRigPix)
is below one pixel (a plane saved before it was searched).";
%feature("docstring") Cal::setAllFlagPlane "setAllFlagPlane([f0, f1, ...]) -> 0: the state bits of every plane (Numpiani ints; 0 done, 7 to search from scratch).";
%feature("docstring") Cal::setFlagPlane "setFlagPlane(plane, value) -> 0: the state bits of one plane.  RuntimeError for a plane out of range.";
%feature("docstring") Cal::setOriginFound "setOriginFound(plane, found) -> 0: found 0 marks the plane's origin as not found (and its points to find), else as found.";
%feature("docstring") Cal::originFound "originFound(plane) -> 1 when the plane's origin is found, else 0.";
%feature("docstring") Cal::indFromCoord "indFromCoord(i, j, plane) -> int: index of the node i rows and j columns from the plane grid's centre node.";
%feature("docstring") Cal::setPuTrovaCC "setPuTrovaCC([col, row, cols, rows], plane) -> 0: the image window from which finder 1 takes its dot template (pixels).";
%feature("docstring") Cal::getPuTrovaCC "getPuTrovaCC(plane) -> (col, row, cols, rows): the template window of setPuTrovaCC.";
%feature("docstring") Cal::getImgRoot "getImgRoot(plane) -> str: the image name root of a plane (from a configuration).";
%feature("docstring") Cal::setImgRoot "setImgRoot(plane, name) -> 0: sets the image name root of a plane.";
%feature("docstring") Cal::getCams "getCams() -> list of the NCam camera numbers.";
%feature("docstring") Cal::allocAndinit
"allocAndinit(values, mode) -> 0

Sizes the record for a camera model.  mode 0: values = [type, ...] the model
(pinhole 10-14: [type, pixel ratio, pixel size in mm], e.g. [14, 1.0, 0.01]
for 10 um pixels; polynomial 1-3: [type, degree limits ...]) and the arrays
for NCam, Numpiani_PerCam, Numpiani are made.  mode 3 (values None): grids,
point matrices and start constants from the stored model, after the plane
depths (vect.z) and dot distances (vect.dColPix, vect.dRigPix) are set.
RuntimeError for counts or values that do not fit, MemoryError.";
%feature("docstring") Cal::readCfg "readCfg(path) -> 0, or 1 for a file with per-camera plane lines (as saveCfg(0, ...) writes): a whole calibration configuration file (cameras, target, planes, model).  A plane whose dot spacings are 0 (saved before it was searched) has its grid still to be found.  RuntimeError naming the file and line.";
%feature("docstring") Cal::saveCfg
"saveCfg(mode, path) -> 0

Writes the configuration, not to path itself but to path with '_Mod'
(mode 0: the whole configuration, tag %TARVO01, which readCfg gives back)
or '_Piano' (non-zero: plane 0 only in the plane-pose layout of calibration
type 2, tag %TARVO00) inserted before its extension (at the end when there
is none): saveCfg(0, 'run/cal.cfg') writes run/cal_Mod.cfg.  A plane never
searched is saved with dot spacings 0 and reads back as a plane whose grid is
still to be found: give its origin and grid (evalAngles) before findPlane or
calibrate.  RuntimeError 'The configuration would not read back: <field>
...' (no file written) for a value the reader could not give back (a text
holding a comma or a line end or starting with '%', a number that is not
finite, ...); 'Unable to open the output file: <name written>'.";
%feature("docstring") Cal::saveConst
"saveConst() -> 0

Writes one camera-constants file per camera,
<percorsoOut><NomeFileOut><camera number>.cal (tag %SP00015; see the README
for its lines), as MappingFunction.readCal and the stereo runs read it.
RuntimeError 'Unable to open the output file: <name>'.";
%feature("docstring") Cal::savePoints "savePoints() -> 0: searches every plane again (removed points stay removed; needs setImgs), then writes in percorsoOut the points of each camera, Punti_<NomeFileOut><camera>.csv, and of each plane, <image root>.csv (setImgRoot; planes without a root all write '.csv', the last one kept).";
%feature("docstring") Cal::calibrate
"calibrate(cb) -> 0

Fits the camera model to the found dots.  Planes still pending are searched
first; then the solver starts on a worker thread and calibrate returns at
once with flagWorking = 2.  Poll it, letting the thread run:
    cal.calibrate(None)
    while cal.flagWorking == 2: time.sleep(0.05)
    cal.checkCalibration(); cal.saveConst()
cb: None (the progress lines are then printed on standard output), or
getPyFunCalib(obj) of a PyFunOutCalib subclass that receives
the solver's progress lines, at most one report every 0.25 s (see
PyFunOutCalib); a negative answer stops the fit, which keeps the constants
it reached.  The result (or the failure) is reported by checkCalibration.  RuntimeError when a plane
was not found ('Error at least a plane was not found') or another
calibration runs.";
%feature("docstring") Cal::checkCalibration
"checkCalibration() -> 0

Residuals of the last calibration: data.Npti, data.Errrms (RMS, pixels),
data.ErrMax, and the point of the largest one (jMax, kMax, XMax, ...);
flagCalibrated = 1; writes camera n's residuals to
<percorsoOut>Residual_<NomeFileOut>_cam<n>.csv.  A fit stopped through the
progress callback is not a
failure: it keeps the constants it had reached, and checkCalibration gives
their residuals as for a complete fit (judge them by Errrms).  RuntimeError
with the solver's text when the fit failed, and when the constants of a
camera were never fitted (residuals not finite) or no point is left;
'Unable to open the output file: <name>' when a residual file cannot be
written.";
%feature("docstring") Cal::pointFromCalib "pointFromCalib([x, y, z], cam) -> _Punto: image point (column, row, pixels) of a world point (mm) through camera cam's constants.";
%feature("docstring") Cal::removeMaxErrPoint "removeMaxErrPoint() -> int: after checkCalibration, removes the point of the largest residual, recomputes the residuals (rewriting the residual files) and returns the plane of the new largest residual (data.kMax); before checkCalibration it removes nothing.";
%feature("docstring") Cal::removePoint "removePoint(p) -> 0: removes the found point of the current plane (data.piano) nearest to the image point p (_Punto).";
%feature("docstring") Cal::removeBulk "removeBulk() -> 0: removes the points outside each plane's removal limits (vect.remPoints*).";
