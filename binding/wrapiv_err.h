/* Kovra binding - the error bridge.
 *
 * The processing library reports failures as negative codes and message
 * texts; the bridge turns a failure inside a facade method into a Python
 * exception and tells the wrapper that called the method to return it.
 *
 *   BufWraTmp       detail text of the latest failure (1024 bytes), written
 *                   before the reporter runs (array bridge, errReadingCfg,
 *                   module formatters, the facades).
 *   BufWraPIVErr    the full message handed to Python (1024 bytes).
 *   flagErrorSetWraPIVErr  1 after the reporter set a Python exception, 0
 *                   after a wrapper consumed it.  One flag per thread, as
 *                   Python keeps the pending exception per thread: a
 *                   wrapper on one thread never consumes a failure that a
 *                   run on another thread reported.
 *
 *   WraPIV_Err(context, sub, type, ...)  composes banner and detail lines
 *       of the context and sub-code into BufWraPIVErr, sets the Python
 *       exception (TypeError for sub-codes -5 and -3, MemoryError for -1,
 *       else `type` when given, else RuntimeError), sets the flag and returns
 *       the context.  The message is decoded as UTF-8 with any byte that
 *       is not UTF-8 (a file's tag, line or name quoted in it) written as
 *       a \xNN escape.  For context -1000 with sub-code 1 the variable part
 *       carries the engine's int code, whose text Err_PivProcess writes;
 *       with -2 (text in BufWraTmp) it reports the facade's own checks.
 *       Contexts: -1000 "PIV_Run", -3 "General Error", -1005 "SetVect",
 *       -1006 "SetWindowingVect", -1010 "SetImg", -1011 "readCfg",
 *       -1012 "Calibration", -1013 "Zevad Piv", -1014 "Stereo",
 *       -1015 "Anisotropic Diffusion".
 *       Sub-code KY_SUB_RUN_IN_PROGRESS (3) of the contexts -3, -1000,
 *       -1005, -1006, -1010 and -1011: the call is refused because a run
 *       of the object is in progress (kRunInProgressText, RuntimeError).
 *   isErrorSetWraPIVErr(reset)  1 when the flag is set (cleared when reset
 *       is not 0), else 0.  Every method, constructor and destructor
 *       wrapper calls it with 1 right after the native call and returns the
 *       pending exception when it answers 1.
 *   setErrorSetWraPIVErr(value)  stores value in the flag.
 *   errReadingCfg(code, file, tag)  writes the text of a configuration
 *       reader's code into BufWraTmp and returns code: -1000 "Error opening
 *       the cfg file:<file>"; -2000 "Error reading TAG of the .cfg file
 *       <file> or TAG "<tag>" unknown" with the first 8 bytes of tag, those
 *       that are not printable ASCII written as \xNN; any other code
 *       "Error reading line <-code> of cfg file <file>".
 *
 * Must run on a thread holding the Python interpreter lock.
 */
#ifndef KOVRA_WRAPIV_ERR_H
#define KOVRA_WRAPIV_ERR_H

#include <Python.h>

#include "core/kovra_types.h"

/* Contexts: the first argument of WraPIV_Err, named in the banner. */
#define KY_CTX_GENERAL (-3)           /* "General Error": an argument that should be a list */
#define KY_CTX_PIV_RUN (-1000)        /* "PIV_Run": PIV::PIV_Run and Stereo::run */
#define KY_CTX_SET_VECT (-1005)       /* "SetVect" */
#define KY_CTX_SET_WINDOWING (-1006)  /* "SetWindowingVect" */
#define KY_CTX_SET_IMG (-1010)        /* "SetImg" */
#define KY_CTX_READ_CFG (-1011)       /* "readCfg": reading a configuration or constants file */
#define KY_CTX_CALIBRATION (-1012)    /* "Calibration": the calibration and mapping facades */
#define KY_CTX_ZEVAD (-1013)          /* "Zevad Piv" */
#define KY_CTX_STEREO (-1014)         /* "Stereo": the stereo facades */
#define KY_CTX_ANIDIF (-1015)         /* "Anisotropic Diffusion": the diffusion facade */

/* Sub-codes: the second argument of WraPIV_Err, which picks the detail
 * line (and, for -5, -3 and -1, the exception class) within a context. */
#define KY_SUB_WRONG_TYPE (-5)        /* "Wrong type" (TypeError) */
#define KY_SUB_OUT_OF_BOUNDS (-4)     /* Calibration: plane or camera outside the boundaries */
#define KY_SUB_NOT_A_LIST (-3)        /* the argument is not a list (TypeError) */
#define KY_SUB_TEXT (-2)              /* the detail is the text in BufWraTmp */
#define KY_SUB_MEMORY (-1)            /* "Memory allocation" and BufWraTmp (MemoryError) */
#define KY_SUB_ENGINE (1)             /* PIV_Run: the engine's code (fourth argument) and its text */
#define KY_SUB_SETIMG_NOT_A_LIST (1)  /* SetImg: the argument is not a list ("Unknown error") */
#define KY_SUB_VOID_IMAGES (2)        /* PIV_Run: "Void images" */
#define KY_SUB_LIST_LENGTH (2)        /* SetVect, SetWindowingVect, SetImg: wrong number of list items */
#define KY_SUB_TWO_IMAGES (2)         /* Calibration: "Expected 2 images in the input list" */
#define KY_SUB_POINT_NOT_FOUND (3)    /* Calibration: "Point not found" */
#define KY_SUB_MIN_CAMERAS (4)        /* Calibration: "The minimum number of cameras is 1" */
/* General Error, PIV_Run, SetVect, SetWindowingVect, SetImg, readCfg: a
 * change or run refused while a run of the object is in progress. */
#define KY_SUB_RUN_IN_PROGRESS (3)
static const char kRunInProgressText[] =
    "A run of this object is in progress: its settings, vectors and images cannot be changed and no other "
    "run can start until PIV_Run returns";

KY_EXTERN_C_BEGIN
KY_EXPORT extern char BufWraTmp[MAX_CHAR];
KY_EXPORT extern char BufWraPIVErr[MAX_CHAR];
KY_EXPORT extern thread_local int flagErrorSetWraPIVErr;

KY_EXPORT int WraPIV_Err(long context, long sub, PyObject *type, ...);
KY_EXPORT int isErrorSetWraPIVErr(int reset);
KY_EXPORT void setErrorSetWraPIVErr(int value);
KY_EXPORT int errReadingCfg(int code, const char *file, const char *tag);
KY_EXTERN_C_END

#endif /* KOVRA_WRAPIV_ERR_H */
