// The JavaScript recipe (examples/recipes/quenderbal_update.js) under Node's
// own Windows build, against the 64-bit Windows build of the helper, with the
// recording child as the game: what the native tests cannot show. The wine
// tier runs it under wine64 (tests/wine-run), once in the code page of the
// C.UTF-8 locale and once in Japanese; on Windows it runs as it is:
//
//   set QH_HELPER=...\quenderbal_helper.exe & set QH_HELPER_UTF8=...\utf8\quenderbal_helper.exe
//   set QH_CHILD=...\record_child.exe & set QH_HOLDER=...\hold_file.exe & set QH_CODE_PAGE=1252
//   node --test recipe_under_windows.js
//
// QH_CODE_PAGE is the system code page the run expects; the tests fail when
// the helper's log says otherwise.
'use strict';

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, it } = require('node:test');

const RECIPES = path.join(__dirname, '..', '..', 'examples', 'recipes');
const recipe = require(path.join(RECIPES, 'quenderbal_update'));
const CASES = JSON.parse(fs.readFileSync(path.join(RECIPES, 'quoting_cases.json'), 'utf8')).cases;

function need(variable) {
  const value = process.env[variable];
  if (!value || !fs.existsSync(value)) throw new Error(`${variable} must name a program of the win64 build (it is ${value}): ctest sets it`);
  return value;
}

const CODE_PAGE = Number(process.env.QH_CODE_PAGE);
// Letters of the code page for the game directory's name, which the default
// build's log writes in it (in 932, ソ's second byte is a backslash).
const LETTERS = { 1252: 'Müller', 932: 'ソフト' };
// Characters of the best-fit table that this code page turns into an ASCII
// mark (a quote, a backslash, a '+', '-', '%' or '|'), and some that it
// writes as characters of its own (932 has the fullwidth forms).
const TURNS = { 1252: ['U+FF02', 'U+FF0B', 'U+FF0D', 'U+FF05', 'U+FF5C', 'U+2212'], 932: ['U+00A5', 'U+00A6'] };
const KEEPS = { 1252: ['U+00A5'], 932: ['U+FF02', 'U+FF0B', 'U+FF0D', 'U+FF05', 'U+FF5C'] };

