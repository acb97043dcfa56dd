"""Static checks of the built program file, without running it.

Reads the PE file and checks what must hold for the release: the format and
machine, the GUI subsystem, the imported DLLs and no start-up entries of the C
runtime among the imports, no TLS directory, the hardening flags (ASLR with
its relocation table, NX, terminal-server aware, no SEH on 32-bit, no section
both writable and executable), no time stamp, the size, the icon, every field
of the version resource, and the application manifest. A signed file is
checked as it is; only its signature does not count toward the size.

--utf8 checks the UTF-8 build instead: the same file in every respect but
one, its manifest's active code page UTF-8, for which the file may be one
512-byte block larger.

The checks are the subtests of one unittest test. Each prints one line as it
ends, "ok: WHAT" or "FAIL: WHAT (DETAIL)", and a last line "N passed, M failed"
closes the run; the exit status is 1 when any failed.

Needs pefile (Debian's python3-pefile), so run it with /usr/bin/python3.
"""

import argparse
import importlib.util
import io
import os
import re
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The default build within 16 KiB; the UTF-8 build's longer manifest gets
# one more 512-byte block of the file.
MAX_SIZE = 16 * 1024
MAX_SIZE_UTF8 = MAX_SIZE + 512


def max_size(utf8):
    return MAX_SIZE_UTF8 if utf8 else MAX_SIZE

MACHINES = {
    # name: (Machine field, optional header magic, format name)
    "i386": (0x014C, 0x010B, "PE32"),
    "amd64": (0x8664, 0x020B, "PE32+"),
}

IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
ALLOWED_IMPORTS = {"kernel32.dll", "msvcrt.dll"}

# What the compiler's start-up code takes from msvcrt.dll: the program starts
# at an entry of its own and takes none of these.
START_UP_IMPORTS = {
    "__getmainargs", "__wgetmainargs", "__set_app_type", "__setusermatherr",
    "__initenv", "__winitenv", "__p__acmdln", "__p__wcmdln", "_acmdln", "_wcmdln",
    "__p__fmode", "__p__commode", "_fmode", "_commode",
    "_initterm", "_initterm_e", "_amsg_exit", "_cexit", "_c_exit", "_onexit",
    "__dllonexit", "_XcptFilter", "__lconv_init",
}

IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_DIRECTORY_ENTRY_BASERELOC = 5
IMAGE_DIRECTORY_ENTRY_TLS = 9
# DllCharacteristics the program must have: (flag, name, machines).
DLL_FLAGS = [
    (0x0040, "DYNAMIC_BASE", ("i386", "amd64")),
    (0x0100, "NX_COMPAT", ("i386", "amd64")),
    (0x8000, "TERMINAL_SERVER_AWARE", ("i386", "amd64")),
    # 64-bit images describe their exception handling in tables; the flag
    # only means something for 32-bit ones.
    (0x0400, "NO_SEH", ("i386",)),
]
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_WRITE = 0x80000000

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
ICON_GROUP_NAME = "IDI_ICON1"
ICON_SIZE = 32
ICON_BITS = (4, 8)



def project_version(cmake_lists=os.path.join(SOURCE_ROOT, "CMakeLists.txt")):
    """The four numbers of project()'s VERSION in CMakeLists.txt, the one place
    the version is written; the resource script takes it from there too."""
    with open(cmake_lists, encoding="utf-8") as f:
        found = re.search(r"project\(\s*quenderbal_helper\s+VERSION\s+(\d+)\.(\d+)\.(\d+)\.(\d+)", f.read())
    if not found:
        raise SystemExit("check_artefact: no four-part VERSION in project() of %s" % cmake_lists)
    return tuple(int(n) for n in found.groups())


VERSION = project_version()
VERSION_TEXT = "%d.%d.%d.%d" % VERSION
VERSION_FIXED = ((VERSION[0] << 16) | VERSION[1], (VERSION[2] << 16) | VERSION[3])  # (MS, LS)

