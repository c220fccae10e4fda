/* Kovra - 3D particle tracking: particle, track and path lists and their
 * files, Gaussian particle volumes and 3D peak detection, time-resolved
 * pairing of particles between steps.
 *
 * Every function has C linkage and is exported; nothing else in the library
 * calls them.  Failures come back as negative codes; diagnostics go to the
 * standard output and error streams (never to the log sinks).  The
 * kd-tree, heap and sorts used here are described in tracking/kdtree.h.
 *
 * ======================================================================
 * Records
 * ======================================================================
 * Particle3D (20 bytes)  x, y, z (voxel units of the volume, or the frame of
 *     a ParticlesTR), intensity (fitted peak), size (fitted width).
 * Particles3D  n (held), nMax (capacity), x0, y0, z0, scale (frame:
 *     world = origin + (position + 0.5) / scale), part (plain heap block),
 *     dati (the link records when the list is the particle part of a
 *     tracked step; NULL in a plain particle list).
 * Dati_TR (32 bytes)  fwd / bwd (index of the linked particle in the next /
 *     previous step, -1 none), state (-1 ordinary; -10 a pop particle;
 *     below -8 an old or new pop; -9 given to a particle that takes a slot
 *     whose previous state was below -8), path (index in the Percorso list,
 *     -1 none), err (squared distance of the chosen link, -1.0 none),
 *     xp, yp, zp (position predicted in the linked step).
 * Dati_TRList (16 bytes)  nMax (records allocated), unused, rec.
 * ParticlesTR (one time step)  nTrueBwd (the first nTrueBwd particles are
 *     linked to the previous step), nTrueTot (particles nTrueBwd ..
 *     nTrueTot-1 start new paths; nTrueTot .. nTot-1 are ghosts), nExtra (a
 *     counter stored in the file), unused, p (the particles: p.n = nTot,
 *     p.nMax capacity, p.dati = datiList.rec), datiList (the link records).
 * Percorso (paths)  n, nMax, rec of PathRec {firstFrame, lastFrame,
 *     firstIdx, lastIdx} (-1 not yet known).
 * PosPart3D  n, nMax, pos (3 floats x, y, z per point).
 * FrameIndex  end1, end2 (malloc'ed by ReadFilePart, last-first+2 entries;
 *     the caller frees them), nFrames, firstFrame.  Entry 0 is 0; entry k
 *     holds the lengths of list1 and list2 (counted from their lengths at
 *     the call) after frame first+k-1 was read.
 *
 * ======================================================================
 * Lists (0 unless stated)
 * ======================================================================
 * InitParticles3D, Init_ParticlesTR, Init_Percorso, Init_Dati_TR,
 * InitPosPart3D  zero the record.
 * DeAllocParticles3D (frees part only: the link records belong to the
 * step), DeAlloc_ParticlesTR, DeAlloc_Percorso, DeAlloc_Dati_TR,
 * DeAllocPosPart3D  free the arrays, zero counts and pointers.
 * Reset_ParticlesTR  nTrueBwd = 0 and nTot = 0, arrays kept.
 * ReAllocParticles3D, ReAllocPosPart3D, ReAlloc_Dati_TR  resize the array to
 *     nMax records (nMax 0 frees it; n is cut to nMax); -1 on exhausted
 *     memory, the array freed and the record zeroed.
 * ReAlloc_Percorso  the same; -312 on exhausted memory.
 * ReAlloc_ParticlesTR  both capacities become max(p.nMax, datiList.nMax),
 *     both arrays resized, p.dati = datiList.rec; -1 (both freed, step
 *     zeroed).
 * ReAlloc_ParticlesTRNum(t, n)  nothing when both capacities exceed n; else
 *     both become 2 * max(n, p.nMax, datiList.nMax); -1.
 * ReAlloc_Dati_ParticlesTR  grows the link records to p.nMax when smaller;
 *     -1.
 * Push_Percorso(list, firstFrame, firstIdx, lastFrame, lastIdx)  appends a
 *     path (a full list doubles; 50,000 records at first); the new index, or
 *     -1 on exhausted memory (list freed and zeroed).
 *
 * ======================================================================
 * Files (machine byte order, little-endian on the supported processors;
 * integers 32-bit, reals float32, no padding)
 * ======================================================================
 * "%P3D0001": tag[8], uint32 n, uint32 d0, int32 d1, int32 d2, four float32
 *     values of the caller, n Particle3D records.
 * "%P3D0002": the same header with the tag "%P3D0002" and nTot as n, nTot
 *     Particle3D, nTot Dati_TR, then uint32 nTrueBwd, nTrueTot, nExtra.
 * "%P3D0003": tag[8], uint32 n, n PathRec.
 * The readers treat files as outside input: sizes are checked against the
 * file length before anything is allocated or changed, and a file that is
 * too short (or whose counters are inconsistent) is refused like a file of
 * another kind; a refused file leaves the record as it was.
 *
 * SaveFilePart3D(path, p, d0, d1, d2, r0..r3)  writes "%P3D0001"; 0; -16
 *     file not created or not completely written; -1 NULL list, or
 *     particles announced without an array.
 * ReadFilePart3D(path, p, &d0, &d1, &d2, &r0..&r3)  reads "%P3D0001" or the
 *     particle part of "%P3D0002" (output pointers may be NULL); grows the
 *     list to exactly n when n >= nMax; 0; -16 not opened; -1 another tag,
 *     a truncated file or a NULL list; -11 exhausted memory (list zeroed).
 * SaveFilePartTr(path, t, d0, d1, d2, r0..r3)  writes "%P3D0002"; 0; -16;
 *     -1 NULL step or arrays missing.
 * ReadFilePartTR(path, t, ...)  reads "%P3D0002"; when nTot >= p.nMax (or
 *     the link records are fewer than nTot) both capacities become
 *     max(nTot, datiList.nMax); nExtra is 1 when the file ends before it.
 *     0; -16; -1 another tag, a file that ends before nTrueTot, or counters
 *     with nTrueBwd > nTrueTot or nTrueTot > nTot; -11 exhausted memory.
 * SaveFilePercorso(path, paths)  writes "%P3D0003"; 0; -16; -1 NULL list.
 * ReadFilePercorso(path, paths)  reads "%P3D0003" with nMax = n + 50,000;
 *     0; -615 not opened, another tag or truncated; -312 exhausted memory
 *     (list zeroed).
 * ReadFilePart(root, first, last, digits, list1, list2, index)
 *     appends the points of frames first .. last of the particle block files
 *     "<root>_<block first frame, digits wide>_<frames per block - 1>.bin"
 *     to list1 and list2 (a list with capacity 0 first gets 100,000 points;
 *     a list that would overflow grows to twice the count it must hold).
 *     The block of frame f starts at floor(f / F) * F, F being 100 until a
 *     block header has been read.  Block file: "%KyCO001", uint32 F, uint32
 *     B, at 128 + 64 j the directory entry of frame B + j (its first 4
 *     bytes: the offset of the frame's data), at that offset uint32 c1, c1
 *     points, uint32 c2, c2 points.  index (may be NULL) receives the frame
 *     index.  0 (also for first > last: nothing read); -1 exhausted memory;
 *     -2 a block number does not fit in digits (or first < 0); -3 a block
 *     file not opened (or its name longer than MAX_CHAR); -2000 another
 *     magic, F = 0, a frame outside its block, or a truncated block.  On a
 *     failure the points read so far stay in the lists and the index arrays
 *     are freed (pointers NULL).
 *
 * ======================================================================
 * Volumes and detection
 * ======================================================================
 * A volume is a 3-D AmallocArray of float, vol[iy][ix][iz] (extents ny,
 * nx, nz); voxel (iy, ix, iz) is centred on (x, y, z) = (ix, iy, iz).  The
 * blob of a particle is I * exp(-a d^2) with a = 8 / size^2, kept while a
 * term is at least 1e-5, over a half extent r = floor(sqrt(11.512925/a) +
 * 0.5) voxels.
 *
 * VolGauss(p, vol, nx, ny, nz)  adds every particle's blob to vol (particles
 *     with size below 0.01, or not finite, are skipped); parallel over the
 *     particles with atomic additions.  0; -1 NULL arguments.
 * VolGaussFlagWeight(p, vol, nx, ny, nz, w, sMin, sMax)  the same at the
 *     predicted positions (xp, yp, zp) of the link records p->dati; the
 *     intensity is w times the particle's when its state is -1 (w = 0 skips
 *     them), its own otherwise; size = min(size, sMax), replaced by sMin
 *     when below |sMin| (a negative sMin skips the particle).  0; -1 NULL
 *     arguments or no link records.
 * TrovaPart3D(out, vol, nx, ny, nz, threshold)  appends to out the local
 *     maxima above threshold, refined by three-point Gaussian fits.  Inside
 *     the volume a voxel of value v is a maximum when the 9 voxels of slab
 *     iy-1 are <= v, the 9 of slab iy+1 are < v, and in its own slab the
 *     neighbours at ix-1 and iz-1 are <= v, those at ix+1, iz+1 and the four
 *     diagonals < v (of equal neighbours the one further along each axis
 *     wins); its particle comes from GaussInt3DFloat.  A voxel on a face is
 *     a maximum when every existing neighbour is < v; it is fitted only
 *     along the axes on which it is not on a face (offset 0 on the others),
 *     intensity v * prod(peak/v) over the fitted axes, size sqrt(mean of the
 *     fitted widths), or 2.0 when no axis was fitted.  Parallel over iy with
 *     per-thread buffers (250,000 records, doubled when full) appended to
 *     out under the program-wide lock: the order of the threads' blocks in
 *     out is not fixed.  0; -1 on exhausted memory (out not extended; when
 *     out itself could not grow it is emptied) or NULL arguments.
 * Three-point fit on (a, b, c): logarithms when a and c are > 0 (and b is);
 *     den = 2b'-a'-c'; den <= 0 gives offset +0.5 with peak c when b' > a',
 *     else -0.5 with peak a, width 4; otherwise offset = (c'-a')/(2 den)
 *     clamped to +-0.55, peak = b' + (c'-a') offset / 4 (exponentiated with
 *     logarithms), width 16/den with logarithms, 4 without.
 * GaussInt3DFloat(vol, &dx, &dy, &dz, iy, ix, iz, &size)  fits along ix
 *     (dx), iy (dy) and iz (dz) around an inner voxel; returns
 *     peak_x peak_y peak_z / b^2 and size = sqrt(mean of the widths); a
 *     centre <= 0 gives offsets 0, size 0 and 0.
 * GaussInt3DInt (centre < 1 gives 0), GaussInt3DUShort (centre 0 gives 0)
 *     the same on int32 and uint16 volumes.
 * gausintValNoSigma(&peak, a, b, c)  one fit, logarithms when all three are
 *     > 0; returns the offset; den <= 0 returns 0 with *peak unchanged.
 * CreaVolDaFilePart3D(path, &vol, &d0, &d1, &d2)  reads a "%P3D0001" file;
 *     with *vol NULL makes a zeroed volume [d0][d1][d2] and returns its
 *     dimensions, else requires the file's dimensions to equal *d0, *d1,
 *     *d2 and zeroes the volume; renders the particles with nx = d1,
 *     ny = d0, nz = d2.  0; -1 file not read (or dimensions not positive);
 *     -2 dimensions differ; -602 exhausted memory.
 * BERTCompTr(d0, d1, d2, p, &vol, bin)  renders the particles with x, y, z
 *     divided by bin into a new zeroed volume [d0/bin][d1/bin][d2/bin]
 *     stored in *vol (a previous volume there is not freed).  0; -302
 *     exhausted memory (nothing made); -1 bin < 1, empty volume or NULL
 *     arguments.
 * ConvertiPart(t, x0, y0, z0, scale)  moves every position and predicted
 *     position of the step into the new frame (world = old origin +
 *     (pos + 0.5) / old scale, new = (world - new origin) * new scale - 0.5)
 *     and stores the frame; nothing when the frame is the same.  0; -1 when
 *     either scale is 0 (nothing changed).
 * isPartInsideBox(pos, box)  1 when box[0..2] <= pos <= box[3..5], else 0.
 *
 * ======================================================================
 * Pairing (dir = 1: forward in time, the link toward the previous step is
 * bwd and toward the next fwd; any other dir swaps them)
 * ======================================================================
 * isNop(i) i == -1; isPop(s) s == -10; isOldOrNewPop(s) s < -8.
 * getFwdBwdPointer(dati, i, isFwd), setFwdBwdIndex(dati, i, v, isFwd),
 * resetAllFwdBwdIndex(t, isFwd)  address, store, clear the fwd (isFwd != 0)
 *     or bwd field.
 * TrovaCoppieBPos(a, b, box, msg, maxDist)  predictor: links every particle
 *     j of a, through its predicted position, to the nearest particle k of b
 *     strictly closer than maxDist (a kd-tree over b inside box = min x, y,
 *     z, max x, y, z); a particle of b claimed twice goes to the closer
 *     claimant (the first on a tie).  Sets a's fwd/err and b's bwd/err, b's
 *     path -1, writes "  All=.. False=.. TrueLeft=.. Predictor MeanErr=..
 *     MaxErr=..   " into msg (1024 bytes).  0; -619 point array not made;
 *     -620 kd-tree not made; -1 NULL arguments or missing link records.
 * TrovaCoppieCorrector(cur, prev, next, msg, box, dir, maxDist)  corrector:
 *     every detected particle of next gets its two nearest predicted
 *     positions of cur (squared distance below maxDist^2) as candidates;
 *     conflicts are resolved in index order of next (a claimant may move to
 *     its free second candidate, the farther of two claimants of one
 *     particle is rejected when neither can move); cur is then rebuilt:
 *     first the claimed particles that continue a path of prev (in index
 *     order; they take their claimant's record, inherit the path of their
 *     partner in prev, whose link toward cur is set), their count being
 *     nTrueBwd; then the other claimed particles (path -1); then every other
 *     detected particle of next as a new particle (links -1, path -1, err
 *     -1, state -9 when the slot's previous state was below -8, else -1;
 *     slots beyond the old list count as -1).  nTot = nTrueTot = number
 *     placed.  prev may be NULL.  msg gets "#Part:  Tot=.. NotOnPath=..
 *     OldOldPop=.. LongPath=.. BwdLongPath=.. Dup=.. Predictor MeanErr=..
 *     MaxErr=..   " (nan when no particle continues).  0; -611 work table or
 *     capacity; -625 point array or a candidate heap; -626 kd-tree; -1 NULL
 *     arguments or missing link records.
 * OrdinaBwd(a, b, dir, copyPath)  makes b's reverse links agree with a's
 *     (cleared, then set from a), then moves the linked particles of b to
 *     the front in the order of a, repointing a's links (and copying a's
 *     path with copyPath); b.nTrueBwd = number moved.  0; -1 NULL arguments.
 * OrdinaB(a, b)  the same forward with the path copied; both arrays of b
 *     double when the number moved reaches its capacity (-609 on exhausted
 *     memory, b's arrays freed); prints "Qualcosa non funziona" for a linked
 *     particle of a at or beyond a's nTrueTot.
 * Links that point outside the other step are ignored by every function.
 *
 * Paths and ghosts
 * Inserisci_New_Part_in_Percorso(t, paths, frame)  a path {frame, -1, i, -1}
 *     for every particle nTrueBwd <= i < nTrueTot, its index in the
 *     particle's path; 0, or -1 when memory ran out (the list is emptied and
 *     the remaining paths are -1).
 * Inserisci_New_Part_in_PercorsoReverse  the same with {-1, frame, -1, i}.
 * Inserisci_Fine_Percorso(t, paths, frame, dir)  for every particle below
 *     nTrueBwd with a valid path (with dir != 1 only those without fwd):
 *     lastFrame = frame, lastIdx = i.  0.
 * Inserisci_Fine_PercorsoReverse  the same on firstFrame/firstIdx, the test
 *     being on bwd.  0.
 * Cancella_Dati_Part_Ghost(t)  path -1 and err -1.0 for the ghosts.  0.
 * SpostaGhostAllaFine(t, start), SpostaGhostAllaFineReverse(t, start, dir)
 *     move the particles from start on that have neither fwd nor bwd to the
 *     end (exchanging each with the last linked one) and set their path -1;
 *     return the number of particles that keep a link (start clamped to
 *     nTot; an empty step gives 0).  Links of other steps into the moved
 *     particles are not updated.
 * ScambiaPa(t, i, j)  exchanges two particles with their link records;
 *     CopiaPaDa(dst, i, src, j)  copies particle j of src with its link
 *     record to position i of dst (within dst's capacity); 0, -1 for indices
 *     out of range.
 * CopiaPart(dst, src)  copies the particles and count of src (dst grows to
 *     n + 1 when needed); 0; -1 exhausted memory (dst zeroed).
 *
 * Checks and statistics
 * controllaPercorsi(ring, paths, it, ringLen)  walks, for step it of the
 *     ring (step s is ring[s mod ringLen]; the ring must hold every step of
 *     the paths checked), the path of every particle with both links from
 *     its first to its last step following fwd, and prints "error in
 *     particle #%d path=%d\n" (no path or no ends) or "error in particle #%d
 *     path=%d it=%d\n" (a step whose link or path number does not match).
 *     0.
 * RivalutaErroreBuone(t, prev)  prints "All=%d  true=%d ErrMedio=%g\n" with
 *     the root mean of |pos - (2 prev pos - prev prediction)|^2 over the
 *     particles with a fwd link into prev (nothing is stored).  0.
 * dumCountPath(t, paths)  the number of particles with a path spanning at
 *     least 5 steps and x > 98 * scale.
 * printCountParticlesNumPart(t, dir, n), printCountParticles(t, dir)  print
 *     "nSx=.. nDx=.. nSxDx=.. nPoP=.. nOldPop=.. nFlagSx=..   nTrueBwd=..
 *     nTrueTot=.. nTot=.. -- " over the first n records (at most nTot),
 *     then the marks "** Err Bwd  ", "** Err DxSx  ", "** Err Flag Sx" and a
 *     line feed.  0.
 *
 * kd-trees over point lists
 * BuildTree_File(&tree, list, first, last)  a 3-D kd-tree of list points
 *     first .. last-1 (payload: the point's 3 floats in the list), over
 *     their bounding box, with the processor count as thread budget; 0; -1
 *     memory; -2 tree not built; -3 last beyond the list or first >= last.
 *     Free with kd_destroyTree(tree, NULL).
 * kdAllocList(&list, n, dim)  a zeroed 64-byte-aligned array of n KdPoints,
 *     each with dim zeroed floats; 0, -1 (everything freed).
 * kdReAllocList(&list, n, dim)  grows it from n to 2n points: 2n; -2n when
 *     the block cannot grow (list intact); -1 after freeing everything when
 *     coordinates cannot be made.
 * kdDeAllocList(list, n)  frees the coordinates and the block.
 * kdInsert(list, i, coords, data, dim), kdInsert3(list, i, coords, data)
 *     copy the coordinates and set the payload.
 */
