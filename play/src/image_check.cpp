/*
 * Decides from a file's first bytes whether the system could start it, and answers with the reason
 * against it, or an empty string when there is none. Both checks go from the outermost header
 * inwards, and each length test comes before the reads that depend on it, so their order matters.
 * What must lie in the head is measured against head_size, what may lie beyond it against
 * file_size.
 */
#include "image_check.h"

#include <cstdio>

namespace quenderbal {

namespace {

uint16_t u16(const unsigned char* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t u32(const unsigned char* p) {
    // Each byte is widened before the shift: as an int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

std::string machine_name(uint16_t machine) {
    switch (machine) {
    case kMachineI386: return "x86";
    case kMachineAmd64: return "x64";
    case kMachineArm64: return "ARM64";
    case kMachineArmNt: return "ARM";
    }
    char text[16];
    snprintf(text, sizeof text, "0x%04X", machine);
    return text;
}

const uint16_t kFileExecutableImage = 0x0002;
const uint16_t kFileDll = 0x2000;
const uint16_t kMagicPe32 = 0x10B;
const uint16_t kMagicPe32Plus = 0x20B;

}  // namespace

std::string pe_refusal(const unsigned char* head, size_t head_size, uint64_t file_size,
                       const std::vector<uint16_t>& machines) {
    // Bytes beyond the stated file size do not count as part of the file.
    if (head_size > file_size) head_size = (size_t)file_size;
    if (head_size < 64 || head[0] != 'M' || head[1] != 'Z') return "it has no MZ header";
    // This offset comes from the file and can be any 32-bit value. It is compared with head_size
    // before being subtracted from it, as the difference would otherwise wrap to a huge size.
    uint32_t pe = u32(head + 0x3C);
    // The signature, the file header (20 bytes) and the optional header's magic.
    if (pe > head_size || head_size - pe < 4 + 20 + 2 || u32(head + pe) != 0x00004550) return "it has no PE header";
    const unsigned char* file_header = head + pe + 4;
    uint16_t machine = u16(file_header);
    uint16_t sections = u16(file_header + 2);
    uint16_t optional_size = u16(file_header + 16);
    uint16_t characteristics = u16(file_header + 18);
    const unsigned char* optional = file_header + 20;
    size_t optional_at = (size_t)(optional - head);
    uint16_t magic = u16(optional);
    bool wide_machine = machine == kMachineAmd64 || machine == kMachineArm64;
    bool narrow_machine = machine == kMachineI386 || machine == kMachineArmNt;
    if (!wide_machine && !narrow_machine) return "it is made for the machine " + machine_name(machine);
    if (magic != (wide_machine ? kMagicPe32Plus : kMagicPe32)) return "its optional header does not fit its machine";
    if (!(characteristics & kFileExecutableImage)) return "it is not marked as an executable image";
    if (characteristics & kFileDll) return "it is a DLL";
    bool runs = false;
    for (uint16_t m : machines) runs = runs || m == machine;
    if (!runs) return "it is made for " + machine_name(machine) + ", which this system does not run";
    // SizeOfHeaders sits at 60 in both forms of the optional header.
    if (optional_size < 64 || head_size - optional_at < optional_size) return "its optional header is cut short";
    // The four bytes at 60 are inside the head because optional_size is at least 64 and fits in
    // what is left of it.
    uint32_t header_bytes = u32(optional + 60);
    if (header_bytes > file_size) return "its headers reach past the end of the file";
    size_t table = optional_at + optional_size;
    // Each section entry takes 40 bytes, and dividing avoids a product. With a head of 1024 bytes
    // and the table at 376, 648 bytes remain: 16 sections pass, 17 are refused. The whole table
    // must be in the head, even when the file is longer.
    if (table > head_size || (head_size - table) / 40 < sections) return "its section table is cut short";
    for (uint16_t i = 0; i < sections; i++) {
        const unsigned char* section = head + table + 40 * (size_t)i;
        uint64_t raw_size = u32(section + 16), raw_at = u32(section + 20);
        // The sum is made in 64 bits, so two large 32-bit values cannot wrap to a small end. A
        // section without raw data is skipped, whatever its offset says.
        if (raw_size > 0 && raw_at + raw_size > file_size) return "a section reaches past the end of the file";
    }
    return "";
}

std::string elf_refusal(const unsigned char* head, size_t head_size, uint16_t e_machine, bool is64) {
    if (head_size < 20 || head[0] != 0x7F || head[1] != 'E' || head[2] != 'L' || head[3] != 'F')
        return "it is no ELF file";
    // Byte 5 must be 1, little-endian, because u16 reads the fields below in that order.
    if (head[4] != (is64 ? 2 : 1) || head[5] != 1) return "it is an ELF file of another word size or byte order";
    uint16_t type = u16(head + 16);
    // Type 2 is a fixed-address executable; 3 is a shared object, the type position-independent
    // programs have too.
    if (type != 2 && type != 3) return "it is an ELF file that is no program";
    if (u16(head + 18) != e_machine) return "it is an ELF program for another machine";
    return "";
}

}  // namespace quenderbal
