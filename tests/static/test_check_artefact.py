"""Tests of the static checks: a good program file passes all of them, and a
copy with one fault put in fails exactly the checks that look for it.

Usage: /usr/bin/python3 tests/static/test_check_artefact.py [--utf8] [EXE]
EXE (default build/win32/quenderbal_helper.exe) must be a good 32-bit build;
without it the tests fail, they are not skipped. --utf8: EXE is the UTF-8
build (default build/win32/utf8/quenderbal_helper.exe), checked as such, with
the faults of its active code page.
"""

import io
import os
import re
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_artefact  # noqa: E402

try:
    import pefile
except ImportError:  # reported by the test below, not skipped
    pefile = None

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXE = os.path.join(ROOT, "build", "win32", "quenderbal_helper.exe")
UTF8 = False


def run(data, machine="i386"):
    """The checks of data: the names of those that failed, and every line."""
    out = io.StringIO()
    result = check_artefact.run_checks(data, machine, UTF8, out)
    return result.failed, out.getvalue()


def utf16(text):
    return text.encode("utf-16-le")


def replace_once(data, old, new):
    assert len(old) == len(new)
    at = data.find(old)
    assert at >= 0 and data.find(old, at + 1) < 0, "%r not found exactly once" % old
    data[at:at + len(old)] = new


# --- The faults: each takes the file's bytes and its parsed form ------------

def set_time_stamp(data, pe):
    struct.pack_into("<I", data, pe.FILE_HEADER.get_file_offset() + 4, 0x65000000)


def console_subsystem(data, pe):
    struct.pack_into("<H", data, pe.OPTIONAL_HEADER.get_field_absolute_offset("Subsystem"), 3)


def other_machine(data, pe):
    struct.pack_into("<H", data, pe.FILE_HEADER.get_file_offset(), 0x8664)


def other_dll(data, pe):
    replace_once(data, b"msvcrt.dll\0", b"msvcrx.dll\0")


def resource_time_stamp(data, pe):
    root = pe.DIRECTORY_ENTRY_RESOURCE.struct
    struct.pack_into("<I", data, root.get_field_absolute_offset("TimeDateStamp"), 1)


def grow_past_limit(data, pe):
    data.extend(b"\0" * (check_artefact.max_size(UTF8) + 1 - len(data)))


def truncate(data, pe):
    del data[len(data) - 512:]


def rename_icon_group(data, pe):
    replace_once(data, utf16("IDI_ICON1"), utf16("IDI_ICON2"))


def _resource_offset(pe, type_id, index=0):
    entry = check_artefact._resource_entries(pe, type_id)[index]
    lang = entry.directory.entries[0]
    return pe.get_offset_from_rva(lang.data.struct.OffsetToData)


def group_entry_24bpp(data, pe):
    at = _resource_offset(pe, check_artefact.RT_GROUP_ICON) + 6   # first entry
    struct.pack_into("<H", data, at + 6, 24)


def group_entry_16x16(data, pe):
    at = _resource_offset(pe, check_artefact.RT_GROUP_ICON) + 6 + 14   # second
    data[at] = data[at + 1] = 16


def image_bits_differ(data, pe):
    at = _resource_offset(pe, check_artefact.RT_ICON, 0)
    struct.pack_into("<H", data, at + 14, 1)


def _fixed_info(data):
    at = data.find(struct.pack("<I", check_artefact.VS_FFI_SIGNATURE))
    assert at > 0
    return at


def fixed_field(index, value):
    def fault(data, pe):
        struct.pack_into("<I", data, _fixed_info(data) + 4 * index, value)
    return fault


def string_changed(old, new):
    def fault(data, pe):
        replace_once(data, utf16(old), utf16(new))
    return fault


def replace_import_name(old, new):
    """Renames an imported function in place (the new name no longer)."""
    assert len(new) <= len(old)
    def fault(data, pe):
        replace_once(data, old.encode() + b"\0", new.encode().ljust(len(old) + 1, b"\0"))
    return fault


def _data_directory_offset(pe, index):
    return pe.OPTIONAL_HEADER.DATA_DIRECTORY[index].get_file_offset()


def tls_directory(data, pe):
    # Any TLS directory at all: here one pointing into the read-only data.
    rdata = [sec for sec in pe.sections if sec.Name.startswith(b".rdata")][0]
    struct.pack_into("<II", data, _data_directory_offset(pe, 9), rdata.VirtualAddress, 24)


