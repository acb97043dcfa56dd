// The C# binding's tests, a program of their own (mono runs them here):
//
//   mono QuenderbalPlayTests.exe REPOSITORY_ROOT      with QH_PLAY, QH_HELPER and QH_CHILD set
//
// The quoting on every row of the shared table, against the table and
// against the C runtime's splitter; the words and the kinds; and Play
// through the binding against the native program and helper, with the
// recording child as the game.
using System;
using System.Collections.Generic;
using System.ComponentModel;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Runtime.Serialization;
using System.Runtime.Serialization.Json;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using System.Threading.Tasks;
using Quenderbal.Play;

static class QuenderbalPlayTests
{
    static string root;
    static int passed, failed;

    [DataContract]
    sealed class Table
    {
        [DataMember(Name = "cases")] public List<Row> Cases;
    }

    [DataContract]
    sealed class Row
    {
        [DataMember(Name = "name")] public string Name;
        [DataMember(Name = "game_args")] public List<string> GameArgs;
        [DataMember(Name = "for_game")] public List<string> ForGame;
    }

    // Records events as they come, on the reader's thread, in order.
    sealed class Recorder : IProgress<PlayEvent>
    {
        public readonly List<PlayEvent> Events = new List<PlayEvent>();
        public Action<PlayEvent> Then;
        public void Report(PlayEvent value)
        {
            lock (Events) Events.Add(value);
            if (Then != null) Then(value);
        }
        public string Names { get { lock (Events) return string.Join(",", Events.Select(e => e.Event)); } }
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(what + ": expected <" + expected + ">, got <" + actual + ">");
    }

    static void True(bool condition, string what)
    {
        if (!condition) throw new Exception(what);
    }

    static void Case(string name, Action body)
    {
        try
        {
            body();
            passed++;
            Console.WriteLine("ok   " + name);
        }
        catch (Exception e)
        {
            failed++;
            Console.WriteLine("FAIL " + name + ": " + (e is AggregateException ? e.InnerException : e));
        }
    }

    static string Need(string variable)
    {
        string path = Environment.GetEnvironmentVariable(variable);
        if (string.IsNullOrEmpty(path) || !File.Exists(path))
            throw new Exception(variable + " must name the native build's program (it is '" + path + "'): ctest sets it");
        return path;
    }

    // The C runtime's splitter (msvcrt since 2008, CommandLineToArgvW): 2n
    // backslashes and a quote give n and open or close quotes, 2n+1 give n
    // and a quote; "" inside quotes is a quote; blanks and tabs split.
    static List<string> Split(string line)
    {
        var words = new List<string>();
        int i = 0;
        while (true)
        {
            while (i < line.Length && (line[i] == ' ' || line[i] == '\t')) i++;
            if (i >= line.Length) return words;
            var word = new StringBuilder();
            bool quoted = false;
            for (; i < line.Length && (quoted || (line[i] != ' ' && line[i] != '\t')); i++)
            {
                if (line[i] == '\\')
                {
                    int n = 0;
                    while (i < line.Length && line[i] == '\\') { n++; i++; }
                    if (i < line.Length && line[i] == '"')
                    {
                        word.Append('\\', n / 2);
                        if (n % 2 == 1) word.Append('"');
                        else i--;
                        if (n % 2 == 1) continue;
                        i++;
                        if (quoted && i + 1 < line.Length && line[i + 1] == '"') { word.Append('"'); i++; }
                        else quoted = !quoted;
                        continue;
                    }
                    word.Append('\\', n);
                    i--;
                    continue;
                }
                if (line[i] == '"')
                {
                    if (quoted && i + 1 < line.Length && line[i + 1] == '"') { word.Append('"'); i++; }
                    else quoted = !quoted;
                    continue;
                }
                word.Append(line[i]);
            }
            words.Add(word.ToString());
        }
    }

    sealed class GameDir
    {
        public readonly string Dir;
        public readonly long OldSize, NewSize;

        public GameDir(bool newProgram = true)
        {
            Dir = Path.Combine(Path.GetTempPath(), "play-binding-cs-" + Guid.NewGuid().ToString("N").Substring(0, 8), "game dir");
            Directory.CreateDirectory(Dir);
            File.Copy(Need("QH_HELPER"), PathOf("quenderbal_helper"));
            byte[] old = File.ReadAllBytes(Need("QH_CHILD"));
            File.WriteAllBytes(PathOf("game.exe"), old);
            Chmod(PathOf("game.exe"));
            OldSize = old.Length;
            byte[] young = old.Concat(Encoding.ASCII.GetBytes("\0the new build")).ToArray();
            NewSize = young.Length;
            if (newProgram)
            {
                File.WriteAllBytes(PathOf("game.new"), young);
                Chmod(PathOf("game.new"));
            }
        }

        public string PathOf(string name) { return Path.Combine(Dir, name); }

