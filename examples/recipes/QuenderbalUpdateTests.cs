// The C# recipe's tests: its quoting on every row of the shared table, its
// decisions (the best-fit table, the log from an offset, error 13, the
// mutex's name, the backups' names), and Play against the native build of the
// helper, with the recording child standing in for the game. A plain program,
// no test framework: one line per check, "pass", "FAIL" or "skip" (what only
// Windows shows), and a last line with the counts; exit status 1 on a failure.
//
//   mcs -d:QUENDERBAL_UPDATE_MAIN -out:QuenderbalUpdate.exe QuenderbalUpdate.cs
//   mcs -out:QuenderbalUpdateTests.exe QuenderbalUpdate.cs QuenderbalUpdateTests.cs
//   QH_HELPER=build/host/quenderbal_helper QH_CHILD=build/host/tests/tools/record_child \
//       mono QuenderbalUpdateTests.exe examples/recipes/quoting_cases.json QuenderbalUpdate.exe
//
// Natively as root: a file or folder nobody may change is made with chattr +i.
// Mono on Linux splits a command line by the shell's rules, so there the
// recipe hands each argument over in single quotes: the C runtime's quoting
// that Windows gets is shown by the checks on the strings it builds, and the
// game's arguments in Play by the native helper's own split of what it
// writes for the game.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using System.Threading.Tasks;

namespace Quenderbal
{
    static class QuenderbalUpdateTests
    {
        static int passed, failed, skipped;

        static void Check(string name, Action body)
        {
            try
            {
                body();
                passed++;
                Console.WriteLine("pass " + name);
            }
            catch (Exception e)
            {
                failed++;
                Console.WriteLine("FAIL " + name + ": " + e);
            }
        }

        static void Skip(string name, string why)
        {
            skipped++;
            Console.WriteLine("skip " + name + ": " + why);
        }

        sealed class CheckFailed : Exception
        {
            public CheckFailed(string text) : base(text) { }
        }

        static string Show(object value)
        {
            var list = value as IEnumerable<string>;
            if (list != null && !(value is string)) return "[" + string.Join(", ", list.Select(Show)) + "]";
            return value is string ? "\"" + value + "\"" : value == null ? "null" : value.ToString();
        }

        static void Equal<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new CheckFailed(what + ": expected " + Show(expected) + ", got " + Show(actual));
        }

        static void Same(IEnumerable<string> expected, IEnumerable<string> actual, string what)
        {
            if (!expected.SequenceEqual(actual))
                throw new CheckFailed(what + ": expected " + Show(expected) + ", got " + Show(actual));
        }

        static void True(bool condition, string what)
        {
            if (!condition) throw new CheckFailed(what);
        }

        // --- the shared table ----------------------------------------------------------

        // Just enough JSON for quoting_cases.json: objects, arrays, strings,
        // true and false (mono's smallest install has no JSON reader).
        sealed class Json
        {
            readonly string text;
            int at;

            Json(string text) { this.text = text; }

            public static object Parse(string text)
            {
                var json = new Json(text);
                object value = json.Value();
                json.Blanks();
                if (json.at != text.Length) throw new FormatException("JSON: text after the value at " + json.at);
                return value;
            }

            void Blanks()
            {
                while (at < text.Length && char.IsWhiteSpace(text[at])) at++;
            }

            void Expect(char c)
            {
                Blanks();
                if (at >= text.Length || text[at] != c) throw new FormatException("JSON: '" + c + "' expected at " + at);
                at++;
            }

            object Value()
            {
                Blanks();
                if (at >= text.Length) throw new FormatException("JSON: a value expected at the end");
                char c = text[at];
                if (c == '{')
                {
                    var members = new Dictionary<string, object>();
                    at++;
                    Blanks();
                    if (text[at] == '}')
                    {
                        at++;
                        return members;
                    }
                    do
                    {
                        Blanks();
                        string key = ReadString();
                        Expect(':');
                        members[key] = Value();
                        Blanks();
                    } while (text[at++] == ',');
                    if (text[at - 1] != '}') throw new FormatException("JSON: '}' expected at " + (at - 1));
                    return members;
                }
                if (c == '[')
                {
                    var items = new List<object>();
                    at++;
                    Blanks();
                    if (text[at] == ']')
                    {
                        at++;
                        return items;
                    }
                    do
                    {
                        items.Add(Value());
                        Blanks();
                    } while (text[at++] == ',');
                    if (text[at - 1] != ']') throw new FormatException("JSON: ']' expected at " + (at - 1));
                    return items;
                }
                if (c == '"') return ReadString();
                foreach (var word in new[] { "true", "false" })
                {
                    if (string.CompareOrdinal(text, at, word, 0, word.Length) == 0)
                    {
                        at += word.Length;
                        return word == "true";
                    }
                }
                throw new FormatException("JSON: unexpected '" + c + "' at " + at);
            }

