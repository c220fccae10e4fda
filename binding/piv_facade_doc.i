/* Python help of the 2D PIV classes (PIV_Input, ProcessingData, PIV_Output,
 * PIV), of the progress-callback classes and of the module functions.  The
 * manual of the facade is binding/piv_facade.h; keep the two side by side. */

/* ---- Module functions --------------------------------------------------- */
%feature("docstring") Version
"Version(mode) -> str

The version text of a module of the library.  mode is one of the MOD_*
constants (MOD_Kovra = 0 gives the library's own version, MOD_PIV the 2D
PIV engine's, MOD_Calib the calibration's, ...).  Print it to tell which
build is loaded:  print(Kovra_PIV.Version(Kovra_PIV.MOD_Kovra))";

%feature("docstring") SizeOfReal
"SizeOfReal() -> int

Size in bytes of the library's working real (4: images and results are
float32).";

%feature("docstring") GetPyFunction
"GetPyFunction(obj) -> callback

Turns a PyFunOutPIV subclass instance into the progress callback that
PIV.PIV_Run, Stereo.initAlloc take.  Keep obj alive while the run lasts.

  class Progress(Kovra_PIV.PyFunOutPIV):
      def FunOut(self, value, code, handle):
          if code == 0: print('pass', int(value), 'done')
          return 0                      # non-zero after a pass stops the run
  cb = Progress(); p.PIV_Run(Kovra_PIV.GetPyFunction(cb))";

%feature("docstring") getPyFunCalib
"getPyFunCalib(obj) -> callback

Turns a PyFunOutCalib subclass instance into the progress callback that
Cal.calibrate takes.  Keep obj alive until the calibration has ended
(Cal.flagWorking back to 0).";

/* ---- Progress callbacks ------------------------------------------------- */
%feature("docstring") PyFunOutPIV
"Progress callback of the 2D and stereo runs.

Subclass it, override FunOut(value, code, handle) and hand
GetPyFunction(instance) to PIV.PIV_Run or Stereo.initAlloc.  The engine
calls FunOut after every pass with code 0 and value = the pass number; a
non-zero answer then stops the run, which returns -1000 (no exception).
Inside a pass it calls it with code 1 (value: share of rows deformed) and
code 3; those answers are not read.  An exception raised in FunOut stops
the run and is raised again by PIV_Run.  A callback must not start another run or change
the running object's settings, images or vectors (RuntimeError).";

%feature("docstring") PyFunOutPIV::FunOut
"FunOut(self, value, code, handle) -> int

Override it.  value (float): pass number (code 0) or progress fraction
(code 1); code (int): 0 after a pass, 1 inside the image deformation, 3
after the window correlation; handle: a DataFromPIV record (handle.a is
value, handle.b is code) or None.  Return 0 to go on, non-zero after a pass to stop
the run.";

%feature("docstring") PyFunOutCalib
"Progress callback of the calibration.

Subclass it, override funOutCalib(code, text) and hand
getPyFunCalib(instance) to Cal.calibrate.  It is called on the
calibration's worker thread (with the interpreter lock taken), once per
line of a progress report.  The solver sends a report only when its output
interval (0.25 s, set by Cal.DefaultValues) has passed since the fit
started or since its last report: a fit shorter than that never calls it,
and cannot be stopped.  A negative answer (or an exception, which is
printed) stops the calibration, which keeps the constants it had reached:
checkCalibration then gives their residuals.";

%feature("docstring") PyFunOutCalib::funOutCalib
"funOutCalib(self, code, text) -> int

Override it.  code (int): 0 for the first line of a report, 1 for each
further line (the constants); text (str): that line.  Only the answer to a
report's iteration line is read: return 0 (or a positive value) to go on,
-1 to stop the calibration (any negative value stops, except in the
plane-by-plane procedure, whose cycle reports stop only on -1).";

%feature("docstring") DataFromPIV
"The third argument of PyFunOutPIV.FunOut: a = the value, b = the code of
the call.";
%feature("docstring") DataFromPIV::a "Value of the progress call (float): pass number or fraction done.";
%feature("docstring") DataFromPIV::b "Code of the progress call (int): 0 after a pass, 1 and 3 inside one.";
%feature("docstring") DataFromPIV::Out "Internal pointer; not used from Python.";

/* ---- PIV_Input ------------------------------------------------------------ */
%feature("docstring") PIV_Input
"Processing parameters of one 2D PIV run (PIV.Inp, Stereo.Inp, or a
stand-alone record made with PIV_Input()).

