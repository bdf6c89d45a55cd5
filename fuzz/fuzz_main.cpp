// libFuzzer's entry for one target; QFF_FUZZ_ENTRY names its function in
// fuzz_entries.h.
#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return qff_fuzz::QFF_FUZZ_ENTRY(data, size);
}