#ifndef KOVRA_TRACKING_H
#define KOVRA_TRACKING_H

#include <stdint.h>

#include "core/kovra_types.h"
#include "tracking/kdtree.h"

/* ---- Error codes ------------------------------------------------------
 * The failures of the functions below.  One value can carry several
 * meanings; each meaning has its own name. */
/* Lists, paths and arguments */
#define TR_ERR_ARG (-1)             /* a NULL list, step or volume, or arrays announced but missing */
#define TR_ERR_MEMORY (-1)          /* exhausted memory (or a size that cannot be held) */
#define TR_ERR_INDEX (-1)           /* a particle index out of range */
#define TR_ERR_PATH_NULL (-312)     /* ReAlloc_Percorso: a NULL path list */
#define TR_ERR_PATH_MEMORY (-312)   /* path list: exhausted memory (list zeroed) */
/* Files */
#define TR_ERR_CREATE (-16)         /* file not created or not completely written */
#define TR_ERR_OPEN (-16)           /* file not opened */
#define TR_ERR_FORMAT (-1)          /* another tag, a truncated file or inconsistent counters */
#define TR_ERR_READ_MEMORY (-11)    /* exhausted memory while reading (list zeroed) */
#define TR_ERR_PATH_FILE (-615)     /* path file not opened, of another tag or truncated */
#define TR_ERR_PATH_ARG (-615)      /* ReadFilePercorso: a NULL path list */
#define TR_ERR_BLOCK_MEMORY (-1)    /* block files: exhausted memory */
#define TR_ERR_BLOCK_NUMBER (-2)    /* block files: a block number that does not fit in the digits */
#define TR_ERR_BLOCK_ARG (-3)       /* block files: a NULL root or list */
#define TR_ERR_BLOCK_OPEN (-3)      /* block files: a block file not opened (or its name too long) */
#define TR_ERR_BLOCK_FORMAT (-2000) /* block files: another magic, no frames, frame outside, truncated */
/* Volumes */
#define TR_ERR_VOL_FILE (-1)        /* particle file not read, or dimensions not positive */
#define TR_ERR_VOL_SIZE (-2)        /* the file's dimensions differ from the volume's */
#define TR_ERR_VOL_MEMORY (-602)    /* volume from a file: exhausted memory */
#define TR_ERR_BIN_MEMORY (-302)    /* binned volume: exhausted memory */
#define TR_ERR_BIN_SIZE (-1)        /* binned volume: bin below 1 or an empty volume */
#define TR_ERR_SCALE (-1)           /* a frame scale of 0 */
/* Pairing */
#define TR_ERR_ORDER_MEMORY (-609)  /* reordering: exhausted memory */
#define TR_ERR_CORR_TABLE (-611)    /* corrector: work table or capacity not made */
#define TR_ERR_PRED_POINTS (-619)   /* predictor: point array not made */
#define TR_ERR_PRED_TREE (-620)     /* predictor: kd-tree not made */
#define TR_ERR_CORR_SEARCH (-625)   /* corrector: point array or a candidate heap not made */
#define TR_ERR_CORR_TREE (-626)     /* corrector: kd-tree not made */
/* kd-trees over point lists */
#define TR_ERR_TREE (-2)            /* kd-tree not built */
#define TR_ERR_RANGE (-3)           /* a NULL tree or list, or a point range outside the list */