Each attribute reads and writes one field.  Nothing is checked when a value
is set: PIV.PIV_Run runs the engine with what it finds.  PIV.DefaultValues()
or PIV.readCfgProc(path) fill every field; PIV.SetVect and
PIV.SetWindowingVect set the per-pass vectors (pass k uses element k of each
vector, a pass beyond its end the last element).

Units and conventions: lengths in pixels; x along the columns (to the
right), y along the rows, DOWNWARDS (row 0 is the top of the image).
Velocities are displacement * 10000 / (dt * RisX) (RisY along y): with
dt = 10000 and RisX = RisY = 1 the results are displacements in pixels.
Assigning a PIV_Input to PIV.Inp copies it (vectors included).";

%feature("docstring") PIV_Input::PIV_Input "PIV_Input() -> a new record with every field 0 (no vector, no image).";
%feature("docstring") PIV_Input::RisX
"Scale along x, pixels per unit length (float).  Coordinates are divided by
it and velocities are displacement * 10000 / (dt * RisX).  1 keeps pixels.";
%feature("docstring") PIV_Input::RisY "Scale along y, pixels per unit length (float); as RisX for y and v.";
%feature("docstring") PIV_Input::dt
"Time between the two exposures (float, any unit).  Velocities are
displacement * 10000 / (dt * RisX): dt = 10000 with RisX = RisY = 1 gives
displacements in pixels.  Default 1000 (velocities 10 x the displacement).";
%feature("docstring") PIV_Input::ImgH
"Rows of the processed images (int).  SetImg sets it from the images; while
the record holds images another value raises ValueError.";
%feature("docstring") PIV_Input::ImgW "Columns of the processed images (int); as ImgH.";
%feature("docstring") PIV_Input::FlagLog
"Per-pass information table (int bits): 1 prints a line per pass on the
console, 2 writes it to the run log, 4 writes a CSV line to the run log.
0 silences the engine.  Default 1.";
%feature("docstring") PIV_Input::HCellaVec
"Interrogation-window height per pass (pixels).  Set it with an int32 array
(np.array([64, 32], np.int32)) or, better, with PIV.SetVect; reading it
gives an opaque pointer: PIV.GetVect() returns copies of the values.";
%feature("docstring") PIV_Input::WCellaVec "Interrogation-window width per pass (pixels); as HCellaVec (PIV.SetVect).";
%feature("docstring") PIV_Input::HOverlapVec "Grid step along the rows per pass (pixels between window centres); as HCellaVec (PIV.SetVect).";
%feature("docstring") PIV_Input::WOverlapVec "Grid step along the columns per pass (pixels); as HCellaVec (PIV.SetVect).";
%feature("docstring") PIV_Input::MaxDispInCCVec
"Per-pass limit of the peak search in the correlation map (int32 array;
PIV.SetWindowingVect item 0).  -k allows shifts up to 1/k of the window, k
(positive) up to k pixels, 0 only 2 pixels; [-2, -4]: half the window in
the first pass, a quarter after.";
%feature("docstring") PIV_Input::FlagCalcVelVec "Per-pass weighting type of the velocity computation (int32 array; PIV.SetWindowingVect item 1; 0 none).";
%feature("docstring") PIV_Input::FlagWindowingVec "Per-pass windowing of the correlation windows (int32 array; PIV.SetWindowingVect item 2; 0 top-hat).";
%feature("docstring") PIV_Input::SemiDimCalcVelVec "Per-pass half-size of the velocity weighting window (int32 array; PIV.SetWindowingVect item 3).";
%feature("docstring") PIV_Input::FlagDirectCorrVec "Per-pass direct-correlation switch (int32 array; PIV.SetWindowingVect item 4; 0 FFT correlation, 1 direct).";
%feature("docstring") PIV_Input::NIterazioni
"Passes after the numInitIt refinement passes (int); the run makes
numInitIt + NIterazioni passes in all, pass k with element k of the per-pass
vectors (their last element once past the end).  A negative value -k makes
k passes and asks for a dense per-pixel result.  DefaultValues: 1.";
%feature("docstring") PIV_Input::FlagBordo "Non-zero: each window is twice the grid step instead of HCellaVec/WCellaVec (int, default 0).";
%feature("docstring") PIV_Input::IntIniz
"Image-interpolation code of the window deformation in the first passes
(int): 1 12-point quadratic, 2 biquadratic, 5 bilinear, 6 and 7 bicubic,
10 shifted linear, 22-40 FFT (sinc) interpolation, 41-50 sinc, 52-70
B-spline of degree code - 50 (53 cubic, 55 quintic); 3 and 4 shift the
windows by whole pixels instead of deforming the images.";
%feature("docstring") PIV_Input::FlagInt "Number of final passes that use IntFin instead of IntIniz (int).";
%feature("docstring") PIV_Input::IntFin "Image-interpolation code of the last FlagInt passes (int, codes as IntIniz).";
%feature("docstring") PIV_Input::IntCorr
"Sub-pixel correlation-peak estimator (int, 0-5):
  0  three-point Gaussian fit along x and y
  1  two-dimensional Gaussian fit (default of DefaultValues)
  2  quadratic surface through the nine points around the peak
  3, 4, 5  the estimators 0, 1, 2 without bias-compensation weights.
