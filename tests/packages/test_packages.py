#!/usr/bin/python3
"""Each package as a studio takes it: installed from its packed file in dist/
(scripts/release, scripts/make-packages), never from the source tree, into a
sample launcher in a fresh temporary directory, which then updates and plays
a sample game (the recording child, with the helper beside it):
  npm       npm install --offline of the .tgz into a fresh project, natively:
            the native quenderbal_play copied beside the binding, the native
            helper in the game directory
  npm_wine  the same under Node's Windows build in wine64, the package's
            quenderbal_play.exe swapped for the win64 build after the install
            (wine64 runs no 32-bit program), with the win64 helper and game
  python    pip install --platform PLATFORM --target DIR of each wheel; the
            win_amd64 one runs the sample natively with PYTHONPATH=DIR
  cmake     the archive unpacked, a sample project that finds it with
            find_package, builds the library from its sources and runs
  nuget     scripts/check-nuget: the project passes, and a copy with one fault
            each fails and names it; a package laid out as dotnet pack lays it
            out passes, and one without its licence or a program fails
Every package's Windows programs are checked to be dist/'s bytes.
Usage: tests/packages/test_packages.py PART
Environment (ctest sets it): QH_PLAY, QH_HELPER, QH_CHILD, the native builds;
for npm_wine QH_WIN64_BUILD and QH_NODE_WIN (Node's Windows build).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.join(ROOT, "tests", "packages")
DIST = os.path.join(ROOT, "dist")
VERSION = "1.0.0"
NPM_FILE = f"quenderbal-play-{VERSION}.tgz"
WHEEL = "quenderbal_play-%s-py3-none-%%s.whl" % VERSION
CMAKE_FILE = f"quenderbal-play-cmake-{VERSION}.tar.gz"
# dist/'s programs and where each package holds them, below its own place.
PROGRAMS = {"quenderbal_play.exe": "quenderbal_play.exe", "helper/quenderbal_helper.exe": "quenderbal_helper.exe",
            "helper/utf8/quenderbal_helper.exe": "utf8/quenderbal_helper.exe"}
GAME_ARGS = ["level 3", "-windowed", 'say "hi"']


def need(variable):
    value = os.environ.get(variable)
    if not value or not os.path.exists(value):
        raise SystemExit(f"{variable} must name a build's program or directory (it is {value!r}): ctest sets it")
    return value


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(*command, cwd=None, env=None, timeout=600):
    return subprocess.run(command, cwd=cwd, env={**os.environ, **(env or {})}, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=timeout)


class Case(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quenderbal-package-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def ok(self, process):
        self.assertEqual(process.returncode, 0, f"{' '.join(process.args)}:\n{process.stdout}")
        return process

    def package_file(self, name):
        path = os.path.join(DIST, name)
        self.assertTrue(os.path.isfile(path), f"{path} is missing: scripts/release makes it")
        return path

    def assertCarriesTheRelease(self, place):
        """The programs under place are dist/'s, byte for byte."""
        for inside, released in PROGRAMS.items():
            with self.subTest(program=inside):
                self.assertEqual(read(os.path.join(place, inside)), read(os.path.join(DIST, released)),
                                 f"{place}/{inside} is not dist/{released}")

    def game(self, helper, child, helper_name="quenderbal_helper"):
        """A game directory, its name with a blank: the helper, the old game
        and a new one (the child with bytes appended)."""
        game = os.path.join(self.tmp, "sample game")
        os.mkdir(game)
        shutil.copyfile(helper, os.path.join(game, helper_name))
        old = read(child)
        new = old + b"\0the new build"
        for name, data in (("game.exe", old), ("game.new", new)):
            with open(os.path.join(game, name), "wb") as f:
                f.write(data)
        for name in (helper_name, "game.exe", "game.new"):
            os.chmod(os.path.join(game, name), 0o755)
        return game, new

    def result_of(self, process):
        lines = process.stdout.splitlines()
        results = [json.loads(line[len("result "):]) for line in lines if line.startswith("result ")]
        self.assertEqual(len(results), 1, f"the launcher printed no result:\n{process.stdout}")
        return results[0], lines

    def assertUpdatedAndPlayed(self, game, new, process, args=GAME_ARGS):
        result, _ = self.result_of(process)
        self.assertEqual((result["played"], result["updated"], result["kind"], process.returncode),
                         (True, True, "none", 0), process.stdout)
        self.assertEqual(read(os.path.join(game, "game.exe")), new, "the new program is not in place")
        self.assertFalse(os.path.exists(os.path.join(game, "game.new")))
        # The game runs on by itself: its record is complete once "end" is
        # there (a bound for a run gone wrong).
        record = os.path.join(game, "game.exe.record")
        deadline = time.monotonic() + 60
        text = ""
        while time.monotonic() < deadline:
            text = read(record).decode("utf-8", "replace") if os.path.exists(record) else ""
            if text.endswith("end\n"):
                break
            time.sleep(0.02)
        self.assertTrue(text.endswith("end\n"), f"the game wrote no complete record: {text!r}")
        values = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
        received = [values[f"uarg{i}"] for i in range(1, len(values)) if f"uarg{i}" in values]
        self.assertEqual(received, args)
        self.assertEqual(int(values["bytes"]), len(new), "the game that ran is not the new one")

    def npm_install(self):
        """A fresh launcher project with the package installed from dist/'s .tgz."""
        project = os.path.join(self.tmp, "launcher")
        os.mkdir(project)
        with open(os.path.join(project, "package.json"), "w") as f:
            json.dump({"name": "sample-launcher", "version": "0.0.0", "private": True}, f)
        self.ok(run("npm", "install", "--offline", "--no-audit", "--no-fund", self.package_file(NPM_FILE),
                    cwd=project))
        shutil.copy(os.path.join(HERE, "launcher.js"), project)
        installed = os.path.join(project, "node_modules", "quenderbal-play")
        with open(os.path.join(installed, "package.json")) as f:
            meta = json.load(f)
        self.assertEqual((meta["version"], meta["license"]), (VERSION, "MIT"))
        files = sorted(os.path.relpath(os.path.join(top, n), installed)
                       for top, _, names in os.walk(installed) for n in names)
        self.assertEqual(files, sorted(["LICENSE", "README.md", "index.d.ts", "index.js", "package.json",
                                        *PROGRAMS]))
        self.assertCarriesTheRelease(installed)
        return project, installed