VS_FFI_SIGNATURE = 0xFEEF04BD
STRING_TABLE_KEY = "0c0704b0"
VERSION_STRINGS = {
    "FileDescription": "Korvane Quenderbal Helper",
    "FileVersion": VERSION_TEXT,
    "InternalName": "quenderbal_helper",
    "OriginalFilename": "quenderbal_helper.exe",
    "ProductName": " Korvane Quenderbal",
    "ProductVersion": VERSION_TEXT,
}
TRANSLATION = (0x0C07, 1200)


class CheckLines(unittest.TestResult):
    """The outcome of each check (a subtest of ProgramFile) as one line when
    it ends, "ok: WHAT" or "FAIL: WHAT (DETAIL)", and the names of those
    that failed, in order."""

    def __init__(self, out):
        super().__init__()
        self.out = out
        self.passed = []
        self.failed = []

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        what = subtest.params["check"]
        if err is None:
            self.passed.append(what)
            self._line("ok", what, test.shown.pop(what, ""))
        else:
            self.failed.append(what)
            self._line("FAIL", what, _reason(test, err))

    def addError(self, test, err):
        # Outside any check: a file so broken that a check itself failed.
        super().addError(test, err)
        self.failed.append("checks ran to the end")
        self._line("FAIL", "checks ran to the end", _reason(test, err))

    def _line(self, outcome, what, detail):
        self.out.write("%s: %s%s\n" % (outcome, what, " (%s)" % detail if detail else ""))

    def close(self):
        """Writes the closing line; the exit status."""
        self.out.write("%d passed, %d failed\n" % (len(self.passed), len(self.failed)))
        return 1 if self.failed else 0


def _reason(test, err):
    kind, value, _ = err
    return str(value) if issubclass(kind, test.failureException) else "%s: %s" % (kind.__name__, value)


# --- Version resource ----------------------------------------------------------
#
# pefile parses the VS_VERSIONINFO tree of each version resource: its fixed
# file info, and its StringFileInfo and VarFileInfo blocks.

def check_version(checks, pe):
    fixed = getattr(pe, "VS_FIXEDFILEINFO", [])
    infos = getattr(pe, "FileInfo", [])
    problems = [w for w in pe.get_warnings() if "version" in w.lower() or "VS_VERSION" in w]
    if not checks.check(len(fixed) == 1 and len(infos) == 1,
                        "version resource parses: VS_VERSION_INFO with its fixed file info",
                        "; ".join(problems) or "%d fixed file infos" % len(fixed)):
        return
    ffi = fixed[0]
    fields = [
        ("signature 0xFEEF04BD", ffi.Signature, VS_FFI_SIGNATURE),
        ("file version " + VERSION_TEXT, (ffi.FileVersionMS, ffi.FileVersionLS), VERSION_FIXED),
        ("product version " + VERSION_TEXT, (ffi.ProductVersionMS, ffi.ProductVersionLS), VERSION_FIXED),
        ("file flags mask 0x17", ffi.FileFlagsMask, 0x17),
        ("file flags 0", ffi.FileFlags, 0),
        ("file OS 0x4 (VOS__WINDOWS32)", ffi.FileOS, 0x4),
        ("file type 1 (VFT_APP)", ffi.FileType, 1),
        ("file date 0", (ffi.FileDateMS, ffi.FileDateLS), (0, 0)),
    ]
    for what, got, want in fields:
        checks.check(got == want, "version: " + what, _show(got))

    blocks = infos[0]
    tables = [t for b in blocks if b.Key == b"StringFileInfo" for t in getattr(b, "StringTable", [])]
    keys = [t.LangID.decode("ascii", "replace") for t in tables]
    if checks.check(keys == [STRING_TABLE_KEY],
                    "version: one string table %r" % STRING_TABLE_KEY, repr(keys)):
        found = {k.decode("ascii", "replace"): v.decode("ascii", "replace")
                 for k, v in tables[0].entries.items()}
        for name, want in VERSION_STRINGS.items():
            got = found.get(name)
            checks.check(got == want, "version string %s = %r" % (name, want), "found %r" % (got,))
        extra = sorted(set(found) - set(VERSION_STRINGS))
        checks.check(not extra, "version: no other strings", ", ".join(extra) or "none")

    # pefile keeps the last pair of a Var's value: its length says how many there are.
    translations = [(v.entry, v.ValueLength) for b in blocks if b.Key == b"VarFileInfo"
                    for v in getattr(b, "Var", [])]
    want = ({b"Translation": "0x%04x 0x%04x" % TRANSLATION}, 4)
    checks.check(translations == [want], "version: translation 0x0c07, 1200",
                 "found %s" % (", ".join("%s in %d bytes" % (e, n) for e, n in translations) or "none"))


