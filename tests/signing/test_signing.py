"""The signing round trip, with a throwaway certificate authority and
code-signing certificate made here by openssl (nothing secret lives in the
repository). It signs copies: the release build (build/release, made by
scripts/release) is signed into a directory of its own, and dist/ stays as
the release made it.
  - scripts/release --sign --prebuilt build/release: each signed file (the
    program and its UTF-8 build) verifies against that authority with
    SHA-256; SHA256SUMS lists them and the unsigned files; an unsigned file
    is the signed one without its signature, and the same as a release
    without --sign; the password reaches no command line;
  - the signed files pass every static check;
  - a byte changed after signing fails verification, and a file signed by
    another authority's certificate does not verify against this one;
  - each failure makes no file and ends with a line naming its cause and fix:
    a wrong password, a time-stamp server that cannot be reached or that
    answers with an error, a certificate chain that does not verify without
    --ca; --description sets the signature's description;
  - a signed win64 helper still runs: its test kit swaps with it under
    wine64. The signed release's own kit goes to build/signed/kit.zip, which
    the emulated machine runs (tests/tiers.cmake).
Needs build/release (scripts/release) and the win64 build, osslsigncode,
openssl and wine64 (scripts/install-deps).

  /usr/bin/python3 tests/signing/test_signing.py setup|signed|refused|unsigned|runs|untrusted

Each part is a unittest TestCase and a ctest test of the release tier
(tests/tiers.cmake); setup, the fixture the others
need, makes the authorities and the signed release in build/signing.
"""

import hashlib
import http.server
import os
import re
import shutil
import subprocess
import sys
import tarfile
import threading
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WORK = os.path.join(ROOT, "build", "signing")
DIST = os.path.join(WORK, "dist")
RELEASE = ["scripts/release", "--prebuilt", "build/release"]
# The packages beside the programs (scripts/make-packages), made of the signed
# programs when signed.
PACKAGES = ["quenderbal-play-1.0.0.tgz", "quenderbal_play-1.0.0-py3-none-win32.whl",
            "quenderbal_play-1.0.0-py3-none-win_amd64.whl", "quenderbal_play-1.0.0-py3-none-win_arm64.whl",
            "quenderbal-play-cmake-1.0.0.tar.gz"]
SIGNED = os.path.join(DIST, "quenderbal_helper.exe")
UNSIGNED = os.path.join(DIST, "unsigned", "quenderbal_helper.exe")
SIGNED_UTF8 = os.path.join(DIST, "utf8", "quenderbal_helper.exe")
UNSIGNED_UTF8 = os.path.join(DIST, "unsigned", "utf8", "quenderbal_helper.exe")
STUDIO_PFX = os.path.join(WORK, "studio.pfx")
STUDIO_CA = os.path.join(WORK, "studio-ca.pem")


