/* Kovra - image file-name templates.  The pre-processing batch tool that
 * names its files with them is in batch/imgpreproc.h.
 *
 * ========================================================================
 * Image file-name templates
 * ========================================================================
 * Image sequences on disk are named by a root template: plain text with
 * groups in curly brackets.  A template holds at most 1023 characters.
 *
 *   text outside brackets  copied unchanged
 *   {#iN}    the image number, zero-padded to at least N digits when
 *            N >= 1, unpadded when N is missing or below 1; nothing when
 *            the image number is negative (img{#i4}: 42 -> img0042,
 *            -1 -> img)
 *   {#cN}    the camera number, printed the same way (also when negative);
 *            marks the template as naming the camera
 *   {#x...}  any other letter: no text, the expansion goes on and ends
 *            with code -3
 *   {a|b}    text a for exposure 0, b for any other exposure (b is the
 *            rest of the group after the first bar and may hold a bar)
 *   {|}      no text; time-resolved marker of first frames (odd numbers)
 *   {||}     no text; time-resolved marker of second frames (even numbers)
 *   {} and any group without a bar: no text
 * Groups do not nest; a group ends at the first "}" after its "{" (a "}"
 * standing before the next "{" is plain text).
 *
 * nomeImg(dst, root, imgNumber, exposure, camIndex, camNumber, flag)
 *   Writes the name that root gives for one image into dst (MAX_CHAR
 *   bytes).  camIndex is the camera's position in the run's list (0 first),
 *   camNumber the number printed by {#c}.  flag != 0 switches off the
 *   parity test of the time-resolved markers (each file holds both frames).
 *   Returns 0 or a code below; dst always holds the text composed so far,
 *   terminated.
 *     -1   No curly bracket found (the root is still copied whole)
 *     -2   A "{" without a closing "}" (returned at once)
 *     -3   {# followed by a letter other than c or i (reported at the end)
 *     -10  a marker with the wrong parity, flag 0 (returned at once)
 *     -11  exposure >= 1 but the root has no bar group (at the end)
 *     -20  camIndex >= 1 but the root has no {#c} (at the end)
 *     -40  exposure 0 with an empty first text, {|b} (returned at once)
 *     -41  exposure >= 1 with an empty second text or a single bar, {a|}
 *          or {a||} (returned at once)
 *     -50  the composed name does not fit in MAX_CHAR bytes (returned at
 *          once; dst holds the part that fits)
 *   At the end -20 goes before -11, which goes before -3 and -1.
 * errorNomeImg(code, dst)   the text of a code into dst (MAX_CHAR bytes);
 *   dst unchanged for a code without text; returns dst.
 * isTimeResolvedNomeImg(root)  the template kind, from its first bar:
 *     0 double exposure ({a|b}, {a|}, {|b}, or a bar not preceded by "{"),
 *     1 first-frame marker {|}, 2 second-frame marker {||}, 3 no bar.
 * frameNomeImg(root)  the frame mask of the group of the first bar: bit 0
 *   when the character before the bar is not "{", bit 1 when the character
 *   after it is not "}" and the one before the closing "}" is not a bar
 *   ({a|b} 3, {a|} 1, {|b} 2, {|} and {||} 0, no bar 0); -3 when no "{"
 *   precedes the first bar or no "}" follows it.
 * checkBrackets(root)  number of "{" minus number of "}".
 * strnchr(s, ch, n)    first position among the first n characters of s
 *   holding ch; NULL when n is 0, a NUL comes first, or none matches.
 * revstrnchr(begin, ch, from)  searches backwards from `from` down to
 *   `begin` (both included); NULL when from < begin or none matches.
 *
 */
#ifndef KOVRA_PREPROC_H
#define KOVRA_PREPROC_H

#include <stdint.h>

#include "core/kovra_types.h"
#include "preproc/anidiff.h"

/* Codes of nomeImg. */
#define NOMEIMG_NO_BRACKET (-1)
#define NOMEIMG_UNCLOSED (-2)
#define NOMEIMG_BAD_HASH (-3)
#define NOMEIMG_PARITY (-10)
#define NOMEIMG_NO_BAR (-11)
#define NOMEIMG_NO_CAM (-20)
#define NOMEIMG_EMPTY_A (-40)
#define NOMEIMG_EMPTY_B (-41)
#define NOMEIMG_TOO_LONG (-50)

KY_EXTERN_C_BEGIN

/* ---- name templates ----------------------------------------------------- */
KY_EXPORT int nomeImg(char *dst, const char *root, int imgNumber, int exposure, int camIndex, int camNumber,
                      int flag);
KY_EXPORT char *errorNomeImg(int code, char *dst);
KY_EXPORT int isTimeResolvedNomeImg(const char *root);
KY_EXPORT int frameNomeImg(const char *root);
KY_EXPORT int checkBrackets(const char *root);
KY_EXPORT char *strnchr(const char *s, int ch, size_t n);
KY_EXPORT char *revstrnchr(const char *begin, int ch, const char *from);

KY_EXTERN_C_END

#endif /* KOVRA_PREPROC_H */