Bias-compensation drift: with 0-2 the map values around the peak are
weighted to compensate the bias of the window overlap, and on a broad,
flat peak a weighted neighbour larger than the peak moves the peak one
pixel; the move repeats in every pass, so where there are no particles the
field drifts by up to a pixel per pass with the vectors marked valid (the
same image twice with vertical stripes moves one pixel per pass with
IntCorr 1, not at all with 4).  Pick 3-5 for images with background texture, walls or
reflections without particles; 3 (or 4) is a good choice in general.";
%feature("docstring") PIV_Input::IntVel
"Interpolation code of the velocity predictor between passes (int): 1
bilinear, 2 quadratic, 3 and 4 FFT zero padding, 5 shifted linear, 52-70
B-spline of degree code - 50.";
%feature("docstring") PIV_Input::FlagValid "Median validation: 0 none, 1 median test, 2 normalised median test (int, default 2); up to four cycles.";
%feature("docstring") PIV_Input::SemiDimValid "Half-size of the median-test neighbourhood in grid points (int, default 1: 3 x 3).";
%feature("docstring") PIV_Input::SogliaMed "Median-test threshold (float, default 2.0).";
%feature("docstring") PIV_Input::ErroreMed "Smallest tolerance of the median test, pixels (float, default 0.5).";
%feature("docstring") PIV_Input::FlagAttivaValSN
"Threshold tests before the median test (int bits): 1 signal-to-noise
(SogliaSN), 2 correlation-peak height (SogliaFcl), 3 both, 0 none; the bit
4 also limits the predicted displacement to half the first window.
Default 2.";
%feature("docstring") PIV_Input::SogliaSN "Signal-to-noise threshold, above 1 (float, default 1.5).";
%feature("docstring") PIV_Input::SogliaFcl "Correlation-peak threshold, 0 to 1 (float, default 0.3).";
%feature("docstring") PIV_Input::FlagValidNog "Region-growing validation, 0 off or 1 on (int).";
%feature("docstring") PIV_Input::SogliaMedia "Relative magnitude tolerance of the region growing (float).";
%feature("docstring") PIV_Input::SogliaNumVet "Smallest share of the grid that a valid region must exceed, 0 to 1 (float).";
%feature("docstring") PIV_Input::SogliaNoise "Smallest mean intensity of an interrogation window, grey levels (float, default 2.0); darker windows give no vector.";
%feature("docstring") PIV_Input::SogliaStd "Smallest intensity spread of a window, grey levels (float, default 3.0); flatter windows give no vector.";
%feature("docstring") PIV_Input::FlagCorrHart "Re-correlation of rejected vectors from four sub-windows (int, 0 off).";
%feature("docstring") PIV_Input::FlagSecMax "1: a rejected vector is replaced by the second correlation peak when that passes (int).";
%feature("docstring") PIV_Input::FlagCorrezioneVel "Replacement of rejected vectors (int): 0 mean of the nearest valid vectors, 1 the same weighted by distance (default), 2 repeated 3 x 3 averaging.";
%feature("docstring") PIV_Input::InfoSi "Scale applied to the Info output (float, default 1: Info is 1 for valid vectors).";
%feature("docstring") PIV_Input::InfoNo "Offset added to the Info output (float, default 0).";
%feature("docstring") PIV_Input::FlagCalcVel "Scalar from which older processing files derive FlagCalcVelVec (int).";
%feature("docstring") PIV_Input::FlagWindowing "Scalar from which older processing files derive FlagWindowingVec (int).";
%feature("docstring") PIV_Input::SemiDimCalcVel "Scalar from which older processing files derive SemiDimCalcVelVec (int).";
%feature("docstring") PIV_Input::FlagDirectCorr "Scalar from which older processing files derive FlagDirectCorrVec (int).";
%feature("docstring") PIV_Input::FlagSommaProd "Combination of the two maps of double correlation: 1 average, 0 product (int).";
%feature("docstring") PIV_Input::flagAdaptive "Adaptive velocity weighting window, 0 off (int).";
%feature("docstring") PIV_Input::MaxC "Upper bound of the quality measure mapped to the adaptive window (float).";
%feature("docstring") PIV_Input::MinC "Lower bound of that measure (float).";
%feature("docstring") PIV_Input::LarMin "Smallest adaptive half-size, pixels (int).";
%feature("docstring") PIV_Input::LarMax "Largest adaptive half-size, pixels (int).";
%feature("docstring") PIV_Input::ItAtt "-1000: no initial field; else the pass number of an initial field supplied by the caller (int).";
%feature("docstring") PIV_Input::FlagFilt "Spectral filtering of the velocity field between passes: 0 off, 2 after every later pass (int).";
%feature("docstring") PIV_Input::CutOffH "Filter cut-off along the rows, pixels (float, below ImgH).";
%feature("docstring") PIV_Input::CutOffW "Filter cut-off along the columns, pixels (float, below ImgW).";
%feature("docstring") PIV_Input::VelCutH "Filter roll-off along the rows (float).";
%feature("docstring") PIV_Input::VelCutW "Filter roll-off along the columns (float).";
%feature("docstring") PIV_Input::FlagRemNoise "Noise removal: 0 off, 1 every later pass, -k the last k passes (int).";
%feature("docstring") PIV_Input::PercCap "Capping level of the noise removal; positive: noise removal on every later pass (float).";
%feature("docstring") PIV_Input::PercFc "Ratio threshold of the noise removal (float).";
%feature("docstring") PIV_Input::numInitIt "Number of refinement passes before the NIterazioni final ones (int).  readCfgProc sets it to the longest per-pass vector's length; after SetVect set it yourself (e.g. 1 for [64, 32] with NIterazioni 1: a 64 px pass, then a 32 px pass).";
%feature("docstring") PIV_Input::NomeFile "Name written as the first field of the CSV per-pass line (str or None).";
%feature("docstring") PIV_Input::FlagNumThreads "Threads of the engine's parallel loops (int); 1 or more sets the count, 0 keeps the process's own.";
%feature("docstring") PIV_Input::Out "The engine's progress callback pointer; PIV_Run sets it (use the callback argument of PIV_Run instead).";
%feature("docstring") PIV_Input::FlagRad "Non-zero: the engine dewarps the images through a stereo record first (set by the stereo facade; 0 on the 2D road).";
%feature("docstring") PIV_Input::rImgA "The first image as an opaque pointer; read-only (PIV.SetImg sets the images).";
%feature("docstring") PIV_Input::rImgB "The second image as an opaque pointer; read-only (PIV.SetImg sets the images).";

