// The JavaScript recipe's tests: its quoting on every row of the shared
// table, its decisions (the best-fit table, the log from an offset, error
// 13), and Play against the native build of the helper, with the recording
// child standing in for the game.
//
//   QH_HELPER=build/host/quenderbal_helper QH_CHILD=build/host/tests/tools/record_child \
//       node --test examples/recipes/
//
// Natively as root: a file or folder nobody may change is made with chattr
// +i. What only Windows shows is skipped with its reason; everything else
// fails loudly when a program is missing.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, it, beforeEach, afterEach } = require('node:test');

const recipe = require('./quenderbal_update');

const CASES = JSON.parse(fs.readFileSync(path.join(__dirname, 'quoting_cases.json'), 'utf8')).cases;

describe('quoting', () => {
  it('every row of the shared table', () => {
    assert.ok(CASES.length >= 10);
    for (const c of CASES) {
      assert.deepEqual(c.game_args.map(recipe.quote), c.for_game, c.name);
      const args = recipe.helperArguments(c.game_args, '20261215T103000', 'game.exe', 'game.new', 'C:\\My Games\\update.log');
      assert.deepEqual(args.slice(0, c.for_game.length), c.for_game, c.name);
      assert.equal(recipe.commandLine('C:\\My Games\\quenderbal_helper.exe', args),
        `"C:\\My Games\\quenderbal_helper.exe" ${c.helper_line}${c.helper_line ? ' ' : ''}` +
        '/MZ=20261215T103000 /MO=game.exe /MT=game.new "/ML=C:\\My Games\\update.log"', c.name);
    }
  });
});

describe('best fit', () => {
  it('the table of turned characters refuses exactly the rows best fit turns', () => {
    for (const c of CASES) assert.equal(c.game_args.some(recipe.turnsIntoAsciiMark), c.best_fit_turns, c.name);
  });

  it("holds the guide's table", () => {
    const guide = fs.readFileSync(path.join(__dirname, '..', '..', 'docs', 'integrating.md'), 'utf8');
    const source = fs.readFileSync(path.join(__dirname, 'quenderbal_update.js'), 'utf8');
    const table = (text) => text.match(/const TURNED = (\/.*\/);/)[1];
    assert.equal(table(source), table(guide));
  });

  it('refuses what becomes a mark of any kind, and passes look-alikes that say the same', () => {
    const cases = [
      ['\uFF02', true, 'a fullwidth quote: a quote'], ['\u00A5', true, 'the yen sign: a backslash in 932'],
      ['\uFF0B', true, "a fullwidth plus: '+'"], ['\u2212', true, "the minus sign: '-' in 1252"],
      ['\uFF05', true, "a fullwidth percent sign: '%'"], ['\uFF5C', true, "a fullwidth bar: '|'"],
      ['\uFF1D', true, "a fullwidth equals sign: '='"], ['\uFF0E', true, "a fullwidth full stop: '.'"],
      ['\u263A', true, 'a smiling face: a control character in 874'], ['\u25CB', true, 'a white circle: a tab in 874'],
      ['\uFF2C', false, 'a fullwidth L: the letter'], ['\uFF11', false, 'a fullwidth 1: the digit'],
      ['\uFF1F', false, "a fullwidth '?': '?'"], ['\u0141', false, 'Ł: L'],
    ];
    for (const [arg, turns, what] of cases) assert.equal(recipe.turnsIntoAsciiMark(`x${arg}y`), turns, what);
  });

  it('what a launcher writes itself passes', () => {
    const ascii = Array.from({ length: 0x7f }, (_, i) => String.fromCharCode(i + 1)).join('');
    for (const arg of ['a "quoted" \\ / \t arg', ascii, 'Łukasz', 'ソ', '名前', '🎮']) {
      assert.equal(recipe.turnsIntoAsciiMark(arg), false, arg);
    }
  });

  it("Windows' own conversion", { skip: "only Windows: its best-fit tables, which plain Node cannot reach, and the Windows " +
    "version (os.release) that the UTF-8 build's code page counts from; tests/node-win/recipe_under_windows.js holds the " +
    "table against them under Node's Windows build (the wine tier: wine.recipes.node, wine.recipes.node_932)" }, () => {});
});