class Npm(Case):
    def test_a_launcher_on_the_installed_package_updates_and_plays(self):
        project, installed = self.npm_install()
        # Natively the binding looks for quenderbal_play beside itself.
        shutil.copy(need("QH_PLAY"), os.path.join(installed, "quenderbal_play"))
        game, new = self.game(need("QH_HELPER"), need("QH_CHILD"))
        process = run("node", "launcher.js", game, *GAME_ARGS, cwd=project)
        _, lines = self.result_of(process)
        self.assertIn(f"package {os.path.realpath(os.path.join(installed, 'index.js'))}", lines)
        self.assertUpdatedAndPlayed(game, new, process)


class NpmWine(Case):
    def test_a_launcher_on_the_installed_package_updates_and_plays_under_windows(self):
        node_win = need("QH_NODE_WIN")
        win64 = need("QH_WIN64_BUILD")
        project, installed = self.npm_install()
        # wine64 runs no 32-bit program: the win64 build in the 32-bit one's place.
        shutil.copy(os.path.join(win64, "quenderbal_play.exe"), os.path.join(installed, "quenderbal_play.exe"))
        game, new = self.game(os.path.join(win64, "quenderbal_helper.exe"),
                              os.path.join(win64, "tests", "tools", "record_child.exe"), "quenderbal_helper.exe")
        command = (os.path.join(ROOT, "tests", "wine-run"), node_win, "Z:" + os.path.join(project, "launcher.js"),
                   "Z:" + game, *GAME_ARGS)
        for attempt in range(3):
            process = run(*command, cwd=project)
            # Under wine a new process now and then dies while wine sets it
            # up (spawn UNKNOWN), before anything of it ran: run it again.
            if not ("spawn UNKNOWN" in process.stdout and os.path.exists(os.path.join(game, "game.new"))):
                break
        _, lines = self.result_of(process)
        self.assertTrue(any(re.match(r"package .*node_modules\\quenderbal-play\\index\.js$", l) for l in lines),
                        process.stdout)
        self.assertUpdatedAndPlayed(game, new, process)


