@echo off
rem Runs the end-to-end tests of quenderbal_helper against the helper beside
rem this file: unzip the kit anywhere, run this (a double-click will do), and
rem read the last line. Exit status 0 when every test passed, 1 otherwise.
rem Arguments go to the test program, e.g. --gtest_filter=Busy.* to run some.
rem The tests work in the system's temporary directory and leave nothing there.
setlocal
set "KIT=%~dp0"
rem The kit's programs, each in the variable the tests read it by: one a line
rem in tests\programs.txt, the variable and the program's place in the kit.
if not exist "%KIT%tests\programs.txt" goto incomplete
for /f "usebackq tokens=1,2" %%a in ("%KIT%tests\programs.txt") do set "%%a=%KIT%%%b"
"%QH_E2E_TESTS%" %*
if errorlevel 1 goto failed
echo quenderbal_helper tests: PASSED, every test of the kit against %QH_HELPER%
set status=0
goto done
:incomplete
echo run-tests.cmd: tests\programs.txt is missing beside it: unzip the whole kit
:failed
echo quenderbal_helper tests: FAILED, see the failures above; the helper tested is %QH_HELPER%
set status=1
:done
rem Started from Explorer, whose command line names this file in full, the
rem window would close before the verdict is read: it waits for a key then.
rem QH_KIT_NO_PAUSE=1 stops that wait, for a script that names the file in full.
if defined QH_KIT_NO_PAUSE goto end
setlocal EnableDelayedExpansion
set "cmdline=!CMDCMDLINE!"
set "self=%~f0"
if defined cmdline if /i not "!cmdline:%self%=!"=="!cmdline!" pause
endlocal
:end
exit /b %status%