describe('the log', () => {
  it("only what came after the noted size, in the helper's code page", (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'recipe-'));
    t.after(() => fs.rmSync(dir, { recursive: true }));
    const log = path.join(dir, 'update.log');
    const old = Buffer.from('quenderbal_helper: Done\r\n\r\n');
    const text = "quenderbal_helper: Output file 'C:\\Spiele Müller\\game.exe' does not exist, exit.\r\n\r\n";
    fs.writeFileSync(log, Buffer.concat([old, Buffer.from(text, 'latin1')]));
    assert.equal(recipe.readLog(log, old.length, 'windows-1252'), text);
    assert.equal(recipe.lastEntry(recipe.readLog(log, 0, 'windows-1252')), text);
    assert.equal(recipe.readLog(log, 1e6, 'windows-1252'), old.toString() + text);
    assert.equal(recipe.readLog(path.join(dir, 'none.log'), 0, 'utf-8'), '');
    assert.equal(recipe.oneLine('a\r\n\tb,\r\n\r\n'), 'a \tb,');
  });

  it('the code page by a decoder this Node has', () => {
    if (!recipe.WINDOWS) assert.equal(recipe.logEncoding(false, 0), 'utf-8', 'natively the helper writes bytes as given');
    const texts = { 1252: ['M\xfcller', [0x4d, 0xfc, 0x6c, 0x6c, 0x65, 0x72]], 1251: ['Дм', [0xc4, 0xec]],
      932: ['ソ', [0x83, 0x5c]], 936: ['名', [0xc3, 0xfb]], 949: ['한', [0xc7, 0xd1]], 950: ['名', [0xa6, 0x57]],
      874: ['ก', [0xa1]], 1250: ['Ł', [0xa3]] };
    for (const [cp, [text, bytes]] of Object.entries(texts)) {
      assert.equal(new TextDecoder(recipe.decoderName(Number(cp))).decode(Buffer.from(bytes)), text, cp);
    }
  });
});

describe('error 13', () => {
  const moved = ['D:\\Games\\Quenderbal\\game.exe', 'D:\\Games\\Quenderbal\\game.new', 'D:\\Games\\Quenderbal\\game-20261215T103000.exe'];
  const entry = (from, to, error = 13) => `quenderbal_helper: Failed to rename '${from}' to '${to}', error ${error}: Permission denied, exit.`;

  it('finds the held file however the paths are written', () => {
    for (const [from, to] of [
      ['D:\\Games\\Quenderbal\\game.new', 'D:\\Games\\Quenderbal\\game.exe'],
      ['d:\\games\\QUENDERBAL\\GAME.NEW', 'D:\\Games\\Quenderbal\\game.exe'],
      ['D:/Games/Quenderbal/game.new', 'D:\\Games\\Quenderbal\\game.exe'],
      ['D:\\Games\\Quenderbal\\\\game.new', '\\\\?\\D:\\Games\\Quenderbal\\game.exe'],
    ]) assert.equal(recipe.fileInUse(entry(from, to), moved), from, from);
    assert.equal(recipe.fileInUse(entry(moved[1], moved[0]), moved.map((p) => p.toLowerCase().replace(/\\/g, '/'))), moved[1]);
    const odd = ["C:\\a' to 'b\\game.exe", "C:\\a' to 'b\\game.new"];
    assert.equal(recipe.fileInUse(entry(odd[1], odd[0]), odd), odd[1]);
  });

  it('anything else is no hold', () => {
    for (const e of [entry(moved[1], moved[0], 2), entry('D:\\Games\\Other\\game.new', moved[0]),
      entry(moved[1], 'D:\\Games\\Quenderbal\\other.exe'),
      "quenderbal_helper: Target file 'D:\\Games\\Quenderbal\\game.new' does not exist, errno=2, exit.", '']) {
      assert.equal(recipe.fileInUse(e, moved), '', e);
    }
  });

  it('waits grow and end within the budget', () => {
    assert.deepEqual([0, 1, 2, 3, 4].map((n) => recipe.nextWait(n, 0, 0, 20)), [0.5, 1, 2, 4, 4]);
    assert.equal(recipe.nextWait(0, 17, 2.6, 20), 0);
    assert.equal(recipe.nextWait(0, 17, 2.5, 20), 0.5);
  });

  it('held files', { skip: 'only Windows: a file held open without sharing by a scanner; natively a file nobody may move (chattr +i) stands in for it below' }, () => {});
  it('the named mutex', { skip: "plain Node cannot take the C++ launcher's named mutex on any system: its lock is a file in the game directory, tested below" }, () => {});
});

function need(variable) {
  const file = process.env[variable];
  if (!file || !fs.existsSync(file)) throw new Error(`${variable} must name the native build's program (it is ${file}): ctest sets it`);
  return file;
}

