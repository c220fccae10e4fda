/* Kovra - calibration points files (comma-separated, per camera and per
 * plane). */
#include <stdio.h>
#include <string.h>

#include <vector>

#include "calibration/calib.h"
#include "calibration/calib_priv.h"
#include "calibration/spots.h"

using namespace kycal;

namespace {

/* Opens the file whose name was composed in Buffer (n: the composed
 * length); null when the name did not fit or the file cannot be created, the
 * error text then left in the record. */
FILE *createNamed(Calib *c, int n) {
  FILE *f = (n >= 0 && n < MAX_CHAR) ? fopen(Buffer, "w") : nullptr;
  if (!f) Err_Calib(c->NomeFileAttuale, KY_CALIB_ERR_SUB, KY_CALIB_ERR_CAL_OPEN, Buffer);
  return f;
}

}  // namespace

int writePoints(Calib *c) {
  if (!c || !hasPoints(c) || !c->imgRoot || !c->flagPlane) return KY_CALIB_ERR_RECORD;
  // Every plane is searched again; the nodes that the user removed stay
  // removed.
  std::vector<int> removed;
  for (int k = 0; k < c->Numpiani; k++) {
    removed.clear();
    for (int j = 0; j < c->DimMat; j++)
      if (c->flag[k][j] == 4) removed.push_back(j);
    c->piano = k;
    const int r = posizioneVok(c);
    if (r != 0) {
      Err_Calib(c->NomeFileAttuale, KY_CALIB_ERR_SUB, r, c->imgRoot[k]);
      return r;
    }
    for (int j : removed) c->flag[k][j] = 4;
    c->flagPlane[k] = 0;
    removePointsLimit(c);
  }

  for (int cam = 0; cam < c->NCam; cam++) {
    FILE *fc = createNamed(c, snprintf(Buffer, MAX_CHAR, "%s%s_%s%ld.csv", c->percorsoOut, "Punti",
                                       c->NomeFileOut, camNumber(c, cam)));
    if (!fc) return KY_CALIB_ERR_FILE;
    fprintf(fc, "x,y,z,X,Y\n");
    for (int p = 0; p < c->Numpiani_PerCam; p++) {
      const int k = p + c->Numpiani_PerCam * cam;
      const int n = c->TipoTarget == 1
                        ? snprintf(Buffer, MAX_CHAR, "%s%s_%g.csv", c->percorsoOut, c->imgRoot[k], c->z[k])
                        : snprintf(Buffer, MAX_CHAR, "%s%s.csv", c->percorsoOut, c->imgRoot[k]);
      FILE *fp = createNamed(c, n);
      if (!fp) {
        fclose(fc);
        return KY_CALIB_ERR_FILE;
      }
      fprintf(fp, "x,y,z,X,Y\n");
      for (int j = 0; j < c->DimMat; j++) {
        if (c->flag[k][j] != 1) continue;
        const double Xm = c->X[k][j] + c->ColPart, Ym = c->Y[k][j] + c->RigaPart;
        double w[3];
        worldPoint(c, k, p, j, w);
        fprintf(fc, "%.15g,%.15g,%.15g,%.15g,%.15g\n", w[0], w[1], w[2], Xm, Ym);
        fprintf(fp, "%.15g,%.15g,%.15g,%.15g,%.15g\n", c->x[k][j] - c->xOrShift[k] * c->pasX,
                c->y[k][j] - c->yOrShift[k] * c->pasY, c->z[k], Xm, Ym);
      }
      fclose(fp);
    }
    fclose(fc);
  }
  return 0;
}
