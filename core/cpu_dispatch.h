/* Kovra - processor features for choosing a vectorised path at run time
 * (library-internal).
 *
 * Each answer is asked once and kept.  The compiler's own query also checks
 * that the operating system saves the wider registers, which a vector path
 * needs before it may run (the exported getCPUInfo_* queries answer from
 * the processor identification alone).  Only on x86_64 with GCC or Clang;
 * elsewhere no such path is compiled. */
#ifndef KOVRA_CPU_DISPATCH_H
#define KOVRA_CPU_DISPATCH_H

#if defined(__GNUC__) && defined(__x86_64__)

/* AVX2. */
inline bool kyCpuAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

/* Fused multiply-add (FMA3). */
inline bool kyCpuFma() {
  static const bool has = __builtin_cpu_supports("fma");
  return has;
}

/* AVX2 and fused multiply-add. */
inline bool kyCpuAvx2Fma() { return kyCpuAvx2() && kyCpuFma(); }

/* AVX-512F, AVX2 and fused multiply-add. */
inline bool kyCpuAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && kyCpuAvx2Fma();
  return has;
}

#endif

#endif /* KOVRA_CPU_DISPATCH_H */