KY_EXTERN_C_BEGIN

typedef struct Particle3D {
  float x, y, z;
  float intensity;
  float size;
} Particle3D;

typedef struct Dati_TR {
  int32_t fwd;
  int32_t bwd;
  int32_t state;
  int32_t path;
  float err;
  float xp, yp, zp;
} Dati_TR;

typedef struct Particles3D {
  uint32_t n;
  uint32_t nMax;
  float x0, y0, z0;
  float scale;
  Particle3D *part;
  Dati_TR *dati;
} Particles3D;

typedef struct Dati_TRList {
  uint32_t nMax;
  uint32_t unused;
  Dati_TR *rec;
} Dati_TRList;

typedef struct ParticlesTR {
  uint32_t nTrueBwd;
  uint32_t nTrueTot;
  uint32_t nExtra;
  uint32_t unused;
  Particles3D p;
  Dati_TRList datiList;
} ParticlesTR;

typedef struct PathRec {
  int32_t firstFrame;
  int32_t lastFrame;
  int32_t firstIdx;
  int32_t lastIdx;
} PathRec;

typedef struct Percorso {
  uint32_t n;
  uint32_t nMax;
  PathRec *rec;
} Percorso;

typedef struct PosPart3D {
  uint32_t n;
  uint32_t nMax;
  float *pos;
} PosPart3D;

