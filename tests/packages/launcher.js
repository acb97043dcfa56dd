// A studio's launcher on the npm package, as small as it gets: Play for the
// game directory named first, the game's arguments after it. Prints where the
// package came from and the result, one line each; exits with the result's
// status, 3 when quenderbal_play could not be started or gave no result.
'use strict';
const { play } = require('quenderbal-play');

const [gameDir, ...gameArgs] = process.argv.slice(2);
console.log(`package ${require.resolve('quenderbal-play')}`);
play(gameDir, { gameArgs, onEvent: (e) => console.log(`event ${e.message}`) })
  .then((result) => { console.log(`result ${JSON.stringify(result)}`); process.exitCode = result.exitStatus; })
  .catch((error) => { console.log(`error ${error.message}`); process.exitCode = 3; });
