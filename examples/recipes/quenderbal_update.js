// What a game launcher written in JavaScript (Node.js, Electron's main
// process) does when the player clicks Play: update the game with
// quenderbal_helper when a new program has been downloaded, and start it.
// Copy this file into your launcher.
//
//   const { play } = require('./quenderbal_update');
//   const result = await play({ gameDir, gameArgs, utf8Build: true });
//
// Or from a shell: node quenderbal_update.js [--utf8-build] [--code-page N] GAME_DIR [--] [game arguments...]
//
// Each Play, in the game directory, where quenderbal_helper.exe lies beside
// the game:
//  1. game arguments that the default build would refuse are dropped, each
//     said (best fit: Windows turns some characters into quotes, slashes or
//     blanks on the helper's command line); none with the UTF-8 build on
//     Windows 10 version 1903 and later, whose code page writes them all.
//     Plain Node cannot ask Windows for its conversion, so a table of such
//     characters stands for it (the guide's), for every code page at once;
//  2. one launcher at a time per game directory: plain Node cannot take the
//     C++ launcher's named mutex, so the lock is a file made exclusively in
//     the game directory, holding this process's id (a lock whose process
//     has ended is taken over);
//  3. no new program: the game starts as it is, without the helper;
//  4. otherwise the helper runs, from the game directory, with each game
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
//  5. a failure on a file that another program holds (error 13 in a folder
//     that accepts a new file: a scanner checking the download) runs the
//     helper again after a growing wait, within a budget of 20 seconds;
//  6. a failed update starts the game as it is, with the same arguments.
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
// argv0): what runs is what the tests check.
function start(file, args, cwd, stdio) {
  if (WINDOWS) {
    const line = commandLine(file, args);
    const rest = line.slice(`"${file}"`.length + 1);
    return childProcess.spawn(file, rest ? [rest] : [], {
      cwd, stdio, windowsHide: true, windowsVerbatimArguments: true, argv0: `"${file}"`,
    });
  }
  return childProcess.spawn(file, args, { cwd, stdio });
}

// --- best fit ------------------------------------------------------------------

// Characters that best fit turns into '"', '\', '/', a blank or a tab in some
// code page (wine's tables of 874, 932, 936, 949, 950, 1250-1258; the guide's
// table). Windows' own tables may hold more: the UTF-8 build is the sure way.
const TURNED = /[\u00A5\u00B4\u02BA\u030E\u2000-\u2006\u2044\u20A9\u2215\u2216\u25CB\u3000\u301D\u301E\uFF02\uFF0F\uFF3C]/;
const turnsIntoSeparator = (arg) => TURNED.test(arg);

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