            string ReadString()
            {
                if (text[at] != '"') throw new FormatException("JSON: a string expected at " + at);
                var value = new StringBuilder();
                for (at++; text[at] != '"'; at++)
                {
                    if (text[at] != '\\')
                    {
                        value.Append(text[at]);
                        continue;
                    }
                    char e = text[++at];
                    if (e == 'u')
                    {
                        value.Append((char)int.Parse(text.Substring(at + 1, 4), NumberStyles.HexNumber));
                        at += 4;
                    }
                    else
                    {
                        int simple = "\"\\/bfnrt".IndexOf(e);
                        if (simple < 0) throw new FormatException("JSON: unknown escape at " + at);
                        value.Append("\"\\/\b\f\n\r\t"[simple]);
                    }
                }
                at++;
                return value.ToString();
            }
        }

        sealed class QuotingCase
        {
            public string Name;
            public List<string> GameArgs, ForGame, GameReceives;
            public string HelperLine;
            public bool BestFitTurns;
        }

        static List<QuotingCase> ReadCases(string path)
        {
            var root = (Dictionary<string, object>)Json.Parse(File.ReadAllText(path, Encoding.UTF8));
            Func<object, List<string>> strings = list => ((List<object>)list).Cast<string>().ToList();
            return ((List<object>)root["cases"]).Cast<Dictionary<string, object>>().Select(c => new QuotingCase
            {
                Name = (string)c["name"],
                GameArgs = strings(c["game_args"]),
                ForGame = strings(c["for_game"]),
                HelperLine = (string)c["helper_line"],
                GameReceives = strings(c["game_receives"]),
                BestFitTurns = (bool)c["best_fit_turns"],
            }).ToList();
        }

        // --- the native helper --------------------------------------------------------

        static string Need(string variable)
        {
            string file = Environment.GetEnvironmentVariable(variable);
            if (string.IsNullOrEmpty(file) || !File.Exists(file))
                throw new CheckFailed(variable + " must name the native build's program (it is '" + file + "'): ctest sets it");
            return file;
        }

        static void Run(string program, string arguments)
        {
            using (var process = Process.Start(new ProcessStartInfo(program, arguments) { UseShellExecute = false }))
            {
                process.WaitForExit();
                if (process.ExitCode != 0) throw new CheckFailed(program + " " + arguments + ": exit status " + process.ExitCode);
            }
        }

        static string ShellQuote(string arg)
        {
            return "'" + arg.Replace("'", "'\\''") + "'";
        }

        // A game directory (with a blank in its name) holding the helper, the
        // old game (the recording child) and a new game: the child with bytes
        // of its own appended.
        sealed class Sandbox : IDisposable
        {
            public readonly string Root, Dir;
            public readonly byte[] Old, New;
            readonly List<string> protectedPaths = new List<string>();
            readonly List<string> said = new List<string>();

            public Sandbox()
            {
                Root = Path.Combine(Path.GetTempPath(), "recipe-cs-" + Guid.NewGuid().ToString("N"));
                Dir = Path.Combine(Root, "game dir");
                Directory.CreateDirectory(Dir);
                File.Copy(Need("QH_HELPER"), PathOf(QuenderbalUpdate.HelperName));
                Old = File.ReadAllBytes(Need("QH_CHILD"));
                New = Old.Concat(Encoding.ASCII.GetBytes("\0the new build")).ToArray();
                File.Copy(Need("QH_CHILD"), PathOf("game.exe"));
                File.WriteAllBytes(PathOf("game.new"), New);
                Run("chmod", "755 " + ShellQuote(PathOf(QuenderbalUpdate.HelperName)) + " " +
                    ShellQuote(PathOf("game.exe")) + " " + ShellQuote(PathOf("game.new")));
            }

            public string PathOf(string name) { return Path.Combine(Dir, name); }

            public byte[] Read(string name) { return File.ReadAllBytes(PathOf(name)); }

            public void Protect(string path)
            {
                Run("chattr", "+i " + ShellQuote(path));
                lock (protectedPaths) protectedPaths.Add(path);
            }

            public void Unprotect(string path)
            {
                lock (protectedPaths)
                    if (!protectedPaths.Remove(path)) return;
                Run("chattr", "-i " + ShellQuote(path));
            }

            // What Play said, so far; Say may be called from any thread.
            public List<string> Said
            {
                get { lock (said) return said.ToList(); }
            }

