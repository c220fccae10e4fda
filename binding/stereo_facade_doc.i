/* Python help of the stereo classes (DatiProcVect, datiproc, SPIVinput,
 * DispAvgCorr, StereoBase, Stereo, StereoDisp).  The manual of the facades
 * is binding/stereo_facade.h; keep the two side by side. */

/* ---- DatiProcVect -------------------------------------------------------- */
%feature("docstring") DatiProcVect
"NumPy views (no copies) on the stereo records' arrays (StereoBase.vect): a
write through a view changes the record.  h ... Ysup and PianoLaser show the
geometry record; the cell views (teta ... CCrot) show the disparity cells
made by StereoDisp.initAllocDisp, of H x W cells (dispAvCo.H, dispAvCo.W).
Reading a cell view before initAllocDisp raises SystemError.  A view taken
before a new initAllocDisp keeps the values of its time.";
%feature("docstring") DatiProcVect::DatiProcVect "DatiProcVect() -> an empty set of views (use the facade's vect instead).";
%feature("docstring") DatiProcVect::h "Per camera: rows of the common zone in the camera image, pixels; int32 (2,).";
%feature("docstring") DatiProcVect::w "Per camera: columns of the common zone in the camera image, pixels; int32 (2,).";
%feature("docstring") DatiProcVect::Xinf "Per camera: image column of the zone corner (xinf, yinf); int32 (2,).";
%feature("docstring") DatiProcVect::Yinf "Per camera: image row of the zone corner (xinf, yinf); int32 (2,).";
%feature("docstring") DatiProcVect::Xsup "Per camera: image column of the zone corner (xsup, ysup); int32 (2,).";
%feature("docstring") DatiProcVect::Ysup "Per camera: image row of the zone corner (xsup, ysup); int32 (2,).";
%feature("docstring") DatiProcVect::PianoLaser "Laser-plane constants a, b, c of z = a + b x + c y (world units); float32 (3,).";
%feature("docstring") DatiProcVect::teta "Per cell: angle of the epipolar line, radians; float32 (H, W).";
%feature("docstring") DatiProcVect::dOrt "Per cell: disparity across the epipolar line, dewarped pixels; float32 (H, W).";
%feature("docstring") DatiProcVect::dPar "Per cell: disparity along the epipolar line, dewarped pixels; float32 (H, W).";
%feature("docstring") DatiProcVect::dParOld "Per cell: centroid estimate of dPar; float32 (H, W).";
%feature("docstring") DatiProcVect::widthPar "Per cell: width of the correlation peak along the epipolar line; float32 (H, W).";
%feature("docstring") DatiProcVect::maxCC "Per cell: maximum of the averaged correlation map; float32 (H, W).";
%feature("docstring") DatiProcVect::x "Per cell: world x of the cell centre; float32 (H, W).";
%feature("docstring") DatiProcVect::y "Per cell: world y of the cell centre; float32 (H, W).";
%feature("docstring") DatiProcVect::z "Per cell: corrected world z, NaN for invalid cells; float32 (H, W).";
%feature("docstring") DatiProcVect::info "Per cell: 0 valid, otherwise the reason it was rejected; float32 (H, W).";
%feature("docstring") DatiProcVect::tanCsi "Per cell and camera: epipolar shift per unit z; float32 (H, W, 2).";
%feature("docstring") DatiProcVect::CC "Per cell: the averaged correlation map; float32 (H, W, HCella, WCella).";
%feature("docstring") DatiProcVect::CCrot "Per cell: the map rotated onto the epipolar line; float32 (H, W, 2 N_NormEpi + 1, WCella).";
%feature("docstring") DatiProcVect::init4DArrayRot "An opaque pointer Python may set; nothing reads it.";