def _show(value):
    if isinstance(value, tuple):
        return ", ".join("0x%x" % v for v in value)
    return "0x%x" % value


# --- Icon --------------------------------------------------------------------

def _resource_entries(pe, type_id):
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is None:
        return []
    for entry in root.entries:
        if entry.id == type_id and entry.name is None:
            return entry.directory.entries
    return []


def _data_of(pe, name_entry):
    """Bytes of each language of a named or numbered resource."""
    out = []
    for lang in name_entry.directory.entries:
        rva = lang.data.struct.OffsetToData
        size = lang.data.struct.Size
        out.append((lang.id, pe.get_data(rva, size)))
    return out


def check_icon(checks, pe):
    groups = [e for e in _resource_entries(pe, RT_GROUP_ICON)
              if e.name is not None and str(e.name) == ICON_GROUP_NAME]
    names = [str(e.name) if e.name is not None else "#%d" % e.id
             for e in _resource_entries(pe, RT_GROUP_ICON)]
    if not checks.check(len(groups) == 1, "icon group named %s" % ICON_GROUP_NAME,
                        "groups: " + (", ".join(names) or "none")):
        return
    datas = _data_of(pe, groups[0])
    if not checks.check(len(datas) == 1, "icon group has one language",
                        "%d" % len(datas)):
        return
    data = datas[0][1]
    if len(data) < 6:
        checks.check(False, "icon group directory", "%d bytes" % len(data), always=True)
        return
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    entries = []
    if len(data) >= 6 + 14 * count:
        entries = [struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i) for i in range(count)]
    shown = ["%dx%d %dbpp" % (e[0], e[1], e[5]) for e in entries]
    ok = (reserved == 0 and kind == 1 and count == 2 and len(entries) == 2
          and sorted((e[0], e[1], e[5]) for e in entries)
          == [(ICON_SIZE, ICON_SIZE, b) for b in ICON_BITS])
    checks.check(ok, "icon group holds exactly 32x32 4bpp and 32x32 8bpp",
                 ", ".join(shown) or "no entries")

    images = {}
    for e in _resource_entries(pe, RT_ICON):
        if e.name is None:
            images[e.id] = _data_of(pe, e)
    for width, height, colours, _, planes, bits, size, icon_id in entries:
        what = "icon image #%d is a %dx%d DIB of %d bits per pixel" % (
            icon_id, ICON_SIZE, ICON_SIZE, bits)
        found = images.get(icon_id, [])
        if len(found) != 1:
            checks.check(False, what, "%d RT_ICON resources with that id" % len(found))
            continue
        image = found[0][1]
        if len(image) < 40:
            checks.check(False, what, "%d bytes" % len(image))
            continue
        (header_size, w, h, planes_, bitcount, compression) = struct.unpack_from(
            "<IiiHHI", image, 0)
        palette = 4 << bitcount if bitcount <= 8 else 0
        row = (w * bitcount + 31) // 32 * 4
        mask_row = (w + 31) // 32 * 4
        expected_len = 40 + palette + (row + mask_row) * (h // 2)
        problems = []
        if header_size != 40:
            problems.append("header size %d" % header_size)
        if (w, h) != (ICON_SIZE, 2 * ICON_SIZE):
            problems.append("%dx%d" % (w, h))
        if planes_ != 1:
            problems.append("%d planes" % planes_)
        if bitcount != bits:
            problems.append("%d bpp in the image, %d in the group" % (bitcount, bits))
        if compression != 0:
            problems.append("compression %d" % compression)
        if len(image) != size:
            problems.append("%d bytes, group says %d" % (len(image), size))
        if len(image) != expected_len:
            problems.append("%d bytes, a 32x32 image with mask needs %d"
                            % (len(image), expected_len))
        checks.check(not problems, what, "; ".join(problems) or
                     "%d bytes with AND mask" % len(image), always=True)


# --- Application manifest ----------------------------------------------------
#
# Exactly this and nothing else: the execution level of whoever starts the
# program, and the systems it was written for; in the UTF-8 build, also the
# active code page UTF-8.

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
EXECUTION_LEVEL_PATH = (ASM_V1 + "assembly", ASM_V3 + "trustInfo", ASM_V3 + "security",
                        ASM_V3 + "requestedPrivileges", ASM_V3 + "requestedExecutionLevel")
SUPPORTED_OS_PATH = (ASM_V1 + "assembly", COMPATIBILITY + "compatibility",
                     COMPATIBILITY + "application", COMPATIBILITY + "supportedOS")
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10/11",
}
WINDOWS_SETTINGS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"
ACTIVE_CODE_PAGE_PATH = (ASM_V1 + "assembly", ASM_V3 + "application", ASM_V3 + "windowsSettings",
                         WINDOWS_SETTINGS_2019 + "activeCodePage")
