@echo off
rem Plays the cases a game launcher meets in the field against a launcher of
rem yours, with the helper beside this file, and judges only what comes out:
rem which game ran, with which arguments, in which directory, what lies in
rem the game directory afterwards, and the helper's log. Give it the command
rem that makes your launcher update and play a game directory:
rem
rem   check-launcher.cmd [--put FILE]... [--only TEXT]... [--skip TEXT]... [--patience SECONDS] -- COMMAND [WORD...]
rem
rem In the words, {dir} is the game directory, {program} the game's file
rem name (game.exe; game.cmd in the batch cases, which fail without it),
rem {new} game.new, {log} the log's full path, {sha256} the new game's
rem SHA-256 (the SHA-256 case fails without it); a word {args} becomes the
rem game arguments. quenderbal_play, copied beside each game:
rem
rem   check-launcher.cmd --put quenderbal_play.exe -- {dir}\quenderbal_play.exe --program {program} --new {new} --log {log} --sha256 {sha256} {dir} -- {args}
rem
rem Each case also judges the launcher's exit status: 0 played (updated
rem where there was an update), 1 the update failed or was skipped and the
rem game played as it was, 2 nothing was started.
rem
rem One line a case, "pass: ..." or "FAIL: ...: reason" (then what the
rem launcher wrote), then the count. Exit status 0 when every case passed, 1
rem otherwise, 2 on wrong usage. The cases work in the system's temporary
rem directory and leave nothing there.
setlocal
set "KIT=%~dp0"
rem The kit's programs, each in the variable the check reads it by: one a
rem line in tests\programs.txt, the variable and the program's place in the kit.
if not exist "%KIT%tests\programs.txt" goto incomplete
for /f "usebackq tokens=1,2" %%a in ("%KIT%tests\programs.txt") do set "%%a=%KIT%%%b"
"%QH_CHECK_LAUNCHER%" %*
set status=%errorlevel%
goto done
:incomplete
echo check-launcher.cmd: tests\programs.txt is missing beside it: unzip the whole kit
set status=2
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