/* ---- datiproc ---------------------------------------------------------------- */
%feature("docstring") datiproc
"Stereo geometry record (StereoBase.dataProc): the camera images' part, the
common zone on the laser plane and the dewarped grid.  World units are those
of the calibration (mm).  evalCommonZone computes the dewarped grid from
the zone; a zone setting changed after evalCommonZone makes
initAlloc/initAllocDisp refuse until evalCommonZone is called again, and a
change after initAlloc/initAllocDisp makes the next step refuse until
evalCommonZone and that step are called again.";
%feature("docstring") datiproc::datiproc "datiproc() -> an all-zero record (use the facade's dataProc instead).";
%feature("docstring") datiproc::ImgHRad "Rows of the dewarped images (int; evalCommonZone sets it).";
%feature("docstring") datiproc::ImgWRad "Columns of the dewarped images (int; evalCommonZone sets it).";
%feature("docstring") datiproc::FlagCoordRad "Pixel step kept by the common-zone fit: 1 the x step, 0 the finer of the two (int).";
%feature("docstring") datiproc::RigaPart "First camera-image row of the processed part (int).";
%feature("docstring") datiproc::ColPart "First camera-image column of the processed part (int).";
%feature("docstring") datiproc::Sfas "Frame layout of the image files (int; 1 a/b, 2 _1/_2, 4 .LA/.LB ...).";
%feature("docstring") datiproc::FlagZonaCom "0: the common zone is the rectangle xinfZC ... ysupZC; otherwise xinf ... ysup as they stand (int).";
%feature("docstring") datiproc::xinfZC "Configured common zone: smallest world x (float).";
%feature("docstring") datiproc::yinfZC "Configured common zone: smallest world y (float).";
%feature("docstring") datiproc::xsupZC "Configured common zone: largest world x (float).";
%feature("docstring") datiproc::ysupZC "Configured common zone: largest world y (float).";
%feature("docstring") datiproc::xinf "Common zone in use: smallest world x (float).";
%feature("docstring") datiproc::yinf "Common zone in use: smallest world y; dewarped row 0 lies at yinf (float).";
%feature("docstring") datiproc::xsup "Common zone in use: largest world x (float).";
%feature("docstring") datiproc::ysup "Common zone in use: largest world y (float).";
%feature("docstring") datiproc::RisxRadd "World size of one dewarped pixel along x (float; evalCommonZone).";
%feature("docstring") datiproc::RisyRadd "World size of one dewarped pixel along y (float; evalCommonZone).";
%feature("docstring") datiproc::dt "Time between the two exposures (float).";
%feature("docstring") datiproc::tipo "Raw pixel type: 1 8-bit, other values 16-bit (int).";
%feature("docstring") datiproc::Cam "Index of the camera being processed, 0 or 1 (int).";
%feature("docstring") datiproc::FlagInt "Image-interpolation code of the dewarping (int; codes of PIV_Input.IntIniz).";
%feature("docstring") datiproc::NumVetx "Output grid columns of the Soloff run (int).";
%feature("docstring") datiproc::NumVety "Output grid rows of the Soloff run (int).";
%feature("docstring") datiproc::ImgW "Columns of the processed part of each camera image, pixels (int).";
%feature("docstring") datiproc::ImgH "Rows of the processed part of each camera image, pixels (int).";
%feature("docstring") datiproc::FlagCal "Camera-model type, the same for both cameras (int; from the .cal files).";
%feature("docstring") datiproc::IntPar "The camera model's mapping function (an opaque pointer, set with the constants).";
%feature("docstring") datiproc::NumCostCalib "Stored constants per camera (int; from the .cal files).";
%feature("docstring") datiproc::FlagImgProc "Exposures in use: 1 a only, -1 b only, 0 both (int).";

