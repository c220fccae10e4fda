/* Python help of the mapping-function class.  The manual of the facade is
 * binding/mapping_facade.h; keep the two side by side. */

%feature("docstring") MappingFunction
"Calibrated cameras from their .cal files: world points (mm) to image points
(pixels: X column, Y row, row 0 at the top) and back onto given planes.

  m = Kovra_PIV.MappingFunction(); m.readCal(['cam0.cal', 'cam1.cal'])
  img = m.worldToImg(np.array([[0.0, 0, 0], [10, 5, 0]]), -1, None)  # (2 cameras, 2 points, 2)
  back = m.imgToWorld(img, -1, np.zeros(2))                         # (2, 2, 3) on z = 0

float64 arrays are mapped in double precision, float32 arrays in single
precision.  Failures raise RuntimeError (TypeError for arguments of a wrong
kind, MemoryError).";
%feature("docstring") MappingFunction::MappingFunction "MappingFunction() -> no camera loaded (nCam -1).";
%feature("docstring") MappingFunction::nCam "Cameras loaded by the last readCal (int; -1 when none).";
%feature("docstring") MappingFunction::numCostCalib "Constants stored per camera (int).";
%feature("docstring") MappingFunction::flagCal "Camera-model type shared by all cameras (int).";
%feature("docstring") MappingFunction::readCal
"readCal([path0, path1, ...]) -> 0

Reads one camera-constants file (tag %SP00015) per camera, camera i from
path i; all must hold the same model type.  Returns 4 (after raising
'The minimum number of cameras is 1') for an empty list.  RuntimeError
naming the file and line of a bad file, TypeError when the argument is not
a list or tuple of str; a failure leaves no camera (nCam -1).";
%feature("docstring") MappingFunction::worldToImg
"worldToImg(points, cam, out) -> array

points: (n, 3) float64 or float32 C-contiguous array of world points x, y, z
(mm).  cam 0 ... nCam-1: that camera, result (n, 2) of image points X
(column), Y (row) in pixels; any other cam (e.g. -1): every camera, result
(nCam, n, 2).  out: None, or a writeable C-contiguous array of the points'
dtype and the result's shape to fill (returned).  RuntimeError for other
shapes or dtypes or before readCal.";
%feature("docstring") MappingFunction::imgToWorld
"imgToWorld(image, cam, z) -> array

Inverts the cameras: image points back onto planes of given z.  image:
(n, 2) image points X, Y in pixels for one camera cam, or (nCam, n, 2) for
every camera (cam -1); float64 or float32.  z: a 1-D array of n plane heights,
one z (mm) per point; the result is a new (n, 3) or (nCam, n, 3) array of
world points x, y, z.  Or z may be a writeable (n, 3) (or (nCam, n, 3))
array of the image's dtype used as the output: its z column gives the
planes, its x, y the start of each inversion.  Points that do not converge
hold the last iterate.  RuntimeError for other shapes or dtypes or before
readCal.";
%feature("docstring") MappingFunction::worldToImgPoint "worldToImgPoint([x, y, z], cam) -> _Punto: image point (column, row, pixels) of one world point (mm) through camera cam.";
%feature("docstring") MappingFunction::imgToWorldPoint "imgToWorldPoint([X, Y], z, cam) -> _Punto: world x, y (mm) of image point (X, Y) of camera cam on the plane of height z (single precision).";