MANIFEST_SOURCE = os.path.join(SOURCE_ROOT, "resources", "quenderbal_helper.manifest")
UTF8_SETTING_SOURCE = os.path.join(SOURCE_ROOT, "resources", "utf8_code_page.xml")


def source_manifest(utf8=False):
    """The manifest as the build puts it in the program, read from the
    sources: resources/quenderbal_helper.manifest, and for the UTF-8 build
    with utf8_code_page.xml before its end, as CMakeLists.txt makes it."""
    with open(MANIFEST_SOURCE, encoding="utf-8") as f:
        text = f.read()
    if utf8:
        with open(UTF8_SETTING_SOURCE, encoding="utf-8") as f:
            text = text.replace("</assembly>", f.read() + "</assembly>")
    return text.encode("utf-8")


def _short(path):
    return "/".join(tag.split("}")[-1] for tag in path)


def _elements(element, path=()):
    """(path, element) for the element and everything below it."""
    path = path + (element.tag,)
    yield path, element
    for child in element:
        yield from _elements(child, path)


def _shape(root):
    """Every element of a manifest by its path from the root, with the names
    of its attributes and how often the path occurs."""
    shape = {}
    for path, e in _elements(root):
        attributes, count = shape.get(path, (set(), 0))
        shape[path] = (attributes | set(e.keys()), count + 1)
    return shape


def check_manifest(checks, pe, utf8=False):
    entries = _resource_entries(pe, RT_MANIFEST)
    datas = _data_of(pe, entries[0]) if len(entries) == 1 else []
    if not checks.check(len(entries) == 1 and entries[0].id == 1 and len(datas) == 1,
                        "one manifest resource, #1, in one language",
                        ", ".join(str(e.name) if e.name is not None else "#%d" % e.id
                                  for e in entries) or "none"):
        return
    try:
        root = ElementTree.fromstring(datas[0][1])
        problem = None
        if root.tag != ASM_V1 + "assembly":
            problem = "root element %s" % root.tag
        elif root.get("manifestVersion") != "1.0":
            problem = "manifestVersion %r" % root.get("manifestVersion")
    except ElementTree.ParseError as e:
        problem = str(e)
    if not checks.check(problem is None, "manifest parses: an asm.v1 assembly, manifestVersion 1.0",
                        problem or ""):
        return
    elements = list(_elements(root))

    levels = [e for path, e in elements if path == EXECUTION_LEVEL_PATH]
    got = [(e.get("level"), e.get("uiAccess")) for e in levels]
    checks.check(got == [("asInvoker", "false")],
                 "manifest: requestedExecutionLevel asInvoker, uiAccess false",
                 "found %s" % (got or "none"))

    ids = [(e.get("Id") or "").lower() for path, e in elements if path == SUPPORTED_OS_PATH]
    checks.check(sorted(ids) == sorted(SUPPORTED_OS),
                 "manifest: supportedOS Vista, 7, 8, 8.1, 10/11",
                 "found %s" % (", ".join(SUPPORTED_OS.get(i, i) for i in ids) or "none"))

    if utf8:
        pages = [(e.text or "").strip() for path, e in elements if path == ACTIVE_CODE_PAGE_PATH]
        checks.check(pages == ["UTF-8"], "manifest: activeCodePage UTF-8",
                     "found %s" % (", ".join(pages) or "none"))

    # Nothing beyond the elements and attributes of the manifest in the sources.
    expected = _shape(ElementTree.fromstring(source_manifest(utf8)))
    extra = []
    seen = set()
    for path, e in elements:
        if path not in expected:
            extra.append(_short(path))
            continue
        allowed, count = expected[path]
        if path in seen and count == 1:
            extra.append("a second " + _short(path))
        seen.add(path)
        extra.extend("%s/@%s" % (_short(path), a) for a in sorted(set(e.keys()) - allowed))
    checks.check(not extra, "manifest: nothing else", ", ".join(extra))