/* ---- SPIVinput ----------------------------------------------------------------- */
%feature("docstring") SPIVinput
"One stereo job (StereoBase.SPIVIn): file names and run settings, as a
stereo or disparity job file gives them (see the README).  Text fields take
a str shorter than the field (1023 bytes; Tag 7).  Camera c's constants are
read from <percorsocal><nomecal><c>.cal, the laser plane from
<percorsocal><NomeCostPiano>.clz.  Assigning a whole SPIVinput copies it.";
%feature("docstring") SPIVinput::SPIVinput "SPIVinput() -> an all-zero job.";
%feature("docstring") SPIVinput::Tag "Tag of the last tagged file read (str, 8 characters).";
%feature("docstring") SPIVinput::nomecfgPiv "Path of the PIV processing-parameter file (str).";
%feature("docstring") SPIVinput::nomecal "Name root of the two .cal files: 'cam' reads cam0.cal and cam1.cal (str).";
%feature("docstring") SPIVinput::NomeCostPiano "Name root of the laser-plane .clz file (str).";
%feature("docstring") SPIVinput::percorsocal "Folder of the .cal and .clz files, with its trailing separator (str).";
%feature("docstring") SPIVinput::ImgRoot "Name root of the image files (str).";
%feature("docstring") SPIVinput::InDir "Folder of the images, with its trailing separator (str).";
%feature("docstring") SPIVinput::InExt "Image extension, dot included (str).";
%feature("docstring") SPIVinput::OutRoot "Name root of every result file (str).";
%feature("docstring") SPIVinput::OutDir "Folder of every result, with its trailing separator (str).";
%feature("docstring") SPIVinput::OutExt "Tecplot extension, dot included (str).";
%feature("docstring") SPIVinput::NomeFileAttuale "Work buffer for file names (str).";
%feature("docstring") SPIVinput::FirstImg "First image number (int).";
%feature("docstring") SPIVinput::LastImg "Last image number, inclusive (int).";
%feature("docstring") SPIVinput::Digit "Digits of the zero-padded image number, at most 10 (int).";
%feature("docstring") SPIVinput::OutFlag "Tecplot format: 0 binary, 1 text (int).";
%feature("docstring") SPIVinput::WrtFlag "Write mask: 1 the 3-component field, 2 each camera's field, 4 no statistics (int).";
%feature("docstring") SPIVinput::StatFlag "Statistics: 1 every node, 0 valid nodes only, -1 none (int).";
%feature("docstring") SPIVinput::salvarad "1 writes the dewarped images (int).";
%feature("docstring") SPIVinput::FlagRotImg "Image orientation code, 0-7 (int).";
%feature("docstring") SPIVinput::FlagImgTau "Exposures the disparity runs use (int: 1 a, 2 b, other both).";
%feature("docstring") SPIVinput::Niter "Iterations of the disparity correction (int).";
%feature("docstring") SPIVinput::FlagParallel "1: image numbers in parallel (int).";
%feature("docstring") SPIVinput::FlagRis "1: geometric results in dewarped pixels (dt taken as 10000), 0 in world units (int).";
%feature("docstring") SPIVinput::dt "Time between the exposures (float).";
%feature("docstring") SPIVinput::RigaPart "First row of the processed image part (int).";
%feature("docstring") SPIVinput::ColPart "First column of the processed image part (int).";
%feature("docstring") SPIVinput::Sfas "Frame layout of the image files: 1 a/b, 2 _1/_2, 4 .LA/.LB and .RA/.RB (int, not 0).";

