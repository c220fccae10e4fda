/* Fuzz target: the Tecplot readers, 2-D and 3-D, text and binary. */
#include "core/tecplot.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A single scratch file feeds both readers, so every input is tried as a 2-D file and as a 3-D
  // file.
  const std::string path = kyfuzz::scratch(data, size, ".plt");
  if (path.empty()) return 0;
  char **names = nullptr;
  float ***vars = nullptr;
  int I = 0, J = 0, K = 0, nvar = 0;
  // Tables are released only after a read that returns 0. The 3-D read reuses I, J and nvar.
  if (Tecinput(path.c_str(), &names, &I, &J, &vars, &nvar) == 0) DeallocTecinput(names, vars, nvar);
  char **names3 = nullptr;
  float ****vars3 = nullptr;
  if (Tecinput3D(path.c_str(), &names3, &I, &J, &K, &vars3, &nvar) == 0) DeallocTecinput3D(names3, vars3, nvar);
  return 0;
}