        // The game's record once complete (the child writes "end" last; a
        // bound for a run gone wrong).
        public Dictionary<string, string> Record(string program = "game.exe")
        {
            string path = PathOf(program + ".record");
            var watch = Stopwatch.StartNew();
            while (watch.Elapsed < TimeSpan.FromSeconds(30))
            {
                string text = File.Exists(path) ? File.ReadAllText(path, Encoding.UTF8) : "";
                if (text.EndsWith("end\n", StringComparison.Ordinal))
                    return text.Split('\n').Where(l => l.Contains("="))
                        .ToDictionary(l => l.Substring(0, l.IndexOf('=')), l => l.Substring(l.IndexOf('=') + 1));
                Thread.Sleep(20);
            }
            throw new Exception("the game wrote no complete record in " + Dir);
        }

        public List<string> Arguments()
        {
            var record = Record();
            var args = new List<string>();
            string value;
            while (record.TryGetValue("uarg" + (args.Count + 1), out value)) args.Add(value);
            return args;
        }

        static void Chmod(string path)
        {
            Process.Start(new ProcessStartInfo("chmod", "755 \"" + path + "\"") { UseShellExecute = false }).WaitForExit();
        }
    }

    // The game directory's lock, held by flock(1) as another launcher holds
    // it, until Release closes its input.
    sealed class HeldLock
    {
        readonly Process holder;

        public HeldLock(string dir)
        {
            holder = Process.Start(new ProcessStartInfo("flock",
                "-x \"" + Path.Combine(dir, ".quenderbal-launcher.lock") + "\" sh -c \"echo held; cat\"")
            {
                UseShellExecute = false,
                RedirectStandardInput = true,
                RedirectStandardOutput = true,
            });
            Equal("held", holder.StandardOutput.ReadLine(), "flock");
        }

        public void Release()
        {
            holder.StandardInput.Close();
            holder.WaitForExit();
        }
    }

    static PlayOptions Options(GameDir box, params string[] args)
    {
        return new PlayOptions(box.Dir) { Executable = Need("QH_PLAY"), GameArguments = args.ToList() };
    }

    static PlayResult Run(PlayOptions options, Recorder events = null, CancellationToken token = default(CancellationToken))
    {
        return QuenderbalPlay.PlayAsync(options, events, token).GetAwaiter().GetResult();
    }

    static void Expect(PlayResult r, bool played, bool updated, PlayKind kind, int status)
    {
        Equal(string.Format("{0} {1} {2} {3}", played, updated, kind, status),
              string.Format("{0} {1} {2} {3}", r.Played, r.Updated, r.Kind, r.ExitStatus), "result (" + r.Reason + ")");
    }