/* ---- DispAvgCorr ------------------------------------------------------------------ */
%feature("docstring") DispAvgCorr
"Settings and summary of the ensemble-correlation disparity correction
(StereoDisp.dispAvCo); the per-cell arrays are in StereoBase.vect.  Sizes
are in dewarped pixels.";
%feature("docstring") DispAvgCorr::DispAvgCorr "DispAvgCorr() -> an all-zero record.";
%feature("docstring") DispAvgCorr::HCella "Cell height, dewarped pixels (int).";
%feature("docstring") DispAvgCorr::WCella "Cell width, dewarped pixels (int).";
%feature("docstring") DispAvgCorr::HGrid "Step between cells along the rows, dewarped pixels (int).";
%feature("docstring") DispAvgCorr::WGrid "Step between cells along the columns, dewarped pixels (int).";
%feature("docstring") DispAvgCorr::H "Cell rows (int; initAllocDisp).";
%feature("docstring") DispAvgCorr::W "Cell columns (int; initAllocDisp).";
%feature("docstring") DispAvgCorr::ic "Zero-displacement row of a cell map (int).";
%feature("docstring") DispAvgCorr::jc "Zero-displacement column of a cell map (int).";
%feature("docstring") DispAvgCorr::NImg "Correlated exposure couples, the divisor of the average (int).";
%feature("docstring") DispAvgCorr::nIterMaxValid "Outlier-removal passes (int, default 5).";
%feature("docstring") DispAvgCorr::numStd "Outlier threshold in standard deviations (float, default 3).";
%feature("docstring") DispAvgCorr::dOrtMean "Mean disparity across the epipolar lines over the valid cells (float; calcDisparity).";
%feature("docstring") DispAvgCorr::dParMean "Mean |disparity| along the epipolar lines over the valid cells (float).";
%feature("docstring") DispAvgCorr::percOutlier "Share of invalid cells (float).";
%feature("docstring") DispAvgCorr::DeltaZ "Mean peak width along the epipolar lines over the valid cells (float).";
%feature("docstring") DispAvgCorr::ta0Mean "Mean epipolar tangent of camera 0 (float).";
%feature("docstring") DispAvgCorr::ta1Mean "Mean epipolar tangent of camera 1 (float).";
%feature("docstring") DispAvgCorr::RisxRadd "Copy of the dewarped pixel size (float).";
%feature("docstring") DispAvgCorr::RaggioFiltro "Half-width of the moving average along the epipolar line (int).";
%feature("docstring") DispAvgCorr::SogliaCor "Centroid threshold / smallest accepted correlation peak (float).";
%feature("docstring") DispAvgCorr::N_NormEpi "Half-height of the rotated map across the epipolar line (int).";
%feature("docstring") DispAvgCorr::minStdDOrt "Floor of the standard deviation of dOrt in the outlier test (float, default 0.2).";
%feature("docstring") DispAvgCorr::minStdDPar "Floor of the standard deviation of dPar in the outlier test (float, default 0.2).";
%feature("docstring") DispAvgCorr::minStdMaxCC "Floor of the standard deviation of maxCC in the outlier test (float, default 0.2).";

/* ---- StereoBase ------------------------------------------------------------------- */
%feature("docstring") StereoBase
"The common part of the stereo facades: one stereo job SPIVIn, its geometry
dataProc, the views vect, and the two cameras' constants (.cal files) and
laser plane (.clz file).  Images are uint16 arrays in the stereo API.";
%feature("docstring") StereoBase::StereoBase "StereoBase() -> an empty job (no constants).";
%feature("docstring") StereoBase::SPIVIn "The stereo job (SPIVinput); assigning one copies it.";
%feature("docstring") StereoBase::dataProc "The geometry record (datiproc); it cannot be replaced: set its fields.";
%feature("docstring") StereoBase::vect "The views (DatiProcVect); it cannot be replaced.";
%feature("docstring") StereoBase::flagWorking "2 while a disparity step runs on its worker thread, else 0 (int).";
%feature("docstring") StereoBase::evalCommonZone
"evalCommonZone() -> 0

Maps the common zone (dataProc.xinfZC ... ysupZC in world units, with
FlagZonaCom 0) through both cameras and sets the dewarped grid:
dataProc.ImgHRad, ImgWRad, RisxRadd, RisyRadd and the views h, w, Xinf ...
Needs the constants (readCalConst, setCalConst or readAllCfgs) and the
image part (dataProc.ImgW, ImgH).  ValueError naming the corners outside a
camera image; RuntimeError when the constants are missing or the zone has no
pixel.";
%feature("docstring") StereoBase::readCalConst
"readCalConst() -> 0

Reads both cameras' constants from <SPIVIn.percorsocal><SPIVIn.nomecal>0.cal
and ...1.cal (tag %SP00015, as Cal.saveConst writes them).  RuntimeError
naming the file and line; a failed read leaves no constants.";
%feature("docstring") StereoBase::setCalConst
"setCalConst(flagCal, n, [[c0 ...], [c1 ...]]) -> 0

Both cameras' constants from Python: flagCal the model type, n its stored
count (19 for the pinhole 14), then one list of at least n numbers per
camera, in the order of a .cal file.  Nothing changes unless every check
passes.  TypeError for a non-list or a non-number; RuntimeError for a wrong
count or shape; MemoryError.";
%feature("docstring") StereoBase::readPlaneConst
"readPlaneConst() -> int

