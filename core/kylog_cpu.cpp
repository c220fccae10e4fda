/* Kovra - processor-feature queries (see core/kylog.h). */
#include "core/kylog.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

KY_EXTERN_C_BEGIN
int flagAVXSSE = 0;
KY_EXTERN_C_END

namespace {

enum : int { kAVX2 = 1, kSSE2 = 2, kSSE41 = 4, kAVX512F = 8, kFMA3 = 16, kNone = 128 };

int queryFeatures() {
  int word = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  bool avxUsable = false;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    if (edx & bit_SSE2) word |= kSSE2;
    if (ecx & bit_SSE4_1) word |= kSSE41;
    if (ecx & bit_FMA) word |= kFMA3;
    /* AVX2 also needs AVX and the operating system's use of the
     * extended-state save; the control register itself is not read. */
    avxUsable = (ecx & bit_AVX) && (ecx & bit_OSXSAVE);
  }
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    if (avxUsable && (ebx & bit_AVX2)) word |= kAVX2;
    if (ebx & bit_AVX512F) word |= kAVX512F;
  }
#endif
  return word ? word : kNone;
}

/* The feature word, filled on first use.  Concurrent first calls compute
 * the same value, so a relaxed atomic store is enough. */
int features() {
  int w = __atomic_load_n(&flagAVXSSE, __ATOMIC_RELAXED);
  if (w == 0) {
    w = queryFeatures();
    __atomic_store_n(&flagAVXSSE, w, __ATOMIC_RELAXED);
  }
  return w;
}

}  // namespace

KY_EXTERN_C_BEGIN

void setFlagAVXSSE(void) { features(); }
int getCPUInfo_SSE2(void) { return features() & kSSE2; }
int getCPUInfo_SSE4(void) { return features() & kSSE41; }
int getCPUInfo_AVX2(void) { return features() & kAVX2; }
int getCPUInfo_AVX2ANDFMA3(void) { return features() & (kAVX2 | kFMA3); }
int getCPUInfo_AVX512F(void) { return features() & kAVX512F; }

KY_EXTERN_C_END
