// Whether a downloaded file looks like a program that this system can start,
// read from its first bytes. It reads what a download holds, so it is safe on
// any bytes: every offset is checked against what was read before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quenderbal {

// The machines of PE headers that matter here.
const uint16_t kMachineI386 = 0x014C;
const uint16_t kMachineArmNt = 0x01C4;
const uint16_t kMachineAmd64 = 0x8664;
const uint16_t kMachineArm64 = 0xAA64;

// How many of a file's first bytes the checks read at most.
const size_t kImageHeadBytes = 65536;

// Why head (the first bytes of a file of file_size bytes) is no Windows
// program for one of machines, or "" when it is one: an MZ header leading
// to a PE header, an optional header whose magic fits its machine, an
// executable image that is no DLL, and the headers and every section's raw
// data within the file.
std::string pe_refusal(const unsigned char* head, size_t head_size, uint64_t file_size,
                       const std::vector<uint16_t>& machines);

// Why head is no ELF program for the machine e_machine (64-bit or 32-bit
// as is64 says, little-endian), or "" when it is one.
std::string elf_refusal(const unsigned char* head, size_t head_size, uint16_t e_machine, bool is64);

}  // namespace quenderbal