class Python(Case):
    def pip_install(self, platform):
        target = os.path.join(self.tmp, f"site-{platform}")
        wheel = self.package_file(WHEEL % platform)
        with zipfile.ZipFile(wheel) as z:
            tags = re.findall(r"^Tag: (.*)$", z.read(f"quenderbal_play-{VERSION}.dist-info/WHEEL").decode(), re.M)
            meta = z.read(f"quenderbal_play-{VERSION}.dist-info/METADATA").decode()
        self.assertEqual(tags, [f"py3-none-{platform}"])
        self.assertIn("License: MIT", meta.splitlines())
        self.ok(run("/usr/bin/python3", "-m", "pip", "install", "--no-index", "--no-cache-dir", "--platform",
                    platform, "--only-binary=:all:", "--target", target, wheel, cwd=self.tmp))
        installed = os.path.join(target, "quenderbal_play")
        self.assertTrue(os.path.isfile(os.path.join(installed, "py.typed")))
        self.assertCarriesTheRelease(installed)
        return target, installed

    def test_each_wheel_installs_for_its_platform_with_the_release(self):
        for platform in ("win32", "win_arm64"):
            with self.subTest(platform=platform):
                self.pip_install(platform)

    def test_a_launcher_on_the_installed_wheel_updates_and_plays(self):
        target, installed = self.pip_install("win_amd64")
        shutil.copy(need("QH_PLAY"), os.path.join(installed, "quenderbal_play"))
        shutil.copy(os.path.join(HERE, "launcher.py"), self.tmp)
        game, new = self.game(need("QH_HELPER"), need("QH_CHILD"))
        process = run("/usr/bin/python3", os.path.join(self.tmp, "launcher.py"), game, *GAME_ARGS, cwd=self.tmp,
                      env={"PYTHONPATH": target, "PYTHONDONTWRITEBYTECODE": "1"})
        _, lines = self.result_of(process)
        self.assertIn(f"package {os.path.join(installed, '__init__.py')}", lines)
        self.assertUpdatedAndPlayed(game, new, process)


class CMake(Case):
    def test_a_launcher_built_on_the_unpacked_archive_updates_and_plays(self):
        with tarfile.open(self.package_file(CMAKE_FILE)) as archive:
            archive.extractall(os.path.join(self.tmp, "packages"))
        prefix = os.path.join(self.tmp, "packages", f"quenderbal-play-cmake-{VERSION}")
        self.assertCarriesTheRelease(os.path.join(prefix, "share", "quenderbal_play", "bin"))
        sample = os.path.join(self.tmp, "sample launcher")
        shutil.copytree(os.path.join(HERE, "cmake-sample"), sample)
        build = os.path.join(sample, "build")
        self.ok(run("cmake", "-S", sample, "-B", build, "-DCMAKE_BUILD_TYPE=Release", f"-DCMAKE_PREFIX_PATH={prefix}",
                    "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF", "-DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF"))
        with open(os.path.join(build, "programs.txt")) as f:
            program, helper, helper_utf8, package_dir = f.read().splitlines()
        self.assertEqual(package_dir, os.path.join(prefix, "share", "cmake", "QuenderbalPlay"))
        for path, released in ((program, "quenderbal_play.exe"), (helper, "quenderbal_helper.exe"),
                               (helper_utf8, "utf8/quenderbal_helper.exe")):
            self.assertTrue(path.startswith(prefix + os.sep), path)
            self.assertEqual(read(path), read(os.path.join(DIST, released)), path)
        self.ok(run("cmake", "--build", build, "-j", str(os.cpu_count() or 2)))
        # The library was compiled here, from the package's sources.
        objects = [n for _, _, names in os.walk(build) for n in names if n.endswith(".o")]
        self.assertIn("play.cpp.o", objects)
        game, new = self.game(need("QH_HELPER"), need("QH_CHILD"))
        self.assertUpdatedAndPlayed(game, new, run(os.path.join(build, "launcher"), game, *GAME_ARGS))


