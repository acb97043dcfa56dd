// quenderbal_play's program check on arbitrary bytes: a download may hold
// anything.
//
// Input: the file's first bytes, as read. The file's size is taken as the
// input's and, from its last byte, as larger too (a head cut at the read
// limit).
//
// Properties:
//   - no read outside the bytes given (the buffer is a heap block of just
//     their size, so ASan sees any overrun);
//   - a head that passes for one size passes for any larger size, and a file
//     whose head passes is an MZ file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> head(data, data + size);
    const std::vector<uint16_t> machines = {quenderbal::kMachineAmd64, quenderbal::kMachineI386,
                                            quenderbal::kMachineArm64};
    uint64_t larger = size + (size ? data[size - 1] : 0) * 4096ull;
    bool passes = quenderbal::pe_refusal(head.data(), head.size(), size, machines).empty();
    if (passes && !quenderbal::pe_refusal(head.data(), head.size(), larger, machines).empty()) abort();
    if (passes && (size < 2 || data[0] != 'M' || data[1] != 'Z')) abort();
    quenderbal::elf_refusal(head.data(), head.size(), 62, true);
    return 0;
}
