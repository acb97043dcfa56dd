@echo off
rem Runs the end-to-end tests of quenderbal_helper against the helper beside
rem this file: unzip the kit anywhere, run this (a double-click will do), and
rem read the last line. Exit status 0 when every test passed, 1 otherwise.
rem Arguments go to the test program, e.g. --gtest_filter=Busy.* to run some.
rem The tests work in the system's temporary directory and leave nothing there.
setlocal
set "KIT=%~dp0"
set "QH_HELPER=%KIT%quenderbal_helper.exe"
set "QH_HELPER_UTF8=%KIT%utf8\quenderbal_helper.exe"
set "QH_LAUNCHER=%KIT%tests\launcher.exe"
set "QH_CHILD=%KIT%tests\record_child.exe"
set "QH_HOLDER=%KIT%tests\hold_file.exe"
"%KIT%tests\e2e_tests.exe" %*
if errorlevel 1 goto failed
echo quenderbal_helper tests: PASSED, every test of the kit against %QH_HELPER%
set status=0
goto done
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