Sets the laser plane z = a + b x + c y to 0, then reads a, b, c from
<SPIVIn.percorsocal><SPIVIn.NomeCostPiano>.clz (the plane is in
vect.PianoLaser).  Returns the reader's code without raising: 0, -1000 file
not opened, -2000 wrong tag, -L line L unreadable (the values read before
that line are kept).";

/* ---- Stereo ---------------------------------------------------------------------- */
%feature("docstring") Stereo
"Geometric three-component stereo PIV, one image number at a time.

  st = Kovra_PIV.Stereo()
  st.readAllCfgs('stereo.cfg')   # job, cam0.cal/cam1.cal, plane .clz, processing file
  st.evalCommonZone(); st.initAlloc(None)
  st.run([[a0, b0], [a1, b1]])   # uint16 exposures a, b of camera 0 and camera 1
  st.u, st.v, st.w, st.x, st.y, st.z, st.Info

The 2D engine runs on each camera's dewarped images (with the settings of
Inp, read from the processing file), then the three components are
reconstructed on the laser plane.  Results in the PIV_Output arrays (rows,
columns, float32; row 0 at yinf), the cameras' per-pass records in PD0 and
PD1.  Inherits PIV (Inp, PD) and StereoBase (SPIVIn, dataProc, vect); the
2D methods of PIV are refused while run is in progress.";
%feature("docstring") Stereo::Stereo "Stereo() -> a new facade with no job, constants or images: call readAllCfgs(path) next.";
%feature("docstring") Stereo::PD0 "Per-pass record of camera 0's last run (ProcessingData); assigning one copies its arrays.";
%feature("docstring") Stereo::PD1 "Per-pass record of camera 1's last run (ProcessingData); assigning one copies its arrays.";
%feature("docstring") Stereo::readAllCfgs
"readAllCfgs(path) -> 0 (or the .clz read's code)

Reads a geometric stereo job file (tag %SP00008 or %SP10008, see the README)
into SPIVIn, Inp and dataProc, both cameras' .cal files, the laser-plane
.clz file and the processing-parameter file SPIVIn.nomecfgPiv.  A plane
file that is missing or unreadable raises nothing: the processing file is
still read and the plane read's code is returned (-1000 missing, -2000 wrong
tag, -L bad line L), with the plane 0 (but for the values read before a bad
line).  Test the result: the batch run refuses a job without its plane.
RuntimeError naming the file and line of a failure of the job, .cal or
processing file.";
%feature("docstring") Stereo::initAlloc
"initAlloc(callback) -> 0

Prepares Inp for run after evalCommonZone: the processed size is the
dewarped grid (ImgHRad x ImgWRad), the stored size the camera images' part
(ImgH x ImgW), dt is 10000 for pixel results (SPIVIn.FlagRis 1) or
SPIVIn.dt, FlagLog 0.  callback: None or GetPyFunction(obj), called after
every pass of each camera's run (non-zero stops it).  RuntimeError 'initAlloc
needs the common zone: call evalCommonZone first' (no evalCommonZone since
the constants were read or set), '... call evalCommonZone again' (the zone
changed since), for a dewarping mode other than 0 and 1 or settings the
engine refuses; ValueError for dataProc.ImgHRad/ImgWRad outside the dewarped
grid; MemoryError naming the array.";
%feature("docstring") Stereo::run
"run([[a0, b0], [a1, b1]]) -> 0, or -1000 when the callback stopped it

One image number: a0, b0 the exposures of camera 0, a1, b1 those of camera
1, each a 2-D C-contiguous uint16 NumPy array of dataProc.ImgH rows x
dataProc.ImgW columns (the configured image part; row 0 at the top).
Convert with img.astype(np.uint16).  On success u, v, w (velocity
components: world displacement x 1000 / dt in the calibration's units, with
mm and dt in microseconds m/s; dewarped pixels with SPIVIn.FlagRis 1), x, y,
z (the points on the laser plane), sn, FCl, Info hold new (rows, columns)
float32 arrays, PD0 and PD1 the cameras' passes.
Needs initAlloc; after a change of the sizes, the common zone, the dewarping
mode or the constants it refuses until initAlloc (after a zone change:
evalCommonZone, then initAlloc) is called again.  RuntimeError for a wrong image
list, dtype or shape and with the engine's text when a camera's run fails;
-1000 (no exception, results unchanged) when the callback stopped it.";