typedef struct FrameIndex {
  uint32_t *end1;
  uint32_t *end2;
  uint32_t nFrames;
  uint32_t firstFrame;
} FrameIndex;

/* ---- lists ------------------------------------------------------------- */
KY_EXPORT int InitParticles3D(Particles3D *p);
KY_EXPORT int Init_ParticlesTR(ParticlesTR *t);
KY_EXPORT int Init_Percorso(Percorso *l);
KY_EXPORT int Init_Dati_TR(Dati_TRList *l);
KY_EXPORT int InitPosPart3D(PosPart3D *l);
KY_EXPORT int DeAllocParticles3D(Particles3D *p);
KY_EXPORT int DeAlloc_ParticlesTR(ParticlesTR *t);
KY_EXPORT int DeAlloc_Percorso(Percorso *l);
KY_EXPORT int DeAlloc_Dati_TR(Dati_TRList *l);
KY_EXPORT int DeAllocPosPart3D(PosPart3D *l);
KY_EXPORT int Reset_ParticlesTR(ParticlesTR *t);
KY_EXPORT int ReAllocParticles3D(Particles3D *p);
KY_EXPORT int ReAllocPosPart3D(PosPart3D *l);
KY_EXPORT int ReAlloc_Dati_TR(Dati_TRList *l);
KY_EXPORT int ReAlloc_Percorso(Percorso *l);
KY_EXPORT int ReAlloc_ParticlesTR(ParticlesTR *t);
KY_EXPORT int ReAlloc_ParticlesTRNum(ParticlesTR *t, unsigned n);
KY_EXPORT int ReAlloc_Dati_ParticlesTR(ParticlesTR *t);
KY_EXPORT int Push_Percorso(Percorso *l, int firstFrame, int firstIdx, int lastFrame, int lastIdx);

