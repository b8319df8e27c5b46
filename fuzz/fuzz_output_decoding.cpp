// Decoding a child robot's output: any bytes give text.
#include "robot/output_decoding.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray raw(reinterpret_cast<const char*>(data), static_cast<int>(size));
    (void)tallowmere::decode_process_output(raw);
    return 0;
}