            public void Say(string text)
            {
                lock (said) said.Add(text);
            }

            public PlayResult Play(IList<string> args, Action<PlayOptions> change = null)
            {
                var options = new PlayOptions { GameDir = Dir, GameArgs = args, Say = Say };
                if (change != null) change(options);
                return QuenderbalUpdate.PlayAsync(options).GetAwaiter().GetResult();
            }

            // The game's record once it holds wanted (a bound for a run gone wrong).
            public string Record(string wanted = "end\n")
            {
                for (var since = Stopwatch.StartNew(); since.Elapsed < TimeSpan.FromSeconds(60); Thread.Sleep(20))
                {
                    try
                    {
                        string text = File.ReadAllText(PathOf("game.exe.record"), Encoding.UTF8);
                        if (text.Contains(wanted)) return text;
                    }
                    catch (FileNotFoundException)
                    {
                    }
                }
                throw new CheckFailed("the game wrote no record with \"" + wanted + "\"");
            }

            // The game's arguments from its record; cwd its current directory.
            public List<string> GameArgs(out string cwd)
            {
                var values = new Dictionary<string, string>();
                foreach (string line in Record().Split('\n').Where(l => l.Contains("=")))
                    values[line.Substring(0, line.IndexOf('='))] = line.Substring(line.IndexOf('=') + 1);
                cwd = values["cwd"];
                return Enumerable.Range(1, int.Parse(values["argc"]) - 1).Select(i => values["arg" + i]).ToList();
            }

            public List<string> GameArgs()
            {
                string cwd;
                return GameArgs(out cwd);
            }

            public void Dispose()
            {
                foreach (string path in protectedPaths.ToList()) Unprotect(path);
                Directory.Delete(Root, true);
            }
        }

        static void InASandbox(string name, Action<Sandbox> body)
        {
            Check(name, () =>
            {
                using (var box = new Sandbox()) body(box);
            });
        }

        static void Outcome(PlayResult result, bool updated, bool played, int? status, string what)
        {
            string shown = "updated " + result.Updated + ", played " + result.Played + ", status " +
                           Show(result.Status) + ", reason " + Show(result.Reason);
            True(result.Updated == updated && result.Played == played && result.Status == status,
                 what + ": expected updated " + updated + ", played " + played + ", status " + Show(status) +
                 "; got " + shown);
        }

        // --- the checks -----------------------------------------------------------------

