// What a game launcher written in JavaScript (Node.js, Electron's main
// process) does when the player clicks Play: update the game with
// quenderbal_helper when a new program has been downloaded, and start it.
// Copy this file into your launcher.
//
//   const { play } = require('./quenderbal_update');
//   const result = await play({ gameDir, gameArgs, utf8Build: true });
//
// Or from a shell (see the end of this file for the options and exit status):
//   node quenderbal_update.js [--utf8-build] [--code-page N] [--program NAME] [--new NAME]
//                             [--log PATH] [--retry-for SECONDS] GAME_DIR [--] [game arguments...]
//
// Each Play, in the game directory, where quenderbal_helper.exe lies beside
// the game, as the C++ reference launcher does (examples/launcher):
//  1. game arguments that the default build would refuse are dropped, each
//     said (best fit: Windows turns some characters into ASCII marks, such
//     as quotes, slashes, blanks or '+', on the helper's command line); none
//     with the UTF-8 build on Windows 10 version 1903 and later, whose code
//     page writes them all. Plain Node cannot ask Windows for its
//     conversion, so a table of such characters stands for it (the guide's),
//     for every code page at once;
//  2. one launcher at a time per game directory, and none while a helper
//     started there still runs: plain Node cannot take the C++ launcher's
//     named mutex, so the lock is a file made exclusively in the game
//     directory, holding this process's id (a lock whose process has ended
//     is taken over);
//  3. the program of an update stopped between its two moves is put back:
//     the program file is missing and backups of the recipe's form lie
//     beside it (game-20261215T103000.exe): the newest takes its name again;
//  4. backups that earlier updates left (their old program still ran) are
//     deleted, those that can be;
//  5. no new program: the game starts as it is, without the helper;
//  6. otherwise the helper runs, from the game directory, with each game
//     argument quoted twice, and is waited for without blocking (a promise);
//     exit status 0 means the new game runs. Any other status, or a helper
//     that does not start, is a failed update: the reason is the helper's
//     last log entry after the size the log had before, or its standard
//     error. Both are in the helper's code page: UTF-8 for the UTF-8 build
//     on Windows 10 version 1903 and later; otherwise the system code page,
//     which plain Node cannot ask for (GetACP): pass codePage (your
//     installer or a native module knows it; the registry value ACP under
//     HKLM\SYSTEM\CurrentControlSet\Control\Nls\CodePage holds it), or ship
//     the UTF-8 build;
//  7. a failure on a file that another program holds (error 13 in a folder
//     that accepts a new file: a scanner checking the download) runs the
//     helper again after a growing wait, within a budget of 20 seconds;
//  8. a failed update starts the game as it is, with the same arguments;
//     when the new program is in place but does not start (a truncated
//     download), the old one is put back from this update's backup, and the
//     new one goes back to the new file's name, first.
//
// On Linux the same file runs the native build of the helper (how the
// recipe's tests run it).
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const WINDOWS = process.platform === 'win32';
const HELPER = WINDOWS ? 'quenderbal_helper.exe' : 'quenderbal_helper';
const RETRY_SECONDS = 20;
const UTF8_SINCE_BUILD = 18362; // Windows 10 version 1903
const PREFIX = 'quenderbal_helper: ';

const sayOnStderr = (text) => process.stderr.write(`launcher: ${text}\n`);

// --- quoting -----------------------------------------------------------------

