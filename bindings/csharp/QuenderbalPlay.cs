// quenderbal_play for .NET: starts the program with --events, reports its
// events through IProgress<PlayEvent> and completes with its result.
// Everything Play does (the turn, retries, checks, the helper, the game) is
// the program's; this file only starts it and reads what it says. It keeps to
// netstandard2.0 (no ProcessStartInfo.ArgumentList there): the command line is
// quoted here, by the C runtime's rules, on every runtime.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Runtime.Serialization;
using System.Runtime.Serialization.Json;
using System.Text;
using System.Threading;
using System.Threading.Tasks;

namespace Quenderbal.Play
{
    /// <summary>Why an update or a start did not go as asked; None when it did.</summary>
    public enum PlayKind
    {
        None, Held, Denied, CannotStart, HashMismatch, NotAProgram, ArgumentsRefused, BatchArguments,
        LockTimeout, HelperMissing, UpdateFailed, Cancelled, Usage,
    }

    /// <summary>What Play did or waits for. Event is a stable snake-case name (waiting_for_turn,
    /// helper_started, game_started, ...); Message one line for a person.</summary>
    public sealed class PlayEvent
    {
        public PlayEvent(string name, string message, string file, double? seconds)
        {
            Event = name;
            Message = message;
            File = file;
            Seconds = seconds;
        }

        public string Event { get; }
        public string Message { get; }
        public string File { get; }
        public double? Seconds { get; }
    }

    public sealed class PlayResult
    {
        public PlayResult(bool played, bool updated, PlayKind kind, string kindName, string reason, int exitStatus)
        {
            Played = played;
            Updated = updated;
            Kind = kind;
            KindName = kindName;
            Reason = reason;
            ExitStatus = exitStatus;
        }

        /// <summary>A game was started.</summary>
        public bool Played { get; }
        /// <summary>The new program is in place and was started.</summary>
        public bool Updated { get; }
        public PlayKind Kind { get; }
        /// <summary>The kind as the program names it ("none", "update-failed", ...).</summary>
        public string KindName { get; }
        /// <summary>Why; empty for None.</summary>
        public string Reason { get; }
        /// <summary>0 the game started (updated when there was a new program), 1 the update failed or was
        /// skipped and the game started as it was, 2 wrong usage, cancelled, or nothing started.</summary>
        public int ExitStatus { get; }
    }

    public sealed class PlayOptions
    {
        public PlayOptions(string gameDirectory) { GameDirectory = gameDirectory; }

        public string GameDirectory { get; set; }
        /// <summary>The game's arguments, each passed as it is.</summary>
        public IList<string> GameArguments { get; set; } = new List<string>();
        /// <summary>The program file to replace, relative to the game directory (the program's default: game.exe).</summary>
        public string Program { get; set; }
        /// <summary>The downloaded file that takes its place (default game.new).</summary>
        public string NewFile { get; set; }
        /// <summary>The helper's log (default update.log in the game directory).</summary>
        public string Log { get; set; }
        /// <summary>Seconds a held file is waited out, 0 to 3600 (default 20).</summary>
        public double? RetryFor { get; set; }
        /// <summary>The new file's SHA-256 in hex; the update is refused for another.</summary>
        public string Sha256 { get; set; }
        /// <summary>quenderbal_play's path; by default the one beside this assembly.</summary>
        public string Executable { get; set; }
    }

    /// <summary>The program ended without its result line.</summary>
    public sealed class PlayException : Exception
    {
        public PlayException(string message, int exitStatus, string standardError) : base(message)
        {
            ExitStatus = exitStatus;
            StandardError = standardError;
        }

        public int ExitStatus { get; }
        public string StandardError { get; }
    }

    public static class QuenderbalPlay
    {
        static readonly string[] KindNames =
        {
            "none", "held", "denied", "cannot-start", "hash-mismatch", "not-a-program", "arguments-refused",
            "batch-arguments", "lock-timeout", "helper-missing", "update-failed", "cancelled", "usage",
        };

        public static IReadOnlyList<string> Kinds { get { return KindNames; } }

        public static string DefaultExecutable
        {
            get
            {
                string name = Path.DirectorySeparatorChar == '\\' ? "quenderbal_play.exe" : "quenderbal_play";
                return Path.Combine(Path.GetDirectoryName(typeof(QuenderbalPlay).Assembly.Location) ?? ".", name);
            }
        }

        /// <summary>One argument quoted for the C runtime's splitter: quoted when it holds a blank, a tab
        /// or a quote, or is empty; backslashes before a quote (or the closing one) doubled, the quote
        /// escaped.</summary>
        public static string QuoteArgument(string argument)
        {
            if (argument == null) throw new ArgumentNullException(nameof(argument));
            if (argument.Length > 0 && argument.IndexOfAny(new[] { ' ', '\t', '"' }) < 0) return argument;
            var quoted = new StringBuilder("\"");
            int backslashes = 0;
            foreach (char c in argument)
            {
                if (c == '\\')
                {
                    backslashes++;
                    continue;
                }
                quoted.Append('\\', c == '"' ? backslashes * 2 + 1 : backslashes);
                backslashes = 0;
                quoted.Append(c);
            }
            return quoted.Append('\\', backslashes * 2).Append('"').ToString();
        }