/* ---- ProcessingData --------------------------------------------------------- */
%feature("docstring") ProcessingData
"Per-pass record of the last run (PIV.PD, Stereo.PD0/PD1): one entry per
pass in each array.  Reading an array before any run raises SystemError.";
%feature("docstring") ProcessingData::ProcessingData "ProcessingData() -> an empty record (every array slot empty).";
%feature("docstring") ProcessingData::NitTot "Stays 0; the number of passes is len(It).";
%feature("docstring") ProcessingData::It "Pass numbers (int32, one per pass).";
%feature("docstring") ProcessingData::WCella "Window width of each pass, pixels (int32).";
%feature("docstring") ProcessingData::HCella "Window height of each pass, pixels (int32).";
%feature("docstring") ProcessingData::W "Grid columns of each pass (int32).";
%feature("docstring") ProcessingData::H "Grid rows of each pass (int32).";
%feature("docstring") ProcessingData::NVect "Vectors computed in each pass (int32).";
%feature("docstring") ProcessingData::ContErorreDc "Vectors rejected by the validation in each pass (int32).";
%feature("docstring") ProcessingData::ContRemNoise "Vectors changed by the noise removal in each pass (int32).";
%feature("docstring") ProcessingData::ContCap "Vectors capped in each pass (int32).";
%feature("docstring") ProcessingData::FlagWindowing "Windowing type used in each pass (int32).";
%feature("docstring") ProcessingData::FlagDirectCorr "Direct-correlation switch of each pass (int32).";
%feature("docstring") ProcessingData::Fc "Correlation figure of each pass (float32).";
%feature("docstring") ProcessingData::FcMedia "Mean correlation peak of each pass (float32).";