def run(*command, env=None, unset=()):
    """Runs command in the source tree: its exit status and all it said.
    env adds to the environment; unset takes variables out of it."""
    environment = {k: v for k, v in os.environ.items() if k not in unset}
    environment.update(env or {})
    done = subprocess.run(command, cwd=ROOT, env=environment, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace")
    return done.returncode, done.stdout


def verify(path, ca=STUDIO_CA):
    return run("osslsigncode", "verify", "-CAfile", ca, "-in", path)


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def sums(dist):
    """The file names SHA256SUMS lists, in order, with their hashes."""
    lines = read(os.path.join(dist, "SHA256SUMS")).splitlines()
    return [re.match(r"^([0-9a-f]{64}) [ *](.+)$", line).group(2, 1) for line in lines]


class Part(unittest.TestCase):
    """One part: its scratch directory, build/signing/PART, made anew."""
    part = None

    @classmethod
    def setUpClass(cls):
        missing = [tool + " is missing (scripts/install-deps installs it)"
                   for tool in ("osslsigncode", "openssl", "wine") if shutil.which(tool) is None]
        missing += [path + " is missing; build the win64 preset and run scripts/release first"
                    for path in ("build/win64/quenderbal_helper.exe", "build/release/quenderbal_helper.exe")
                    if not os.path.isfile(os.path.join(ROOT, path))]
        if missing:
            raise RuntimeError("; ".join(missing))
        if cls.part != "setup":
            if not os.path.isfile(os.path.join(WORK, "password")):
                raise RuntimeError("no signed release in %s: run the setup part first" % WORK)
            cls.password = read(os.path.join(WORK, "password"))
        cls.scratch = os.path.join(WORK, cls.part)
        shutil.rmtree(cls.scratch, ignore_errors=True)
        os.makedirs(cls.scratch)

    def assertSucceeds(self, status_and_output):
        status, out = status_and_output
        self.assertEqual(status, 0, out[-3000:])

    def assertFailsSaying(self, text, status_and_output):
        """The command fails, the last line of its output holding text."""
        status, out = status_and_output
        self.assertNotEqual(status, 0, "it succeeded:\n" + out[-3000:])
        lines = out.rstrip("\n").splitlines() or [""]
        self.assertIn(text, lines[-1], "the last line does not hold it:\n" + "\n".join(lines[-5:]))

    def sign(self, pfx, out, *options, password=None):
        """scripts/sign of the unsigned program, with password in
        SIGNING_PASSWORD or, if None, without it."""
        if password is None:
            return run("scripts/sign", pfx, UNSIGNED, out, *options, unset=("SIGNING_PASSWORD",))
        return run("scripts/sign", pfx, UNSIGNED, out, *options, env={"SIGNING_PASSWORD": password})


# --- setup: throwaway authorities and certificates, and a signed release --------

class Setup(Part):
    part = "setup"

    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        super().setUpClass()
        cls.password = subprocess.run(["openssl", "rand", "-hex", "16"], check=True,
                                      stdout=subprocess.PIPE, text=True).stdout.strip()
        fd = os.open(os.path.join(WORK, "password"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(cls.password)
        log = []
        try:
            cls.authority("studio", log)
            cls.signer("studio", cls.password, log)
            cls.authority("other", log)
            cls.signer("other", "", log)
        except subprocess.CalledProcessError:
            raise RuntimeError("openssl makes the throwaway certificates:\n" + "".join(log))
        print("openssl made a throwaway authority and code-signing certificate")

        # Every osslsigncode call of the release, with its arguments.
        shims = os.path.join(WORK, "shims")
        os.makedirs(shims)
        with open(os.path.join(shims, "osslsigncode"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "osslsigncode $*" >>"%s"\nexec "%s" "$@"\n'
                    % (os.path.join(WORK, "calls"), shutil.which("osslsigncode")))
        os.chmod(os.path.join(shims, "osslsigncode"), 0o755)

        status, out = run(*RELEASE, "--dist", DIST, "--sign", STUDIO_PFX, "--ca", STUDIO_CA,
                          env={"PATH": shims + os.pathsep + os.environ["PATH"], "SIGNING_PASSWORD": cls.password})
        with open(os.path.join(WORK, "release.log"), "w") as f:
            f.write(out)
        if status != 0:
            raise RuntimeError("scripts/release --sign makes a signed release:\n" + "\n".join(out.splitlines()[-30:]))
        print("scripts/release --sign made %d bytes from %d unsigned"
              % (os.path.getsize(SIGNED), os.path.getsize(UNSIGNED)))
        # Its kit, for the emulated machine.
        os.makedirs(os.path.join(ROOT, "build", "signed"), exist_ok=True)
        shutil.copy(os.path.join(DIST, "quenderbal_helper-tests.zip"), os.path.join(ROOT, "build", "signed", "kit.zip"))

    @staticmethod
    def authority(name, log):
        """NAME-ca.pem and its key."""
        log.append(subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
             "-keyout", os.path.join(WORK, name + "-ca.key"), "-out", os.path.join(WORK, name + "-ca.pem"),
             "-days", "2", "-subj", "/CN=Throwaway %s test authority" % name,
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
            check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout)

    @staticmethod
    def signer(name, password, log):
        """NAME.pfx: a code-signing certificate of NAME-ca with its key and chain."""
        path = lambda suffix: os.path.join(WORK, name + suffix)  # noqa: E731
        with open(path(".ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
        for command in (
                ["req", "-newkey", "rsa:2048", "-nodes", "-keyout", path(".key"), "-out", path(".csr"),
                 "-subj", "/CN=Throwaway %s signer" % name],
                ["x509", "-req", "-in", path(".csr"), "-CA", path("-ca.pem"), "-CAkey", path("-ca.key"),
                 "-CAcreateserial", "-days", "2", "-extfile", path(".ext"), "-out", path(".pem")],
                ["pkcs12", "-export", "-inkey", path(".key"), "-in", path(".pem"), "-certfile", path("-ca.pem"),
                 "-passout", "env:PFX_PASSWORD", "-out", path(".pfx")]):
            log.append(subprocess.run(["openssl", *command], check=True, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True,
                                      env=dict(os.environ, PFX_PASSWORD=password)).stdout)

    def test_the_release_is_signed_with_osslsigncode(self):
        self.assertRegex(read(os.path.join(WORK, "calls")), r"(?m)^osslsigncode sign ")

    def test_the_password_is_on_no_command_line(self):
        self.assertNotIn(self.password, read(os.path.join(WORK, "calls")))

    def test_the_password_is_in_no_file_of_the_release_nor_in_its_output(self):
        files = [os.path.join(WORK, "release.log")]
        files += [os.path.join(top, name) for top, _, names in os.walk(DIST) for name in names]
        holding = [path for path in files if self.password.encode() in read(path, "rb")]
        self.assertEqual(holding, [])

    def test_sha256sums_lists_the_signed_and_the_unsigned_files_and_the_test_kit(self):
        self.assertEqual([name for name, _ in sums(DIST)],
                         ["quenderbal_helper.exe", "utf8/quenderbal_helper.exe", "quenderbal_play.exe",
                          "unsigned/quenderbal_helper.exe", "unsigned/utf8/quenderbal_helper.exe",
                          "unsigned/quenderbal_play.exe", "quenderbal_helper-tests.zip"] + PACKAGES)

    def test_sha256sums_holds_for_all(self):
        for name, digest in sums(DIST):
            with self.subTest(name):
                self.assertEqual(hashlib.sha256(read(os.path.join(DIST, name), "rb")).hexdigest(), digest)

    def test_the_test_kit_holds_the_signed_programs(self):
        with zipfile.ZipFile(os.path.join(DIST, "quenderbal_helper-tests.zip")) as kit:
            for name in ("quenderbal_helper.exe", "utf8/quenderbal_helper.exe"):
                with self.subTest(name):
                    self.assertEqual(kit.read(name), read(os.path.join(DIST, name), "rb"))


# --- signed: the signed files -----------------------------------------------------

class Signed(Part):
    part = "signed"
    FILES = [
        # (name, signed, unsigned, check-artefact's options)
        ("the signed file", SIGNED, UNSIGNED, ()),
        ("the signed UTF-8 build", SIGNED_UTF8, UNSIGNED_UTF8, ("--utf8",)),
    ]

    def test_each_signed_file_verifies_with_sha256_by_the_studio(self):
        for name, signed, _, _ in self.FILES:
            with self.subTest(name):
                status, log = verify(signed)
                self.assertEqual(status, 0, "it does not verify against the throwaway authority:\n" + log)
                self.assertRegex(log, r"(?m)^Message digest algorithm *: SHA256")
                self.assertIn("Subject: /CN=Throwaway studio signer", log)
                self.assertRegex(log, r"(?m)Text description: Korvane Quenderbal Helper$")

    def test_each_signed_file_without_its_signature_is_the_unsigned_file(self):
        for name, signed, unsigned, _ in self.FILES:
            with self.subTest(name):
                stripped = os.path.join(self.scratch, os.path.basename(os.path.dirname(signed)) + ".exe")
                self.assertSucceeds(run("osslsigncode", "remove-signature", "-in", signed, "-out", stripped))
                self.assertEqual(read(stripped, "rb"), read(unsigned, "rb"))

    def test_the_play_program_is_signed_the_same_way(self):
        signed = os.path.join(DIST, "quenderbal_play.exe")
        status, log = verify(signed)
        self.assertEqual(status, 0, "it does not verify against the throwaway authority:\n" + log)
        self.assertRegex(log, r"(?m)^Message digest algorithm *: SHA256")
        self.assertIn("Subject: /CN=Throwaway studio signer", log)
        stripped = os.path.join(self.scratch, "play.exe")
        self.assertSucceeds(run("osslsigncode", "remove-signature", "-in", signed, "-out", stripped))
        self.assertEqual(read(stripped, "rb"), read(os.path.join(DIST, "unsigned", "quenderbal_play.exe"), "rb"))

    def test_each_signed_file_passes_every_static_check_its_size_without_the_signature(self):
        for name, signed, unsigned, options in self.FILES:
            with self.subTest(name):
                status, out = run("scripts/check-artefact", *options, signed)
                self.assertEqual(status, 0, out)
                self.assertRegex(out, r"(?m)^ok: size at most .* \(%d bytes without its"
                                 % os.path.getsize(unsigned))


# --- refused: what must not verify or not sign -------------------------------------

class Refused(Part):
    part = "refused"

    def test_a_byte_changed_after_signing_fails_verification(self):
        changed = bytearray(read(SIGNED, "rb"))
        changed[1100] = 0x90
        path = os.path.join(self.scratch, "changed.exe")
        with open(path, "wb") as f:
            f.write(changed)
        self.assertNotEqual(changed, read(SIGNED, "rb"))
        self.assertNotEqual(verify(path)[0], 0)

    def test_a_file_signed_under_another_authority_verifies_against_that_one_only(self):
        other = os.path.join(self.scratch, "other.exe")
        # A certificate without a password signs with SIGNING_PASSWORD unset.
        self.assertSucceeds(self.sign(os.path.join(WORK, "other.pfx"), other))
        self.assertSucceeds(verify(other, os.path.join(WORK, "other-ca.pem")))
        self.assertNotEqual(verify(other)[0], 0)

    def test_description_sets_the_signatures_description(self):
        described = os.path.join(self.scratch, "described.exe")
        self.assertSucceeds(self.sign(STUDIO_PFX, described, "--description", "Studio Game Helper",
                                      password=self.password))
        self.assertRegex(verify(described)[1], r"(?m)Text description: Studio Game Helper$")

    def test_each_failure_says_why_and_leaves_no_file(self):
        out = os.path.join(self.scratch, "refused.exe")
        server = http.server.HTTPServer(("127.0.0.1", 0), AnsweringWithAnError)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        failing = "http://127.0.0.1:%d/" % server.server_address[1]
        # Port 9 (discard) on this machine refuses: no network is needed to see
        # the failure. A real time stamp needs a reachable authority and is not tested.
        cases = [
            ("a wrong password", "the password does not open %s: set SIGNING_PASSWORD" % STUDIO_PFX,
             (), "not-" + self.password),
            ("no password for a file that has one", "the password does not open %s" % STUDIO_PFX, (), None),
            ("an unreachable time-stamp server",
             "the time-stamp server http://127.0.0.1:9/ cannot be reached (Connection refused): check the URL",
             ("--timestamp", "http://127.0.0.1:9/"), self.password),
            ("a time-stamp server that answers with an error",
             "the time-stamp server %s answered with an error (code=500" % failing,
             ("--timestamp", failing), self.password),
        ]
        for what, says, options, password in cases:
            with self.subTest(what):
                self.assertFailsSaying(says, self.sign(STUDIO_PFX, out, *options, password=password))
                self.assertFalse(os.path.exists(out), "it left " + out)


class AnsweringWithAnError(http.server.BaseHTTPRequestHandler):
    """A time-stamp server that answers every request with HTTP 500."""

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_error(500)

    def log_message(self, *args):
        pass


    def test_the_packages_carry_the_signed_programs(self):
        signed = {name: read(os.path.join(DIST, name), "rb")
                  for name in ("quenderbal_play.exe", "quenderbal_helper.exe", "utf8/quenderbal_helper.exe")}
        places = {"quenderbal_play.exe": "quenderbal_play.exe", "quenderbal_helper.exe": "helper/quenderbal_helper.exe",
                  "utf8/quenderbal_helper.exe": "helper/utf8/quenderbal_helper.exe"}
        with tarfile.open(os.path.join(DIST, "quenderbal-play-1.0.0.tgz")) as npm:
            for name, place in places.items():
                with self.subTest("npm", name=name):
                    self.assertEqual(npm.extractfile("package/" + place).read(), signed[name])
        with zipfile.ZipFile(os.path.join(DIST, "quenderbal_play-1.0.0-py3-none-win_amd64.whl")) as wheel:
            for name, place in places.items():
                with self.subTest("wheel", name=name):
                    self.assertEqual(wheel.read("quenderbal_play/" + place), signed[name])
        with tarfile.open(os.path.join(DIST, "quenderbal-play-cmake-1.0.0.tar.gz")) as cmake:
            for name, place in places.items():
                with self.subTest("cmake", name=name):
                    member = "quenderbal-play-cmake-1.0.0/share/quenderbal_play/bin/" + place
                    self.assertEqual(cmake.extractfile(member).read(), signed[name])


# --- unsigned: without --sign the release is as before ------------------------------

class Unsigned(Part):
    part = "unsigned"

    def test_a_release_without_sign_is_the_unsigned_files_of_the_signed_release(self):
        plain = os.path.join(self.scratch, "dist")
        self.assertSucceeds(run(*RELEASE, "--dist", plain))
        self.assertEqual(read(os.path.join(plain, "quenderbal_helper.exe"), "rb"), read(UNSIGNED, "rb"))
        self.assertEqual(read(os.path.join(plain, "utf8", "quenderbal_helper.exe"), "rb"), read(UNSIGNED_UTF8, "rb"))
        self.assertEqual(read(os.path.join(plain, "quenderbal_play.exe"), "rb"),
                         read(os.path.join(DIST, "unsigned", "quenderbal_play.exe"), "rb"))
        # ... with no unsigned/ beside them and four lines in SHA256SUMS
        # and the packages'.
        self.assertFalse(os.path.exists(os.path.join(plain, "unsigned")))
        self.assertEqual([name for name, _ in sums(plain)],
                         ["quenderbal_helper.exe", "utf8/quenderbal_helper.exe", "quenderbal_play.exe",
                          "quenderbal_helper-tests.zip"] + PACKAGES)


# --- runs: a signed helper still runs -------------------------------------------------

class Runs(Part):
    part = "runs"

    def test_a_signed_win64_helper_swaps_and_starts_the_game_under_wine64(self):
        helper = os.path.join(self.scratch, "win64", "quenderbal_helper.exe")
        os.makedirs(os.path.dirname(helper))
        self.assertSucceeds(run("scripts/sign", STUDIO_PFX, "build/win64/quenderbal_helper.exe", helper,
                                env={"SIGNING_PASSWORD": self.password}))
        self.assertSucceeds(verify(helper))
        kit = os.path.join(self.scratch, "win64", "kit.zip")
        self.assertSucceeds(run("scripts/make-kit", kit, helper, "build/win64/utf8/quenderbal_helper.exe",
                                "build/win64"))
        status, out = run("scripts/run-kit", kit, "--gtest_filter=Job.*")
        with open(os.path.join(self.scratch, "wine.log"), "w") as f:
            f.write(out)
        self.assertEqual(status, 0, "\n".join(out.splitlines()[-30:]))
        print("the signed win64 helper swapped and started the game under wine64 (%d cases)"
              % len(re.findall(r"(?m)^\[       OK", out)))


# --- untrusted: a chain the system does not trust -------------------------------------

class Untrusted(Part):
    part = "untrusted"

    def test_a_chain_that_does_not_verify_without_ca_says_to_give_it_and_leaves_no_file(self):
        # The throwaway authority is none of the system's: without --ca the
        # chain does not verify, and the release says to give it with --ca.
        dist = os.path.join(self.scratch, "dist")
        self.assertFailsSaying(
            "is not among the system's trusted certificates (/etc/ssl/certs/ca-certificates.crt); "
            "give that authority's certificate (PEM) with --ca FILE",
            run(*RELEASE, "--dist", dist, "--sign", STUDIO_PFX, env={"SIGNING_PASSWORD": self.password}))
        self.assertFalse(os.path.exists(os.path.join(dist, "quenderbal_helper.exe")))


PARTS = {case.part: case for case in (Setup, Signed, Refused, Unsigned, Runs, Untrusted)}


def main(argv):
    if len(argv) != 2 or argv[1] not in PARTS:
        sys.stderr.write("usage: tests/signing/test_signing.py %s\n" % "|".join(PARTS))
        return 2
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(PARTS[argv[1]])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
