// The Node binding under Node's own Windows build, against the win64 build of
// quenderbal_play and the helper, with the recording child as the game: what
// the native tests cannot show (libuv's command line as the program's wide
// C runtime splits it, pipes of Windows for the events and the cancel). The
// wine tier runs it under wine64 (tests/wine-run) in code pages 1252 and 932;
// the caller passes no code page, none being the binding's business:
//
//   set QH_PLAY=...\quenderbal_play.exe & set QH_HELPER=...\quenderbal_helper.exe
//   set QH_HELPER_UTF8=...\utf8\quenderbal_helper.exe & set QH_CHILD=...\record_child.exe
//   set QH_HOLDER=...\hold_file.exe & set QH_CODE_PAGE=1252
//   node --test under_windows.js
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { describe, it } = require('node:test');

const binding = require('..');
const { need, gameDir } = require('./fixture');

if (process.platform !== 'win32') throw new Error('under_windows.js is for Node\'s Windows build: run play.test.js here');

const ROOT = path.join(__dirname, '..', '..', '..');
const CASES = JSON.parse(fs.readFileSync(path.join(ROOT, 'tests', 'quoting', 'quoting_cases.json'), 'utf8')).cases;
const executable = need('QH_PLAY');
const CODE_PAGE = Number(process.env.QH_CODE_PAGE);
// Letters of the code page for the game directory's name; a character best
// fit turns into a quote or a backslash there, which only there the default
// build refuses.
const LETTERS = { 1252: 'Müller', 932: 'ソフト' };
const TURNS = { 1252: '\uFF02', 932: '\u00A5' };
if (!LETTERS[CODE_PAGE]) throw new Error(`QH_CODE_PAGE must be 1252 or 932 (it is ${process.env.QH_CODE_PAGE})`);

// Under wine a new process now and then dies while wine sets it up (error
// 1359, spawn UNKNOWN), before anything of it ran: such a run is run again.
const UNDER_WINE = fs.existsSync(path.join(process.env.SystemRoot || 'C:\\windows', 'system32', 'winecfg.exe'));
async function play(box, options = {}) {
  for (let attempt = 1; ; attempt++) {
    const events = [];
    try {
      const result = await binding.play(box.dir, { executable, ...options, onEvent: (e) => {
        events.push(e);
        if (options.onEvent) options.onEvent(e);
      } });
      if (!(UNDER_WINE && attempt < 5 && /\b1359\b/.test(result.reason))) return { result, events, names: events.map((e) => e.event) };
    } catch (error) {
      if (!(UNDER_WINE && attempt < 5 && error.code === 'UNKNOWN')) throw error;
    }
    fs.rmSync(box.file('game.exe.record'), { force: true });
  }
}

describe(`under Windows, code page ${CODE_PAGE}`, () => {
  it('updates through the UTF-8 build in a directory named in the code page: events in order, then the result', async () => {
    const box = gameDir({ helper: 'QH_HELPER_UTF8', name: `${LETTERS[CODE_PAGE]} Дмитрий` });
    const { result, names } = await play(box, { gameArgs: ['-windowed', 'level 3'] });
    assert.deepEqual(result, { played: true, updated: true, kind: 'none', reason: '', exitStatus: 0 });
    assert.deepEqual(names, ['helper_started', 'updated', 'game_started']);
    const record = await box.record();
    assert.deepEqual(record.args, ['-windowed', 'level 3']);
    assert.equal(record.value('ucwd'), box.dir);
    assert.deepEqual(fs.readFileSync(box.file('game.exe')), box.young);
  });

  it('a failed update, and the old game plays', async () => {
    const box = gameDir({ newProgram: false });
    fs.mkdirSync(box.file('game.new'));
    const { result, names } = await play(box, { gameArgs: ['x'] });
    // Windows refuses to open a directory as a file: the program calls that denied.
    assert.deepEqual([result.played, result.updated, result.kind, result.exitStatus], [true, false, 'denied', 1],
      result.reason);
    assert.deepEqual(names, ['update_failed', 'game_started']);
    assert.deepEqual((await box.record()).args, ['x']);
  });

  for (const [how, newProgram] of [['through the UTF-8 build', true], ['started by Play', false]]) {
    it(`every row of the shared table reaches the game as it was passed (${how})`, async () => {
      for (const c of CASES) {
        const box = gameDir({ newProgram, helper: 'QH_HELPER_UTF8' });
        const { result } = await play(box, { gameArgs: c.game_args });
        assert.deepEqual([result.kind, result.updated], ['none', newProgram], `${c.name}: ${result.reason}`);
        assert.deepEqual((await box.record()).args, c.game_args, c.name);
      }
    });
  }

  it('the default build: an argument best fit would turn is refused in this code page, and the game gets it exactly', async () => {
    const turned = `x${TURNS[CODE_PAGE]}100 y`;
    const box = gameDir();
    const { result } = await play(box, { gameArgs: [turned] });
    assert.deepEqual([result.played, result.updated, result.kind, result.exitStatus],
      [true, false, 'arguments-refused', 1], result.reason);
    assert.deepEqual((await box.record()).args, [turned]);
    // The other code page's character is a letter of this one: that shows
    // which code page the helper runs in.
    const other = `x${TURNS[CODE_PAGE === 1252 ? 932 : 1252]}100`;
    const box2 = gameDir();
    const plain = await play(box2, { gameArgs: [other] });
    assert.deepEqual([plain.result.kind, plain.result.updated], ['none', true], plain.result.reason);
    assert.deepEqual((await box2.record()).args, [other]);
  });

  it('cancelled between retries while another program holds the old game: nothing starts', async () => {
    const box = gameDir();
    const ready = box.file('held');
    const holder = spawn(need('QH_HOLDER'), [box.file('game.exe'), '120000', ready], { stdio: 'ignore' });
    try {
      for (let waited = 0; !fs.existsSync(ready); waited += 20) {
        assert.ok(waited < 60000 && holder.exitCode === null, 'hold_file holds the old game');
        await new Promise((r) => setTimeout(r, 20));
      }
      const controller = new AbortController();
      const { result, names } = await play(box, { retryFor: 600, signal: controller.signal, onEvent: (e) => {
        if (e.event === 'waiting_for_held_file') controller.abort();
      } });
      assert.deepEqual([result.played, result.updated, result.kind, result.exitStatus], [false, false, 'cancelled', 2],
        result.reason);
      assert.ok(names.includes('waiting_for_held_file'), names.join());
      assert.equal(fs.existsSync(box.file('game.exe.record')), false);
      assert.ok(fs.existsSync(box.file('game.new')));
    } finally {
      holder.kill();
    }
  });
});