    static int Main(string[] args)
    {
        root = args[0];
        Table table;
        using (var stream = File.OpenRead(Path.Combine(root, "tests", "quoting", "quoting_cases.json")))
            table = (Table)new DataContractJsonSerializer(typeof(Table)).ReadObject(stream);

        Case("quoting: every row of the shared table, and the C runtime splits it back", () =>
        {
            True(table.Cases.Count >= 10, "the table has its rows");
            foreach (Row row in table.Cases)
            {
                Equal(string.Join("|", row.ForGame), string.Join("|", row.GameArgs.Select(QuenderbalPlay.QuoteArgument)), row.Name);
                var options = new PlayOptions("C:\\My Games\\Q") { GameArguments = row.GameArgs, Log = "C:\\Saves\\" };
                string line = QuenderbalPlay.CommandLine(options);
                Equal(string.Join(" ", new[] { "--events", "--log", "C:\\Saves\\", "\"C:\\My Games\\Q\"", "--" }.Concat(row.ForGame)),
                      line, row.Name + ": the line");
                Equal(string.Join("|", QuenderbalPlay.CommandWords(options)), string.Join("|", Split(line)), row.Name + ": split back");
            }
        });

        Case("the words: options given, the directory, -- and the arguments; seconds in any culture", () =>
        {
            CultureInfo culture = CultureInfo.CurrentCulture;
            try
            {
                CultureInfo.CurrentCulture = new CultureInfo("de-DE");
                var options = new PlayOptions("d")
                {
                    Program = "q.exe", NewFile = "q.new", Log = "l", Sha256 = new string('a', 64), RetryFor = 2.5,
                    GameArguments = new List<string> { "--events", "--" },
                };
                Equal("--events|--program|q.exe|--new|q.new|--log|l|--sha256|" + new string('a', 64) + "|--retry-for|2.5|d|--|--events|--",
                      string.Join("|", QuenderbalPlay.CommandWords(options)), "words");
                foreach (var pair in new[] { Tuple.Create(0.0, "0"), Tuple.Create(20.0, "20"), Tuple.Create(1e-7, "0"), Tuple.Create(3600.0, "3600"), Tuple.Create(1.0 / 3, "0.333") })
                    Equal(pair.Item2, QuenderbalPlay.CommandWords(new PlayOptions("d") { RetryFor = pair.Item1 })[2], "seconds " + pair.Item1);
                foreach (double bad in new[] { -1, 3601, double.NaN, double.PositiveInfinity })
                {
                    bool refused = false;
                    try { QuenderbalPlay.CommandWords(new PlayOptions("d") { RetryFor = bad }); }
                    catch (ArgumentOutOfRangeException) { refused = true; }
                    True(refused, "refuses " + bad + " seconds");
                }
            }
            finally
            {
                CultureInfo.CurrentCulture = culture;
            }
        });

        Case("the kinds are the program's, in its order of names", () =>
        {
            var named = Regex.Matches(File.ReadAllText(Path.Combine(root, "play", "src", "kinds.cpp")), "return \"([a-z-]+)\";")
                .Cast<Match>().Select(m => m.Groups[1].Value).Distinct().OrderBy(k => k, StringComparer.Ordinal);
            Equal(string.Join(",", named), string.Join(",", QuenderbalPlay.Kinds.OrderBy(k => k, StringComparer.Ordinal)), "kinds");
            foreach (string kind in QuenderbalPlay.Kinds)
                Equal(kind.Replace("-", ""), ((PlayKind)QuenderbalPlay.Kinds.ToList().IndexOf(kind)).ToString().ToLowerInvariant(), "enum for " + kind);
            Equal(Path.Combine(Path.GetDirectoryName(typeof(QuenderbalPlay).Assembly.Location), "quenderbal_play"),
                  QuenderbalPlay.DefaultExecutable, "beside the assembly");
        });

        Case("Play updates: events in order, then the result", () =>
        {
            var box = new GameDir();
            var events = new Recorder();
            PlayResult r = Run(Options(box, "level 3", "say \"hi\""), events);
            Expect(r, true, true, PlayKind.None, 0);
            Equal("none", r.KindName, "kind name");
            Equal("", r.Reason, "reason");
            Equal("helper_started,updated,game_started", events.Names, "events");
            Equal(box.PathOf("game.exe"), events.Events[2].File, "the game's file");
            Equal(box.NewSize.ToString(), box.Record()["bytes"], "the new game ran");
            Equal("level 3|say \"hi\"", string.Join("|", box.Arguments()), "arguments");
            True(!File.Exists(box.PathOf("game.new")), "the new file is in place");
        });

        Case("Play without a new file starts the game as it is", () =>
        {
            var box = new GameDir(newProgram: false);
            var events = new Recorder();
            Expect(Run(Options(box, "-windowed"), events), true, false, PlayKind.None, 0);
            Equal("game_started", events.Names, "events");
            Equal(box.OldSize.ToString(), box.Record()["bytes"], "the old game ran");
        });

        Case("a failed update starts the game as it was", () =>
        {
            var box = new GameDir(newProgram: false);
            Directory.CreateDirectory(box.PathOf("game.new"));
            var events = new Recorder();
            PlayResult r = Run(Options(box), events);
            Expect(r, true, false, PlayKind.UpdateFailed, 1);
            True(r.Reason.Contains("game.new"), "the reason names the file: " + r.Reason);
            Equal("update_failed,game_started", events.Names, "events");
            Equal(r.Reason, events.Events[0].Message, "the event says the reason");
        });

        Case("the options reach the program, and its usage errors come back as results", () =>
        {
            var box = new GameDir(newProgram: false);
            File.Move(box.PathOf("game.exe"), box.PathOf("other.bin"));
            File.Copy(box.PathOf("other.bin"), box.PathOf("other.upd"));
            PlayResult r = Run(new PlayOptions(box.Dir)
            {
                Executable = Need("QH_PLAY"), Program = "other.bin", NewFile = "other.upd", Sha256 = new string('0', 64),
            });
            Expect(r, true, false, PlayKind.HashMismatch, 1);
            Equal(box.OldSize.ToString(), box.Record("other.bin")["bytes"], "the old game ran");
            Expect(Run(new PlayOptions(box.Dir) { Executable = Need("QH_PLAY"), Sha256 = "xyz" }), false, false, PlayKind.Usage, 2);
            Expect(Run(new PlayOptions("") { Executable = Need("QH_PLAY") }), false, false, PlayKind.Usage, 2);
        });

        Case("cancelled while Play waits for its turn, nothing starts; PlayAsync returns at once", () =>
        {
            var box = new GameDir();
            var held = new HeldLock(box.Dir);
            try
            {
                var cancel = new CancellationTokenSource();
                var waiting = new ManualResetEventSlim();
                var events = new Recorder { Then = e => { if (e.Event == "waiting_for_turn") waiting.Set(); } };
                Task<PlayResult> play = QuenderbalPlay.PlayAsync(Options(box, "x"), events, cancel.Token);
                True(!play.IsCompleted, "PlayAsync returned while Play waits");
                True(waiting.Wait(TimeSpan.FromSeconds(30)), "waiting_for_turn came");
                cancel.Cancel();
                PlayResult r = play.GetAwaiter().GetResult();
                Expect(r, false, false, PlayKind.Cancelled, 2);
                Equal("waiting_for_turn", events.Names, "events");
                True(!File.Exists(box.PathOf("game.exe.record")), "no game started");
                True(File.Exists(box.PathOf("game.new")), "the new file stays");
            }
            finally
            {
                held.Release();
            }
        });

        Case("not cancelled, Play waits its turn; a cancel after the end changes nothing", () =>
        {
            var box = new GameDir();
            var held = new HeldLock(box.Dir);
            var cancel = new CancellationTokenSource();
            var events = new Recorder { Then = e => { if (e.Event == "waiting_for_turn") held.Release(); } };
            PlayResult r = Run(Options(box), events, cancel.Token);
            cancel.Cancel();
            Expect(r, true, true, PlayKind.None, 0);
            Equal("waiting_for_turn", events.Events[0].Event, "first event");
        });

        Case("cancelled before the start, nothing is started", () =>
        {
            var r = QuenderbalPlay.PlayAsync(new PlayOptions("/no/such/dir") { Executable = "/no/such/program" }, null,
                                             new CancellationToken(true)).GetAwaiter().GetResult();
            Expect(r, false, false, PlayKind.Cancelled, 2);
        });

        Case("fails loudly without the program, or when it gives no result", () =>
        {
            bool missing = false;
            try { Run(new PlayOptions("/tmp") { Executable = "/no/such/program" }); }
            catch (Win32Exception) { missing = true; }
            True(missing, "a missing program fails with Win32Exception");
            try
            {
                Run(new PlayOptions("/tmp") { Executable = "/bin/false" });
                throw new Exception("no PlayException");
            }
            catch (PlayException e)
            {
                Equal(1, e.ExitStatus, "its status");
            }
        });

        // The sample launcher (sample/PlaySample.cs, built beside these tests)
        // through its command line, from a copy with the native program beside
        // the binding's assembly, where the binding looks for it; mono, this
        // runtime, runs it.
        Case("the sample launcher: a plain update, events one line each, the result's status", () =>
        {
            string built = Path.GetDirectoryName(typeof(QuenderbalPlayTests).Assembly.Location);
            string stage = Path.Combine(Path.GetTempPath(), "play-sample-cs-" + Guid.NewGuid().ToString("N").Substring(0, 8));
            Directory.CreateDirectory(stage);
            foreach (string file in new[] { "PlaySample.exe", "Quenderbal.Play.dll" })
                File.Copy(Path.Combine(built, file), Path.Combine(stage, file));
            File.Copy(Need("QH_PLAY"), Path.Combine(stage, "quenderbal_play"));
            Process.Start(new ProcessStartInfo("chmod", "755 \"" + Path.Combine(stage, "quenderbal_play") + "\"") { UseShellExecute = false }).WaitForExit();
            var box = new GameDir();
            string log = Path.Combine(stage, "the log.txt");
            Func<string, Tuple<int, string>> sample = arguments =>
            {
                var info = new ProcessStartInfo(Process.GetCurrentProcess().MainModule.FileName,
                    "\"" + Path.Combine(stage, "PlaySample.exe") + "\" " + arguments)
                { UseShellExecute = false, RedirectStandardError = true };
                using (Process run = Process.Start(info))
                {
                    string said = run.StandardError.ReadToEnd();
                    run.WaitForExit();
                    return Tuple.Create(run.ExitCode, said);
                }
            };
            var updated = sample("--program game.exe --new game.new --log \"" + log + "\" \"" + box.Dir + "\" -- \"level 3\" -- -windowed");
            Equal(0, updated.Item1, "exit status (" + updated.Item2 + ")");
            string[] lines = updated.Item2.Split(new[] { '\n' }, StringSplitOptions.RemoveEmptyEntries);
            Equal(3, lines.Length, "lines on standard error (" + updated.Item2 + ")");
            True(lines.All(l => l.StartsWith("PlaySample: ", StringComparison.Ordinal)), "each an event: " + updated.Item2);
            Equal(box.NewSize.ToString(), box.Record()["bytes"], "the new game played");
            Equal("level 3|--|-windowed", string.Join("|", box.Arguments()), "the game's arguments");
            True(File.Exists(log), "the helper logs where --log says");
            var usage = sample("--program");
            Equal(2, usage.Item1, "exit status without a game directory (" + usage.Item2 + ")");
            True(usage.Item2.Contains("usage: "), "usage: " + usage.Item2);
            Directory.Delete(stage, true);
        });

        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}
