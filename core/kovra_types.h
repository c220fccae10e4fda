/* Kovra - shared types, limits and conventions of the processing library.
 *
 * Every module includes this header.  It fixes:
 *   - Vok_Real     the library's working real (4-byte float): images,
 *                  fields and correlation maps inside the engines;
 *   - imgPre_Real  the 8-byte real of image pre-processing and diffusion;
 *   - MAX_CHAR     the size of every fixed path, file-name and message
 *                  buffer (1024 bytes; tags and extensions use 8 bytes);
 *   - the status-code convention: functions return an int, 0 on success
 *     and a negative code on failure; configuration readers return
 *     KY_ERR_CFG_OPEN (-1000) when the file cannot be opened,
 *     KY_ERR_CFG_TAG (-2000) for a missing or unknown tag, or minus the
 *     number of the failing line.
 *
 * Exported entry points have C linkage, so the library can be reached from
 * C, C++ and ctypes alike: wrap declarations in KY_EXTERN_C_BEGIN/END and
 * mark them KY_EXPORT.
 */
#ifndef KOVRA_TYPES_H
#define KOVRA_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KY_EXTERN_C_BEGIN extern "C" {
#define KY_EXTERN_C_END }
#else
#define KY_EXTERN_C_BEGIN
#define KY_EXTERN_C_END
#endif

#define KY_EXPORT __attribute__((visibility("default")))

typedef float Vok_Real;
typedef double imgPre_Real;

#define MAX_CHAR 1024

/* Status codes shared by every module. */
#define KY_OK 0
#define KY_ERR_CFG_OPEN (-1000)
#define KY_ERR_CFG_TAG (-2000)
#define KY_STOP_REQUESTED (-1000) /* a progress callback asked to stop */

/* Callback and sink types shared across subsystems. */
typedef int (*fptrOutStr)(char *text);
typedef int (*fptrOutPIV)(Vok_Real value, int code, void *record);
typedef int (*fptrMapp)(double x, double y, double z, double *X, double *Y, double *cost);
typedef int (*fptrFMapp)(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y, Vok_Real *cost);

#endif /* KOVRA_TYPES_H */