// A game directory (with a blank in its name) holding the helper, the old
// game (the recording child) and a new game: the child with bytes of its own
// appended.
class Sandbox {
  constructor() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'recipe-'));
    this.dir = path.join(this.root, 'game dir');
    fs.mkdirSync(this.dir);
    fs.copyFileSync(need('QH_HELPER'), this.path(recipe.HELPER));
    fs.chmodSync(this.path(recipe.HELPER), 0o755);
    this.old = fs.readFileSync(need('QH_CHILD'));
    this.new = Buffer.concat([this.old, Buffer.from('\0the new build')]);
    fs.writeFileSync(this.path('game.exe'), this.old, { mode: 0o755 });
    fs.writeFileSync(this.path('game.new'), this.new, { mode: 0o755 });
    this.protected = new Set();
  }

  path(name) { return path.join(this.dir, name); }

  protect(p) { execFileSync('chattr', ['+i', p]); this.protected.add(p); }

  unprotect(p) { if (this.protected.delete(p)) execFileSync('chattr', ['-i', p]); }

  // The game's record once it holds wanted (a bound for a run gone wrong).
  async record(wanted = 'end\n', program = 'game.exe') {
    for (const until = Date.now() + 60000; Date.now() < until; await new Promise((r) => setTimeout(r, 20))) {
      try {
        const text = fs.readFileSync(this.path(`${program}.record`), 'utf8');
        if (text.includes(wanted)) return text;
      } catch {}
    }
    throw new Error(`the game wrote no record with ${JSON.stringify(wanted)}`);
  }

  // The game's arguments and current directory from its record.
  async game(program = 'game.exe') {
    const values = Object.fromEntries((await this.record('end\n', program)).split('\n').filter((l) => l.includes('='))
      .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
    const args = [];
    for (let i = 1; i < Number(values.argc); i++) args.push(values[`arg${i}`]);
    return { args, cwd: values.cwd };
  }

  close() {
    for (const p of [...this.protected]) this.unprotect(p);
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

describe('against the native helper', { skip: recipe.WINDOWS ? 'the native build\'s cases' : false }, () => {
  let box;
  let said;
  beforeEach(() => {
    box = new Sandbox();
    said = [];
  });
  afterEach(() => box.close());
  const play = (gameArgs, options = {}) => recipe.play({ gameDir: box.dir, gameArgs, say: (s) => said.push(s), ...options });

  it('every row of the table reaches the updated game in the game directory', async () => {
    for (const c of CASES) {
      const row = new Sandbox();
      try {
        const result = await recipe.play({ gameDir: row.dir, gameArgs: c.game_args, say: (s) => said.push(s) });
        assert.equal(result.updated, true, `${c.name}: ${JSON.stringify(result)}`);
        assert.deepEqual(await row.game(), { args: c.game_receives, cwd: row.dir }, c.name);
        assert.deepEqual(fs.readFileSync(row.path('game.exe')), row.new, c.name);
        assert.equal(fs.existsSync(row.path('game.new')), false, c.name);
      } finally {
        row.close();
      }
    }
  });

  it('no new file plays the game without the helper', async () => {
    fs.rmSync(box.path('game.new'));
    const result = await play(['-windowed', 'level 3']);
    assert.deepEqual(result, { updated: false, played: true, status: null, reason: '', dropped: [] });
    assert.deepEqual(await box.game(), { args: ['-windowed', 'level 3'], cwd: box.dir });
    assert.equal(fs.existsSync(box.path('update.log')), false, 'the helper did not run');
  });

  it('a new file that is a directory fails the update and the old game plays', async () => {
    fs.rmSync(box.path('game.new'));
    fs.mkdirSync(box.path('game.new'));
    const result = await play(['level 3']);
    assert.deepEqual([result.updated, result.played, result.status], [false, true, 1]);
    assert.match(result.reason, /is a directory, exit\.$/);
    assert.deepEqual(await box.game(), { args: ['level 3'], cwd: box.dir });
    assert.deepEqual(fs.readFileSync(box.path('game.exe')), box.old);
    assert.ok(said.some((s) => s.startsWith('the update failed (quenderbal_helper exit status 1)')), said.join('\n'));
  });

  it("only this run's entries count", async () => {
    fs.writeFileSync(box.path('update.log'), "quenderbal_helper: Done\r\n\r\nquenderbal_helper: Launching 'x'...\r\n\r\n");
    fs.rmSync(box.path('game.new'));
    fs.mkdirSync(box.path('game.new'));
    assert.match((await play([])).reason, /^quenderbal_helper: Target file '/);
    await box.game(); // the old game, which plays
  });

  it('a helper that does not start is a failed update and the old game plays', async () => {
    fs.rmSync(box.path(recipe.HELPER));
    const result = await play(['x']);
    assert.deepEqual([result.updated, result.played, result.status], [false, true, null]);
    assert.match(result.reason, /cannot start/);
    assert.deepEqual((await box.game()).args, ['x']);
    assert.ok(fs.existsSync(box.path('game.new')));
  });

  it('what the helper says only on standard error is the reason', async () => {
    const result = await play([], { log: path.join(box.root, 'l'.repeat(1100)) });
    assert.deepEqual([result.updated, result.status], [false, 1]);
    assert.equal(result.reason, 'quenderbal_helper: Log file path is longer than 1023 bytes, exit.');
    assert.deepEqual(fs.readFileSync(box.path('game.exe')), box.old);
    assert.deepEqual((await box.game()).args, [], 'the old game plays');
  });

  it('Play resolves while the game runs on', async () => {
    // The game inherits the helper's standard handles: a recipe that waited
    // for standard error to close would wait for the game.
    const release = path.join(box.root, 'release');
    const result = await play([`--until=${release}`]);
    assert.equal(result.updated, true, JSON.stringify(result));
    assert.doesNotMatch(await box.record(), /finished/);
    fs.writeFileSync(release, '');
    await box.record('finished\n');
  });

  it('a file nobody may move is tried again until it is let go', async () => {
    // Natively an immutable new file fails the helper's move with error 13 in
    // a folder that accepts new files: what a scanner's hold gives.
    box.protect(box.path('game.new'));
    const result = await play(['level 3'], {
      say: (s) => {
        said.push(s);
        if (s.includes('is in use by another program')) box.unprotect(box.path('game.new'));
      },
    });
    assert.equal(result.updated, true, JSON.stringify(result));
    assert.equal(said.filter((s) => s.includes('trying the update again in 0.5 s')).length, 1, said.join('\n'));
    assert.deepEqual(fs.readFileSync(box.path('game.exe')), box.new);
    assert.deepEqual((await box.game()).args, ['level 3']);
  });

  it('a folder nobody may change is not waited for', async () => {
    fs.writeFileSync(box.path('game.exe.record'), ''); // the old game may write what exists
    box.protect(box.dir);
    const result = await play(['x'], { log: path.join(box.root, 'update.log') });
    assert.deepEqual([result.updated, result.played, result.status], [false, true, 1]);
    assert.match(result.reason, /error 13/);
    assert.equal(said.some((s) => s.includes('in use')), false, said.join('\n'));
    assert.deepEqual((await box.game()).args, ['x']);
    assert.deepEqual(fs.readFileSync(box.path('game.exe')), box.old);
  });

  it("a second Play waits for the first one's turn, and takes over a lock whose launcher ended", async () => {
    const letGo = await recipe.takeTurn(box.dir, 0, () => {});
    let waiting;
    const saidWait = new Promise((resolve) => { waiting = resolve; });
    const second = play(['two'], { say: (s) => { said.push(s); if (s.includes('another launcher is at work')) waiting(); } });
    await saidWait;
    assert.ok(fs.existsSync(box.path('game.new')), 'nothing done before its turn');
    letGo();
    const result = await second;
    assert.equal(result.updated, true, JSON.stringify(result));
    assert.deepEqual((await box.game()).args, ['two']);

    const ended = execFileSync(process.execPath, ['-e', 'process.stdout.write(String(process.pid))']).toString();
    fs.writeFileSync(box.path('.quenderbal-launcher.lock'), ended);
    fs.rmSync(box.path('game.exe.record'));
    assert.equal((await play(['three'])).played, true);
    assert.deepEqual((await box.game()).args, ['three']);
  });

  it('a program missing after an interrupted update: the newest backup is put back first, the other backups go', async () => {
    // Backups of the recipe's form, each the old game with bytes of its own;
    // the newest by time and then by number. A tagged name is no backup.
    const backups = ['game-20261214T090000.exe', 'game-20261215T103000-2.exe', 'game-20261215T103000.exe'];
    for (const name of backups) fs.writeFileSync(box.path(name), Buffer.concat([box.old, Buffer.from(name)]), { mode: 0o755 });
    fs.writeFileSync(box.path('game-A1B2C3D4E5F6.exe'), 'tagged');
    fs.writeFileSync(box.path('launcher-20261215T103000.exe'), 'a launcher that updated itself');
    fs.rmSync(box.path('game.exe'));
    fs.rmSync(box.path('game.new'));
    const result = await play(['x'], { launcherFile: box.path('launcher.exe') });
    assert.deepEqual([result.updated, result.played, result.reason], [false, true, '']);
    assert.deepEqual(said, [`'${box.path('game.exe')}' was missing after an interrupted update; put '${box.path(backups[1])}' back`]);
    assert.deepEqual(fs.readFileSync(box.path('game.exe')), Buffer.concat([box.old, Buffer.from(backups[1])]));
    assert.deepEqual((await box.game()).args, ['x']);
    assert.deepEqual(fs.readdirSync(box.dir).filter((n) => /-[0-9A-Z]+\.exe$/.test(n)), ['game-A1B2C3D4E5F6.exe']);
  });

  it('a new program that cannot start: the old one is put back and plays, the new one is the new file again', async () => {
    // Natively a download without its execute bit cannot start (Node would
    // hand a file of no known format to /bin/sh, as execvp does); on Windows a
    // truncated program fails with error 193, which the wine tier shows.
    fs.writeFileSync(box.path('game.new'), 'a truncated download\n');
    fs.chmodSync(box.path('game.new'), 0o644);
    const result = await play(['-x']);
    assert.deepEqual([result.updated, result.played, result.status], [false, true, 1]);
    assert.match(result.reason, /^quenderbal_helper: Unable to execute '.*', exit\.$/);
    const backup = said.at(-1).match(/^put the old program back from '(.*)'; the new one is '(.*)' again$/);
    assert.ok(backup, said.join('\n'));
    assert.equal(backup[2], box.path('game.new'));
    assert.match(said[1], /^cannot start '.*game\.exe': .*EACCES/);
    assert.deepEqual((await box.game()).args, ['-x']);
    assert.deepEqual(fs.readFileSync(box.path('game.exe')), box.old);
    assert.equal(fs.readFileSync(box.path('game.new'), 'utf8'), 'a truncated download\n');
    assert.equal(fs.existsSync(backup[1]), false);
  });

  it('the turn waits for a helper that still runs in the game directory', async () => {
    // Between the helper's two moves the program file is missing: a launcher
    // that looked then would put a backup back for the helper to delete. The
    // recording child stands in for a helper that runs on (a C++ launcher's
    // --no-wait); nobody may open its file for writing meanwhile.
    fs.copyFileSync(need('QH_CHILD'), box.path(recipe.HELPER));
    const release = path.join(box.root, 'release');
    const running = spawn(box.path(recipe.HELPER), [`--until=${release}`], { stdio: 'ignore' });
    const ended = new Promise((resolve) => running.once('exit', resolve));
    let turn = null;
    try {
      await box.record('end\n', recipe.HELPER);
      let waiting;
      const saidWait = new Promise((resolve) => { waiting = resolve; });
      const taking = recipe.takeTurn(box.dir, 60, (s) => { said.push(s); waiting(); }).then((letGo) => { turn = letGo; });
      await Promise.race([saidWait, taking]);
      assert.deepEqual(said, [`${recipe.HELPER} still runs in '${box.dir}'; waiting for it to end`]);
      assert.equal(turn, null);
      fs.writeFileSync(release, '');
      await ended;
      await taking;
    } finally {
      fs.writeFileSync(release, '');
      await ended;
    }
    assert.equal(typeof turn, 'function');
    turn();
    assert.equal(recipe.helperRuns(box.dir), false);
  });

  it('the command-line form: options, exit status', async () => {
    const run = (args) => spawnSync(process.execPath,
      [path.join(__dirname, 'quenderbal_update.js'), ...args], { encoding: 'utf8' });
    fs.renameSync(box.path('game.exe'), box.path('app.exe'));
    fs.renameSync(box.path('game.new'), box.path('app.next'));
    let r = run(['--program', 'app.exe', '--new', 'app.next', '--log', 'app.log', box.dir, '--', 'a b']);
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual((await box.game('app.exe')).args, ['a b']);
    assert.deepEqual(fs.readFileSync(box.path('app.exe')), box.new);
    assert.match(fs.readFileSync(box.path('app.log'), 'latin1'), /^quenderbal_helper: Done/);

    fs.rmSync(box.path('app.exe.record'));
    fs.mkdirSync(box.path('app.next'));
    r = run(['--program', 'app.exe', '--new', 'app.next', box.dir, 'c']);
    assert.equal(r.status, 1, 'the update failed, the program as it was started');
    assert.match(r.stderr, /^launcher: the update failed \(quenderbal_helper exit status 1\): .* is a directory, exit\.\n$/);
    assert.deepEqual((await box.game('app.exe')).args, ['c']);

    for (const args of [[], ['--retry-for', 'x', box.dir], ['--code-page'], ['--what', box.dir]]) {
      r = run(args);
      assert.equal(r.status, 2, args.join(' '));
      assert.match(r.stderr, /\nusage: /, args.join(' '));
    }
  });
});