describe('under Windows', { skip: recipe.WINDOWS ? false : 'Node\'s Windows build only' }, () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'recipe-'));
  process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
  let count = 0;

  // A game directory holding the helper (the default build or the UTF-8
  // one), the old game (the recording child) and a new game: the child with
  // bytes of its own appended.
  function gameDir(name, helper = 'QH_HELPER') {
    const dir = path.join(root, `${++count} ${name}`);
    fs.mkdirSync(dir);
    fs.copyFileSync(need(helper), path.join(dir, recipe.HELPER));
    const old = fs.readFileSync(need('QH_CHILD'));
    const young = Buffer.concat([old, Buffer.from('\0the new build')]);
    fs.writeFileSync(path.join(dir, 'game.exe'), old);
    fs.writeFileSync(path.join(dir, 'game.new'), young);
    return { dir, old, young, file: (n) => path.join(dir, n) };
  }

  // The game's record once it is complete: arguments as the C runtime split
  // them (bytes in the code page) and as UTF-8 from the wide command line.
  async function record(box) {
    const file = box.file('game.exe.record');
    for (const until = Date.now() + 60000; Date.now() < until; await new Promise((r) => setTimeout(r, 20))) {
      let text = '';
      try {
        text = fs.readFileSync(file, 'latin1');
      } catch {}
      if (!text.endsWith('end\n')) continue;
      const values = Object.fromEntries(text.split('\n').filter((l) => l.includes('='))
        .map((l) => [l.slice(0, l.indexOf('=')), Buffer.from(l.slice(l.indexOf('=') + 1), 'latin1')]));
      const argc = Number(values.argc);
      const decode = (bytes) => new TextDecoder(recipe.decoderName(CODE_PAGE)).decode(bytes);
      const args = [];
      const uargs = [];
      for (let i = 1; i < argc; i++) {
        args.push(decode(values[`arg${i}`]));
        uargs.push(values[`uarg${i}`].toString('utf8'));
      }
      return { args, uargs, cwd: decode(values.cwd) };
    }
    throw new Error(`the game wrote no record in ${box.dir}`);
  }

  // Under wine a new process now and then dies while wine sets it up, on a
  // busy machine above all: the start fails with 1359 (an internal error),
  // which Node reports as spawn UNKNOWN, before anything of the program ran
  // (the end-to-end harness starts such a program again too). A run that met
  // it is run again, without the game's record; on Windows the failure stands.
  const UNDER_WINE = fs.existsSync(path.join(process.env.SystemRoot || 'C:\\windows', 'system32', 'winecfg.exe'));
  async function again(box, run, startFailed) {
    for (let attempt = 1; ; attempt++) {
      const outcome = await run();
      if (!UNDER_WINE || attempt === 5 || !startFailed(outcome)) return outcome;
      fs.rmSync(box.file('game.exe.record'), { force: true });
    }
  }

  // The recipe from a shell, as a launcher's caller would run it.
  const cli = (box, args) => again(box,
    () => spawnSync(process.execPath, [path.join(RECIPES, 'quenderbal_update.js'), ...args], { encoding: 'utf8' }),
    (r) => Boolean(r.error) || r.stderr.includes('spawn UNKNOWN'));
  // Play as a launcher calls it.
  const play = (box, options) => again(box, () => recipe.play({ gameDir: box.dir, ...options }),
    (result) => result.reason.includes('spawn UNKNOWN'));

  it('Windows 10 version 1903 or later, which the UTF-8 build needs', () => {
    // Under wine the prefix says so (tests/wine-run makes it report 10.0.18362).
    assert.ok(Number(os.release().split('.')[2]) >= 18362, os.release());
  });

  it('a plain update through the command line, the game directory in the system code page', async () => {
    const box = gameDir(LETTERS[CODE_PAGE]);
    const r = await cli(box, ['--code-page', String(CODE_PAGE), box.dir, '--', '-windowed', 'level 3']);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stderr, '');
    assert.deepEqual(await record(box), { args: ['-windowed', 'level 3'], uargs: ['-windowed', 'level 3'], cwd: box.dir });
    assert.deepEqual(fs.readFileSync(box.file('game.exe')), box.young);
    assert.deepEqual(fs.readdirSync(box.dir).sort(), ['game.exe', 'game.exe.record', recipe.HELPER, 'update.log'].sort());
  });

  it("a failed update's reason, read from the log in the code page, and the old game plays", async () => {
    const box = gameDir(LETTERS[CODE_PAGE]);
    fs.rmSync(box.file('game.new'));
    fs.mkdirSync(box.file('game.new'));
    const r = await cli(box, ['--code-page', String(CODE_PAGE), box.dir, 'x']);
    assert.equal(r.status, 1);
    assert.equal(r.stderr, 'launcher: the update failed (quenderbal_helper exit status 1): quenderbal_helper: ' +
      `Target file '${box.file('game.new')}' is a directory, exit.\n`);
    assert.deepEqual((await record(box)).args, ['x']);
  });

  it('a new program that does not start: the old one is put back and plays, the new one is the new file again', async () => {
    const box = gameDir('truncated');
    fs.writeFileSync(box.file('game.new'), box.young.subarray(0, 1000));
    const r = await cli(box, ['--code-page', String(CODE_PAGE), box.dir, '-x']);
    assert.equal(r.status, 1, r.stderr);
    const lines = r.stderr.split('\n');
    assert.match(lines[0], /^launcher: the update failed \(quenderbal_helper exit status 1\): quenderbal_helper: Unable to execute '.*game\.exe\. Error Code: \d+', exit\.$/);
    assert.match(lines[1], /^launcher: cannot start '.*game\.exe': /);
    const put = lines[2].match(/^launcher: put the old program back from '(.*)'; the new one is '(.*)' again$/);
    assert.ok(put, r.stderr);
    assert.equal(put[2], box.file('game.new'));
    assert.deepEqual((await record(box)).args, ['-x']);
    assert.deepEqual(fs.readFileSync(box.file('game.exe')), box.old);
    assert.deepEqual(fs.readFileSync(box.file('game.new')), box.young.subarray(0, 1000));
    assert.equal(fs.existsSync(put[1]), false);
  });

  it('a file another program holds is tried again once it is let go', async () => {
    // The holder keeps the new file open without sharing (a scanner checking
    // the download) until the recipe says it waits, and is ended then.
    const box = gameDir('held');
    const ready = `${box.dir} ready`;
    const holder = spawn(need('QH_HOLDER'), [box.file('game.new'), '600000', ready], { stdio: 'ignore' });
    const ended = new Promise((resolve) => holder.once('exit', resolve));
    try {
      for (const until = Date.now() + 60000; !fs.existsSync(ready) && Date.now() < until;) await new Promise((r) => setTimeout(r, 20));
      const said = [];
      const result = await play(box, {
        gameArgs: ['x'], codePage: CODE_PAGE,
        say: (s) => {
          said.push(s);
          if (s.includes('is in use by another program')) holder.kill();
        },
      });
      assert.equal(result.updated, true, `${JSON.stringify(result)} ${said}`);
      assert.match(said[0], /^'.*game\.new' is in use by another program \(a scanner checking it, say\); trying the update again in 0\.5 s$/);
      assert.deepEqual((await record(box)).args, ['x']);
      assert.deepEqual(fs.readFileSync(box.file('game.exe')), box.young);
    } finally {
      holder.kill();
      await ended;
    }
  });

  it('an argument that best fit would turn: nothing starts, exit status 3', async () => {
    for (const arg of ['x\uFF02 y', '\uFF0Bexec\uFF1Devil\uFF0Ecfg']) {
      const box = gameDir('best fit');
      const r = await cli(box, ['--code-page', String(CODE_PAGE), box.dir, '-x', arg]);
      assert.equal(r.status, 3, r.stderr);
      assert.ok(r.stderr.startsWith(`launcher: the game arguments ${JSON.stringify([arg])} hold characters`), r.stderr);
      assert.deepEqual(fs.readdirSync(box.dir).sort(), ['game.exe', 'game.new', recipe.HELPER].sort());
    }
  });

  it('every row of the table reaches the game through the UTF-8 build, in a directory the code page cannot write', async () => {
    for (const c of CASES) {
      const box = gameDir('Дмитрий', 'QH_HELPER_UTF8');
      const said = [];
      const result = await play(box, { gameArgs: c.game_args, utf8Build: true, say: (s) => said.push(s) });
      assert.equal(result.updated, true, `${c.name}: ${JSON.stringify(result)} ${said}`);
      const game = await record(box);
      // The C runtime's split for text the code page writes; the wide one
      // (CommandLineToArgvW, which splits "" otherwise) for the rest.
      const ascii = c.game_args.every((a) => /^[\x00-\x7f]*$/.test(a));
      assert.deepEqual(ascii ? game.args : game.uargs, c.game_receives, c.name);
      assert.deepEqual(fs.readFileSync(box.file('game.exe')), box.young, c.name);
    }
  });

  it("the best-fit table holds every character that this code page's conversion turns", () => {
    // The default build refuses a command line in which the conversion into
    // the system code page turned a character into an ASCII mark (any ASCII
    // character but a letter, a digit or '?'): run it with the characters of
    // the Basic Multilingual Plane that are not in the table, many at a
    // time, and none may be refused; then each one in the table, to say
    // which turn here. The helper finds no new file and touches nothing.
    const box = gameDir('best fit table');
    fs.rmSync(box.file('game.new'));
    const refuses = (text) => {
      let r;
      for (let attempt = 1; attempt <= (UNDER_WINE ? 5 : 1) && !(r && !r.error); attempt++) {
        r = spawnSync(box.file(recipe.HELPER), [text, '/MZ=t', '/MO=game.exe', '/MT=game.new', `/ML=${box.file('log')}`],
          { encoding: 'latin1' });
      }
      if (r.error) throw r.error;
      return r.stderr.includes('Command line holds characters that the system code page turns into quotes, slashes or blanks');
    };
    const others = [];
    for (let c = 0x80; c <= 0xffff; c++) {
      const ch = String.fromCharCode(c);
      if ((c < 0xd800 || c > 0xdfff) && !recipe.turnsIntoAsciiMark(ch)) others.push(ch);
    }
    const missing = [];
    const search = (chars) => {
      if (!refuses(chars.join(''))) return;
      if (chars.length === 1) missing.push(`U+${chars[0].charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}`);
      else [chars.slice(0, chars.length >> 1), chars.slice(chars.length >> 1)].forEach(search);
    };
    for (let at = 0; at < others.length; at += 4096) search(others.slice(at, at + 4096));
    assert.deepEqual(missing, [], `turned in code page ${CODE_PAGE} but not in the table`);

    const table = recipe.TURNED.source.match(/\\u[0-9A-F]{4}(-\\u[0-9A-F]{4})?/g).flatMap((range) => {
      const [from, to = from] = range.split('-').map((u) => parseInt(u.slice(2), 16));
      return Array.from({ length: to - from + 1 }, (_, i) => String.fromCharCode(from + i));
    });
    const turned = table.filter(refuses).map((ch) => `U+${ch.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}`);
    console.log(`code page ${CODE_PAGE} turns ${turned.length} of the table's ${table.length}: ${turned.join(' ')}`);
    // What the rows of the quoting table and the guide say: the fullwidth
    // quote and marks in 1252, which 932 writes as characters of their own;
    // the yen sign in 932, which 1252 has.
    for (const c of TURNS[CODE_PAGE]) assert.ok(turned.includes(c), `${c} turns in code page ${CODE_PAGE}`);
    for (const c of KEEPS[CODE_PAGE]) assert.ok(!turned.includes(c), `${c} does not turn in code page ${CODE_PAGE}`);
    assert.ok(!refuses('plain ASCII, Grüße'), 'what the code page writes passes');
  });
});
