// What a game launcher written in C# (WPF, WinForms) does when the player
// clicks Play: update the game with quenderbal_helper when a new program has
// been downloaded, and start it. Copy this file into your launcher; it builds
// for .NET Framework 4.5 and later (C# 7.3) and for .NET 8 alike.
//
//   PlayResult result = await QuenderbalUpdate.PlayAsync(new PlayOptions { GameDir = dir, GameArgs = args });
//
// Or as a program of its own, compiled with QUENDERBAL_UPDATE_MAIN defined:
//   QuenderbalUpdate.exe [--utf8-build] [--program NAME] [--new NAME] [--log PATH] GAME_DIR [--] [game arguments...]
//
// Each Play, in the game directory, where quenderbal_helper.exe lies beside
// the game:
//  1. game arguments that the default build would refuse are dropped, each
//     said (best fit: Windows turns some characters into ASCII marks, such
//     as quotes, slashes, blanks or '+', on the helper's command line); none
//     with the UTF-8 build on Windows 10 version 1903 and later, whose code
//     page writes them all;
//  2. one launcher at a time per game directory: the C++ reference
//     launcher's named mutex, so that the two exclude each other, and none
//     while a helper started there still runs;
//  3. an update that was stopped halfway (the program file missing, a backup
//     of it beside it) is put back, and backups left by earlier updates are
//     deleted;
//  4. no new program: the game starts as it is, without the helper;
//  5. otherwise the helper runs, from the game directory, with each game
//     argument quoted twice, and is awaited without blocking the caller's
//     thread; exit status 0 means the new game runs. Any other status, or a
//     helper that does not start, is a failed update: the reason is the
//     helper's last log entry after the size the log had before (in the
//     helper's code page), or its standard error;
//  6. a failure on a file that another program holds (error 13 in a folder
//     that accepts a new file: a scanner checking the download) runs the
//     helper again after a growing wait, within a budget of 20 seconds;
//  7. a failed update starts the game as it is, with the same arguments; when
//     the new program is in place but does not start, the old one is put
//     back first.
// PlayOptions.Say is called with what the player may want to know, from
// whichever thread Play is on at the time (a worker's, often): hand it to
// your UI's dispatcher.
//
// On Linux the same file runs under mono with the native build of the helper
// (how its tests run it); what only Windows has (the named mutex across
// processes, best fit, GetACP, CharUpperBuffW, held files) is marked where it
// is used.
using System;
using System.Collections.Generic;
using System.ComponentModel;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using System.Threading.Tasks;

namespace Quenderbal
{
    public sealed class PlayOptions
    {
        public string GameDir;
        public IList<string> GameArgs = new string[0];
        public string Program = "game.exe";  // relative to the game directory
        public string NewFile = "game.new";  // the download that takes its place
        public string Log = "update.log";    // relative paths count from the game directory
        public bool Utf8Build;               // the UTF-8 build of the helper is the one shipped
        public double RetrySeconds = QuenderbalUpdate.RetrySeconds;
        public string Helper = QuenderbalUpdate.HelperName;
        public Action<string> Say = text => Console.Error.WriteLine("launcher: " + text);
    }

    public sealed class PlayResult
    {
        public bool Updated;   // the helper put the new program in place and started it
        public bool Played;    // a game was started, new or old
        public int? Status;    // the helper's last exit status; null when it did not run or start
        public string Reason = "";  // why the update failed
        public List<string> Dropped = new List<string>();  // game arguments dropped (step 1)
    }

    public static class QuenderbalUpdate
    {
        public static readonly bool Windows = Environment.OSVersion.Platform == PlatformID.Win32NT;
        public static readonly string HelperName = Windows ? "quenderbal_helper.exe" : "quenderbal_helper";
        public const double RetrySeconds = 20;  // how long an update whose file another program holds is tried again
        const int Utf8SinceBuild = 18362;       // Windows 10 version 1903: the UTF-8 build's manifest counts from here
        const string Prefix = "quenderbal_helper: ";

        // --- quoting ---------------------------------------------------------------

        // arg as the C runtime splits it back: quoted when it holds a blank, a
        // tab or a quote, or is empty; backslashes before a quote doubled,
        // quotes escaped. (Not ProcessStartInfo.ArgumentList: .NET Framework
        // has none, and its quoting of an argument must be this one anyway.)
        public static string Quote(string arg)
        {
            if (arg.Length > 0 && arg.IndexOfAny(new[] { ' ', '\t', '"' }) < 0) return arg;
            var text = new StringBuilder("\"");
            int slashes = 0;
            foreach (char c in arg)
            {
                if (c == '\\')
                {
                    slashes++;
                    continue;
                }
                text.Append('\\', c == '"' ? 2 * slashes + 1 : slashes).Append(c);
                slashes = 0;
            }
            return text.Append('\\', 2 * slashes).Append('"').ToString();
        }