# --- Whole file --------------------------------------------------------------

def _resource_time_stamps(pe):
    """Time stamps of all resource directories, which should all be 0."""
    stamps = []

    def walk(directory):
        stamps.append(directory.struct.TimeDateStamp)
        for entry in directory.entries:
            sub = getattr(entry, "directory", None)
            if sub is not None:
                walk(sub)
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is not None:
        walk(root)
    return stamps


IMAGE_DIRECTORY_ENTRY_SECURITY = 4


def _size_without_signature(pe, data):
    """(size, signature size): an Authenticode signature, the certificate
    table that ends a signed file, does not count toward the size limit."""
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    if len(directories) <= IMAGE_DIRECTORY_ENTRY_SECURITY:
        return len(data), 0
    table = directories[IMAGE_DIRECTORY_ENTRY_SECURITY]   # a file offset, not an RVA
    if table.Size and table.VirtualAddress + table.Size == len(data):
        return table.VirtualAddress, table.Size
    return len(data), 0


class ProgramFile(unittest.TestCase):
    """The checks of one program file's bytes, each a subtest named by what it
    checks (the line CheckLines writes); machine: a key of MACHINES; utf8: as
    the UTF-8 build."""

    def __init__(self, data, machine="i386", utf8=False):
        super().__init__("test_program_file")
        self.data, self.machine, self.utf8 = bytes(data), machine, utf8
        self.shown = {}

    def check(self, ok, what, detail="", always=False):
        """One check: it fails with detail, which shows when it holds too if
        always. Returns whether it held, for the checks that build on it."""
        with self.subTest(check=what):
            if ok and always:
                self.shown[what] = detail
            if not ok:
                self.fail(detail)
        return bool(ok)

    def test_program_file(self):
        import pefile

        data, machine, utf8 = self.data, self.machine, self.utf8
        want_machine, want_magic, format_name = MACHINES[machine]
        try:
            pe = pefile.PE(data=data, fast_load=False)
        except pefile.PEFormatError as e:
            self.check(False, "PE file parses", str(e))
            return

        ends = [sec.PointerToRawData + sec.SizeOfRawData for sec in pe.sections]
        self.check(ends and max(ends) <= len(data), "sections lie within the file",
                   "file %d bytes, sections end at %d" % (len(data), max(ends or [0])))
        magic = pe.OPTIONAL_HEADER.Magic
        self.check(magic == want_magic, "%s (optional header magic 0x%x)" % (format_name, want_magic),
                   "0x%x" % magic)
        self.check(pe.FILE_HEADER.Machine == want_machine,
                   "machine %s (0x%x)" % (machine, want_machine),
                   "0x%x" % pe.FILE_HEADER.Machine)
        self.check(pe.OPTIONAL_HEADER.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI,
                   "GUI subsystem (2)", "%d" % pe.OPTIONAL_HEADER.Subsystem)

        imports = [e.dll.decode("ascii", "replace")
                   for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
        delayed = [e.dll.decode("ascii", "replace")
                   for e in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
        ok = (sorted(d.lower() for d in imports) == sorted(ALLOWED_IMPORTS) and not delayed)
        self.check(ok, "imports exactly KERNEL32.dll and msvcrt.dll",
                   ", ".join(imports + ["delay-loaded " + d for d in delayed]) or "none",
                   always=True)
        names = [i.name.decode("ascii", "replace")
                 for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) for i in e.imports if i.name]
        start_up = sorted(set(names) & START_UP_IMPORTS)
        self.check(not start_up, "no start-up entries of the C runtime imported",
                   ", ".join(start_up))
        tls = pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_TLS]
        self.check(tls.VirtualAddress == 0 and tls.Size == 0,
                   "no TLS directory: nothing runs before the entry point",
                   "at 0x%x, %d bytes" % (tls.VirtualAddress, tls.Size))

        flags = pe.OPTIONAL_HEADER.DllCharacteristics
        for flag, name, machines in DLL_FLAGS:
            if machine in machines:
                self.check(flags & flag, name, "DllCharacteristics 0x%04x" % flags)
        relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_BASERELOC]
        stripped = pe.FILE_HEADER.Characteristics & IMAGE_FILE_RELOCS_STRIPPED
        self.check(relocations.Size > 0 and not stripped, "relocation table kept",
                   "%d bytes%s" % (relocations.Size, ", marked stripped" if stripped else ""))
        both = [sec.Name.rstrip(b"\0").decode("ascii", "replace") for sec in pe.sections
                if sec.Characteristics & IMAGE_SCN_MEM_WRITE
                and sec.Characteristics & IMAGE_SCN_MEM_EXECUTE]
        self.check(not both, "no section both writable and executable", ", ".join(both))

        self.check(pe.FILE_HEADER.TimeDateStamp == 0, "no time stamp in the PE header",
                   "0x%x" % pe.FILE_HEADER.TimeDateStamp)
        stamps = _resource_time_stamps(pe)
        self.check(stamps and not any(stamps), "no time stamp in the resource directories",
                   ", ".join("0x%x" % s for s in sorted(set(stamps))) or "no resources")
        size, signature = _size_without_signature(pe, data)
        self.check(size <= max_size(utf8), "size at most %d bytes" % max_size(utf8),
                   "%d bytes" % size + (" without its %d-byte signature" % signature if signature else ""),
                   always=True)

        check_icon(self, pe)

        versions = [e for e in _resource_entries(pe, RT_VERSION)]
        if self.check(len(versions) == 1 and versions[0].id == 1,
                      "one version resource, #1",
                      ", ".join(str(e.name) if e.name is not None else "#%d" % e.id
                                for e in versions) or "none"):
            datas = _data_of(pe, versions[0])
            if self.check(len(datas) == 1 and datas[0][0] == 0x0C07,
                          "version resource in the one language 0x0c07",
                          ", ".join("0x%04x" % lang for lang, _ in datas), always=True):
                check_version(self, pe)

        check_manifest(self, pe, utf8)