/* ---- files ------------------------------------------------------------- */
KY_EXPORT int SaveFilePart3D(const char *path, Particles3D *p, unsigned d0, int d1, int d2, float r0, float r1,
                             float r2, float r3);
KY_EXPORT int ReadFilePart3D(const char *path, Particles3D *p, unsigned *d0, int *d1, int *d2, float *r0, float *r1,
                             float *r2, float *r3);
KY_EXPORT int SaveFilePartTr(const char *path, ParticlesTR *t, unsigned d0, int d1, int d2, float r0, float r1,
                             float r2, float r3);
KY_EXPORT int ReadFilePartTR(const char *path, ParticlesTR *t, unsigned *d0, int *d1, int *d2, float *r0, float *r1,
                             float *r2, float *r3);
KY_EXPORT int SaveFilePercorso(const char *path, Percorso *l);
KY_EXPORT int ReadFilePercorso(const char *path, Percorso *l);
KY_EXPORT int ReadFilePart(const char *root, int first, int last, int digits, PosPart3D *list1, PosPart3D *list2,
                           FrameIndex *index);

/* ---- volumes and detection ---------------------------------------------- */
KY_EXPORT int VolGauss(Particles3D *p, float ***vol, int nx, int ny, int nz);
KY_EXPORT int VolGaussFlagWeight(Particles3D *p, float ***vol, int nx, int ny, int nz, float w, float sMin,
                                 float sMax);