/* ---- PIV_Output and PIV ------------------------------------------------------ */
%feature("docstring") PIV_Output
"Result fields of the last run, each a 2-D float32 array of shape
(grid rows, grid columns).  Row 0 is the top of the image: y grows and v is
positive downwards.  To plot with y up: plt.quiver(x, y, u, -v) with
plt.gca().invert_yaxis(), or plt.quiver(x, -y, u, -v).  Reading a field
before any run raises SystemError.";
%feature("docstring") PIV_Output::PIV_Output "PIV_Output() -> an empty result (every array slot empty).";
%feature("docstring") PIV_Output::u "Velocity along x (columns, to the right): displacement * 10000 / (dt * RisX); float32 (rows, columns).";
%feature("docstring") PIV_Output::v "Velocity along y (rows, DOWNWARDS): displacement * 10000 / (dt * RisY); float32 (rows, columns).";
%feature("docstring") PIV_Output::sn "Signal-to-noise ratio of each vector (first / second correlation peak); float32.";
%feature("docstring") PIV_Output::FCl "Correlation peak of each vector, 0 to 1; float32.";
%feature("docstring") PIV_Output::Info "Validation code of each vector (with InfoSi 1, InfoNo 0): 1 valid, 0 rejected and replaced, 2/3 re-correlated, 1/3 second peak taken; float32.";
%feature("docstring") PIV_Output::x "Column coordinate of each grid point (pixels / RisX); float32.";
%feature("docstring") PIV_Output::y "Row coordinate of each grid point, growing downwards (pixels / RisY); float32.";
%feature("docstring") PIV_Output::w "Third velocity component of a three-component (stereo) result; float32.";
%feature("docstring") PIV_Output::z "Third coordinate of a three-component (stereo) result; float32.";
%feature("docstring") PIV_Output::flagStereo "Non-zero: w and z are copied too (set by the stereo facade).";

%feature("docstring") PIV
"The 2D PIV engine on two images held in memory.

  p = Kovra_PIV.PIV(); p.DefaultValues()          # or p.readCfgProc('proc.cfg')
  p.Inp.dt, p.Inp.RisX, p.Inp.RisY = 10000, 1, 1  # results in pixels
  p.Inp.numInitIt, p.Inp.NIterazioni = 1, 1        # a 64 px pass, then a 32 px pass
  p.Inp.FlagLog = 0                               # no per-pass table
  p.SetVect([np.array([64, 32], np.int32), np.array([32, 16], np.int32)])
  p.SetWindowingVect([np.array([-2, -4], np.int32)] + [np.zeros(1, np.int32)] * 4)
  p.SetImg([a.astype(np.float32), b.astype(np.float32)])
  p.PIV_Run()
  p.u, p.v, p.x, p.y, p.sn, p.FCl, p.Info        # (rows, columns) float32

Attributes: Inp (PIV_Input, the parameters), PD (ProcessingData, the
per-pass record) and the result fields of PIV_Output.  Row 0 of the images
is the top: y and v point down.  Failures raise RuntimeError (TypeError for
arguments of a wrong kind, MemoryError when memory runs out).";
%feature("docstring") PIV::PIV "PIV() -> a new facade with an all-zero record: call DefaultValues() or readCfgProc(path) before a run.";
%feature("docstring") PIV::Inp "The processing parameters (PIV_Input).  Assigning a PIV_Input copies it; None raises TypeError.";
%feature("docstring") PIV::PD "Per-pass record of the last run (ProcessingData).";
%feature("docstring") PIV::DefaultValues
"DefaultValues() -> 0

Writes the default settings into Inp: RisX = RisY = 1, dt = 1000, FlagLog 1,
one final pass (NIterazioni 1), IntIniz 1, IntFin 53, IntCorr 1, IntVel 53,
normalised median test (2, 1, 2.0, 0.5), peak test 0.3, SogliaNoise 2,
SogliaStd 3, ...  The vectors and images are kept.  RuntimeError while a run
of this object is in progress.";
%feature("docstring") PIV::readCfgProc
"readCfgProc(path) -> 0