        static int Main(string[] argv)
        {
            if (argv.Length != 2)
            {
                Console.Error.WriteLine("usage: QuenderbalUpdateTests.exe QUOTING_CASES_JSON QUENDERBAL_UPDATE_EXE");
                return 2;
            }
            List<QuotingCase> cases = ReadCases(argv[0]);
            string commandLineForm = Path.GetFullPath(argv[1]);
            const string helperPath = @"C:\My Games\quenderbal_helper.exe", logPath = @"C:\My Games\update.log";

            Check("quoting: every row of the shared table", () =>
            {
                True(cases.Count >= 10, "the table has its rows");
                foreach (var c in cases)
                {
                    Same(c.ForGame, c.GameArgs.Select(QuenderbalUpdate.Quote), c.Name + ", for the game");
                    var args = QuenderbalUpdate.HelperArguments(c.GameArgs, "20261215T103000", "game.exe", "game.new", logPath);
                    Same(c.ForGame, args.Take(c.ForGame.Count), c.Name + ", the helper's arguments");
                    Equal("\"" + helperPath + "\" " + c.HelperLine + (c.HelperLine.Length > 0 ? " " : "") +
                          "/MZ=20261215T103000 /MO=game.exe /MT=game.new \"/ML=" + logPath + "\"",
                          QuenderbalUpdate.CommandLine(helperPath, args), c.Name + ", the command line");
                }
            });

            Check("best fit: the table refuses exactly the rows best fit turns", () =>
            {
                foreach (var c in cases)
                    Equal(c.BestFitTurns, c.GameArgs.Any(QuenderbalUpdate.TurnsIntoAsciiMarkSomewhere), c.Name);
            });

            Check("best fit: the table is the guide's and the JavaScript recipe's", () =>
            {
                string root = Path.Combine(Path.GetDirectoryName(Path.GetFullPath(argv[0])), "..", "..");
                foreach (string file in new[] { Path.Combine("docs", "integrating.md"),
                                                Path.Combine("examples", "recipes", "quenderbal_update.js") })
                {
                    string text = File.ReadAllText(Path.Combine(root, file));
                    int from = text.IndexOf("const TURNED = /[", StringComparison.Ordinal) + 17;
                    Equal(QuenderbalUpdate.TurnedSomewhere,
                          text.Substring(from, text.IndexOf("]/", from, StringComparison.Ordinal) - from), file);
                }
            });

            Check("best fit: one character converted alone turns when it became an ASCII mark", () =>
            {
                var rows = new[]
                {
                    Tuple.Create('\uFF02', new byte[] { 0x22 }, true, "a fullwidth quote as '\"'"),
                    Tuple.Create('\u00A5', new byte[] { 0x5C }, true, "the yen sign as '\\' (932)"),
                    Tuple.Create('\uFF0B', new byte[] { 0x2B }, true, "a fullwidth plus as '+'"),
                    Tuple.Create('\uFF0D', new byte[] { 0x2D }, true, "a fullwidth minus as '-'"),
                    Tuple.Create('\uFF05', new byte[] { 0x25 }, true, "a fullwidth percent sign as '%'"),
                    Tuple.Create('\u25CB', new byte[] { 0x09 }, true, "a white circle as a tab (874)"),
                    Tuple.Create('\uFF2C', new byte[] { 0x4C }, false, "a fullwidth L as 'L'"),
                    Tuple.Create('\u0141', new byte[] { 0x4C }, false, "\u0141 as 'L'"),
                    Tuple.Create('\uFF11', new byte[] { 0x31 }, false, "a fullwidth 1 as '1'"),
                    Tuple.Create('\u4E00', new byte[] { 0x3F }, false, "what the code page lacks as '?'"),
                    Tuple.Create('+', new byte[] { 0x2B }, false, "'+' as itself"),
                    Tuple.Create('\u00A5', new byte[] { 0xA5 }, false, "the yen sign as itself (1252)"),
                    Tuple.Create('\u30BD', new byte[] { 0x83, 0x5C }, false, "\u30BD, two bytes (932)"),
                    Tuple.Create('\uFF0B', new byte[] { 0x81, 0x7B }, false, "a fullwidth plus, two bytes (932)"),
                    Tuple.Create('\uFF02', new byte[0], false, "a conversion that failed"),
                };
                foreach (var row in rows) Equal(row.Item3, QuenderbalUpdate.Turned(row.Item1, row.Item2, row.Item2.Length), row.Item4);
            });

            Check("best fit: what a launcher writes itself passes", () =>
            {
                string ascii = new string(Enumerable.Range(1, 0x7F).Select(i => (char)i).ToArray());
                foreach (string arg in new[] { "a \"quoted\" \\ / \t arg", ascii, "Łukasz", "ソ", "名前", "🎮" })
                    Equal(false, QuenderbalUpdate.TurnsIntoAsciiMarkSomewhere(arg), arg);
            });

            if (QuenderbalUpdate.Windows)
            {
                Skip("best fit: the system code page's conversion", "the code page of this Windows decides which rows turn");
            }
            else
            {
                Check("best fit: without kernel32 the table stands in, and the native build drops nothing", () =>
                {
                    Equal(true, QuenderbalUpdate.TurnsIntoAsciiMark("x\uFF02 y"), "a fullwidth quote");
                    Equal(true, QuenderbalUpdate.TurnsIntoAsciiMark("\uFF0Bexec"), "a fullwidth plus");
                    Equal(false, QuenderbalUpdate.TurnsIntoAsciiMark("Łukasz"), "Łukasz");
                    Equal(false, QuenderbalUpdate.TurnsIntoAsciiMark("\uFF2Cukasz"), "a fullwidth L");
                    Equal(false, QuenderbalUpdate.Refused("x\uFF02 y", false), "natively the helper takes bytes");
                });
            }

            Check("the log: only what came after the noted size, in the helper's code page", () =>
            {
                string dir = Path.Combine(Path.GetTempPath(), "recipe-cs-" + Guid.NewGuid().ToString("N"));
                Directory.CreateDirectory(dir);
                try
                {
                    string log = Path.Combine(dir, "update.log");
                    byte[] old = Encoding.ASCII.GetBytes("quenderbal_helper: Done\r\n\r\n");
                    string text = "quenderbal_helper: Output file 'C:\\Spiele Müller\\game.exe' does not exist, exit.\r\n\r\n";
                    foreach (var encoding in new[] { Encoding.GetEncoding(28591), new UTF8Encoding(false) })
                    {
                        File.WriteAllBytes(log, old.Concat(encoding.GetBytes(text)).ToArray());
                        Equal(text, QuenderbalUpdate.ReadLog(log, old.Length, encoding), encoding.WebName + ", from the size");
                        Equal(text, QuenderbalUpdate.LastEntry(QuenderbalUpdate.ReadLog(log, 0, encoding)), encoding.WebName + ", the last entry");
                        Equal(Encoding.ASCII.GetString(old) + text, QuenderbalUpdate.ReadLog(log, 1000000, encoding),
                              encoding.WebName + ", a log shorter than noted is read whole");
                    }
                    Equal("", QuenderbalUpdate.ReadLog(Path.Combine(dir, "none.log"), 0, Encoding.UTF8), "no log");
                    Equal("", QuenderbalUpdate.LastEntry("no entry\r\n\r\n"), "no entry");
                    Equal("a \tb,", QuenderbalUpdate.OneLine("a\r\n\tb,\r\n\r\n"), "one line");
                }
                finally
                {
                    Directory.Delete(dir, true);
                }
            });

            if (QuenderbalUpdate.Windows)
                Skip("the log: the native build writes UTF-8", "on Windows the code page is GetACP's or UTF-8's");
            else
                Check("the log: the native build writes UTF-8", () =>
                    Equal("utf-8", QuenderbalUpdate.LogEncoding(false).WebName, "natively the helper writes bytes as given"));
            Skip("the log: GetACP and the legacy code pages", "only Windows: GetACP (kernel32), and .NET 8's CodePagesEncodingProvider");

            string[] moved = { @"D:\Games\Quenderbal\game.exe", @"D:\Games\Quenderbal\game.new", @"D:\Games\Quenderbal\game-20261215T103000.exe" };
            Func<string, string, int, string> entry = (from, to, error) =>
                "quenderbal_helper: Failed to rename '" + from + "' to '" + to + "', error " + error + ": Permission denied, exit.";

            Check("error 13: the held file is found however the paths are written", () =>
            {
                foreach (var pair in new[]
                {
                    new[] { @"D:\Games\Quenderbal\game.new", @"D:\Games\Quenderbal\game.exe" },
                    new[] { @"d:\games\QUENDERBAL\GAME.NEW", @"D:\Games\Quenderbal\game.exe" },
                    new[] { "D:/Games/Quenderbal/game.new", @"D:\Games\Quenderbal\game.exe" },
                    new[] { @"D:\Games\Quenderbal\\game.new", @"\\?\D:\Games\Quenderbal\game.exe" },
                    new[] { @"D:\Games\Quenderbal\game.exe", @"D:\Games\Quenderbal\game-20261215T103000.exe\" },
                })
                {
                    Equal(pair[0], QuenderbalUpdate.FileInUse(entry(pair[0], pair[1], 13), moved), pair[0] + " to " + pair[1]);
                }
                var written = moved.Select(p => p.ToLowerInvariant().Replace('\\', '/'));
                Equal(moved[1], QuenderbalUpdate.FileInUse(entry(moved[1], moved[0], 13), written), "moved written otherwise");
                string[] odd = { @"C:\a' to 'b\game.exe", @"C:\a' to 'b\game.new" };
                Equal(odd[1], QuenderbalUpdate.FileInUse(entry(odd[1], odd[0], 13), odd), "names holding the entry's own words");
            });

            Check("error 13: anything else is no hold", () =>
            {
                foreach (string e in new[]
                {
                    entry(moved[1], moved[0], 2), entry(@"D:\Games\Other\game.new", moved[0], 13),
                    entry(moved[1], @"D:\Games\Quenderbal\other.exe", 13),
                    @"quenderbal_helper: Target file 'D:\Games\Quenderbal\game.new' does not exist, errno=2, exit.", "",
                })
                {
                    Equal("", QuenderbalUpdate.FileInUse(e, moved), e);
                }
            });

            Check("error 13: waits grow and end within the budget", () =>
            {
                Same(new[] { "0.5", "1", "2", "4", "4" },
                     Enumerable.Range(0, 5).Select(n => QuenderbalUpdate.NextWait(n, 0, 0, 20).ToString(CultureInfo.InvariantCulture)),
                     "the waits");
                Equal(0.0, QuenderbalUpdate.NextWait(0, 17, 2.6, 20), "a run more would end after the budget");
                Equal(0.5, QuenderbalUpdate.NextWait(0, 17, 2.5, 20), "a run more ends right at the budget");
                Equal(0.0, QuenderbalUpdate.NextWait(0, 0, 0, 0), "no budget");
            });

            Check("the lock: the mutex's name is the C++ launcher's", () =>
            {
                // What the C++ launcher's lock_name gave for these directories
                // (under wine, whose CharUpperBuffW upper-cased them). Off
                // Windows the recipe upper-cases with ToUpperInvariant, which
                // agrees on these letters (ü, ÿ to Ÿ, ß left as it is).
                foreach (var known in new[]
                {
                    new[] { @"C:\Games\Quenderbal", "d96c2a45d249488e" },
                    new[] { @"d:\spiele müller", "2c7fad91d2108be7" },
                    new[] { @"C:\Games\straße ÿ", "86557af1b325ce1f" },
                })
                {
                    Equal(@"Local\quenderbal-launcher-" + known[1], QuenderbalUpdate.LockName(known[0]), known[0]);
                }
                // The long path upper-cased, as the Python recipe's test holds it too.
                Equal(0x4e7dcc59d116d1aeUL, QuenderbalUpdate.Fnv1aUtf16("D:\\SPIELE M\u00dcLLER\\\u0414\u043c\u0438\u0442\u0440\u0438\u0439"), "Cyrillic");
            });
            Skip("the lock: shared with the C++ launcher", "only Windows: a named mutex across processes, GetLongPathNameW and CharUpperBuffW for its name");

            Check("backups: names and their order", () =>
            {
                Equal("game-20261215T103000.exe", QuenderbalUpdate.BackupName("game.exe", "20261215T103000"), "game.exe");
                Equal(@"bin.x\game-T", QuenderbalUpdate.BackupName(@"bin.x\game", "T"), "no extension, a dot in the folder");
                foreach (string tag in new[] { "20261215T103000", "20261215T103000-2", "20261215T103000-9999" })
                    Equal(true, QuenderbalUpdate.IsLauncherTag(tag), tag);
                foreach (string tag in new[] { "A1B2C3D4E5F6", "20261215T10300", "20261215X103000", "20261215T103000-", "20261215T103000-x", "20261215T103000-99999" })
                    Equal(false, QuenderbalUpdate.IsLauncherTag(tag), tag);
                var tags = new List<string> { "20261215T103000-10", "20261216T000000", "20261215T103000", "20261215T103000-2" };
                tags.Sort(QuenderbalUpdate.CompareTags);
                Same(new[] { "20261215T103000", "20261215T103000-2", "20261215T103000-10", "20261216T000000" }, tags, "oldest first");
            });

            if (QuenderbalUpdate.Windows)
            {
                Skip("Play against the native helper", "the native build's cases");
            }
            else
            {
                PlayAgainstTheNativeHelper(cases, commandLineForm);
            }
            Skip("Play: a file that another program holds", "only Windows: a file held open without sharing by a scanner; natively a file nobody may move (chattr +i) stands in for it");

            Console.WriteLine(passed + " passed, " + failed + " failed, " + skipped + " skipped");
            return failed == 0 ? 0 : 1;
        }

        static void PlayAgainstTheNativeHelper(List<QuotingCase> cases, string commandLineForm)
        {
            Check("Play: every row of the table reaches the updated game in the game directory", () =>
            {
                foreach (var c in cases)
                {
                    using (var box = new Sandbox())
                    {
                        PlayResult result = box.Play(c.GameArgs);
                        Outcome(result, true, true, 0, c.Name);
                        string cwd;
                        Same(c.GameReceives, box.GameArgs(out cwd), c.Name + ", the game's arguments");
                        Equal(box.Dir, cwd, c.Name + ", the game's directory");
                        True(box.Read("game.exe").SequenceEqual(box.New), c.Name + ": the new game is in place");
                        True(!File.Exists(box.PathOf("game.new")), c.Name + ": the new file is gone");
                        Equal(0, Directory.GetFiles(box.Dir, "game-*").Length, c.Name + ": no backup is left");
                    }
                }
            });

            InASandbox("Play: no new file plays the game without the helper", box =>
            {
                File.Delete(box.PathOf("game.new"));
                PlayResult result = box.Play(new[] { "-windowed", "level 3" });
                Outcome(result, false, true, null, "played as it is");
                Equal("", result.Reason, "no reason");
                Same(new[] { "-windowed", "level 3" }, box.GameArgs(), "the game's arguments");
                True(!File.Exists(box.PathOf("update.log")), "the helper did not run");
            });

            InASandbox("Play: a new file that is a directory fails the update and the old game plays", box =>
            {
                File.Delete(box.PathOf("game.new"));
                Directory.CreateDirectory(box.PathOf("game.new"));
                PlayResult result = box.Play(new[] { "level 3" });
                Outcome(result, false, true, 1, "a failed update");
                True(result.Reason.EndsWith("is a directory, exit.", StringComparison.Ordinal), "the reason: " + result.Reason);
                Same(new[] { "level 3" }, box.GameArgs(), "the old game's arguments");
                True(box.Read("game.exe").SequenceEqual(box.Old), "the old game is in place");
                True(box.Said.Any(s => s.StartsWith("the update failed (quenderbal_helper exit status 1)", StringComparison.Ordinal)),
                     "said so: " + string.Join(" | ", box.Said));
            });

            InASandbox("Play: only this run's entries count", box =>
            {
                File.WriteAllText(box.PathOf("update.log"), "quenderbal_helper: Done\r\n\r\nquenderbal_helper: Launching 'x'...\r\n\r\n");
                File.Delete(box.PathOf("game.new"));
                Directory.CreateDirectory(box.PathOf("game.new"));
                string reason = box.Play(new string[0]).Reason;
                True(reason.StartsWith("quenderbal_helper: Target file '", StringComparison.Ordinal), "the reason: " + reason);
                box.GameArgs();  // the old game, which plays
            });

            InASandbox("Play: a helper that does not start is a failed update and the old game plays", box =>
            {
                File.Delete(box.PathOf(QuenderbalUpdate.HelperName));
                PlayResult result = box.Play(new[] { "x" });
                Outcome(result, false, true, null, "no helper");
                True(result.Reason.StartsWith("cannot start", StringComparison.Ordinal), "the reason: " + result.Reason);
                Same(new[] { "x" }, box.GameArgs(), "the old game's arguments");
                True(File.Exists(box.PathOf("game.new")), "the new file waits");
            });

            InASandbox("Play: what the helper says only on standard error is the reason", box =>
            {
                PlayResult result = box.Play(new string[0], o => o.Log = Path.Combine(box.Root, new string('l', 1100)));
                Outcome(result, false, true, 1, "a log path too long");
                Equal("quenderbal_helper: Log file path is longer than 1023 bytes, exit.", result.Reason, "the reason");
                True(box.Read("game.exe").SequenceEqual(box.Old), "the old game is in place");
                Same(new string[0], box.GameArgs(), "the old game plays");
            });

            InASandbox("Play: returns while the game runs on", box =>
            {
                // The game inherits the helper's standard error, the recipe's
                // pipe: a recipe that waited for its end would wait for the game.
                string release = Path.Combine(box.Root, "release");
                Task<PlayResult> play = Task.Run(() => box.Play(new[] { "--until=" + release }));
                bool returned = play.Wait(TimeSpan.FromSeconds(60));
                True(!box.Record().Contains("finished"), "the game runs on");
                File.WriteAllText(release, "");
                True(returned, "Play returned before the game ended");
                Outcome(play.Result, true, true, 0, "updated");
                box.Record("finished\n");
            });

            InASandbox("Play: a file nobody may move is tried again until it is let go", box =>
            {
                // Natively an immutable new file fails the helper's move with
                // error 13 in a folder that accepts new files: what a scanner's
                // hold gives on Windows.
                box.Protect(box.PathOf("game.new"));
                PlayResult result = box.Play(new[] { "level 3" }, o => o.Say = text =>
                {
                    box.Say(text);
                    if (text.Contains("is in use by another program")) box.Unprotect(box.PathOf("game.new"));
                });
                Outcome(result, true, true, 0, "updated on the second run");
                Equal(1, box.Said.Count(s => s.Contains("trying the update again in 0.5 s")), "one wait: " + string.Join(" | ", box.Said));
                True(box.Read("game.exe").SequenceEqual(box.New), "the new game is in place");
                Same(new[] { "level 3" }, box.GameArgs(), "the game's arguments");
            });

            InASandbox("Play: a folder nobody may change is not waited for", box =>
            {
                File.WriteAllText(box.PathOf("game.exe.record"), "");  // the old game may write what exists
                box.Protect(box.Dir);
                PlayResult result = box.Play(new[] { "x" }, o => o.Log = Path.Combine(box.Root, "update.log"));
                Outcome(result, false, true, 1, "a failed update");
                True(result.Reason.Contains("error 13"), "the reason: " + result.Reason);
                True(!box.Said.Any(s => s.Contains("in use")), "no wait: " + string.Join(" | ", box.Said));
                Same(new[] { "x" }, box.GameArgs(), "the old game's arguments");
                True(box.Read("game.exe").SequenceEqual(box.Old), "the old game is in place");
            });

            InASandbox("Play: a new program that does not start is undone and the old one plays", box =>
            {
                // Natively a file without the right to run it stands for a
                // truncated download: neither the helper nor the recipe can start it.
                File.Delete(box.PathOf("game.new"));
                File.WriteAllBytes(box.PathOf("game.new"), box.New);
                PlayResult result = box.Play(new[] { "a b" });
                Outcome(result, false, true, 1, "a failed update");
                True(result.Reason.Contains("Unable to execute"), "the reason: " + result.Reason);
                True(box.Said.Any(s => s.StartsWith("put the old program back from '", StringComparison.Ordinal)),
                     "said so: " + string.Join(" | ", box.Said));
                True(box.Read("game.exe").SequenceEqual(box.Old), "the old game is in place");
                True(box.Read("game.new").SequenceEqual(box.New), "the new one is the new file again");
                Equal(0, Directory.GetFiles(box.Dir, "game-*").Length, "no backup is left");
                Same(new[] { "a b" }, box.GameArgs(), "the old game's arguments");
            });

            InASandbox("Play: an interrupted update is put back, older backups go, the update runs", box =>
            {
                // Stopped between the helper's two moves: the program under its
                // backup name, the new file still there. An older backup stayed
                // while its program ran; a tagged file is none of the launcher's.
                File.Move(box.PathOf("game.exe"), box.PathOf("game-20261215T103000-10.exe"));
                File.WriteAllText(box.PathOf("game-20261215T103000-2.exe"), "older");
                File.WriteAllText(box.PathOf("game-20261215T103000.exe"), "oldest");
                File.WriteAllText(box.PathOf("game-A1B2C3D4E5F6.exe"), "tagged");
                PlayResult result = box.Play(new[] { "x" });
                Outcome(result, true, true, 0, "updated");
                True(box.Said.Any(s => s.Contains("was missing after an interrupted update; put '" +
                                                  box.PathOf("game-20261215T103000-10.exe") + "' back")),
                     "the newest backup went back: " + string.Join(" | ", box.Said));
                True(box.Read("game.exe").SequenceEqual(box.New), "the new game is in place");
                Same(new[] { "game-A1B2C3D4E5F6.exe" }, Directory.GetFiles(box.Dir, "game-*").Select(Path.GetFileName),
                     "what is left beside it");
                Same(new[] { "x" }, box.GameArgs(), "the game's arguments");
            });

            InASandbox("Play: an interrupted update without a new file plays the program put back", box =>
            {
                File.Delete(box.PathOf("game.new"));
                File.Move(box.PathOf("game.exe"), box.PathOf("game-20261215T103000.exe"));
                Outcome(box.Play(new[] { "x" }), false, true, null, "played as it was");
                True(box.Read("game.exe").SequenceEqual(box.Old), "the old game is in place");
                Same(new[] { "x" }, box.GameArgs(), "the game's arguments");
            });

            InASandbox("Play: a second Play waits for the first one's turn", box =>
            {
                // Mono on Linux shares a named mutex only within one process:
                // the first turn is taken here.
                IDisposable first = QuenderbalUpdate.TakeTurnAsync(box.Dir, 0, text => { }).GetAwaiter().GetResult();
                True(first != null, "the first turn");
                var waiting = new ManualResetEventSlim();
                Task<PlayResult> second = Task.Run(() => box.Play(new[] { "two" }, o => o.Say = text =>
                {
                    box.Say(text);
                    if (text.Contains("another launcher is at work")) waiting.Set();
                }));
                True(waiting.Wait(TimeSpan.FromSeconds(60)), "the second Play waits: " + string.Join(" | ", box.Said));
                True(File.Exists(box.PathOf("game.new")), "nothing done before its turn");
                first.Dispose();
                Outcome(second.GetAwaiter().GetResult(), true, true, 0, "updated in its turn");
                Same(new[] { "two" }, box.GameArgs(), "the game's arguments");
            });

            InASandbox("Play: the command-line form", box =>
            {
                string mono = Process.GetCurrentProcess().MainModule.FileName;
                Func<string, int> form = arguments =>
                {
                    using (var process = Process.Start(new ProcessStartInfo(mono, ShellQuote(commandLineForm) + " " + arguments)
                    {
                        UseShellExecute = false, RedirectStandardError = true,
                    }))
                    {
                        process.StandardError.ReadToEnd();
                        process.WaitForExit();
                        return process.ExitCode;
                    }
                };
                Equal(2, form(""), "no game directory");
                Equal(2, form("--program"), "an option without its value");
                Equal(0, form("--log " + ShellQuote(Path.Combine(box.Root, "cli.log")) + " " + ShellQuote(box.Dir) + " -- 'a b' --c"),
                      "the exit status");
                Same(new[] { "a b", "--c" }, box.GameArgs(), "the game's arguments");
                True(File.Exists(Path.Combine(box.Root, "cli.log")), "the log where it was named");
            });
        }
    }
}