/* ---- StereoDisp ----------------------------------------------------------------- */
%feature("docstring") StereoDisp
"Laser-plane (disparity) correction by ensemble correlation, one image set
at a time.

  sd = Kovra_PIV.StereoDisp(); sd.readAllCfgs('disp.cfg')   # %SP10005/%SP10006 job
  sd.evalCommonZone(); sd.initAllocDisp()
  for it in range(sd.SPIVIn.Niter):
      sd.evaldXdY()
      for a0, b0, a1, b1 in image_sets: sd.deWarpAndCalcCC([[a0, b0], [a1, b1]])
      sd.calcDisparity()             # new plane in sd.vect.PianoLaser (a, b, c)
      sd.initAllocDisp()

Images are uint16 arrays of dataProc.ImgH x dataProc.ImgW.  Inherits
StereoBase (SPIVIn, dataProc, vect); dispAvCo holds the settings and the
summary of the last fit.";
%feature("docstring") StereoDisp::StereoDisp "StereoDisp() -> a new facade with no job, constants or images: call readAllCfgs(path) next.";
%feature("docstring") StereoDisp::dispAvCo "Settings and summary of the correction (DispAvgCorr); it cannot be replaced: set its fields.";
%feature("docstring") StereoDisp::readAllCfgs
"readAllCfgs(path) -> 0 (or the .clz read's code)

Reads an ensemble-correlation disparity job file (tag %SP10005 or %SP10006,
see the README), both cameras' .cal files and the laser plane
<percorsocal><SPIVIn.NomeCostPiano>.clz.  The job file does not set
NomeCostPiano: to start from an earlier run's plane as the batch run does
(<cal dir><output root>.clz), set SPIVIn.NomeCostPiano = SPIVIn.OutRoot and
call readPlaneConst().  A plane file that is missing or unreadable raises
nothing: its code is returned (-1000, -2000, -L) with the plane 0.
RuntimeError naming the file and line of a failure of the job or .cal
files.";
%feature("docstring") StereoDisp::readCfg "readCfg(path) -> 0: the disparity job file only (as readAllCfgs, without the constants files).";
%feature("docstring") StereoDisp::initAllocDisp
"initAllocDisp() -> 0

After evalCommonZone: makes the cell grid (dispAvCo.H x dispAvCo.W cells of
HCella x WCella dewarped pixels every HGrid, WGrid), the cell arrays and
their views, the epipolar geometry and the image buffers.  RuntimeError for
a grid of fewer than 3 x 3 (or 10) cells, a zero image part or a mapping
that does not invert; MemoryError.";
%feature("docstring") StereoDisp::evaldXdY "evaldXdY() -> 0: clears the correlation sums and computes both cameras' dewarping maps for the current laser plane.";
%feature("docstring") StereoDisp::deWarpAndCalcCC
"deWarpAndCalcCC([[a0, b0], [a1, b1]]) -> 0

Adds one image set to the averaged correlation maps: the exposures a, b of
camera 0 and camera 1, each a 2-D C-contiguous uint16 array of dataProc.ImgH
x dataProc.ImgW (only those dataProc.FlagImgProc uses are read).  They are
dewarped onto the current plane and correlated between the cameras on a
worker thread.  RuntimeError for a wrong list, dtype or shape; MemoryError.";
%feature("docstring") StereoDisp::calcDisparity
"calcDisparity() -> 0

Fits the disparities of every cell (vect.dOrt, dPar, z, info) and the new
laser plane z = a + b x + c y into vect.PianoLaser and dataProc, on a worker
thread; summary in dispAvCo (dOrtMean, percOutlier, ...).  MemoryError
'Error - The number of independent points should be larger than 10' when
too few cells are valid.";