KY_EXPORT int TrovaPart3D(Particles3D *out, float ***vol, int nx, int ny, int nz, float threshold);
KY_EXPORT float GaussInt3DFloat(float ***vol, float *dx, float *dy, float *dz, int iy, int ix, int iz, float *size);
KY_EXPORT float GaussInt3DInt(int ***vol, float *dx, float *dy, float *dz, int iy, int ix, int iz, float *size);
KY_EXPORT float GaussInt3DUShort(unsigned short ***vol, float *dx, float *dy, float *dz, int iy, int ix, int iz,
                                 float *size);
KY_EXPORT float gausintValNoSigma(float *peak, float a, float b, float c);
KY_EXPORT int CreaVolDaFilePart3D(const char *path, float ****vol, int *d0, int *d1, int *d2);
KY_EXPORT int BERTCompTr(long d0, long d1, long d2, Particles3D *p, float ****vol, int bin);
KY_EXPORT int ConvertiPart(ParticlesTR *t, float x0, float y0, float z0, float scale);
KY_EXPORT int isPartInsideBox(const float *pos, const float *box);

/* ---- pairing ------------------------------------------------------------ */
KY_EXPORT int isNop(int i);
KY_EXPORT int isPop(int state);
KY_EXPORT int isOldOrNewPop(int state);
KY_EXPORT int32_t *getFwdBwdPointer(Dati_TR *dati, unsigned i, int isFwd);
KY_EXPORT void setFwdBwdIndex(Dati_TR *dati, unsigned i, int value, int isFwd);
KY_EXPORT void resetAllFwdBwdIndex(ParticlesTR *t, int isFwd);
KY_EXPORT int TrovaCoppieBPos(ParticlesTR *a, ParticlesTR *b, float *box, char *msg, float maxDist);
KY_EXPORT int TrovaCoppieCorrector(ParticlesTR *cur, ParticlesTR *prev, ParticlesTR *next, char *msg, float *box,
                                   int dir, float maxDist);
