// Types of the quenderbal_play binding for Node (index.js).

/** Why an update or a start did not go as asked; "none" when it did. */
export type PlayKind =
  | 'none' | 'held' | 'denied' | 'cannot-start' | 'hash-mismatch' | 'not-a-program' | 'arguments-refused'
  | 'batch-arguments' | 'lock-timeout' | 'helper-missing' | 'update-failed' | 'cancelled' | 'usage';

/** What Play did or waits for, as the program reports it. */
export type PlayEventName =
  | 'waiting_for_turn' | 'waiting_for_held_file' | 'interrupted_update_put_back' | 'helper_started' | 'updated'
  | 'update_failed' | 'old_program_put_back' | 'game_started' | 'breakaway_refused' | 'warning';

export interface PlayEvent {
  /** A stable snake-case name; a newer program may send names not listed here. */
  event: PlayEventName | (string & {});
  /** One line for a person. */
  message: string;
  file?: string;
  seconds?: number;
}

export interface PlayResult {
  /** A game was started. */
  played: boolean;
  /** The new program is in place and was started. */
  updated: boolean;
  kind: PlayKind;
  /** Empty for "none". */
  reason: string;
  /** 0 the game started (updated when there was a new program), 1 the update failed or was skipped and the
   * game started as it was, 2 wrong usage, cancelled, or nothing started. */
  exitStatus: number;
}

export interface PlayOptions {
  /** The game's arguments, each passed as it is. */
  gameArgs?: readonly string[];
  /** The program file to replace, relative to the game directory (the program's default: game.exe). */
  program?: string;
  /** The downloaded file that takes its place (default game.new). */
  newFile?: string;
  /** The helper's log (default update.log in the game directory). */
  log?: string;
  /** Seconds a held file is waited out, 0 to 3600 (default 20). */
  retryFor?: number;
  /** The new file's SHA-256 in hex; the update is refused for another. */
  sha256?: string;
  /** quenderbal_play's path; by default the one beside index.js. */
  executable?: string;
  /** Aborting closes the program's standard input: Play ends while it waits, and goes on otherwise. */
  signal?: AbortSignal;
  /** Called for each event, in order, before the promise resolves. */
  onEvent?: (event: PlayEvent) => void;
}

/** The program ended without a result line. */
export class PlayError extends Error {
  readonly exitStatus: number | null;
  readonly stderr: string;
}

/** Runs Play for gameDir; rejects when quenderbal_play cannot be started or gives no result. */
export function play(gameDir: string, options?: PlayOptions): Promise<PlayResult>;

/** The words quenderbal_play is started with. */
export function commandWords(gameDir: string, options?: PlayOptions): string[];

export const KINDS: readonly PlayKind[];
export const DEFAULT_EXECUTABLE: string;