def run_checks(data, machine="i386", utf8=False, out=None):
    """Checks the file's bytes, each check's line to out (none: kept in
    memory); the CheckLines result, whose failed lists the failed checks."""
    result = CheckLines(out or io.StringIO())
    ProgramFile(data, machine, utf8).run(result)
    return result


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("exe", nargs="?", help="program file to check")
    parser.add_argument("--exe", dest="exe_option", help="program file to check")
    parser.add_argument("--machine", choices=sorted(MACHINES), default="i386")
    parser.add_argument("--utf8", action="store_true", help="the UTF-8 build (active code page UTF-8)")
    args = parser.parse_args(argv[1:])
    path = args.exe_option or args.exe or "build/win32/quenderbal_helper.exe"

    if importlib.util.find_spec("pefile") is None:
        sys.stdout.write("FAIL: pefile is available (install python3-pefile (scripts/install-deps), "
                         "run with /usr/bin/python3)\n0 passed, 1 failed\n")
        return 1
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        sys.stdout.write("FAIL: read %s (%s)\n0 passed, 1 failed\n" % (path, e.strerror or e))
        return 1
    sys.stdout.write("checking %s (%s%s)\n" % (path, args.machine, ", UTF-8 build" if args.utf8 else ""))
    return run_checks(data, args.machine, args.utf8, sys.stdout).close()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