// Takes the game directory's lock file, waiting at most seconds for another
// launcher to let go. Resolves to a function that lets go, or null without
// the turn.
async function takeTurn(gameDir, seconds, say) {
  const file = path.join(gameDir, '.quenderbal-launcher.lock');
  const until = Date.now() + seconds * 1000;
  for (let said = false; ;) {
    try {
      const fd = fs.openSync(file, 'wx');
      fs.writeSync(fd, String(process.pid));
      fs.closeSync(fd);
      return () => fs.rmSync(file, { force: true });
    } catch (e) {
      if (e.code !== 'EEXIST') {
        say(`cannot make the lock of '${gameDir}' (${e.code}); going on without it`);
        return () => {};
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
}

// --- Play ----------------------------------------------------------------------

function backupName(program, tag) {
  const ext = path.extname(program);
  return `${program.slice(0, program.length - ext.length)}-${tag}${ext}`;
}

// A backup tag no backup beside the program has yet: the time in UTC, then -2, -3, ...
function freshTag(gameDir, program) {
  const stamp = new Date().toISOString().replace(/[-:]/g, '').slice(0, 15);
  let tag = stamp;
  for (let n = 2; fs.existsSync(path.join(gameDir, backupName(program, tag))); n++) tag = `${stamp}-${n}`;
  return tag;
}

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
    fs.rmSync(path.dirname(errFile), { recursive: true, force: true });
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
    if (status === 0) return true;
    if (status === null) {
      result.reason = err;
      return false;
    }
    const entry = oneLine(lastEntry(readLog(log, logSize, encoding)));
    result.reason = entry || oneLine(err) ||
      `no new entry in the log '${log}' (when it cannot be written, the helper writes logging.txt in the game directory)`;
    const moved = [o.program, o.newFile, backupName(o.program, tag)].map((p) => path.join(o.gameDir, p));
    const held = fileInUse(entry, moved);
    const now = Date.now();
    const wait = held && folderAcceptsANewFile(held) ?
      nextWait(waits, (now - firstStart) / 1000, (now - started) / 1000, o.retryFor) : 0;
    if (!wait) return false;
    o.say(`'${held}' is in use by another program (a scanner checking it, say); trying the update again in ${wait} s`);
    await sleep(wait);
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

// Play: see the top of this file. Resolves once the helper has ended (not the
// game) to { updated, played, status, reason, dropped }.
async function play(options) {
  const o = {
    gameArgs: [], program: 'game.exe', newFile: 'game.new', log: 'update.log', utf8Build: false, codePage: 0,
    retryFor: RETRY_SECONDS, helper: HELPER, say: sayOnStderr, ...options,
  };
  o.gameDir = path.resolve(o.gameDir);
  logEncoding(o.utf8Build, o.codePage); // says now, before anything, when the code page is missing
  const log = path.isAbsolute(o.log) ? o.log : path.join(o.gameDir, o.log);
  const result = { updated: false, played: false, status: null, reason: '', dropped: [] };
  const gameArgs = [];
  for (const arg of o.gameArgs) {
    if (!utf8InEffect(o.utf8Build) && turnsIntoSeparator(arg)) {
      o.say(`dropped the game argument ${JSON.stringify(arg)}: the system code page may turn characters of it into quotes, slashes or blanks`);
      result.dropped.push(arg);
    } else {
      gameArgs.push(arg);
    }
  }
  const letGo = await takeTurn(o.gameDir, o.retryFor + 30, o.say);
  try {
    if (!letGo) {
      o.say(`another launcher in '${o.gameDir}' has not finished; starting the program as it is`);
    } else if (!fs.existsSync(path.join(o.gameDir, o.newFile))) {
      result.played = await startGame(o.gameDir, o.program, gameArgs, o.say);
      return result;
    } else if (await update(o, gameArgs, log, result)) {
      result.updated = result.played = true;
      return result;
    } else {
      o.say(`the update failed (quenderbal_helper exit status ${result.status}): ${result.reason}`);
    }
    result.played = await startGame(o.gameDir, o.program, gameArgs, o.say);
    return result;
  } finally {
    if (letGo) letGo();
  }
}

module.exports = {
  quote, helperArguments, commandLine, turnsIntoSeparator, logEncoding, decoderName, readLog, lastEntry, oneLine, pathKey,
  fileInUse, nextWait, takeTurn, play, HELPER, WINDOWS,
};

if (require.main === module) {
  const argv = process.argv.slice(2);
  const options = { utf8Build: false, codePage: 0 };
  for (; ;) {
    if (argv[0] === '--utf8-build') options.utf8Build = Boolean(argv.shift());
    else if (argv[0] === '--code-page') options.codePage = Number(argv.splice(0, 2)[1]);
    else break;
  }
  if (!argv.length) {
    process.stderr.write('usage: node quenderbal_update.js [--utf8-build] [--code-page N] GAME_DIR [--] [game arguments...]\n');
    process.exit(2);
  }
  options.gameDir = argv.shift();
  if (argv[0] === '--') argv.shift();
  options.gameArgs = argv;
  play(options).then((r) => process.exit(r.played && !r.reason ? 0 : r.played ? 1 : 2));
}
