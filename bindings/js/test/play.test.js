// The Node binding against the native quenderbal_play and helper, with the
// recording child as the game:
//
//   QH_PLAY=build/host/quenderbal_play QH_HELPER=build/host/quenderbal_helper \
//   QH_CHILD=build/host/tests/tools/record_child node --test bindings/js/test/play.test.js
'use strict';

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { describe, it } = require('node:test');

const binding = require('..');
const { need, gameDir, root } = require('./fixture');

const ROOT = path.join(__dirname, '..', '..', '..');
const CASES = JSON.parse(fs.readFileSync(path.join(ROOT, 'tests', 'quoting', 'quoting_cases.json'), 'utf8')).cases;
const executable = need('QH_PLAY');

async function run(box, options = {}) {
  const events = [];
  const result = await binding.play(box.dir, { executable, onEvent: (e) => events.push(e), ...options });
  return { result, events, names: events.map((e) => e.event) };
}

// Holds the game directory's lock as another launcher would, with flock(1),
// until release() closes its input.
function holdLock(dir) {
  const holder = spawn('flock', ['-x', path.join(dir, '.quenderbal-launcher.lock'), 'sh', '-c', 'echo held; cat'],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const held = new Promise((resolve, reject) => {
    holder.on('error', reject);
    holder.stdout.once('data', resolve);
  });
  const gone = new Promise((resolve) => holder.on('close', resolve));
  return { held, release: () => { holder.stdin.end(); return gone; } };
}

describe('the command line', () => {
  it('passes --events, the options given, the game directory, -- and the arguments as they are', () => {
    assert.deepEqual(binding.commandWords('D:\\Games\\Q'), ['--events', 'D:\\Games\\Q', '--']);
    assert.deepEqual(binding.commandWords('d', { program: 'q.exe', newFile: 'q.new', log: 'C:\\l og.txt',
      retryFor: 2.5, sha256: 'ab'.repeat(32), gameArgs: ['--events', '--', '-x'] }),
    ['--events', '--program', 'q.exe', '--new', 'q.new', '--log', 'C:\\l og.txt', '--sha256', 'ab'.repeat(32),
      '--retry-for', '2.5', 'd', '--', '--events', '--', '-x']);
  });

  it('writes seconds as the program reads them, and refuses what it cannot write', () => {
    for (const [seconds, word] of [[0, '0'], [20, '20'], [0.0000001, '0'], [3600, '3600'], [1 / 3, '0.333']]) {
      assert.equal(binding.commandWords('d', { retryFor: seconds })[2], word);
    }
    for (const seconds of [-1, 3601, NaN, Infinity, '5']) {
      assert.throws(() => binding.commandWords('d', { retryFor: seconds }), RangeError);
    }
    assert.throws(() => binding.commandWords('d', { gameArgs: [3] }), TypeError);
  });

  it('finds quenderbal_play beside index.js unless told otherwise', () => {
    assert.equal(binding.DEFAULT_EXECUTABLE, path.join(__dirname, '..', 'quenderbal_play'));
  });

  it('knows the kinds the program names', () => {
    const source = fs.readFileSync(path.join(ROOT, 'play', 'src', 'kinds.cpp'), 'utf8');
    const named = [...source.matchAll(/return "([a-z-]+)";/g)].map((m) => m[1]);
    assert.deepEqual([...new Set(named)].sort(), [...binding.KINDS].sort());
    const types = fs.readFileSync(path.join(__dirname, '..', 'index.d.ts'), 'utf8');
    for (const kind of binding.KINDS) assert.match(types, new RegExp(`'${kind}'`));
  });
});

describe('Play', () => {
  it('updates and starts the new program: events in order, then the result', async () => {
    const box = gameDir();
    const { result, names, events } = await run(box, { gameArgs: ['level 3', '-windowed'] });
    assert.deepEqual(result, { played: true, updated: true, kind: 'none', reason: '', exitStatus: 0 });
    assert.deepEqual(names, ['helper_started', 'updated', 'game_started']);
    assert.equal(events[2].file, box.file('game.exe'));
    const record = await box.record();
    assert.equal(record.value('bytes'), String(box.young.length));
    assert.deepEqual(record.args, ['level 3', '-windowed']);
    assert.equal(fs.existsSync(box.file('game.new')), false);
  });

  it('starts the game as it is without a new file', async () => {
    const box = gameDir({ newProgram: false });
    const { result, names } = await run(box, { gameArgs: ['x'] });
    assert.deepEqual(result, { played: true, updated: false, kind: 'none', reason: '', exitStatus: 0 });
    assert.deepEqual(names, ['game_started']);
    assert.equal((await box.record()).value('bytes'), String(box.old.length));
  });

  it('reports a failed update and starts the game as it was', async () => {
    const box = gameDir({ newProgram: false });
    fs.mkdirSync(box.file('game.new'));
    const { result, names, events } = await run(box);
    assert.equal(result.played, true);
    assert.equal(result.updated, false);
    assert.equal(result.kind, 'update-failed');
    assert.equal(result.exitStatus, 1);
    assert.match(result.reason, /game\.new/);
    assert.deepEqual(names, ['update_failed', 'game_started']);
    assert.equal(events[0].message, result.reason);
    assert.equal((await box.record()).value('bytes'), String(box.old.length));
  });

  it('passes the options: another program and new file, a hash the new file does not have', async () => {
    const box = gameDir({ newProgram: false });
    fs.renameSync(box.file('game.exe'), box.file('other.bin'));
    fs.writeFileSync(box.file('other.upd'), box.young, { mode: 0o755 });
    const { result } = await run(box, { program: 'other.bin', newFile: 'other.upd', sha256: '0'.repeat(64) });
    assert.equal(result.kind, 'hash-mismatch');
    assert.equal(result.played, true);
    assert.equal(fs.existsSync(box.file('other.upd')), true);
    assert.equal((await box.record('other.bin')).value('bytes'), String(box.old.length));
  });

  it('hands on the program\'s refusal of wrong usage', async () => {
    const box = gameDir();
    for (const options of [{ sha256: 'xyz' }, { program: '' }]) {
      const { result } = await run(box, options);
      assert.equal(result.kind, 'usage', JSON.stringify(options));
      assert.deepEqual([result.played, result.exitStatus], [false, 2]);
    }
    const result = await binding.play('', { executable });
    assert.deepEqual([result.kind, result.exitStatus], ['usage', 2]);
  });

  it('cancels while Play waits for its turn: nothing starts', async () => {
    const box = gameDir();
    const lock = holdLock(box.dir);
    await lock.held;
    const controller = new AbortController();
    const names = [];
    const result = await binding.play(box.dir, { executable, signal: controller.signal, onEvent: (e) => {
      names.push(e.event);
      if (e.event === 'waiting_for_turn') controller.abort();
    } });
    await lock.release();
    assert.deepEqual(names, ['waiting_for_turn']);
    assert.equal(result.kind, 'cancelled');
    assert.deepEqual([result.played, result.updated, result.exitStatus], [false, false, 2]);
    assert.equal(fs.existsSync(box.file('game.exe.record')), false);
    assert.equal(fs.existsSync(box.file('game.new')), true);
  });

  it('waits its turn when not cancelled, and a late abort changes nothing', async () => {
    const box = gameDir();
    const lock = holdLock(box.dir);
    await lock.held;
    const controller = new AbortController();
    const names = [];
    const result = await binding.play(box.dir, { executable, signal: controller.signal, onEvent: (e) => {
      names.push(e.event);
      if (e.event === 'waiting_for_turn') lock.release();
    } });
    controller.abort();
    assert.deepEqual(result, { played: true, updated: true, kind: 'none', reason: '', exitStatus: 0 });
    assert.equal(names[0], 'waiting_for_turn');
    await box.record();
  });

  it('starts nothing when cancelled before the start', async () => {
    const result = await binding.play('/no/such/dir', { executable: '/no/such/program', signal: AbortSignal.abort() });
    assert.deepEqual([result.kind, result.played, result.exitStatus], ['cancelled', false, 2]);
  });

  it('fails loudly without the program, or when it gives no result', async () => {
    const box = gameDir();
    await assert.rejects(binding.play(box.dir, { executable: path.join(box.dir, 'no such program') }),
      { code: 'ENOENT' });
    await assert.rejects(binding.play(box.dir, { executable: 'false' }),
      (error) => error instanceof binding.PlayError && error.exitStatus === 1);
    await assert.rejects(binding.play(box.dir, { executable, onEvent: () => { throw new Error('from the caller'); } }),
      /from the caller/);
  });
});

describe('quoting', () => {
  for (const newProgram of [true, false]) {
    it(`every row of the shared table reaches the game as it was passed (${newProgram ? 'through the helper' :
      'started by Play'})`, async () => {
      assert.ok(CASES.length >= 10);
      for (const c of CASES) {
        const box = gameDir({ newProgram });
        const { result } = await run(box, { gameArgs: c.game_args });
        assert.deepEqual([result.kind, result.updated], ['none', newProgram], c.name);
        assert.deepEqual((await box.record()).args, c.game_args, c.name);
      }
    });
  }
});

// The sample launcher (sample/play_sample.js) through its command line, from
// a copy of the binding with the native program beside index.js, where the
// binding looks for it.
describe('the sample launcher', () => {
  let stages = 0;
  function stage({ withProgram = true } = {}) {
    const dir = path.join(root, `binding ${++stages}`);
    fs.mkdirSync(path.join(dir, 'sample'), { recursive: true });
    fs.copyFileSync(path.join(__dirname, '..', 'index.js'), path.join(dir, 'index.js'));
    fs.copyFileSync(path.join(__dirname, '..', 'sample', 'play_sample.js'), path.join(dir, 'sample', 'play_sample.js'));
    if (withProgram) fs.copyFileSync(executable, path.join(dir, 'quenderbal_play'));
    return path.join(dir, 'sample', 'play_sample.js');
  }
  const runSample = (sample, words) => spawnSync(process.execPath, [sample, ...words],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: 120000 });

  it('a plain update: events one line each, the status of the result', async () => {
    const box = gameDir();
    const log = path.join(box.dir, '..', `log of ${path.basename(box.dir)}.txt`);
    const sha256 = crypto.createHash('sha256').update(box.young).digest('hex');
    const run = runSample(stage(), ['--program', 'game.exe', '--new', 'game.new', '--log', log, '--sha256', sha256,
      box.dir, '--', 'level 3', '--', '-windowed']);
    assert.equal(run.status, 0, run.stderr);
    const lines = run.stderr.split('\n').filter((l) => l !== '');
    assert.equal(lines.length, 3, run.stderr);
    assert.ok(lines.every((l) => l.startsWith('play_sample: ')), run.stderr);
    assert.ok(lines[2].includes(box.file('game.exe')), run.stderr);
    const record = await box.record();
    assert.equal(record.value('bytes'), String(box.young.length));
    assert.deepEqual(record.args, ['level 3', '--', '-windowed']);
    assert.ok(!fs.existsSync(box.file('game.new')));
    assert.ok(fs.existsSync(log), 'the helper logs where --log says');
  });

  it('a refused update: the status and reason of the result', async () => {
    const box = gameDir();
    const run = runSample(stage(), ['--sha256', '0'.repeat(64), box.dir]);
    assert.equal(run.status, 1, run.stderr);
    assert.match(run.stderr, /play_sample: hash-mismatch: /);
    assert.equal((await box.record()).value('bytes'), String(box.old.length));
  });

  it('no program, or no game directory: status 2 with a message', () => {
    const box = gameDir();
    const sample = stage({ withProgram: false });
    const run = runSample(sample, [box.dir]);
    assert.equal(run.status, 2);
    assert.match(run.stderr, /play_sample: .*quenderbal_play/);
    assert.ok(fs.existsSync(box.file('game.new')), 'nothing was started');
    for (const words of [[], ['--program', '', box.dir], ['--log']]) {
      const usage = runSample(sample, words);
      assert.equal(usage.status, 2, words.join(' '));
      assert.match(usage.stderr, /usage: /, words.join(' '));
    }
  });
});