        /// <summary>The program's words: --events, the options given, the game directory, -- and the
        /// game's arguments.</summary>
        public static IList<string> CommandWords(PlayOptions options)
        {
            if (options == null) throw new ArgumentNullException(nameof(options));
            if (options.GameDirectory == null) throw new ArgumentException("GameDirectory is not set", nameof(options));
            var words = new List<string> { "--events" };
            Action<string, string> Add = (option, value) =>
            {
                if (value == null) return;
                words.Add(option);
                words.Add(value);
            };
            Add("--program", options.Program);
            Add("--new", options.NewFile);
            Add("--log", options.Log);
            Add("--sha256", options.Sha256);
            if (options.RetryFor.HasValue)
            {
                double seconds = options.RetryFor.Value;
                if (double.IsNaN(seconds) || seconds < 0 || seconds > 3600)
                    throw new ArgumentOutOfRangeException(nameof(options), "RetryFor must be from 0 to 3600 seconds");
                // The program takes plain decimal seconds only (no exponent).
                Add("--retry-for", Math.Round(seconds, 3).ToString("0.###", CultureInfo.InvariantCulture));
            }
            words.Add(options.GameDirectory);
            words.Add("--");
            foreach (string argument in options.GameArguments ?? new List<string>())
            {
                if (argument == null) throw new ArgumentException("a game argument is null", nameof(options));
                words.Add(argument);
            }
            return words;
        }

        /// <summary>The command line for ProcessStartInfo.Arguments: every word quoted, joined by blanks.</summary>
        public static string CommandLine(PlayOptions options)
        {
            var quoted = new List<string>();
            foreach (string word in CommandWords(options)) quoted.Add(QuoteArgument(word));
            return string.Join(" ", quoted);
        }

        /// <summary>Runs Play, off the calling thread, and completes with its result once the program has
        /// ended (the game runs on by itself). Events go to progress in order (IProgress's Progress&lt;T&gt;
        /// posts them to the caller's context). Cancelling closes the program's standard input: Play ends
        /// (Kind Cancelled) while it waits for its turn or between retries, and goes on otherwise; cancelled
        /// before the start, nothing is started. Fails with Win32Exception when the program cannot be
        /// started and PlayException when it gives no result.</summary>
        public static Task<PlayResult> PlayAsync(PlayOptions options, IProgress<PlayEvent> progress = null,
                                                 CancellationToken cancellationToken = default(CancellationToken))
        {
            string arguments = CommandLine(options);
            string executable = options.Executable ?? DefaultExecutable;
            if (cancellationToken.IsCancellationRequested)
                return Task.FromResult(new PlayResult(false, false, PlayKind.Cancelled, "cancelled",
                                                      "cancelled before quenderbal_play started", 2));
            return Task.Run(() => Run(executable, arguments, progress, cancellationToken));
        }

        static async Task<PlayResult> Run(string executable, string arguments, IProgress<PlayEvent> progress,
                                          CancellationToken cancellationToken)
        {
            var utf8 = new UTF8Encoding(false);
            var start = new ProcessStartInfo(executable, arguments)
            {
                UseShellExecute = false,
                CreateNoWindow = true,
                RedirectStandardInput = true,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
                StandardOutputEncoding = utf8,
                StandardErrorEncoding = utf8,
            };
            using (var process = Process.Start(start))
            {
                StreamWriter input = process.StandardInput;
                var closing = new object();
                Action CloseInput = () =>
                {
                    lock (closing)
                    {
                        try { input.Close(); } catch (IOException) { } catch (ObjectDisposedException) { }
                    }
                };
                Task<string> errors = process.StandardError.ReadToEndAsync();
                Line result = null;
                using (cancellationToken.Register(CloseInput))
                {
                    string text;
                    while ((text = await process.StandardOutput.ReadLineAsync().ConfigureAwait(false)) != null)
                    {
                        Line line = Line.Parse(text);
                        if (line == null) continue;
                        if (line.Event != null)
                        {
                            if (progress != null)
                                progress.Report(new PlayEvent(line.Event, line.Message ?? "", line.File, line.Seconds));
                        }
                        else if (line.Played.HasValue)
                        {
                            result = line;
                        }
                    }
                    string standardError = await errors.ConfigureAwait(false);
                    process.WaitForExit();
                    CloseInput();
                    if (result == null)
                        throw new PlayException(executable + " ended with status " + process.ExitCode +
                                                " without a result" + (standardError.Trim().Length > 0 ? ": " +
                                                standardError.Trim() : ""), process.ExitCode, standardError);
                    string kindName = result.Kind ?? "";
                    int index = Array.IndexOf(KindNames, kindName);
                    if (index < 0) throw new PlayException("unknown kind \"" + kindName + "\"", process.ExitCode, standardError);
                    return new PlayResult(result.Played.Value, result.Updated == true, (PlayKind)index, kindName,
                                          result.Reason ?? "", process.ExitCode);
                }
            }
        }

        // One line of the program's: an event or the result.
        [DataContract]
        sealed class Line
        {
            [DataMember(Name = "event")] public string Event;
            [DataMember(Name = "message")] public string Message;
            [DataMember(Name = "file")] public string File;
            [DataMember(Name = "seconds")] public double? Seconds;
            [DataMember(Name = "played")] public bool? Played;
            [DataMember(Name = "updated")] public bool? Updated;
            [DataMember(Name = "kind")] public string Kind;
            [DataMember(Name = "reason")] public string Reason;

            static readonly DataContractJsonSerializer Serializer = new DataContractJsonSerializer(typeof(Line));

            // Null for what is no line of the program's own.
            public static Line Parse(string text)
            {
                text = text.Trim();
                if (!text.StartsWith("{", StringComparison.Ordinal)) return null;
                try
                {
                    using (var stream = new MemoryStream(Encoding.UTF8.GetBytes(text)))
                        return (Line)Serializer.ReadObject(stream);
                }
                catch (SerializationException)
                {
                    return null;
                }
            }
        }
    }
}