def clear_dll_flag(flag):
    def fault(data, pe):
        at = pe.OPTIONAL_HEADER.get_field_absolute_offset("DllCharacteristics")
        struct.pack_into("<H", data, at, pe.OPTIONAL_HEADER.DllCharacteristics & ~flag)
    return fault


def relocations_dropped(data, pe):
    struct.pack_into("<II", data, _data_directory_offset(pe, 5), 0, 0)


def relocations_marked_stripped(data, pe):
    at = pe.FILE_HEADER.get_field_absolute_offset("Characteristics")
    struct.pack_into("<H", data, at, pe.FILE_HEADER.Characteristics | 0x0001)


def writable_code(data, pe):
    text = [sec for sec in pe.sections if sec.Name.startswith(b".text")][0]
    at = text.get_field_absolute_offset("Characteristics")
    struct.pack_into("<I", data, at, text.Characteristics | check_artefact.IMAGE_SCN_MEM_WRITE)


def manifest_renumbered(data, pe):
    entry = check_artefact._resource_entries(pe, check_artefact.RT_MANIFEST)[0]
    struct.pack_into("<I", data, entry.struct.get_file_offset(), 2)


def manifest_changed(transform):
    """Rewrites the manifest in place: transformed, then without its comments
    and the blanks between elements (to make room), padded with blanks."""
    def fault(data, pe):
        entry = check_artefact._resource_entries(pe, check_artefact.RT_MANIFEST)[0]
        lang = entry.directory.entries[0]
        at = pe.get_offset_from_rva(lang.data.struct.OffsetToData)
        size = lang.data.struct.Size
        text = transform(bytes(data[at:at + size]).decode("utf-8"))
        text = re.sub(r">\s+<", "><", re.sub(r"<!--.*?-->", "", text, flags=re.S))
        new = text.encode("utf-8")
        assert len(new) <= size, "the changed manifest does not fit"
        data[at:at + size] = new.ljust(size, b" ")
    return fault


def text_replaced(old, new):
    def transform(text):
        assert text.count(old) == 1, "%r not found exactly once" % old
        return text.replace(old, new)
    return transform


def settings_added(settings):
    """A windowsSettings block with the given elements, in the manifest."""
    block = ('<application xmlns="urn:schemas-microsoft-com:asm.v3"><windowsSettings>%s'
             '</windowsSettings></application>' % settings)
    return text_replaced("</assembly>", block + "</assembly>")


def translation_changed(data, pe):
    replace_once(data, utf16("Translation") + b"\0\0" + b"\0\0" + b"\x07\x0c\xb0\x04",
                 utf16("Translation") + b"\0\0" + b"\0\0" + b"\x09\x04\xb0\x04")


def attach_certificate_table(data, pe, before, size, after):
    """Appends before zero bytes, a certificate table of size bytes at the
    next multiple of 8 (where a signing tool puts it) and then after, and
    points the security directory at the table."""
    data.extend(b"\0" * before)
    data.extend(b"\0" * (-len(data) % 8))
    start = len(data)
    data.extend(struct.pack("<IHH", size, 0x0200, 0x0002) + b"\0" * (size - 8))
    data.extend(after)
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[check_artefact.IMAGE_DIRECTORY_ENTRY_SECURITY]
    struct.pack_into("<II", data, entry.get_file_offset(), start, size)