KY_EXPORT int OrdinaBwd(ParticlesTR *a, ParticlesTR *b, int dir, int copyPath);
KY_EXPORT int OrdinaB(ParticlesTR *a, ParticlesTR *b);

KY_EXPORT int Inserisci_New_Part_in_Percorso(ParticlesTR *t, Percorso *paths, unsigned frame);
KY_EXPORT int Inserisci_New_Part_in_PercorsoReverse(ParticlesTR *t, Percorso *paths, unsigned frame);
KY_EXPORT int Inserisci_Fine_Percorso(ParticlesTR *t, Percorso *paths, unsigned frame, int dir);
KY_EXPORT int Inserisci_Fine_PercorsoReverse(ParticlesTR *t, Percorso *paths, unsigned frame, int dir);
KY_EXPORT int Cancella_Dati_Part_Ghost(ParticlesTR *t);
KY_EXPORT unsigned SpostaGhostAllaFine(ParticlesTR *t, unsigned start);
KY_EXPORT unsigned SpostaGhostAllaFineReverse(ParticlesTR *t, unsigned start, int dir);
KY_EXPORT int ScambiaPa(ParticlesTR *t, int i, int j);
KY_EXPORT int CopiaPaDa(ParticlesTR *dst, unsigned i, ParticlesTR *src, unsigned j);
KY_EXPORT int CopiaPart(Particles3D *dst, Particles3D *src);

KY_EXPORT int controllaPercorsi(ParticlesTR *ring, Percorso *paths, int it, unsigned ringLen);
KY_EXPORT int RivalutaErroreBuone(ParticlesTR *t, ParticlesTR *prev);
KY_EXPORT int dumCountPath(ParticlesTR *t, Percorso *paths);
KY_EXPORT int printCountParticlesNumPart(ParticlesTR *t, int dir, unsigned n);
KY_EXPORT int printCountParticles(ParticlesTR *t, int dir);

KY_EXPORT int BuildTree_File(KdNode **tree, PosPart3D *list, unsigned first, unsigned last);
KY_EXPORT int kdAllocList(KdPoint **list, long n, int dim);
KY_EXPORT int kdReAllocList(KdPoint **list, long n, int dim);
KY_EXPORT void kdDeAllocList(KdPoint *list, long n);
KY_EXPORT void kdInsert(KdPoint *list, long i, const float *coords, void *data, int dim);
KY_EXPORT void kdInsert3(KdPoint *list, long i, const float *coords, void *data);

KY_EXTERN_C_END

#endif /* KOVRA_TRACKING_H */