        // The helper's arguments: each game argument quoted once, for the game
        // (the helper hands it on as it received it), then the four switches.
        public static List<string> HelperArguments(IEnumerable<string> gameArgs, string tag, string program,
                                                   string newFile, string log)
        {
            var args = gameArgs.Select(Quote).ToList();
            args.AddRange(new[] { "/MZ=" + tag, "/MO=" + program, "/MT=" + newFile, "/ML=" + log });
            return args;
        }

        // ProcessStartInfo.Arguments for args: each quoted, so that for the
        // helper the game arguments are quoted twice. Windows puts the quoted
        // program before it: CommandLine is the whole line it gets.
        public static string Arguments(IEnumerable<string> args)
        {
            return string.Join(" ", args.Select(Quote));
        }

        public static string CommandLine(string file, IEnumerable<string> args)
        {
            string rest = Arguments(args);
            return "\"" + file + "\"" + (rest.Length > 0 ? " " + rest : "");
        }

        // Mono on Linux splits Arguments by the shell's rules, not the C
        // runtime's: there each argument goes in single quotes, which that
        // split takes back exactly (.NET on Linux splits by the C runtime's
        // rules, like Windows). So natively the quoting above is shown only by
        // the tests of the strings it builds.
        static readonly bool MonoOnUnix = !Windows && Type.GetType("Mono.Runtime") != null;

        static string ShellQuote(string arg)
        {
            return "'" + arg.Replace("'", "'\\''") + "'";
        }

        // A process for file with args in cwd, not yet started.
        static Process NewProcess(string file, IEnumerable<string> args, string cwd)
        {
            var start = new ProcessStartInfo(file)
            {
                Arguments = MonoOnUnix ? string.Join(" ", args.Select(ShellQuote)) : Arguments(args),
                UseShellExecute = false,  // CreateProcess with this very line, no shell in between
                WorkingDirectory = cwd,
            };
            return new Process { StartInfo = start };
        }