FAULTS = [
    # (what is wrong, fault, the check or checks that must fail, and no other)
    ("PE header time stamp", set_time_stamp, "no time stamp in the PE header"),
    ("console subsystem", console_subsystem, "GUI subsystem (2)"),
    ("64-bit machine field", other_machine, "machine i386 (0x14c)"),
    ("another DLL imported", other_dll, "imports exactly KERNEL32.dll and msvcrt.dll"),
    ("resource time stamp", resource_time_stamp, "no time stamp in the resource directories"),
    ("file too large", grow_past_limit, "size at most 16384 bytes"),
    ("a start-up entry imported", replace_import_name("_fsopen", "_cexit"),
     "no start-up entries of the C runtime imported"),
    ("a TLS directory", tls_directory, "no TLS directory: nothing runs before the entry point"),
    ("no ASLR", clear_dll_flag(0x0040), "DYNAMIC_BASE"),
    ("no NX", clear_dll_flag(0x0100), "NX_COMPAT"),
    ("not terminal-server aware", clear_dll_flag(0x8000), "TERMINAL_SERVER_AWARE"),
    ("SEH allowed", clear_dll_flag(0x0400), "NO_SEH"),
    ("relocation table dropped", relocations_dropped, "relocation table kept"),
    ("relocations marked stripped", relocations_marked_stripped, "relocation table kept"),
    ("code writable", writable_code, "no section both writable and executable"),
    ("manifest renumbered", manifest_renumbered, "one manifest resource, #1, in one language"),
    ("manifest not well-formed", manifest_changed(text_replaced("</assembly>", "</assemblx>")),
     "manifest parses: an asm.v1 assembly, manifestVersion 1.0"),
    ("manifest root in another namespace",
     manifest_changed(text_replaced('"urn:schemas-microsoft-com:asm.v1"',
                                    '"urn:schemas-microsoft-com:asm.v2"')),
     "manifest parses: an asm.v1 assembly, manifestVersion 1.0"),
    ("manifest of another version", manifest_changed(text_replaced('manifestVersion="1.0"',
                                                                   'manifestVersion="2.0"')),
     "manifest parses: an asm.v1 assembly, manifestVersion 1.0"),
    ("manifest asks for administrator",
     manifest_changed(text_replaced('level="asInvoker"', 'level="requireAdministrator"')),
     "manifest: requestedExecutionLevel asInvoker, uiAccess false"),
    ("manifest asks for UI access",
     manifest_changed(text_replaced('uiAccess="false"', 'uiAccess="true"')),
     "manifest: requestedExecutionLevel asInvoker, uiAccess false"),
    ("manifest asks for the level twice",
     manifest_changed(text_replaced("</requestedPrivileges>",
                                    '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'
                                    "</requestedPrivileges>")),
     ("manifest: requestedExecutionLevel asInvoker, uiAccess false", "manifest: nothing else")),
    ("trust information in the wrong namespace",
     manifest_changed(text_replaced('<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">',
                                    '<trustInfo xmlns="urn:schemas-microsoft-com:asm.v9">')),
     ("manifest: requestedExecutionLevel asInvoker, uiAccess false", "manifest: nothing else")),
    ("Windows 10 and 11 not named",
     manifest_changed(text_replaced('<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>', "")),
     "manifest: supportedOS Vista, 7, 8, 8.1, 10/11"),
    ("a system named twice",
     manifest_changed(text_replaced('<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>',
                                    '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>'
                                    '<supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/>')),
     "manifest: supportedOS Vista, 7, 8, 8.1, 10/11"),
    ("an active code page",
     manifest_changed(settings_added(
         '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8'
         "</activeCodePage>")),
     "manifest: nothing else"),
    ("long paths",
     manifest_changed(settings_added(
         '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true'
         "</longPathAware>")),
     "manifest: nothing else"),
    ("an attribute more", manifest_changed(text_replaced("<security>", '<security id="x">')),
     "manifest: nothing else"),
    ("file cut short", truncate, "sections lie within the file"),
    ("icon group renamed", rename_icon_group, "icon group named IDI_ICON1"),
    ("group entry of 24 bpp", group_entry_24bpp,
     ("icon group holds exactly 32x32 4bpp and 32x32 8bpp",
      "icon image #1 is a 32x32 DIB of 24 bits per pixel")),
    ("group entry of 16x16", group_entry_16x16,
     "icon group holds exactly 32x32 4bpp and 32x32 8bpp"),
    ("image of other depth than its entry", image_bits_differ,
     "icon image #1 is a 32x32 DIB of 4 bits per pixel"),
    ("fixed info signature", fixed_field(0, 0xFEEF04BE), "version: signature 0xFEEF04BD"),
    ("file version's last part one more", fixed_field(3, check_artefact.VERSION_FIXED[1] + 1),
     "version: file version " + check_artefact.VERSION_TEXT),
    ("product version's first part one more", fixed_field(4, check_artefact.VERSION_FIXED[0] + 0x10000),
     "version: product version " + check_artefact.VERSION_TEXT),
    ("flags mask 0x3f", fixed_field(6, 0x3F), "version: file flags mask 0x17"),
    ("debug flag", fixed_field(7, 1), "version: file flags 0"),
    ("OS NT", fixed_field(8, 0x40004), "version: file OS 0x4 (VOS__WINDOWS32)"),
    ("type DLL", fixed_field(9, 2), "version: file type 1 (VFT_APP)"),
    ("file date", fixed_field(12, 1), "version: file date 0"),
    ("string table language", string_changed("0c0704b0", "040904b0"),
     "version: one string table '0c0704b0'"),
    ("product name without its blank", string_changed(" Korvane Quenderbal", "XKorvane Quenderbal"),
     "version string ProductName = ' Korvane Quenderbal'"),
    ("description", string_changed("Quenderbal Helper", "Quenderbal Helpex"),
     "version string FileDescription = 'Korvane Quenderbal Helper'"),
    ("original file name", string_changed("quenderbal_helper.exe", "quenderbal_helper.com"),
     "version string OriginalFilename = 'quenderbal_helper.exe'"),
    ("string key renamed", string_changed("InternalName", "InternalNamf"),
     ("version string InternalName = 'quenderbal_helper'", "version: no other strings")),
    ("translation", translation_changed, "version: translation 0x0c07, 1200"),
]