Fills Inp (parameters and per-pass vectors) from a processing-parameter
file (tag %Ky000N5, or the older %Ky000D3, %Ky000I3, %Ky000N3, %Ky00003;
the README documents %Ky000N5 line by line).  The values are not checked.
Raises RuntimeError naming the file and the failing line ('Error opening the
cfg file: <path>', 'Error reading line N ...') and returns -2.";
%feature("docstring") PIV::SetVect
"SetVect([h, hs]) / SetVect([h, hs, w]) / SetVect([h, hs, w, ws]) -> 0

Window sizes and grid steps per pass, as a list of 1-D int32 arrays
(np.array([...], np.int32)): h window heights, hs grid steps along the rows,
w window widths (default h), ws steps along the columns (default hs), in
pixels.  Element k applies to pass k, a pass beyond the end takes the
last element.  SetVect does not set the pass count: the run makes
Inp.numInitIt + Inp.NIterazioni passes, so set Inp.numInitIt (usually to
the vectors' length minus 1 with NIterazioni 1).  Example: [np.array([64, 32], np.int32), np.array([32, 16],
np.int32)]: a 64 px pass on a 32 px grid, then 32 px windows every 16 px.
TypeError when list is not a list; RuntimeError for 1 or more than 4 arrays
('Expected 2-4 elements in the input list') or an array that is not a 1-D
int32 array.";
%feature("docstring") PIV::SetWindowingVect
"SetWindowingVect([maxDisp, calcVel, windowing, semiDim, directCorr]) -> 0

The five per-pass vectors, each a 1-D int32 array (element k for pass k, the
last element for later passes): maxDisp the peak-search limit (-k: 1/k of
the window, k > 0: k pixels; e.g. [-2, -4]), calcVel the velocity weighting
type, windowing the window weighting, semiDim the half-size of the velocity
weighting window, directCorr 1 for direct correlation.  A careful start:
[np.array([-2, -4], np.int32)] + [np.zeros(1, np.int32)] * 4.  TypeError when
list is not a list; RuntimeError for another count ('Expected 5 elements in
the input list') or an array that is not 1-D int32.";
%feature("docstring") PIV::GetVect "GetVect() -> (h, hs, w, ws): copies of the four vectors of SetVect as int32 arrays.";
%feature("docstring") PIV::GetWindowingVect "GetWindowingVect() -> (maxDisp, calcVel, windowing, semiDim, directCorr): copies of the five vectors of SetWindowingVect (int32).";
%feature("docstring") PIV::SetImg
"SetImg([a, b]) -> 0

The two exposures: 2-D C-contiguous float32 NumPy arrays of one shape
(rows, columns), row 0 at the top of the image.  Other dtypes are refused:
convert with a.astype(np.float32).  They are copied; Inp.ImgH and Inp.ImgW
become the image's rows and columns.  RuntimeError when list is not a list
of two such arrays (float64 images: 'Expecting a float array of size 4'),
when the two shapes differ, or while a run of this object is in progress.
The copy runs without the interpreter lock (other Python threads go on; a
call on this object meanwhile is refused as during a run), on the threads
of Inp.FlagNumThreads for large images.";
%feature("docstring") PIV::PIV_Run
"PIV_Run() / PIV_Run(callback) -> 0, or -1000 when the callback stopped it

Runs every pass of the engine on the images of SetImg with the settings of
Inp and the vectors of SetVect/SetWindowingVect.  callback: None or
GetPyFunction(obj) of a PyFunOutPIV subclass, called after each pass (a
non-zero answer stops the run: -1000, no exception, results unchanged).
On success u, v, sn, FCl, Info, x, y and PD hold new arrays.  The
interpreter lock is released while the engine runs: other Python threads
may run other PIV objects.  Raises RuntimeError 'Void images' before
SetImg, RuntimeError with the engine's text for settings it refuses (e.g.
'Not enough correct vectors') and while another run is in progress,
MemoryError when the results cannot be copied.";
%feature("docstring") PIV::PIV_Cfg
"PIV_Cfg(path) -> 0

Runs a whole batch as the program kovra_tpiv does: path is a top
configuration file (tag %Ky00001, %SP00001 or %SP00010, the number of jobs,
then one job file per line); each job runs by its file's tag (2D PIV,
stereo, disparity, pre-processing).  The logs Piv.log and TPivProve.log are
written in the current directory.  A failed job is logged and the next
runs (0 is still returned: read the logs); a top file or log that cannot be
opened, or a top file whose tag or job count cannot be read, raises
RuntimeError.";
