// A game directory for the binding's tests: the helper, the old game (the
// recording child) and a new game (the child with bytes appended), in a
// directory whose name has a blank. Shared by the native tests and the ones
// under Node's Windows build.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function need(variable) {
  const value = process.env[variable];
  if (!value || !fs.existsSync(value)) {
    throw new Error(`${variable} must name a program of the build (it is ${value}): ctest sets it`);
  }
  return value;
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'play-binding-'));
process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
let count = 0;

const HELPER = process.platform === 'win32' ? 'quenderbal_helper.exe' : 'quenderbal_helper';

function gameDir({ newProgram = true, helper = 'QH_HELPER', name = 'game dir' } = {}) {
  const dir = path.join(root, `${++count} ${name}`);
  fs.mkdirSync(dir);
  fs.copyFileSync(need(helper), path.join(dir, HELPER));
  const old = fs.readFileSync(need('QH_CHILD'));
  const young = Buffer.concat([old, Buffer.from('\0the new build')]);
  fs.writeFileSync(path.join(dir, 'game.exe'), old, { mode: 0o755 });
  if (newProgram) fs.writeFileSync(path.join(dir, 'game.new'), young, { mode: 0o755 });
  const file = (n) => path.join(dir, n);
  return {
    dir, old, young, file,
    // The game's record once complete (the child writes "end" last; a bound
    // for a run gone wrong), as keys and the arguments in UTF-8.
    async record(program = 'game.exe') {
      const record = file(`${program}.record`);
      for (let waited = 0; waited < 30000; waited += 20) {
        const text = fs.existsSync(record) ? fs.readFileSync(record, 'utf8') : '';
        if (text.endsWith('end\n')) {
          const lines = text.split('\n');
          const value = (key) => {
            const line = lines.find((l) => l.startsWith(`${key}=`));
            return line === undefined ? undefined : line.slice(key.length + 1);
          };
          const args = [];
          for (let i = 1; value(`uarg${i}`) !== undefined; i++) args.push(value(`uarg${i}`));
          return { text, value, args };
        }
        await new Promise((r) => setTimeout(r, 20));
      }
      throw new Error(`the game wrote no complete record in ${dir}`);
    },
  };
}

module.exports = { need, gameDir, root };
