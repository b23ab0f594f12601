// libFuzzer's entry points for one target, named by FW_FUZZ_TARGET (a function of
// FuzzTargets.h). What the targets hold across inputs is freed at exit, before the leak check
// that AddressSanitizer runs then (its handler was installed first, so it runs last).
#include <cstdlib>

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(fuzz::Shutdown);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::FW_FUZZ_TARGET(data, size);
}