// arg as the C runtime splits it back: quoted when it holds a blank, a tab or
// a quote, or is empty; backslashes before a quote doubled, quotes escaped.
function quote(arg) {
  if (arg !== '' && !/[ \t"]/.test(arg)) return arg;
  let out = '"';
  let slashes = 0;
  for (const c of arg) {
    if (c === '\\') {
      slashes++;
      continue;
    }
    out += '\\'.repeat(c === '"' ? 2 * slashes + 1 : slashes) + c;
    slashes = 0;
  }
  return out + '\\'.repeat(2 * slashes) + '"';
}

// The helper's arguments: each game argument quoted once, for the game (the
// helper hands it on as it received it), then the four switches.
function helperArguments(gameArgs, tag, program, newFile, log) {
  return [...gameArgs.map(quote), `/MZ=${tag}`, `/MO=${program}`, `/MT=${newFile}`, `/ML=${log}`];
}

// The command line Windows gets: the program in quotes, then each argument
// quoted, so that for the helper the game arguments are quoted twice.
function commandLine(file, args) {
  return [`"${file}"`, ...args.map(quote)].join(' ');
}

// Starts file with args in cwd. On Windows the command line is written here
// and passed as it is (windowsVerbatimArguments, with the quoted program as
// argv0): what runs is what the tests check. And detached: Node puts every
// other child into a job that Windows ends with the launcher, and with it the
// game, whether the launcher started it or the helper did.
function start(file, args, cwd, stdio) {
  if (WINDOWS) {
    const line = commandLine(file, args);
    const rest = line.slice(`"${file}"`.length + 1);
    return childProcess.spawn(file, rest ? [rest] : [], {
      cwd, stdio, detached: true, windowsHide: true, windowsVerbatimArguments: true, argv0: `"${file}"`,
    });
  }
  return childProcess.spawn(file, args, { cwd, stdio });
}

// --- best fit ------------------------------------------------------------------

// Characters that best fit turns into an ASCII mark (any ASCII character but
// a letter, a digit or '?': a quote, slash or blank, a '+', '-', '%' or '=')
// in some code page, from wine's tables of 874, 932, 936, 949, 950 and
// 1250-1258; the guide's table. Made by tests/tools/best_fit_table.cpp, which
// says how to make it again. Windows' own tables may hold more: the UTF-8
// build is the sure way.
const TURNED = /[\u00A1\u00A5-\u00A7\u00AD\u00B4\u00B6\u01C0\u01C3\u02B9\u02BA\u02BC\u02C4\u02C6-\u02C8\u02CB\u02CD\u02D8\u02D9\u02DC\u0300\u0302\u0303\u030E\u0331\u0332\u037E\u0589\u066A\u2000-\u2006\u2010\u2011\u2017\u2032\u2035\u203C\u2044\u20A9\u2190-\u2195\u21A8\u2212\u2215-\u2217\u221F\u2223\u2236\u223C\u2261\u2264\u2265\u2302\u2303\u2320\u2321\u2329\u232A\u2500\u2502\u250C\u2510\u2514\u2518\u251C\u2524\u252C\u2534\u253C\u2550\u2552-\u255D\u2564-\u256C\u2580\u2584\u2588\u2591-\u2593\u25AC\u25B2\u25BA\u25BC\u25C4\u25CB\u25D8\u25D9\u263A-\u263C\u2640\u2642\u2660\u2663\u2665\u2666\u266A\u266B\u2758\u3000\u3008\u3009\u301A\u301B\u301D\u301E\uFF01-\uFF0F\uFF1A-\uFF1E\uFF20\uFF3B-\uFF40\uFF5B-\uFF5E]/;
const turnsIntoAsciiMark = (arg) => TURNED.test(arg);

// Whether the helper runs in UTF-8: its UTF-8 build on Windows 10 version
// 1903 and later (os.release() is "10.0.BUILD"). The native build takes its
// arguments as bytes.
function utf8InEffect(utf8Build) {
  if (!WINDOWS) return true;
  return utf8Build && Number(os.release().split('.')[2]) >= UTF8_SINCE_BUILD;
}

// --- the log -------------------------------------------------------------------

const DECODERS = { 874: 'windows-874', 932: 'shift_jis', 936: 'gbk', 949: 'euc-kr', 950: 'big5' };

// A Windows code page's TextDecoder name.
const decoderName = (codePage) => DECODERS[codePage] || `windows-${codePage}`;

// The helper's code page as a TextDecoder's name.
function logEncoding(utf8Build, codePage) {
  if (utf8InEffect(utf8Build)) return 'utf-8';
  if (!codePage) throw new Error('the default build logs in the system code page: pass codePage, or ship the UTF-8 build');
  return decoderName(codePage);
}

function fileSize(file) {
  try {
    return fs.statSync(file).size;
  } catch {
    return 0;
  }
}

// The log's text from offset on; all of it if the log is shorter (an empty
// log found at the start is deleted and made again).
function readLog(file, offset, encoding) {
  let data;
  try {
    data = fs.readFileSync(file);
  } catch {
    return '';
  }
  return new TextDecoder(encoding).decode(offset <= data.length ? data.subarray(offset) : data);
}

// The last entry: each begins with "quenderbal_helper: " and ends with an empty line.
function lastEntry(text) {
  const at = text.lastIndexOf(`\r\n\r\n${PREFIX}`);
  if (at >= 0) return text.slice(at + 4);
  return text.startsWith(PREFIX) ? text : '';
}

const oneLine = (text) => text.split(/\r?\n/).filter((line) => line).join(' ');

// --- error 13 ------------------------------------------------------------------

// path as Windows compares it: either separator, any case, no trailing
// separator, no \\?\; made full from the game directory's own (long) form.
function pathKey(p) {
  let key = p.replace(/\//g, '\\');
  if (key.startsWith('\\\\?\\')) key = key.slice(4);
  key = path.win32.normalize(key).replace(/(.)\\+$/, '$1');
  if (WINDOWS) {
    // The folder's long form (of a short name); the file itself may be gone.
    key = path.win32.resolve(key);
    try {
      key = path.win32.join(fs.realpathSync.native(path.win32.dirname(key)), path.win32.basename(key));
    } catch {}
  }
  return [...key].map((c) => (c.toUpperCase().length === 1 ? c.toUpperCase() : c)).join('');
}

// <from> of an entry "Failed to rename '<from>' to '<to>', error 13: ..." when
// both are among moved (the paths this update moves); '' for any other entry.
// Error 13 also stands for a folder nobody may change.
function fileInUse(entry, moved) {
  const begin = `${PREFIX}Failed to rename '`;
  if (!entry.startsWith(begin)) return '';
  const body = entry.slice(begin.length);
  const keys = new Set(moved.map(pathKey));
  for (let to = body.indexOf("' to '"); to >= 0; to = body.indexOf("' to '", to + 1)) {
    const source = body.slice(0, to);
    const rest = body.slice(to + 6);
    for (let e = rest.indexOf("', error 13: "); e >= 0; e = rest.indexOf("', error 13: ", e + 1)) {
      if (keys.has(pathKey(source)) && keys.has(pathKey(rest.slice(0, e)))) return source;
    }
  }
  return '';
}

// Whether a new file can be made beside file (and is deleted at once): error
// 13 there is a file another program holds; where not, nobody may change the
// folder (its rights, Controlled Folder Access), which waiting does not change.
function folderAcceptsANewFile(file) {
  const probe = path.join(path.dirname(file), `launcher-${process.pid}.probe`);
  try {
    fs.closeSync(fs.openSync(probe, 'wx'));
  } catch {
    return false;
  }
  fs.unlinkSync(probe);
  return true;
}

// The wait before the next run, in seconds, or 0 when there is none: half a
// second, doubling, at most four; the next run must end within the budget,
// counted from the first run's start.
function nextWait(waitsBefore, elapsed, lastRun, budget) {
  const wait = Math.min(0.5 * 2 ** waitsBefore, 4);
  return elapsed + wait + lastRun <= budget ? wait : 0;
}

// --- one launcher at a time ----------------------------------------------------

const sleep = (seconds) => new Promise((resolve) => setTimeout(resolve, seconds * 1000));

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

// Whether a helper runs from the game directory: nobody may open a running
// program's file for writing (a sharing violation, EBUSY, on Windows; ETXTBSY
// natively).
function helperRuns(gameDir, helper = HELPER) {
  try {
    fs.closeSync(fs.openSync(path.join(gameDir, helper), 'r+'));
    return false;
  } catch (e) {
    return e.code === 'EBUSY' || e.code === 'ETXTBSY';
  }
}

// Takes the game directory's lock file, then waits for a helper started there
// to end (between its two moves the program file is missing, and a launcher
// that looked then would take it for an interrupted update), both within
// seconds. Resolves to a function that lets go, or null without the turn.
async function takeTurn(gameDir, seconds, say, helper = HELPER) {
  const file = path.join(gameDir, '.quenderbal-launcher.lock');
  const until = Date.now() + seconds * 1000;
  let letGo = null;
  for (let said = false; !letGo;) {
    try {
      const fd = fs.openSync(file, 'wx');
      fs.writeSync(fd, String(process.pid));
      fs.closeSync(fd);
      letGo = () => fs.rmSync(file, { force: true });
      break;
    } catch (e) {
      if (e.code !== 'EEXIST') {
        say(`cannot make the lock of '${gameDir}' (${e.code}); going on without it`);
        letGo = () => {};
        break;
      }
    }
    let owner = NaN;
    try {
      owner = Number(fs.readFileSync(file, 'utf8'));
    } catch {}
    if (owner && !alive(owner)) {
      // Its launcher ended without letting go. (Two launchers that find it so
      // at the same moment may both go on: only after a launcher was ended.)
      fs.rmSync(file, { force: true });
      continue;
    }
    if (!said) say(`another launcher is at work in '${gameDir}'; waiting for it to finish`);
    said = true;
    if (Date.now() >= until) return null;
    await sleep(0.05);
  }
  for (let said = false; helperRuns(gameDir, helper); await sleep(0.05)) {
    if (!said) say(`${helper} still runs in '${gameDir}'; waiting for it to end`);
    said = true;
    if (Date.now() >= until) {
      letGo();
      return null;
    }
  }
  return letGo;
}

// --- backups -------------------------------------------------------------------

function backupName(program, tag) {
  const ext = path.extname(program);
  return `${program.slice(0, program.length - ext.length)}-${tag}${ext}`;
}

// A backup tag no backup beside the program has yet: the time in UTC
// (20261215T103000), then -2, -3, ... should that backup still be there (it
// stays when the old program was still running). Never twelve characters, so
// that a backup's name is no tagged name to the helper.
function freshTag(gameDir, program) {
  const stamp = new Date().toISOString().replace(/[-:]/g, '').slice(0, 15);
  let tag = stamp;
  for (let n = 2; n < 10000 && fs.existsSync(path.join(gameDir, backupName(program, tag))); n++) tag = `${stamp}-${n}`;
  return tag;
}

// The tags freshTag makes; nothing else beside the program is a backup of ours.
const RECIPE_TAG = /^\d{8}T\d{6}(-\d{1,4})?$/;

// The backups of program that updates of this recipe (or the C++ launcher)
// left in the game directory, oldest first, as paths: by time, then by the
// number after it (none is 1).
function backupsOf(gameDir, program) {
  const file = path.join(gameDir, program);
  const ext = path.extname(file);
  const stem = `${path.basename(file, ext)}-`;
  let entries;
  try {
    entries = fs.readdirSync(path.dirname(file), { withFileTypes: true });
  } catch {
    return [];
  }
  const number = (tag) => (tag.length > 16 ? Number(tag.slice(16)) : 1);
  return entries
    .filter((e) => !e.isDirectory() && e.name.startsWith(stem) && e.name.endsWith(ext))
    .map((e) => e.name.slice(stem.length, e.name.length - ext.length))
    .filter((tag) => RECIPE_TAG.test(tag))
    .sort((a, b) => (a.slice(0, 15) !== b.slice(0, 15) ? (a < b ? -1 : 1) : number(a) - number(b)))
    .map((tag) => path.join(gameDir, backupName(program, tag)));
}

// Moves from to to, never over a file that is there. Node's rename replaces
// one (rename(2); MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows) and
// has no move that does not, so the recipe looks first: should another
// program make to between the look and the move, it is replaced. A hard link
// would refuse it, but Windows deletes no running program's file, which the
// old program, put back while it still runs, may be.
function moveWithoutReplacing(from, to) {
  if (fs.existsSync(to)) throw Object.assign(new Error(`'${to}' exists`), { code: 'EEXIST' });
  fs.renameSync(from, to);
}

// When the program file is missing and a backup of it is there, an update was
// stopped between its two moves (the machine lost power, say): the newest
// backup is the program that stood there, and takes its name again.
function putBackInterruptedUpdate(gameDir, program, say) {
  const file = path.join(gameDir, program);
  if (fs.existsSync(file)) return;
  const backup = backupsOf(gameDir, program).pop();
  if (!backup) return;
  try {
    moveWithoutReplacing(backup, file);
    say(`'${file}' was missing after an interrupted update; put '${backup}' back`);
  } catch (e) {
    say(`'${file}' is missing; cannot put '${backup}' back (${e.code})`);
  }
}

// Backups that earlier updates left because their old program was still
// running: those no longer running can go now (Windows deletes no running
// program's file; that one stays until the next time).
function deleteLeftoverBackups(gameDir, program) {
  for (const backup of backupsOf(gameDir, program)) {
    try {
      fs.unlinkSync(backup);
    } catch {}
  }
}

// When the helper has put the new program in place but it does not start (a
// truncated download), the old program is still there under this update's
// backup name: the files go back to where they were before the update, the
// new program to newFile again. Returns whether they went back.
function undoUpdate(gameDir, program, newFile, tag, say) {
  const file = path.join(gameDir, program);
  const download = path.join(gameDir, newFile);
  const backup = path.join(gameDir, backupName(program, tag));
  if (!tag || !fs.existsSync(backup)) return false;
  try {
    moveWithoutReplacing(file, download);
  } catch (e) {
    say(`cannot move '${file}' back to '${download}' (${e.code})`);
    return false;
  }
  try {
    moveWithoutReplacing(backup, file);
  } catch (e) {
    say(`cannot put '${backup}' back (${e.code})`);
    try {
      moveWithoutReplacing(download, file);
    } catch {}
    return false;
  }
  say(`put the old program back from '${backup}'; the new one is '${download}' again`);
  return true;
}

// --- Play ----------------------------------------------------------------------

// Runs the helper from the game directory and resolves, once it has ended, to
// its exit status and standard error, or to status null and the reason when
// it did not start. Standard error goes to a file, not a pipe: the helper
// hands its standard handles on to the game, which may keep a pipe open (and
// 'close' from coming) for as long as it runs. 'exit' is the helper's end.
function runHelper(helper, args, gameDir, encoding) {
  const errFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'quenderbal-')), 'stderr');
  const fd = fs.openSync(errFile, 'w+');
  let finished = null;
  const finish = (status, reason) => {
    if (finished) return finished; // 'error' and 'exit' may both come
    fs.closeSync(fd);
    const err = reason || new TextDecoder(encoding).decode(fs.readFileSync(errFile));
    try {
      fs.rmSync(path.dirname(errFile), { recursive: true, force: true });
    } catch {
      // The game holds the file for as long as it runs, and Windows deletes
      // no file held open: it stays in the temporary directory, a few bytes.
    }
    finished = { status, err };
    return finished;
  };
  return new Promise((resolve) => {
    let child;
    try {
      child = start(helper, args, gameDir, ['ignore', 'ignore', fd]);
    } catch (e) {
      resolve(finish(null, `cannot start '${helper}': ${e.message}`));
      return;
    }
    child.once('error', (e) => resolve(finish(null, `cannot start '${helper}': ${e.message}`)));
    child.once('exit', (code, signal) => resolve(finish(code === null ? signal : code)));
  });
}

