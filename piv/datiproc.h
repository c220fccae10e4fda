/* Kovra - the stereo geometry and dewarping record of one camera pair.
 *
 * The record sits beside the engine because the engine reads it to
 * straighten images (PIV_Input's DatiProc); the stereo module and the
 * stereo batch runs fill it.
 *
 * A `datiproc` holds the stereo geometry and the image buffers of one
 * stereo run: the part of each camera image that is processed, the common
 * zone of the two cameras on the laser plane and the dewarped grid that
 * covers it, the laser-plane constants, the two cameras' mapping-function
 * constants and the mapping function chosen for them, the raw, float and
 * dewarped exposures of both cameras and the displacement maps that dewarp
 * them.
 *
 * Per-camera fields are two-entry arrays indexed by camera (0, 1).
 * Matrices are AmallocArrays (core/amalloc.h) indexed [row][column] from 0;
 * raw exposures are AmallocArrays of the reader's pixel type.  The record
 * owns `cost` and every image and map slot: each is either NULL or a live
 * block, and a released slot is set to NULL.  `IntPar` is a camera model of
 * the mapping module, not owned.
 *
 * Use by the 2D engine (image straightening).  The stereo runs fill a
 * record, link it through the `DatiProc` field of PIV_Input and set
 * `FlagRad` before they call Process.  The engine then reads, and never
 * writes:
 *   RigaPart, ColPart    camera-image row and column at which the stored
 *                        camera image begins;
 *   PianoLaser           a, b, c of the measurement plane z = a + b x + c y
 *                        (world units);
 *   cost                 constants rows, row k = camera k's constants;
 *   xinf, yinf           world x and y of the corner of the straightened
 *                        grid: pixel column j spans x from
 *                        xinf + j RisxRadd, pixel row i spans y from
 *                        yinf + i RisyRadd;
 *   RisxRadd, RisyRadd   world size of one straightened pixel along x, y;
 *   Cam                  index of the camera whose images are processed;
 *   IntPar               that camera's mapping function, called as
 *                        IntPar(x, y, z, &X, &Y, cost[Cam]) with a world
 *                        point in double precision; it writes the image
 *                        column X and row Y in pixels of the full camera
 *                        image and returns 0, or a negative value when an
 *                        inner inversion of the camera model fails.
 *
 * Set-up and release (initDatiProc, allocImgsDatiProc, DeallImgDatiproc,
 * dealDatiProc), the constants readers that fill `cost` and `PianoLaser`,
 * the common-zone fit and the dewarping are declared in stereo/stereo.h.
 */
#ifndef KOVRA_PIV_DATIPROC_H
#define KOVRA_PIV_DATIPROC_H

#include "core/kovra_types.h"

typedef struct datiproc {
  int ImgHRad;      /* rows of the dewarped images */
  int ImgWRad;      /* columns of the dewarped images */
  int FlagCoordRad; /* pixel step kept by the common-zone fit: 0 the finer,
                       1 the x step, other values the y step */
  int RigaPart;     /* first camera-image row of the processed part */
  int ColPart;      /* first camera-image column of the processed part */
  int Sfas;         /* frame-layout code */
  int h[2];         /* per camera: height in camera pixels of the common
                       zone's image, |Ysup - Yinf| */
  int w[2];         /* per camera: width in camera pixels, |Xsup - Xinf| */
  int Xinf[2];      /* per camera: image column of the corner (xinf, yinf),
                       truncated toward zero */
  int Yinf[2];      /* per camera: image row of that corner */
  int Xsup[2];      /* per camera: image column of the corner (xsup, ysup) */
  int Ysup[2];      /* per camera: image row of that corner */
  Vok_Real PianoLaser[3]; /* a, b, c of the laser plane z = a + b x + c y */
  double **cost;    /* 2 x NumCostCalib_All: row c holds camera c's
                       constants row */
  unsigned char **Img8A[2];   /* exposure a as read, 8-bit, ImgH x ImgW
                                 (tipo 1) */
  unsigned char **Img8B[2];   /* exposure b as read, 8-bit */
  unsigned short **Img16A[2]; /* exposure a as read, 16-bit (tipo not 1) */
  unsigned short **Img16B[2]; /* exposure b as read, 16-bit */
  Vok_Real **ImgA[2];    /* exposure a as floats, ImgH x ImgW */
  Vok_Real **ImgB[2];    /* exposure b as floats */
  Vok_Real **ImgRadA[2]; /* dewarped exposure a, ImgHRad x ImgWRad */
  Vok_Real **ImgRadB[2]; /* dewarped exposure b */
  Vok_Real **dX[2];      /* displacement maps, ImgHRad x ImgWRad: dewarped */
  Vok_Real **dY[2];      /*   pixel (i, j) takes camera pixel
                              (i + dY[i][j], j + dX[i][j]) of the part */
  int FlagZonaCom;  /* 0: the common zone is the configured rectangle
                       xinfZC..ysupZC; otherwise xinf..ysup as they stand */
  Vok_Real xinfZC;  /* configured common-zone rectangle (world units) */
  Vok_Real yinfZC;
  Vok_Real xsupZC;
  Vok_Real ysupZC;
  Vok_Real xinf;    /* common zone in use */
  Vok_Real yinf;
  Vok_Real xsup;
  Vok_Real ysup;
  Vok_Real RisxRadd; /* world size of one dewarped pixel along x */
  Vok_Real RisyRadd; /* and along y */
  Vok_Real dt;       /* time between the two exposures */
  int tipo;          /* raw pixel type: 1 8-bit, other values 16-bit */
  int Cam;           /* index of the camera being processed */
  int FlagInt;       /* image-interpolation code of the dewarping */
  int NumVetx;       /* output grid of the Soloff run */
  int NumVety;
  int ImgW;          /* columns of the processed part of each camera image */
  int ImgH;          /* rows of the processed part */
  int FlagCal;       /* camera-model type code, the same for both cameras */
  fptrMapp IntPar;   /* mapping function chosen from FlagCal */
  int NumCostCalib;  /* stored constants per camera */
  int FlagImgProc;   /* exposures in use: 1 a only, -1 b only, 0 both */
} datiproc;

#endif /* KOVRA_PIV_DATIPROC_H */
