/* Kovra - one-dimensional spectral resampling and low-pass filters.
 *
 * Lines are plain float vectors; transforms are FFTW single-precision
 * real-to-complex / complex-to-real plans made in estimating mode.  Plans are
 * made and destroyed under the program-wide lock (core/kovra_lock.h) and
 * executed outside it.  Nothing here prints.
 *
 * Band-limited resamplers: Interp1D_Prol, Interp1D_Lin
 * ----------------------------------------------------
 *   int Interp1D_Prol(float **in, float **out, int n, int factor, int half,
 *                     int lead, int trail, int mode,
 *                     fftwf_plan *fwd, fftwf_plan *inv);
 *   Interp1D_Lin takes the same arguments.
 *
 * They resample a line of n samples onto a grid `factor` times finer by
 * padding its spectrum with zeros, after making the line periodic so that
 * its ends do not ring: Interp1D_Prol prolongs the line past its end with a
 * cubic that runs smoothly back into its start (forward transform length N =
 * the smallest power of two not below 1.6 n), Interp1D_Lin removes a linear
 * ramp (from the first sample to the linear extrapolation one step past the
 * last) and adds it back afterwards (forward length n).  The inverse
 * transform has length M = factor * N (Prol) or factor * n (Lin).
 *
 * Modes:
 *   0   prepare: allocates *in and *out, makes *fwd and *inv and returns the
 *       number of output samples L (below); FFTFILTER_ERR_SETUP for bad
 *       sizes (n < 1,
 *       factor < 1, lead or trail < 0, sizes too large) or when a buffer or
 *       a plan cannot be made (everything made so far is released and the
 *       four handles are set to NULL).
 *   1   run: the caller has written the n input samples at the start of *in
 *       (the input buffer is overwritten); the result is in *out.  Every
 *       size is derived from the arguments of the call, which must equal
 *       those given to mode 0; the buffers remember them and a call whose
 *       arguments differ, or whose buffers or plans are NULL, does nothing
 *       and returns FFTFILTER_ERR_RUN.  Independent callers with their own
 *       buffers and plans may run at the same time, whatever their sizes.
 *       Returns 0.
 *  -1   release: destroys the plans and frees the buffers that are not NULL
 *       and sets the four handles to NULL; returns 0.
 *   other values return 0 and do nothing.
 *
 * Output layout, with s = 1 when half > 0 and 0 otherwise:
 *   L = lead + factor*(n-1) + 1 - s + trail samples;
 *   out[0 .. lead-1]             = in[0];
 *   out[lead + m], m = 0 .. factor*(n-1) - s
 *                                = the band-limited line at input position
 *                                  (m + s/2) / factor;
 *   the trail samples after them = in[n-1].
 *   The buffer is longer than L (its tail holds leftovers of the transform).
 * A line of one sample gives L copies of it.
 *
 * Low-pass filters: Filter1D, FilterAD, FilterADStart1
 * ----------------------------------------------------
 *   int Filter1D(float **in, float **out, int n, int mode,
 *                fftwf_plan *fwd, fftwf_plan *inv, float cut, float roll);
 *     mode 0: allocates *in and *out (2*(n/2)+2 floats each) and makes the
 *             forward and inverse plans of length n in place on *out;
 *             0, or FFTFILTER_ERR_SETUP (everything released, handles NULL)
 *             when n < 1 or a buffer or plan cannot be made.
 *     mode 1: low-passes the n samples of *in (left unchanged) into *out:
 *             the ramp from in[0] to 2 in[n-1] - in[n-2] (one step past the
 *             end) is removed, the spectrum is weighted by H(k) and the ramp
 *             added back.  ic = (int)(n / cut) is the index of the cut-off
 *             frequency (cut = cut-off wavelength in samples); H(k) = 1 for
 *             k <= ic; beyond it H(k) = 0 when roll < 0 (ideal low-pass),
 *             else exp(-((k - ic) * roll / max(ic, 1))^2 / 3) (roll 0 passes
 *             everything).  A line of one sample is copied.  0, or
 *             FFTFILTER_ERR_RUN with nothing done when a buffer or plan is
 *             NULL or n < 1.
 *     mode -1: destroys the plans and frees the buffers that are not NULL,
 *             sets the handles to NULL; 0.
 *     other modes: 0.
 *   int FilterAD(float **f, int H, int W, float cutH, float cutW,
 *                float rollH, float rollW);
 *     filters every row (cutW, rollW) and then every column (cutH, rollH)
 *     of the H x W matrix f (rows 0..H-1, columns 0..W-1) in place; 0,
 *     FFTFILTER_ERR_MEMORY when a line buffer or plan cannot be made (rows
 *     already filtered stay filtered), FFTFILTER_ERR_ARGS when H or W is
 *     negative or f is NULL.
 *   int FilterADStart1(...): the same on rows 1..H and columns 1..W of a
 *     matrix indexed from 1; row 0 and column 0 are never touched.
 */
#ifndef KOVRA_FFTFILTER_H
#define KOVRA_FFTFILTER_H

#include <fftw3.h>

#include "core/kovra_types.h"

/* Codes of the resamplers and filters (all -1, one name per meaning). */
#define FFTFILTER_ERR_SETUP (-1)  /* mode 0: bad sizes, or a buffer or plan could not be made */
#define FFTFILTER_ERR_RUN (-1)    /* mode 1: buffers or plans missing, or sizes not those of mode 0 */
#define FFTFILTER_ERR_ARGS (-1)   /* FilterAD: negative size or NULL matrix */
#define FFTFILTER_ERR_MEMORY (-1) /* FilterAD: a line buffer or plan could not be made */

KY_EXTERN_C_BEGIN

KY_EXPORT int Interp1D_Prol(float **in, float **out, int n, int factor, int half, int lead,
                            int trail, int mode, fftwf_plan *fwd, fftwf_plan *inv);
KY_EXPORT int Interp1D_Lin(float **in, float **out, int n, int factor, int half, int lead,
                           int trail, int mode, fftwf_plan *fwd, fftwf_plan *inv);

KY_EXPORT int Filter1D(float **in, float **out, int n, int mode, fftwf_plan *fwd,
                       fftwf_plan *inv, float cut, float roll);
KY_EXPORT int FilterAD(float **f, int H, int W, float cutH, float cutW, float rollH,
                       float rollW);
KY_EXPORT int FilterADStart1(float **f, int H, int W, float cutH, float cutW, float rollH,
                             float rollW);

KY_EXTERN_C_END

#endif /* KOVRA_FFTFILTER_H */
