/* B-spline prefilter of volumes: the planes of constant z through the image
 * prefilter (x then y), then every contiguous line along z. */
#include <omp.h>

#include <vector>

#include "core/amalloc.h"
#include "core/kyomp.h"
#include "kernels/bspline.h"
#include "kernels/bspline3d.h"

namespace {

/* Below this many samples a plane or a volume is not worth a team. */
constexpr long kParallelSamples = 1L << 16;

}  // namespace

extern "C" int SamplesToCoefficients_3D_Ori(float ***in, float ***out, long width, long height,
                                            long depth, long degree) {
  float poles[10];
  long nPoles = 0;
  if (Init_Poles(poles, &nPoles, degree) != 0) return BSPLINE3D_ERR_DEGREE; /* message printed */
  if (!in || width < 0 || height < 0 || depth < 0) return BSPLINE3D_ERR_ARGS;
  if (width == 0 || height == 0 || depth == 0) return 0;
  float ***dst = out ? out : in;
  const long plane = width * height;

  /* Planes x-y: each thread gathers whole planes into its own buffer and
   * runs the image prefilter on it.  Large planes are filtered one after
   * the other by the image prefilter's own team (outside any region here,
   * so that team keeps its threads from one plane to the next). */
  long nThreads = plane >= kParallelSamples ? 1 : omp_get_max_threads();
  if (nThreads > depth) nThreads = depth;
  if (nThreads < 1) nThreads = 1;
  std::vector<float *> bufs((size_t)nThreads, nullptr);
  int status = 0;
  for (float *&b : bufs) {
    b = static_cast<float *>(handmade_aligned_malloc((size_t)plane * sizeof(float), 64));
    if (!b) status = BSPLINE3D_ERR_MEMORY;
  }
  const int team = KyOmpTeam((int)nThreads);
  auto planes = [&]() {
    float *buf = bufs[(size_t)omp_get_thread_num() % bufs.size()];
#pragma omp for schedule(static)
    for (long z = 0; z < depth; ++z) {
      for (long y = 0; y < height; ++y) {
        float *const *src = in[y];
        float *row = buf + y * width;
        for (long x = 0; x < width; ++x) row[x] = src[x][z];
      }
      if (kySamplesToCoefficientsFrom(buf, buf, width, height, degree) != 0) {
#pragma omp atomic write
        status = BSPLINE3D_ERR_MEMORY;
      }
      for (long y = 0; y < height; ++y) {
        float *const *d = dst[y];
        const float *row = buf + y * width;
        for (long x = 0; x < width; ++x) d[x][z] = row[x];
      }
    }
  };
  if (status == 0) KyRunOnTeam(team, planes);
  for (float *b : bufs) handmade_aligned_free(b);
  if (status != 0) return status;

  /* Lines along z, contiguous in memory, converted in place. */
  if (depth > 1) {
#pragma omp parallel for schedule(static) num_threads(plane * depth >= kParallelSamples ? KyOmpTeamAll() : 1)
    for (long y = 0; y < height; ++y) {
      for (long x = 0; x < width; ++x) {
        float *line = dst[y][x];
        if (kySamplesToCoefficientsFrom(line, line, depth, 1, degree) != 0) {
#pragma omp atomic write
          status = BSPLINE3D_ERR_MEMORY;
        }
      }
    }
  }
  return status;
}

extern "C" int SamplesToCoefficients_3D(float ***in, float ***out, long width, long height,
                                        long depth, long degree) {
  return SamplesToCoefficients_3D_Ori(in, out, width, height, depth, degree);
}

extern "C" int InitSpost_BSpline(float ***u, float ***v, float ***w, int height, int width,
                                 int depth, int degree) {
  float ***vols[3] = {u, v, w};
  for (float ***vol : vols)
    if (SamplesToCoefficients_3D_Ori(vol, nullptr, width, height, depth, degree) != 0)
      return BSPLINE3D_ERR_VOLUME;
  return 0;
}