CODE_PAGE = "manifest: activeCodePage UTF-8"
# The UTF-8 build has its active code page where the other has none: the fault
# of adding one does not apply to it, these do.
UTF8_FAULTS = [f if f[0] != "file too large" else (f[0], f[1], "size at most %d bytes" % check_artefact.MAX_SIZE_UTF8)
               for f in FAULTS if f[0] != "an active code page"] + [
    ("no active code page",
     manifest_changed(text_replaced(
         '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>',
         "")),
     CODE_PAGE),
    ("the legacy code page", manifest_changed(text_replaced(">UTF-8</activeCodePage>", ">Legacy</activeCodePage>")),
     CODE_PAGE),
    ("a second active code page",
     manifest_changed(settings_added(
         '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8'
         "</activeCodePage>")),
     (CODE_PAGE, "manifest: nothing else")),
    ("the code page in the older settings namespace",
     manifest_changed(text_replaced("SMI/2019/WindowsSettings", "SMI/2016/WindowsSettings")),
     (CODE_PAGE, "manifest: nothing else")),
]


class CheckArtefactTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if pefile is None:
            raise RuntimeError("pefile is missing: install python3-pefile, run with /usr/bin/python3")
        if not os.path.isfile(EXE):
            raise RuntimeError("%s is missing: build the 32-bit program first" % EXE)
        with open(EXE, "rb") as f:
            cls.good = f.read()

    def test_good_file_passes_every_check(self):
        failed, out = run(self.good)
        self.assertEqual(failed, [], out)

    def test_good_file_is_not_an_amd64_one(self):
        failed, out = run(self.good, "amd64")
        self.assertIn("PE32+ (optional header magic 0x20b)", failed)
        self.assertIn("machine amd64 (0x8664)", failed)

    def test_each_fault_fails_its_checks_only(self):
        for what, fault, checks in (UTF8_FAULTS if UTF8 else FAULTS):
            with self.subTest(what):
                data = bytearray(self.good)
                fault(data, pefile.PE(data=self.good))
                self.assertNotEqual(bytes(data), self.good)
                failed, out = run(data)
                if isinstance(checks, str):
                    checks = (checks,)
                self.assertEqual(failed, list(checks), out)

    def test_a_signature_does_not_count_toward_the_size_and_nothing_hides_behind_it(self):
        most = check_artefact.max_size(UTF8)
        limit = "size at most %d bytes" % most
        over = most + 1 - len(self.good)
        cases = [
            # (what, bytes added before the table, table size, bytes after it, failures)
            ("a signature larger than the limit", 0, most, b"", []),
            ("a file over the limit, signed", over + 8, 2320, b"", [limit]),
            ("bytes after the table", 0, 2320, b"\0" * over, [limit]),
        ]
        for what, before, table, after, failures in cases:
            with self.subTest(what):
                data = bytearray(self.good)
                attach_certificate_table(data, pefile.PE(data=self.good), before, table, after)
                failed, out = run(data)
                self.assertEqual(failed, failures, out)

    def test_not_a_program_file(self):
        failed, out = run(b"MZ" + b"\0" * 200)
        self.assertEqual(failed, ["PE file parses"], out)


if __name__ == "__main__":
    args = sys.argv[1:]
    if args and args[0] == "--utf8":
        UTF8 = True
        EXE = os.path.join(ROOT, "build", "win32", "utf8", "quenderbal_helper.exe")
        args.pop(0)
    if args and not args[0].startswith("-"):
        EXE = os.path.abspath(args.pop(0))
    unittest.main(argv=[sys.argv[0]] + args)
