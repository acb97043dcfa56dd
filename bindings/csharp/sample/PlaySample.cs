// A launcher's Play through the binding, as a console program: what a studio's
// launcher does when the player presses Play, and the command the kit's
// check-launcher runs against it.
//
//   PlaySample [--program NAME] [--new NAME] [--log PATH] [--sha256 HEX] GAME_DIR [--] [game arguments...]
//
// Events go to standard error, one line each; the exit status is the
// result's (0 the game started, updated where there was a new program; 1 the
// update failed or was skipped and the old game started; 2 nothing started).
using System;
using System.Collections.Generic;
using System.ComponentModel;
using System.Threading.Tasks;
using Quenderbal.Play;

static class PlaySample
{
    // guide:begin play
    static async Task<int> PlayGameAsync(PlayOptions options, IProgress<PlayEvent> progress, Action<string> say)
    {
        PlayResult result = await QuenderbalPlay.PlayAsync(options, progress);
        if (!result.Played) say(result.KindName + ": " + result.Reason + " (nothing was started)");
        else if (result.Kind != PlayKind.None) say(result.KindName + ": " + result.Reason + " (the old version plays)");
        return result.ExitStatus;  // 0 played (result.Updated: the new version), 1 the old version, 2 nothing
    }
    // guide:end play

    static int Main(string[] args)
    {
        PlayOptions options = null;
        var i = 0;
        string program = null, newFile = null, log = null, sha256 = null;
        for (; i < args.Length && options == null; i++)
        {
            string value = i + 1 < args.Length ? args[i + 1] : null;
            switch (args[i])
            {
                case "--program": program = value; i++; break;
                case "--new": newFile = value; i++; break;
                case "--log": log = value; i++; break;
                case "--sha256": sha256 = value; i++; break;
                default: options = new PlayOptions(args[i]); break;
            }
        }
        if (options == null || program == "" || newFile == "" || log == "")
        {
            Console.Error.WriteLine("usage: PlaySample [--program NAME] [--new NAME] [--log PATH] [--sha256 HEX] GAME_DIR [--] [game arguments...]");
            return 2;
        }
        if (i < args.Length && args[i] == "--") i++;
        var gameArgs = new List<string>();
        for (; i < args.Length; i++) gameArgs.Add(args[i]);
        options.GameArguments = gameArgs;
        options.Program = program;
        options.NewFile = newFile;
        options.Log = log;
        options.Sha256 = sha256;

        // Events straight from the program's reading thread: a console has
        // no UI thread to post them to, and this keeps their order.
        Action<string> say = line => Console.Error.WriteLine("PlaySample: " + line);
        try
        {
            return PlayGameAsync(options, new Said(say), say).GetAwaiter().GetResult();
        }
        catch (Exception e) when (e is Win32Exception || e is PlayException)
        {
            say(e.Message);  // quenderbal_play is missing, or ended without a result
            return 2;
        }
    }

    sealed class Said : IProgress<PlayEvent>
    {
        readonly Action<string> say;
        public Said(Action<string> say) { this.say = say; }
        public void Report(PlayEvent e) { say(e.Message); }
    }
}