// Runs the helper until the update is done, failed, or out of budget; result
// gets its last exit status and why it failed. Resolves to whether it was
// done, and the last run's backup tag.
async function update(o, gameArgs, log, result) {
  const encoding = logEncoding(o.utf8Build, o.codePage);
  const helper = path.join(o.gameDir, o.helper);
  const firstStart = Date.now();
  for (let waits = 0; ; waits++) {
    const logSize = fileSize(log);
    const tag = freshTag(o.gameDir, o.program);
    const started = Date.now();
    const { status, err } = await runHelper(helper, helperArguments(gameArgs, tag, o.program, o.newFile, log),
      o.gameDir, encoding);
    result.status = status;
    if (status === 0) return { done: true, tag };
    if (status === null) {
      result.reason = err;
      return { done: false, tag };
    }
    const entry = oneLine(lastEntry(readLog(log, logSize, encoding)));
    result.reason = entry || oneLine(err) ||
      `no new entry in the log '${log}' (when it cannot be written, the helper writes logging.txt in the game directory)`;
    const moved = [o.program, o.newFile, backupName(o.program, tag)].map((p) => path.join(o.gameDir, p));
    const held = fileInUse(entry, moved);
    const now = Date.now();
    const wait = held && folderAcceptsANewFile(held) ?
      nextWait(waits, (now - firstStart) / 1000, (now - started) / 1000, o.retryFor) : 0;
    if (!wait) return { done: false, tag };
    o.say(`'${held}' is in use by another program (a scanner checking it, say); trying the update again in ${wait} s`);
    await sleep(wait);
    // A run that could not put the old program back left it under its backup name.
    putBackInterruptedUpdate(o.gameDir, o.program, o.say);
  }
}