        // --- best fit ----------------------------------------------------------------

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, ExactSpelling = true)]
        static extern int WideCharToMultiByte(uint codePage, uint flags, char[] text, int length, byte[] bytes,
                                              int size, IntPtr defaultChar, IntPtr usedDefault);

        // Whether converting the one character c gave bytes, length of them,
        // that are one ASCII mark that c was not: a byte below 0x80 that is no
        // letter, no digit and no '?' (best_fit.h of the C++ launcher). A
        // fullwidth plus that became '+' is turned, a fullwidth L that became
        // 'L' is not.
        internal static bool Turned(char c, byte[] bytes, int length)
        {
            if (length != 1 || bytes[0] >= 0x80 || bytes[0] == c) return false;
            char b = (char)bytes[0];
            bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
            return !letter && !(b >= '0' && b <= '9') && b != '?';
        }

        // Characters that best fit turns into an ASCII mark in some code page
        // (wine's tables of 874, 932, 936, 949, 950, 1250-1258), as the inside
        // of a regular expression's character class: the guide's table, which
        // the JavaScript recipe uses too, made by tests/tools/best_fit_table.cpp.
        // Windows' own tables may hold more.
        public const string TurnedSomewhere = @"\u00A1\u00A5-\u00A7\u00AD\u00B4\u00B6\u01C0\u01C3\u02B9\u02BA\u02BC\u02C4\u02C6-\u02C8\u02CB\u02CD\u02D8\u02D9\u02DC\u0300\u0302\u0303\u030E\u0331\u0332\u037E\u0589\u066A\u2000-\u2006\u2010\u2011\u2017\u2032\u2035\u203C\u2044\u20A9\u2190-\u2195\u21A8\u2212\u2215-\u2217\u221F\u2223\u2236\u223C\u2261\u2264\u2265\u2302\u2303\u2320\u2321\u2329\u232A\u2500\u2502\u250C\u2510\u2514\u2518\u251C\u2524\u252C\u2534\u253C\u2550\u2552-\u255D\u2564-\u256C\u2580\u2584\u2588\u2591-\u2593\u25AC\u25B2\u25BA\u25BC\u25C4\u25CB\u25D8\u25D9\u263A-\u263C\u2640\u2642\u2660\u2663\u2665\u2666\u266A\u266B\u2758\u3000\u3008\u3009\u301A\u301B\u301D\u301E\uFF01-\uFF0F\uFF1A-\uFF1E\uFF20\uFF3B-\uFF40\uFF5B-\uFF5E";
        static readonly Regex TurnedSomewhereClass = new Regex("[" + TurnedSomewhere + "]");

        public static bool TurnsIntoAsciiMarkSomewhere(string arg)
        {
            return TurnedSomewhereClass.IsMatch(arg);
        }

        // Whether best fit into the system code page (CP_ACP = 0), one
        // character at a time as the helper checks, turns a character of arg
        // into an ASCII mark. Windows is asked: an Encoding's tables and its
        // fallback need not be Windows'. Mono on Linux has no kernel32: there
        // the table above stands in, for every code page at once.
        public static bool TurnsIntoAsciiMark(string arg)
        {
            if (!Windows) return TurnsIntoAsciiMarkSomewhere(arg);
            var bytes = new byte[8];
            foreach (char c in arg)
            {
                int n = WideCharToMultiByte(0, 0, new[] { c }, 1, bytes, bytes.Length, IntPtr.Zero, IntPtr.Zero);
                if (Turned(c, bytes, n)) return true;
            }
            return false;
        }

        [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
        struct OsVersionInfo
        {
            public int Size, Major, Minor, Build, PlatformId;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 128)] public string ServicePack;
        }

        [DllImport("ntdll.dll")]
        static extern int RtlGetVersion(ref OsVersionInfo info);

        // The Windows build number as it is: Environment.OSVersion on .NET
        // Framework says 6.2 to a program whose manifest does not name
        // Windows 10.
        static int WindowsBuild()
        {
            var info = new OsVersionInfo { Size = Marshal.SizeOf(typeof(OsVersionInfo)) };
            return RtlGetVersion(ref info) == 0 ? info.Build : 0;
        }

        // Whether the helper runs in UTF-8: its UTF-8 build on Windows 10
        // version 1903 and later. The native build takes its arguments as bytes.
        public static bool Utf8InEffect(bool utf8Build)
        {
            return !Windows || (utf8Build && WindowsBuild() >= Utf8SinceBuild);
        }

        public static bool Refused(string arg, bool utf8Build)
        {
            return !Utf8InEffect(utf8Build) && TurnsIntoAsciiMark(arg);
        }

        // --- the log -----------------------------------------------------------------

        [DllImport("kernel32.dll", ExactSpelling = true)]
        static extern uint GetACP();

        // The helper's code page: UTF-8 for its UTF-8 build on Windows 10
        // version 1903 and later, otherwise the system code page: GetACP, not
        // CultureInfo.CurrentCulture.TextInfo.ANSICodePage, which follows the
        // user's format settings rather than the system's code page. The native
        // build writes names as the bytes they are: UTF-8 here.
        public static Encoding LogEncoding(bool utf8Build)
        {
            if (Utf8InEffect(utf8Build)) return new UTF8Encoding(false);
#if NETCOREAPP
            // .NET (Core, 5 and later) knows no legacy code page (1252, 932,
            // ...) until their provider is registered; .NET Framework knows
            // them all and has no such class.
            Encoding.RegisterProvider(CodePagesEncodingProvider.Instance);
#endif
            return Encoding.GetEncoding((int)GetACP());
        }

        static long FileSize(string path)
        {
            try
            {
                return new FileInfo(path).Length;
            }
            catch (Exception e) when (e is IOException || e is UnauthorizedAccessException)
            {
                return 0;  // no log yet
            }
        }

        // The log's text from offset on; all of it if the log is shorter (an
        // empty log found at the start is deleted and made again). The helper
        // opens it for each entry, shared: so is this read.
        public static string ReadLog(string path, long offset, Encoding encoding)
        {
            try
            {
                using (var log = new FileStream(path, FileMode.Open, FileAccess.Read,
                                                FileShare.ReadWrite | FileShare.Delete))
                {
                    log.Position = offset <= log.Length ? offset : 0;
                    var rest = new MemoryStream();
                    log.CopyTo(rest);
                    return encoding.GetString(rest.ToArray());
                }
            }
            catch (Exception e) when (e is IOException || e is UnauthorizedAccessException)
            {
                return "";
            }
        }

        // The last entry: each begins with "quenderbal_helper: " and ends with an empty line.
        public static string LastEntry(string text)
        {
            int at = text.LastIndexOf("\r\n\r\n" + Prefix, StringComparison.Ordinal);
            if (at >= 0) return text.Substring(at + 4);
            return text.StartsWith(Prefix, StringComparison.Ordinal) ? text : "";
        }

        public static string OneLine(string text)
        {
            return string.Join(" ", text.Replace("\r\n", "\n").Split('\n').Where(line => line.Length > 0));
        }

        // --- error 13 ----------------------------------------------------------------

        [DllImport("user32.dll", CharSet = CharSet.Unicode, ExactSpelling = true)]
        static extern uint CharUpperBuffW([In, Out] char[] text, uint length);

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, ExactSpelling = true)]
        static extern uint GetLongPathNameW(string path, StringBuilder longPath, uint size);

        // text upper-cased as the C++ launcher does it, by CharUpperBuffW (not
        // ToUpper, whose tables are the runtime's). Mono on Linux has no
        // user32: there ToUpperInvariant, one character for one, stands in.
        public static string Upper(string text)
        {
            if (!Windows) return new string(text.Select(char.ToUpperInvariant).ToArray());
            char[] buffer = text.ToCharArray();
            CharUpperBuffW(buffer, (uint)buffer.Length);
            return new string(buffer);
        }

        // The long form of path (of a short name such as GAMES~1); path itself
        // when it does not exist, or off Windows.
        static string LongPath(string path)
        {
            if (!Windows) return path;
            var buffer = new StringBuilder(32768);
            uint n = GetLongPathNameW(path, buffer, (uint)buffer.Capacity);
            return n > 0 && n < buffer.Capacity ? buffer.ToString() : path;
        }

        // path as Windows compares it: full, long, either separator, any case,
        // no \\?\, no doubled or trailing separator.
        public static string PathKey(string path)
        {
            string p = path.Replace('/', '\\');
            if (p.StartsWith(@"\\?\", StringComparison.Ordinal)) p = p.Substring(4);
            if (Windows)
            {
                try
                {
                    p = Path.GetFullPath(p);
                }
                catch (Exception e) when (e is ArgumentException || e is NotSupportedException || e is IOException)
                {
                    // Not a path Windows takes: compared as written.
                }
                int cut = p.LastIndexOf('\\');
                if (cut > 0) p = LongPath(p.Substring(0, cut)) + p.Substring(cut);  // the file itself may be gone
            }
            string lead = p.StartsWith(@"\\", StringComparison.Ordinal) ? @"\\" : "";  // a share's \\server
            var parts = p.Substring(lead.Length).Split('\\').Where(part => part.Length > 0);
            return Upper(lead + string.Join("\\", parts) + (p.EndsWith(":\\", StringComparison.Ordinal) ? "\\" : ""));
        }

        // <from> of an entry "Failed to rename '<from>' to '<to>', error 13: ..."
        // when both are among moved (the paths this update moves); "" for any
        // other entry. Error 13 also stands for a folder nobody may change.
        public static string FileInUse(string entry, IEnumerable<string> moved)
        {
            string begin = Prefix + "Failed to rename '";
            if (!entry.StartsWith(begin, StringComparison.Ordinal)) return "";
            string body = entry.Substring(begin.Length);
            var keys = new HashSet<string>(moved.Select(PathKey));
            // A name may hold "' to '" itself: every split is tried.
            for (int to = body.IndexOf("' to '", StringComparison.Ordinal); to >= 0;
                 to = body.IndexOf("' to '", to + 1, StringComparison.Ordinal))
            {
                string source = body.Substring(0, to), rest = body.Substring(to + 6);
                for (int e = rest.IndexOf("', error 13: ", StringComparison.Ordinal); e >= 0;
                     e = rest.IndexOf("', error 13: ", e + 1, StringComparison.Ordinal))
                {
                    if (keys.Contains(PathKey(source)) && keys.Contains(PathKey(rest.Substring(0, e)))) return source;
                }
            }
            return "";
        }

        // Whether a new file can be made beside path (and is deleted at once):
        // error 13 there is a file another program holds; where not, nobody may
        // change the folder (its rights, Controlled Folder Access), which
        // waiting does not change.
        static bool FolderAcceptsANewFile(string path)
        {
            string probe = Path.Combine(Path.GetDirectoryName(path) ?? ".",
                                        "launcher-" + Process.GetCurrentProcess().Id + ".probe");
            try
            {
                new FileStream(probe, FileMode.CreateNew, FileAccess.Write, FileShare.None, 1,
                               FileOptions.DeleteOnClose).Dispose();
                return true;
            }
            catch (Exception e) when (e is IOException || e is UnauthorizedAccessException)
            {
                return false;
            }
        }

        // The wait before the next run, in seconds, or 0 when there is none:
        // half a second, doubling, at most four; the next run must end within
        // the budget, counted from the first run's start.
        public static double NextWait(int waitsBefore, double elapsed, double lastRun, double budget)
        {
            double wait = Math.Min(0.5 * Math.Pow(2, waitsBefore), 4);
            return elapsed + wait + lastRun <= budget ? wait : 0;
        }

        // --- one launcher at a time --------------------------------------------------

        // The C++ launcher's name of the game directory's mutex: FNV-1a over
        // the UTF-16 long path upper-cased by CharUpperBuffW, as 16 hex digits.
        public static string LockName(string gameDir)
        {
            return "Local\\quenderbal-launcher-" + Fnv1aUtf16(Upper(LongPath(gameDir))).ToString("x16");
        }

        public static ulong Fnv1aUtf16(string text)
        {
            ulong hash = 14695981039346656037;
            foreach (char c in text) hash = unchecked((hash ^ c) * 1099511628211);
            return hash;
        }

        // Whether a helper runs from the game directory: Windows lets nobody
        // open a running program's file for writing (ERROR_SHARING_VIOLATION).
        // Off Windows this is not asked.
        static bool HelperRuns(string helper)
        {
            if (!Windows) return false;
            try
            {
                new FileStream(helper, FileMode.Open, FileAccess.Write,
                               FileShare.ReadWrite | FileShare.Delete).Dispose();
                return false;
            }
            catch (IOException e)
            {
                return (e.HResult & 0xFFFF) == 32;
            }
            catch (UnauthorizedAccessException)
            {
                return false;  // a folder the user may not write: nothing to wait for
            }
        }

        sealed class Turn : IDisposable
        {
            public readonly ManualResetEvent LetGo = new ManualResetEvent(false);
            public void Dispose() { LetGo.Set(); }
        }

        // One launcher at a time per game directory, and none while a helper
        // runs there: between the helper's two moves the program file is
        // missing, and a launcher that looked then would take it for an
        // interrupted update. Waits at most seconds for both. Resolves to the
        // turn (dispose it to let go), or null without it.
        //
        // A mutex belongs to the thread that took it, and only that thread may
        // let go of it, while an async method goes on on any thread: so a
        // thread of its own takes it, holds it and lets go. On Windows the
        // mutex is shared with every process (the C++ launcher's too); mono on
        // Linux shares a named mutex only within its own process.
        public static Task<IDisposable> TakeTurnAsync(string gameDir, double seconds, Action<string> say)
        {
            var taken = new TaskCompletionSource<IDisposable>();
            var thread = new Thread(() =>
            {
                var until = Stopwatch.StartNew();
                Func<int> leftMs = () => Math.Max(0, (int)(seconds * 1000 - until.ElapsedMilliseconds));
                Mutex mutex = null;
                bool held = false;
                try
                {
                    mutex = new Mutex(false, LockName(gameDir));
                    held = Take(mutex, 0);
                    if (!held)
                    {
                        say("another launcher is at work in '" + gameDir + "'; waiting for it to finish");
                        held = Take(mutex, leftMs());
                        if (!held)
                        {
                            mutex.Dispose();
                            Hand(taken, null);
                            return;
                        }
                    }
                }
                catch (Exception e) when (e is UnauthorizedAccessException || e is IOException ||
                                          e is WaitHandleCannotBeOpenedException)
                {
                    say("cannot make the lock of '" + gameDir + "' (" + e.Message + "); going on without it");
                }
                string helper = Path.Combine(gameDir, HelperName);
                for (bool said = false; HelperRuns(helper); Thread.Sleep(50))
                {
                    if (!said) say("quenderbal_helper.exe still runs in '" + gameDir + "'; waiting for it to end");
                    said = true;
                    if (leftMs() == 0)
                    {
                        if (held) mutex.ReleaseMutex();
                        if (mutex != null) mutex.Dispose();
                        Hand(taken, null);
                        return;
                    }
                }
                var turn = new Turn();
                Hand(taken, turn);
                turn.LetGo.WaitOne();
                if (held) mutex.ReleaseMutex();
                if (mutex != null) mutex.Dispose();
            });
            thread.IsBackground = true;
            thread.Start();
            return taken.Task;
        }

        // Abandoned: the other launcher ended without letting go (it was
        // ended), which the interrupted update's check is for.
        static bool Take(Mutex mutex, int ms)
        {
            try
            {
                return mutex.WaitOne(ms);
            }
            catch (AbandonedMutexException)
            {
                return true;
            }
        }

        // Resolves a task from a pool thread: what awaits it must not go on on
        // the lock's thread (.NET Framework 4.5 has no RunContinuationsAsynchronously).
        static void Hand(TaskCompletionSource<IDisposable> task, IDisposable turn)
        {
            ThreadPool.QueueUserWorkItem(_ => task.SetResult(turn));
        }

        // --- backups -----------------------------------------------------------------

        // Where the extension of the file name in path begins (its last dot), or
        // the end when the name has none. Dots in directories do not count.
        static int ExtensionAt(string path)
        {
            int name = path.LastIndexOfAny(new[] { '\\', '/' }) + 1;
            int dot = path.LastIndexOf('.');
            return dot < name ? path.Length : dot;
        }

        // game.exe, 20261215T103000: game-20261215T103000.exe, as the helper makes it.
        public static string BackupName(string program, string tag)
        {
            int dot = ExtensionAt(program);
            return program.Substring(0, dot) + "-" + tag + program.Substring(dot);
        }

        // A backup tag that no backup beside the program has yet: the time in
        // UTC (20261215T103000), then -2, -3, ... Fifteen characters or more,
        // never twelve, so that the backup name is no tagged name.
        static string FreshTag(string gameDir, string program)
        {
            string stamp = DateTime.UtcNow.ToString("yyyyMMdd'T'HHmmss", CultureInfo.InvariantCulture);
            string tag = stamp;
            for (int n = 2; n < 100 && Exists(Path.Combine(gameDir, BackupName(program, tag))); n++)
                tag = stamp + "-" + n;
            return tag;
        }

        static bool Exists(string path)
        {
            return File.Exists(path) || Directory.Exists(path);
        }

        // Whether tag is of this launcher's form: eight digits, "T", six digits,
        // and perhaps "-" and a number (game-A1B2C3D4E5F6.exe is none of ours).
        public static bool IsLauncherTag(string tag)
        {
            Func<int, int, bool> digits = (from, to) =>
                to > from && Enumerable.Range(from, to - from).All(i => tag[i] >= '0' && tag[i] <= '9');
            if (tag.Length < 15 || tag[8] != 'T' || !digits(0, 8) || !digits(9, 15)) return false;
            return tag.Length == 15 || (tag[15] == '-' && tag.Length <= 20 && digits(16, tag.Length));
        }

        // Backups by age: by time, then by the number after it (none is 1).
        public static int CompareTags(string a, string b)
        {
            Func<string, long> number = tag => tag.Length > 16 ? long.Parse(tag.Substring(16), CultureInfo.InvariantCulture) : 1;
            int byTime = string.CompareOrdinal(a.Substring(0, 15), b.Substring(0, 15));
            return byTime != 0 ? byTime : number(a).CompareTo(number(b));
        }

        // The backups of program that updates by this launcher left, oldest first, as paths.
        static List<string> BackupsOf(string gameDir, string program)
        {
            string path = Path.Combine(gameDir, program), folder = Path.GetDirectoryName(path);
            string name = Path.GetFileName(path), untagged = BackupName(name, "");  // "game-.exe"
            int at = ExtensionAt(untagged), tail = untagged.Length - at;
            var tags = new List<string>();
            try
            {
                foreach (string found in Directory.GetFiles(folder, BackupName(name, "*")))
                {
                    string file = Path.GetFileName(found);
                    if (file.Length <= untagged.Length ||
                        string.CompareOrdinal(file, 0, untagged, 0, at) != 0 ||
                        string.CompareOrdinal(file, file.Length - tail, untagged, at, tail) != 0)
                        continue;
                    string tag = file.Substring(at, file.Length - untagged.Length);
                    if (IsLauncherTag(tag)) tags.Add(tag);
                }
            }
            catch (Exception e) when (e is IOException || e is UnauthorizedAccessException)
            {
                // No folder to look in: no backups.
            }
            tags.Sort(CompareTags);
            return tags.Select(tag => Path.Combine(gameDir, BackupName(program, tag))).ToList();
        }

        // When the program file is missing and a backup of it is there, an
        // update was stopped between its two moves (the machine lost power,
        // say): the newest backup is the program that stood there.
        static void PutBackInterruptedUpdate(string gameDir, string program, Action<string> say)
        {
            string path = Path.Combine(gameDir, program);
            if (Exists(path)) return;
            string backup = BackupsOf(gameDir, program).LastOrDefault();
            if (backup == null) return;
            try
            {
                File.Move(backup, path);  // never onto a file that is there
                say("'" + path + "' was missing after an interrupted update; put '" + backup + "' back");
            }
            catch (Exception e) when (e is IOException || e is UnauthorizedAccessException)
            {
                say("'" + path + "' is missing; cannot put '" + backup + "' back: " + e.Message);
            }
        }

        // Backups that earlier updates left because their old program was still
        // running: those no longer running can go now.
        static void DeleteLeftoverBackups(string gameDir, string program)
        {
            foreach (string backup in BackupsOf(gameDir, program))
            {
                try
                {
                    File.Delete(backup);
                }
                catch (Exception e) when (e is IOException || e is UnauthorizedAccessException)
                {
                    // Still running: next time.
                }
            }
        }

        // When the helper has put the new program in place but it does not
        // start (a truncated download), the old program is still there under
        // this update's backup name: the files go back to where they were, the
        // new program to the new file's name again. Returns whether they did.
        static bool UndoUpdate(string gameDir, string program, string newFile, string tag, Action<string> say)
        {
            if (tag == null) return false;  // the helper never ran
            string path = Path.Combine(gameDir, program), download = Path.Combine(gameDir, newFile);
            string backup = Path.Combine(gameDir, BackupName(program, tag));
            if (!File.Exists(backup)) return false;
            try
            {
                File.Move(path, download);
            }
            catch (Exception e) when (e is IOException || e is UnauthorizedAccessException)
            {
                say("cannot move '" + path + "' back to '" + download + "': " + e.Message);
                return false;
            }
            try
            {
                File.Move(backup, path);
            }
            catch (Exception e) when (e is IOException || e is UnauthorizedAccessException)
            {
                say("cannot put '" + backup + "' back: " + e.Message);
                try { File.Move(download, path); } catch (IOException) { } catch (UnauthorizedAccessException) { }
                return false;
            }
            say("put the old program back from '" + backup + "'; the new one is '" + download + "' again");
            return true;
        }

        // --- Play --------------------------------------------------------------------

        sealed class HelperRun
        {
            public int? Status;
            public string Error = "";
        }

        // Runs the helper from the game directory and resolves, once it has
        // ended, to its exit status and standard error, or to status null and
        // the reason when it did not start.
        //
        // Process hands a child its standard error only as a pipe (a file, as
        // the other recipes give, would take CreateProcess by hand). The helper
        // passes its standard handles on to the game it starts (natively the
        // game inherits the pipe; on Windows it starts the game without
        // inheritable handles), so the pipe's end may come only with the game:
        // the helper's end is its exit (the Exited event), never the pipe's.
        // The pipe is read as it fills, so that a full pipe cannot stall the
        // helper; it is read to its end only after a failed run, which started
        // no game.
        static async Task<HelperRun> RunHelperAsync(string helper, IEnumerable<string> args, string gameDir,
                                                    Encoding encoding)
        {
            var process = NewProcess(helper, args, gameDir);
            process.StartInfo.RedirectStandardError = true;
            process.EnableRaisingEvents = true;
            var exited = new TaskCompletionSource<bool>();
            process.Exited += (sender, e) => exited.TrySetResult(true);
            try
            {
                process.Start();
            }
            catch (Win32Exception e)
            {
                process.Dispose();
                return new HelperRun { Error = "cannot start '" + helper + "': " + e.Message };
            }
            var error = new MemoryStream();
            Task reading = ReadAllAsync(process.StandardError.BaseStream, error);
            await exited.Task.ConfigureAwait(false);
            var run = new HelperRun { Status = process.ExitCode };
            if (run.Status != 0)
            {
                // A helper ended from outside after starting the game leaves
                // the pipe to the game: this bound is for that case alone.
                await Task.WhenAny(reading, Task.Delay(10000)).ConfigureAwait(false);
                lock (error) run.Error = encoding.GetString(error.ToArray());
            }
            // Read on to the end, whenever the game lets go of it: a game that
            // writes to standard error must not find it closed.
            _ = reading.ContinueWith(_ => process.Dispose(), TaskScheduler.Default);
            return run;
        }

        static async Task ReadAllAsync(Stream from, MemoryStream into)
        {
            var buffer = new byte[4096];
            try
            {
                for (int n; (n = await from.ReadAsync(buffer, 0, buffer.Length).ConfigureAwait(false)) > 0;)
                {
                    lock (into) into.Write(buffer, 0, n);
                }
            }
            catch (Exception e) when (e is IOException || e is ObjectDisposedException)
            {
                // The pipe broke: what came is what there is.
            }
        }

        // Runs the helper until the update is done, failed, or out of budget.
        // Resolves to whether it was done; tag gets the last run's backup tag.
        static async Task<bool> UpdateAsync(PlayOptions o, IList<string> gameArgs, string log, PlayResult result,
                                            StrongBox<string> tag)
        {
            Encoding encoding = LogEncoding(o.Utf8Build);
            string helper = Path.Combine(o.GameDir, o.Helper);
            var sinceFirst = Stopwatch.StartNew();
            for (int waits = 0;; waits++)
            {
                long logSize = FileSize(log);
                tag.Value = FreshTag(o.GameDir, o.Program);
                double started = sinceFirst.Elapsed.TotalSeconds;
                HelperRun run = await RunHelperAsync(
                    helper, HelperArguments(gameArgs, tag.Value, o.Program, o.NewFile, log), o.GameDir,
                    encoding).ConfigureAwait(false);
                result.Status = run.Status;
                if (run.Status == 0) return true;
                if (run.Status == null)
                {
                    result.Reason = run.Error;
                    return false;
                }
                string entry = OneLine(LastEntry(ReadLog(log, logSize, encoding)));
                result.Reason = entry.Length > 0 ? entry
                    : OneLine(run.Error).Length > 0 ? OneLine(run.Error)
                    : "no new entry in the log '" + log + "' (when it cannot be written, the helper writes " +
                      "logging.txt in the game directory)";
                var moved = new[] { o.Program, o.NewFile, BackupName(o.Program, tag.Value) }
                    .Select(name => Path.Combine(o.GameDir, name));
                string held = FileInUse(entry, moved);
                double now = sinceFirst.Elapsed.TotalSeconds;
                double wait = held.Length > 0 && FolderAcceptsANewFile(held)
                    ? NextWait(waits, now, now - started, o.RetrySeconds) : 0;
                if (wait == 0) return false;
                o.Say("'" + held + "' is in use by another program (a scanner checking it, say); trying the " +
                      "update again in " + wait.ToString(CultureInfo.InvariantCulture) + " s");
                await Task.Delay(TimeSpan.FromSeconds(wait)).ConfigureAwait(false);
                // A run that could not put the old program back left it under its backup name.
                PutBackInterruptedUpdate(o.GameDir, o.Program, o.Say);
            }
        }

        // Starts the program as it is, quoted once, from the game directory;
        // returns whether it started. The game is not waited for.
        static bool StartGame(string gameDir, string program, IList<string> args, Action<string> say)
        {
            string path = Path.Combine(gameDir, program);
            using (var game = NewProcess(path, args, gameDir))
            {
                try
                {
                    game.Start();
                    return true;
                }
                catch (Win32Exception e)
                {
                    say("cannot start '" + path + "': " + e.Message);
                    return false;
                }
            }
        }

        // Play: see the top of this file. Resolves once the helper has ended
        // (not the game).
        public static async Task<PlayResult> PlayAsync(PlayOptions options)
        {
            string gameDir = Path.GetFullPath(options.GameDir);
            if (gameDir.Length > Path.GetPathRoot(gameDir).Length)
                gameDir = gameDir.TrimEnd(Path.DirectorySeparatorChar, Path.AltDirectorySeparatorChar);
            var o = new PlayOptions
            {
                GameDir = gameDir, GameArgs = options.GameArgs, Program = options.Program, NewFile = options.NewFile,
                Log = options.Log, Utf8Build = options.Utf8Build, RetrySeconds = options.RetrySeconds,
                Helper = options.Helper, Say = options.Say,
            };
            string log = Path.IsPathRooted(o.Log) ? o.Log : Path.Combine(o.GameDir, o.Log);
            var result = new PlayResult();
            var gameArgs = new List<string>();
            foreach (string arg in o.GameArgs)
            {
                if (Refused(arg, o.Utf8Build))
                {
                    o.Say("dropped the game argument \"" + arg + "\": the system code page turns characters of " +
                          "it into ASCII marks (quotes, slashes, blanks, +, -, ...)");
                    result.Dropped.Add(arg);
                }
                else
                {
                    gameArgs.Add(arg);
                }
            }

            // Another launcher's update lasts its budget and a run more: by
            // then it has ended, unless something is wrong with it.
            IDisposable turn = await TakeTurnAsync(o.GameDir, o.RetrySeconds + 30, o.Say).ConfigureAwait(false);
            if (turn == null)
            {
                o.Say("another launcher or the helper in '" + o.GameDir + "' has not finished; starting the " +
                      "program as it is");
                result.Played = StartGame(o.GameDir, o.Program, gameArgs, o.Say);
                return result;
            }
            using (turn)
            {
                // The program's own file is this launcher's when it updates
                // itself: then it is running, so there is nothing to put back.
                string self = Assembly.GetEntryAssembly() != null ? Assembly.GetEntryAssembly().Location : "";
                bool updatesItself = self.Length > 0 && PathKey(self) == PathKey(Path.Combine(o.GameDir, o.Program));
                if (!updatesItself) PutBackInterruptedUpdate(o.GameDir, o.Program, o.Say);
                DeleteLeftoverBackups(o.GameDir, o.Program);
                if (self.Length > 0 && !updatesItself &&
                    PathKey(Path.GetDirectoryName(self)) == PathKey(o.GameDir))
                    DeleteLeftoverBackups(o.GameDir, Path.GetFileName(self));

                if (!Exists(Path.Combine(o.GameDir, o.NewFile)))
                {
                    result.Played = StartGame(o.GameDir, o.Program, gameArgs, o.Say);
                    return result;
                }
                var tag = new StrongBox<string>();
                if (await UpdateAsync(o, gameArgs, log, result, tag).ConfigureAwait(false))
                {
                    result.Updated = result.Played = true;
                    return result;
                }
                o.Say("the update failed (quenderbal_helper exit status " +
                      (result.Status.HasValue ? result.Status.Value.ToString(CultureInfo.InvariantCulture) : "none") +
                      "): " + result.Reason);
                // The program as it is, or as it was should the helper have
                // been unable to put it back, or should the new one not start.
                PutBackInterruptedUpdate(o.GameDir, o.Program, o.Say);
                result.Played = StartGame(o.GameDir, o.Program, gameArgs, o.Say) ||
                                (UndoUpdate(o.GameDir, o.Program, o.NewFile, tag.Value, o.Say) &&
                                 StartGame(o.GameDir, o.Program, gameArgs, o.Say));
                return result;
            }
        }

#if QUENDERBAL_UPDATE_MAIN
        // Exit status: 0 the game was started, updated when there was a new one;
        // 1 the update failed and the game as it was has been started; 2 wrong
        // usage, or nothing could be started.
        static int Main(string[] argv)
        {
            const string usage = "usage: QuenderbalUpdate.exe [--utf8-build] [--program NAME] [--new NAME] " +
                                 "[--log PATH] GAME_DIR [--] [game arguments...]";
            var options = new PlayOptions();
            int i = 0;
            for (; i < argv.Length && argv[i].StartsWith("--", StringComparison.Ordinal) && argv[i] != "--"; i++)
            {
                string option = argv[i];
                if (option == "--utf8-build")
                {
                    options.Utf8Build = true;
                    continue;
                }
                if ((option != "--program" && option != "--new" && option != "--log") || i + 1 >= argv.Length ||
                    argv[i + 1].Length == 0)
                {
                    Console.Error.WriteLine(usage);
                    return 2;
                }
                string value = argv[++i];
                if (option == "--program") options.Program = value;
                else if (option == "--new") options.NewFile = value;
                else options.Log = value;
            }
            if (i >= argv.Length)
            {
                Console.Error.WriteLine(usage);
                return 2;
            }
            options.GameDir = argv[i++];
            if (i < argv.Length && argv[i] == "--") i++;
            options.GameArgs = argv.Skip(i).ToList();
            PlayResult result = PlayAsync(options).GetAwaiter().GetResult();
            return result.Played && result.Reason.Length == 0 ? 0 : result.Played ? 1 : 2;
        }
#endif
    }
}
