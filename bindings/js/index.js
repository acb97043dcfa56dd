// quenderbal_play for Node: starts the program with --events, hands its
// events to a callback and resolves with its result. Everything Play does
// (the turn, retries, checks, the helper, the game) is the program's; this
// file only starts it and reads what it says.
'use strict';

const { spawn } = require('node:child_process');
const path = require('node:path');
const { StringDecoder } = require('node:string_decoder');

const PROGRAM = process.platform === 'win32' ? 'quenderbal_play.exe' : 'quenderbal_play';
const DEFAULT_EXECUTABLE = path.join(__dirname, PROGRAM);

const KINDS = Object.freeze(['none', 'held', 'denied', 'cannot-start', 'hash-mismatch', 'not-a-program',
  'arguments-refused', 'batch-arguments', 'lock-timeout', 'helper-missing', 'update-failed', 'cancelled', 'usage']);

// The program ended without its result line: it crashed, was killed, or is
// not quenderbal_play.
class PlayError extends Error {
  constructor(message, exitStatus, stderr) {
    super(message);
    this.name = 'PlayError';
    this.exitStatus = exitStatus;
    this.stderr = stderr;
  }
}

// The program takes plain decimal seconds only (no exponent).
function seconds(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0 || value > 3600) {
    throw new RangeError(`retryFor must be a number of seconds from 0 to 3600, not ${value}`);
  }
  return String(Math.round(value * 1000) / 1000);
}

// The program's words: --events, the options given, GAME_DIR, -- and the
// game's arguments, each an element of its own (never through a shell).
function commandWords(gameDir, options = {}) {
  if (typeof gameDir !== 'string') throw new TypeError('gameDir must be a string');
  const words = ['--events'];
  const valued = [['program', '--program'], ['newFile', '--new'], ['log', '--log'], ['sha256', '--sha256']];
  for (const [key, option] of valued) {
    if (options[key] !== undefined) words.push(option, String(options[key]));
  }
  if (options.retryFor !== undefined) words.push('--retry-for', seconds(options.retryFor));
  const gameArgs = options.gameArgs || [];
  for (const arg of gameArgs) {
    if (typeof arg !== 'string') throw new TypeError('every game argument must be a string');
  }
  return [...words, gameDir, '--', ...gameArgs];
}

function toResult(line, exitStatus) {
  return {
    played: line.played === true,
    updated: line.updated === true,
    kind: line.kind,
    reason: typeof line.reason === 'string' ? line.reason : '',
    exitStatus,
  };
}

// Runs Play for gameDir. Resolves with the result once the program has ended
// (the game runs on by itself); rejects when the program cannot be started
// or ends without a result. Aborting options.signal closes the program's
// standard input: Play ends (kind "cancelled") while it waits for its turn or
// between retries, and goes on otherwise. Aborted before the start, nothing
// is started.
function play(gameDir, options = {}) {
  const words = commandWords(gameDir, options);
  const executable = options.executable || DEFAULT_EXECUTABLE;
  const { signal, onEvent } = options;
  if (signal && signal.aborted) {
    return Promise.resolve({ played: false, updated: false, kind: 'cancelled',
      reason: 'cancelled before quenderbal_play started', exitStatus: 2 });
  }
  return new Promise((resolve, reject) => {
    let child;
    try {
      child = spawn(executable, words, { stdio: ['pipe', 'pipe', 'pipe'], windowsHide: true, shell: false });
    } catch (error) {
      reject(error);
      return;
    }
    let result = null;
    let stderr = '';
    let pending = '';
    let callbackError = null;
    const decoder = new StringDecoder('utf8');
    const abort = () => child.stdin.end();
    // A program that ended first leaves a closed pipe: nothing to report.
    child.stdin.on('error', () => {});
    if (signal) signal.addEventListener('abort', abort, { once: true });

    const take = (line) => {
      if (line.trim() === '') return;
      let object;
      try {
        object = JSON.parse(line);
      } catch (error) {
        return; // not a line of the program's own
      }
      if (object && typeof object.event === 'string') {
        if (onEvent && !callbackError) {
          try {
            onEvent(object);
          } catch (error) {
            callbackError = error;
          }
        }
      } else if (object && typeof object.played === 'boolean') {
        result = object;
      }
    };
    child.stdout.on('data', (chunk) => {
      pending += decoder.write(chunk);
      let end;
      while ((end = pending.indexOf('\n')) >= 0) {
        take(pending.slice(0, end).replace(/\r$/, ''));
        pending = pending.slice(end + 1);
      }
    });
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => { stderr += text; });
    child.on('error', (error) => {
      if (signal) signal.removeEventListener('abort', abort);
      reject(error);
    });
    child.on('close', (code, killedBy) => {
      if (signal) signal.removeEventListener('abort', abort);
      take((pending + decoder.end()).replace(/\r$/, ''));
      if (callbackError) {
        reject(callbackError);
      } else if (result) {
        resolve(toResult(result, code));
      } else {
        const how = killedBy ? `was ended by ${killedBy}` : `ended with status ${code}`;
        reject(new PlayError(`${executable} ${how} without a result${stderr ? ': ' + stderr.trim() : ''}`,
          code, stderr));
      }
    });
  });
}

module.exports = { play, commandWords, PlayError, KINDS, DEFAULT_EXECUTABLE };
