// A launcher's Play through the binding, as a console program: what a studio's
// launcher does when the player presses Play, and the command the kit's
// check-launcher runs against it.
//
//   node play_sample.js [--program NAME] [--new NAME] [--log PATH] [--sha256 HEX] GAME_DIR [--] [game arguments...]
//
// Events go to standard error, one line each; the exit status is the
// result's (0 the game started, updated where there was a new program; 1 the
// update failed or was skipped and the old game started; 2 nothing started).
// quenderbal_play.exe is looked for beside the binding's index.js.
'use strict';

const { play } = require('..'); // a launcher's own: require('quenderbal-play')

const USAGE = 'usage: play_sample.js [--program NAME] [--new NAME] [--log PATH] [--sha256 HEX] GAME_DIR [--] [game arguments...]';
const OPTIONS = { '--program': 'program', '--new': 'newFile', '--log': 'log', '--sha256': 'sha256' };

// guide:begin play
async function playGame(gameDir, options, say) {
  const result = await play(gameDir, { ...options, onEvent: (e) => say(e.message) });
  if (!result.played) say(`${result.kind}: ${result.reason} (nothing was started)`);
  else if (result.kind !== 'none') say(`${result.kind}: ${result.reason} (the old version plays)`);
  return result.exitStatus; // 0 played (result.updated: the new version), 1 the old version, 2 nothing
}
// guide:end play

async function main(args) {
  const options = {};
  let i = 0;
  for (; i < args.length && OPTIONS[args[i]]; i += 2) options[OPTIONS[args[i]]] = args[i + 1];
  const gameDir = args[i++];
  if (gameDir === undefined || Object.values(options).some((v) => v === undefined || v === '')) {
    console.error(USAGE);
    return 2;
  }
  if (args[i] === '--') i++;
  options.gameArgs = args.slice(i);
  const say = (line) => console.error(`play_sample: ${line}`);
  try {
    return await playGame(gameDir, options, say);
  } catch (error) {
    say(error.message); // quenderbal_play is missing, or ended without a result
    return 2;
  }
}

main(process.argv.slice(2)).then((status) => { process.exitCode = status; });