class NuGet(Case):
    CSPROJ = os.path.join(ROOT, "bindings", "csharp", "Quenderbal.Play.csproj")
    TARGETS = os.path.join(ROOT, "bindings", "csharp", "build", "Quenderbal.Play.targets")
    CHECK = os.path.join(ROOT, "scripts", "check-nuget")

    def project_with(self, csproj_change=None, targets_change=None):
        place = os.path.join(self.tmp, f"project{len(os.listdir(self.tmp))}")
        os.makedirs(os.path.join(place, "build"))
        for source, dest, change in ((self.CSPROJ, "Quenderbal.Play.csproj", csproj_change),
                                     (self.TARGETS, "build/Quenderbal.Play.targets", targets_change)):
            text = read(source).decode()
            if change:
                changed = text.replace(*change)
                self.assertNotEqual(changed, text, f"the fixture's change does not apply to {source}")
                text = changed
            with open(os.path.join(place, dest), "w") as f:
                f.write(text)
        return os.path.join(place, "Quenderbal.Play.csproj")

    def test_the_project_and_its_targets_pass(self):
        self.ok(run("/usr/bin/python3", self.CHECK, "--version", VERSION))

    def test_a_project_with_a_fault_fails_naming_it(self):
        faults = {
            "no licence expression": (("<PackageLicenseExpression>MIT</PackageLicenseExpression>", ""), None,
                                      "<PackageLicenseExpression> is None"),
            "another version": (("<Version>1.0.0</Version>", "<Version>1.0.1</Version>"), None, "<Version> is '1.0.1'"),
            "targets only in build/": (('PackagePath="build/;buildTransitive/"', 'PackagePath="build/"'), None,
                                       "nothing is packed as buildTransitive/Quenderbal.Play.targets"),
            "targets under another name": (('Include="build/Quenderbal.Play.targets"', 'Include="build/Play.targets"'),
                                           None, "nothing is packed as build/Quenderbal.Play.targets"),
            "the UTF-8 build not packed": (('PackagePath="binaries/helper/utf8/"', 'PackagePath="binaries/helper/"'),
                                           None, "nothing is packed as binaries/helper/utf8/quenderbal_helper.exe"),
            "the UTF-8 build not copied": (None, ('helper\\utf8\\quenderbal_helper.exe" Link', 'helper\\quenderbal_helper.exe" Link'),
                                           "nothing copies binaries/helper/utf8/quenderbal_helper.exe"),
            "Play away from the library": (None, ('Link="quenderbal_play.exe"', 'Link="tools\\quenderbal_play.exe"'),
                                           "binaries/quenderbal_play.exe goes to tools/quenderbal_play.exe"),
        }
        for name, (csproj_change, targets_change, said) in faults.items():
            with self.subTest(name):
                csproj = self.project_with(csproj_change, targets_change)
                process = run("/usr/bin/python3", self.CHECK, "--project", csproj, "--version", VERSION)
                self.assertEqual(process.returncode, 1, process.stdout)
                self.assertIn(said, process.stdout)

    def nupkg(self, drop=(), license_='<license type="expression">MIT</license>'):
        """A package laid out as dotnet pack lays it out, with dist/'s programs."""
        path = os.path.join(self.tmp, f"Quenderbal.Play.{VERSION}.{len(os.listdir(self.tmp))}.nupkg")
        spec = (f'<?xml version="1.0"?><package xmlns="http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd">'
                f'<metadata><id>Quenderbal.Play</id><version>{VERSION}</version>{license_}</metadata></package>')
        entries = {"Quenderbal.Play.nuspec": spec.encode(), "lib/netstandard2.0/Quenderbal.Play.dll": b"MZ",
                   "build/Quenderbal.Play.targets": read(self.TARGETS),
                   "buildTransitive/Quenderbal.Play.targets": read(self.TARGETS)}
        for inside, released in PROGRAMS.items():
            entries["binaries/" + inside] = read(os.path.join(DIST, released))
        with zipfile.ZipFile(path, "w") as z:
            for name, data in entries.items():
                if name not in drop:
                    z.writestr(name, data)
        return path

    def test_a_package_is_checked_for_its_licence_and_files(self):
        check = ("/usr/bin/python3", self.CHECK, "--programs", DIST, "--version", VERSION, "--package")
        self.ok(run(*check, self.nupkg()))
        for name, path, said in (
                ("no licence", self.nupkg(license_=""), 'no <license type="expression">MIT</license>'),
                ("no buildTransitive", self.nupkg(drop=("buildTransitive/Quenderbal.Play.targets",)),
                 "buildTransitive/Quenderbal.Play.targets is missing"),
                ("no helper", self.nupkg(drop=("binaries/helper/quenderbal_helper.exe",)),
                 "binaries/helper/quenderbal_helper.exe is missing")):
            with self.subTest(name):
                process = run(*check, path)
                self.assertEqual(process.returncode, 1, process.stdout)
                self.assertIn(said, process.stdout)


PARTS = {"npm": Npm, "npm_wine": NpmWine, "python": Python, "cmake": CMake, "nuget": NuGet}


def main(argv):
    if len(argv) != 2 or argv[1] not in PARTS:
        sys.stderr.write("usage: tests/packages/test_packages.py %s\n" % "|".join(PARTS))
        return 2
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(PARTS[argv[1]])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