// Starts the program as it is, quoted once, from the game directory; resolves
// to whether it started. The game is not waited for.
function startGame(gameDir, program, args, say) {
  const file = path.join(gameDir, program);
  return new Promise((resolve) => {
    let game;
    try {
      game = start(file, args, gameDir, 'ignore');
    } catch (e) {
      say(`cannot start '${file}': ${e.message}`);
      resolve(false);
      return;
    }
    game.once('error', (e) => {
      say(`cannot start '${file}': ${e.message}`);
      resolve(false);
    });
    game.once('spawn', () => {
      game.unref();
      resolve(true);
    });
  });
}

// The launcher's own program file when it lies in the game directory (an
// Electron launcher beside the game), or ''. Such a launcher can update itself
// by naming its own file as the program: then its file runs, and is no
// interrupted update's. The backups of its earlier updates are deleted with
// the program's.
function ownFileIn(gameDir, launcherFile) {
  return launcherFile && pathKey(path.dirname(launcherFile)) === pathKey(gameDir) ? path.basename(launcherFile) : '';
}

// Whether an argument would be dropped (step 1 at the top).
const wouldDrop = (arg, utf8Build) => !utf8InEffect(utf8Build) && turnsIntoAsciiMark(arg);

// Play: see the top of this file. Resolves once the helper has ended (not the
// game) to { updated, played, status, reason, dropped }: reason is why the
// update failed or did not run, '' when there was nothing to update or it was
// done.
async function play(options) {
  const o = {
    gameArgs: [], program: 'game.exe', newFile: 'game.new', log: 'update.log', utf8Build: false, codePage: 0,
    retryFor: RETRY_SECONDS, helper: HELPER, launcherFile: process.execPath, say: sayOnStderr, ...options,
  };
  o.gameDir = path.resolve(o.gameDir);
  logEncoding(o.utf8Build, o.codePage); // says now, before anything, when the code page is missing
  const log = path.isAbsolute(o.log) ? o.log : path.join(o.gameDir, o.log);
  const result = { updated: false, played: false, status: null, reason: '', dropped: [] };
  const gameArgs = [];
  for (const arg of o.gameArgs) {
    if (wouldDrop(arg, o.utf8Build)) {
      o.say(`dropped the game argument ${JSON.stringify(arg)}: the system code page may turn characters of it into ASCII marks (quotes, slashes, blanks, +, -, ...)`);
      result.dropped.push(arg);
    } else {
      gameArgs.push(arg);
    }
  }
  const lockWait = o.retryFor + 30; // another launcher's budget and a run more
  const letGo = await takeTurn(o.gameDir, lockWait, o.say, o.helper);
  if (!letGo) {
    result.reason = `another launcher or the helper in '${o.gameDir}' has not finished within ${lockWait} s`;
    o.say(`${result.reason}; starting the program as it is`);
    result.played = await startGame(o.gameDir, o.program, gameArgs, o.say);
    return result;
  }
  try {
    const own = ownFileIn(o.gameDir, o.launcherFile);
    const updatesItself = own !== '' && pathKey(path.join(o.gameDir, o.program)) === pathKey(o.launcherFile);
    if (!updatesItself) putBackInterruptedUpdate(o.gameDir, o.program, o.say);
    deleteLeftoverBackups(o.gameDir, o.program);
    if (own && !updatesItself) deleteLeftoverBackups(o.gameDir, own);

    if (!fs.existsSync(path.join(o.gameDir, o.newFile))) {
      result.played = await startGame(o.gameDir, o.program, gameArgs, o.say);
      return result;
    }
    const { done, tag } = await update(o, gameArgs, log, result);
    if (done) {
      result.updated = result.played = true;
      return result;
    }
    o.say(`the update failed (quenderbal_helper exit status ${result.status}): ${result.reason}`);
    // The program as it is, or as it was should the helper have been unable
    // to put it back, or should the new one not start.
    putBackInterruptedUpdate(o.gameDir, o.program, o.say);
    result.played = await startGame(o.gameDir, o.program, gameArgs, o.say) ||
      (undoUpdate(o.gameDir, o.program, o.newFile, tag, o.say) &&
        await startGame(o.gameDir, o.program, gameArgs, o.say));
    return result;
  } finally {
    letGo();
  }
}

module.exports = {
  quote, helperArguments, commandLine, turnsIntoAsciiMark, logEncoding, decoderName, readLog, lastEntry, oneLine, pathKey,
  fileInUse, nextWait, helperRuns, takeTurn, backupsOf, play, TURNED, HELPER, WINDOWS,
};

// --- from a shell ----------------------------------------------------------------

const USAGE = 'usage: node quenderbal_update.js [--utf8-build] [--code-page N] [--program NAME] [--new NAME] ' +
  '[--log PATH] [--retry-for SECONDS] GAME_DIR [--] [game arguments...]\n';

// The options of the reference launcher, and those only this recipe needs:
//   --utf8-build     the game directory holds the UTF-8 build of the helper
//   --code-page N    the system code page (GetACP), which plain Node cannot ask
//                    for: the default build's log is in it
//   --program NAME   the program file to replace, relative to the game directory (game.exe)
//   --new NAME       the downloaded file that takes its place (game.new)
//   --log PATH       the helper's log; a relative path counts from the game directory (update.log)
//   --retry-for SECONDS  how long an update whose file another program holds is tried again (20)
// Exit status, as the reference launcher's: 0 the program was started, updated
// when there was a new one; 1 the update failed (or another launcher did not
// finish) and the program as it was has been started; 2 wrong usage or
// nothing could be started; 3 a game argument would be dropped (best fit, see
// step 1 at the top), so nothing was started: from a shell the arguments are
// the caller's to change, where a launcher's Play drops them and goes on.
function main(argv) {
  const options = { utf8Build: false, codePage: 0 };
  const valued = { '--code-page': 'codePage', '--program': 'program', '--new': 'newFile', '--log': 'log', '--retry-for': 'retryFor' };
  const fail = (text) => {
    process.stderr.write(`launcher: ${text}\n${USAGE}`);
    return Promise.resolve(2);
  };
  while (argv.length && argv[0].startsWith('--') && argv[0] !== '--') {
    const option = argv.shift();
    if (option === '--utf8-build') {
      options.utf8Build = true;
    } else if (valued[option]) {
      if (!argv.length || argv[0] === '') return fail(`${option} needs a value`);
      const value = argv.shift();
      const number = Number(value);
      if (option === '--code-page' && !(Number.isInteger(number) && number > 0)) return fail('--code-page needs a number');
      if (option === '--retry-for' && !(number >= 0 && number <= 3600)) return fail('--retry-for needs a number of seconds from 0 to 3600');
      options[valued[option]] = option === '--code-page' || option === '--retry-for' ? number : value;
    } else {
      return fail(`unknown option ${option}`);
    }
  }
  if (!argv.length) return fail('no game directory');
  options.gameDir = argv.shift();
  if (argv[0] === '--') argv.shift();
  options.gameArgs = argv;
  const refused = argv.filter((arg) => wouldDrop(arg, options.utf8Build));
  if (refused.length) {
    sayOnStderr(`the game arguments ${JSON.stringify(refused)} hold characters that the system code page may turn ` +
      'into ASCII marks (quotes, slashes, blanks, +, -, ...), so the game would not receive them as given; nothing was ' +
      'started');
    return Promise.resolve(3);
  }
  return play(options).then((r) => (r.updated || (r.played && !r.reason) ? 0 : r.played ? 1 : 2),
    (e) => fail(e.message));
}

// exitCode, not exit(): on Windows a pipe takes what was written later.
if (require.main === module) main(process.argv.slice(2)).then((status) => { process.exitCode = status; });
