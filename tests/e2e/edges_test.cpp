// Bad inputs at the edges: values at and over every length limit, odd names,
// logs that cannot be written. Each gets its rule's message or a refusal
// ending ", exit.", and no file is touched unless the rules say so.

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using Args = std::vector<std::string>;

// The helper directory in the helper's own form, and what a name must add to
// it to make a path of exactly length bytes.
std::string name_for_length(const Sandbox& box, size_t length, const std::string& extension) {
    // The empty name yields the directory with its closing separator, so only the filler is left
    // to compute. With 40 bytes of directory and ".exe", a length of 259 gives 215 n's: 40 + 215 +
    // 4. The length must not be smaller than base, since the unsigned subtraction would wrap.
    size_t base = box.helper_path("").size() + extension.size();
    return std::string(length - base, 'n') + extension;
}

// Names only: comparing two of these lists shows a file added, removed or renamed, but not one
// whose content changed.
std::vector<std::string> files_of(const Sandbox& box) { return list_dir(box.dir()); }

TEST(Limits, LogPathOf1023BytesIsUsedAnd1024IsRefused) {
    Sandbox box;
    // Nested directories, so that no single name is too long for the file system.
    std::string dir = box.root();
    // Each level adds 151 bytes and the loop ends at 823 or more, so a root that starts below that
    // leaves dir at 823 to 973 bytes and the last name at 199 to 49. Lengths are measured on the
    // helper's form of the path, because that is the string the limit applies to.
    while (Sandbox::for_helper(dir).size() < 1023 - 200) {
        dir += "/" + std::string(150, 'd');
        make_dir(dir);
    }
    // The extra 1 is the separator before the name.
    std::string log = dir + "/" + std::string(1023 - Sandbox::for_helper(dir).size() - 1, 'l');
    ASSERT_EQ(Sandbox::for_helper(log).size(), 1023u);
    // The empty /MZ= ends the run once the log is settled, so finding its rejection in this file
    // shows that the full 1023 bytes were used.
    Result r = box.run({"/MZ=", "/MO=game.exe", "/MT=new.bin", "/ML=" + Sandbox::for_helper(log)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(log), entry("Invalid parameters (1), exit."));

    // One byte more, and there is no log to write to: the message goes to standard error, where it
    // ends in one line break instead of an entry's two.
    r = box.run({"/MZ=", "/MO=game.exe", "/MT=new.bin", "/ML=" + Sandbox::for_helper(log) + "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quenderbal_helper: Log file path is longer than 1023 bytes, exit.\r\n");
}

TEST(Limits, ComposedPathsOf259BytesAreUsedAnd260Refused) {
    // The long name goes into one switch at a time; the other keeps its short one.
    const struct {
        const char* message_word;  // how the refusal names the path
        size_t at;                 // the switch's place among the arguments
        const char* prefix;
        // The new program is started under the output's name. A long target is moved to game.exe
        // first, so the record then appears beside game.exe.
        bool long_name_is_started;
    } cases[] = {
        {"Output", 1, "/MO=", true},
        {"Target", 2, "/MT=", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message_word);
        Sandbox box;
        std::string fits = name_for_length(box, 259, ".exe");
        // No file of this name is created, so the expected message also shows that length is
        // checked before existence.
        std::string over = name_for_length(box, 260, ".exe");
        box.put_child("game.exe");
        box.put_child("new.bin");
        box.put_child(fits);
        std::string log = box.root() + "/log.txt";
        Args args = {"/MZ=T", "/MO=game.exe", "/MT=new.bin", "/ML=" + Sandbox::for_helper(log)};
        args[c.at] = c.prefix + over;
        auto before = files_of(box);
        Result r = box.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(log),
                  entry(std::string(c.message_word) + " path for '" + over + "' is longer than 259 bytes, exit."));
        EXPECT_EQ(files_of(box), before);

        // The helper appends to an existing log; without this the text shown on a failure would
        // mix both runs.
        remove_file(log);
        args[c.at] = c.prefix + fits;
        r = box.run(args);
        EXPECT_EQ(r.status, 0) << read_file(log);
        EXPECT_NE(box.wait_record(c.long_name_is_started ? fits : "game.exe"), "");
    }
}

// The backup name puts "-" and the tag ahead of the extension, so a 259-byte output path grows by
// the tag's length plus one: 16 t's make 276, 15 make 275.
TEST(Limits, BackupPathOf275BytesIsAllowedAnd276Refused) {
    Sandbox box;
    std::string name = name_for_length(box, 259, ".exe");
    box.put_child(name);
    box.put_child("new.bin");
    std::string log = Sandbox::for_helper(box.root() + "/log.txt");
    auto before = files_of(box);

    Result r = box.run({"/MZ=" + std::string(16, 't'), "/MO=" + name, "/MT=new.bin", "/ML=" + log});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(box.root() + "/log.txt"),
              entry("Backup path for '" + box.helper_path(name) + "' is longer than 275 bytes, exit."));
    EXPECT_EQ(files_of(box), before);

    remove_file(box.root() + "/log.txt");
    r = box.run({"/MZ=" + std::string(15, 't'), "/MO=" + name, "/MT=new.bin", "/ML=" + log});
    std::string backup = name.substr(0, name.size() - 4) + "-" + std::string(15, 't') + ".exe";
    // Names past 259 bytes are at the system's mercy: wine moves to such a
    // name but does not delete it, so the backup stays there, as any backup
    // that cannot be deleted does. (A Windows without long path support
    // refuses the move aside itself, and nothing changes.)
    EXPECT_EQ(r.status, 0) << read_file(box.root() + "/log.txt");
    if (!windows()) EXPECT_FALSE(exists(box.path(backup)));
    EXPECT_NE(box.wait_record(name), "");
    EXPECT_TRUE(exists(box.path(name)));
}

TEST(Limits, ChildCommandLineOf8191BytesStartsAnd8192IsRefused) {
    for (size_t total : {size_t(8191), size_t(8192)}) {
        Sandbox box;
        box.put_child("game.exe");
        box.put_child("new.bin");
        std::string quoted_path = "\"" + box.helper_path("game.exe") + "\"";
        // The minus 1 is the blank between the quoted path and the argument. With a 50-byte path,
        // 52 in quotes, a total of 8191 leaves 8138 a's.
        std::string arg(total - quoted_path.size() - 1, 'a');
        auto before = files_of(box);
        Result r = box.run({arg, "/MZ=T", "/MO=game.exe", "/MT=new.bin",
                            "/ML=" + Sandbox::for_helper(box.root() + "/log.txt")});
        std::string log = read_file(box.root() + "/log.txt");
        if (total == 8191) {
            EXPECT_EQ(r.status, 0) << log;
            // Matching up to the line break shows that the long argument arrived whole.
            EXPECT_NE(box.wait_record("game.exe").find("arg1=" + arg + "\n"), std::string::npos);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(log,
                      entry("Command line for '" + box.helper_path("game.exe") + "' is longer than 8191 bytes, exit."));
            EXPECT_EQ(files_of(box), before);
        }
    }
}

TEST(Names, OddNamesGetTheirRulesMessages) {
    const std::string up = std::string("..") + Sandbox::sep();
    // x/../../new.bin goes down one level and up two, so it ends above the helper directory
    // although it does not begin with "..". In the last row the tagged output's final file is
    // game.exe, so that target would replace itself; Windows ignores case in names, hence GAME.EXE
    // there.
    const struct {
        std::string output, target, message;  // message empty: the job succeeds
    } cases[] = {
        {up + "game.exe", "new.bin", "File name '" + up + "game.exe' leads out of the helper directory, exit."},
        {"game.exe", "x" + std::string(1, Sandbox::sep()) + up + up + "new.bin",
         "File name 'x" + std::string(1, Sandbox::sep()) + up + up +
             "new.bin' leads out of the helper directory, exit."},
        {"C:\\x.exe", "new.bin", "Output file '@C:\\x.exe' does not exist, errno=2, exit."},
        {"game*.exe", "new.bin", "Output file '@game*.exe' does not exist, errno=2, exit."},
        {"game.exe", "new?.bin", "Target path '@new?.bin' cannot be written in the system code page, exit."},
        {"100% my game.exe", "new 50%.bin", ""},
        {"game.exe", "game.exe", "Target file '@game.exe' is the file it is to replace, exit."},
        {"game-A1B2C3D4E5F6.exe", windows() ? "GAME.EXE" : "game.exe",
         std::string("Target file '@") + (windows() ? "GAME.EXE" : "game.exe") +
             "' is the file it is to replace, exit."},
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.put_child("game.exe");
        box.put_child("new.bin");
        box.put_child("100% my game.exe");
        box.put_child("new 50%.bin");
        box.put_child("game-A1B2C3D4E5F6.exe");
        if (!windows()) {
            // Such names can exist here; they are refused all the same.
            box.put_child("game*.exe");
            box.put_child("new?.bin");
        }
        box.put_child("game.exe");
        auto before = files_of(box);
        std::string message = c.message;
        // The table exists before any sandbox does, so '@' holds the place of the helper
        // directory. A row without one keeps its text, and an empty message stays empty and still
        // marks success.
        if (auto at = message.find('@'); at != std::string::npos) message.replace(at, 1, box.helper_path(""));
        Result r = box.run({"/MZ=T", "/MO=" + c.output, "/MT=" + c.target,
                            "/ML=" + Sandbox::for_helper(box.root() + "/log.txt")});
        std::string log = read_file(box.root() + "/log.txt");
        SCOPED_TRACE(c.output + " " + c.target);
        if (message.empty()) {
            EXPECT_EQ(r.status, 0) << log;
            // This holds because the succeeding row's output has no tag; a tagged output is
            // started under its final name, not under c.output.
            EXPECT_NE(log.find("Launching '" + box.helper_path(c.output) + "'..."), std::string::npos) << log;
            EXPECT_NE(box.wait_record(c.output), "");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(log, entry(message));
            EXPECT_EQ(files_of(box), before);
        }
    }
}

// The tag goes before the extension here too, so data.dir becomes data-T.dir. new.bin then takes
// the name data.dir and is started, which is why its record is found under that name.
TEST(Names, AnOutputThatIsADirectoryIsMovedAsideAndKept) {
    Sandbox box;
    make_dir(box.path("data.dir"));
    write_file(box.path("data.dir/inside.txt"), "kept");
    box.put_child("new.bin");
    Result r = box.run({"/MZ=T", "/MO=data.dir", "/MT=new.bin", "/ML=" + Sandbox::for_helper(box.root() + "/log.txt")});
    EXPECT_EQ(r.status, 0) << read_file(box.root() + "/log.txt");
    EXPECT_EQ(read_file(box.path("data-T.dir/inside.txt")), "kept");
    EXPECT_NE(box.wait_record("data.dir"), "");
}

// Both kinds of output are tried because they treat the old program differently: an untagged run
// moves it aside, a tagged one replaces it. The refusal has to come before either step, and the
// unchanged bytes of game.exe show that it does.
TEST(Names, ATargetThatIsADirectoryIsRefusedBeforeAnyFileIsTouched) {
    for (const std::string output : {"game.exe", "game-A1B2C3D4E5F6.exe"}) {
        Sandbox box;
        box.put_child("game.exe");
        if (output != "game.exe") box.put_child(output);
        make_dir(box.path("new.dir"));
        write_file(box.path("new.dir/inside.txt"), "x");
        std::string program = read_file(box.path("game.exe"));
        Result r = box.run({"/MZ=T", "/MO=" + output, "/MT=new.dir",
                            "/ML=" + Sandbox::for_helper(box.root() + "/log.txt")});
        SCOPED_TRACE(output);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(box.root() + "/log.txt"),
                  entry("Target file '" + box.helper_path("new.dir") + "' is a directory, exit."));
        EXPECT_EQ(read_file(box.path("game.exe")), program);
        EXPECT_EQ(read_file(box.path("new.dir/inside.txt")), "x");
    }
}

TEST(LogFile, ALogInADirectoryThatCannotBeWrittenFallsBackToTheDefault) {
    Sandbox box;
    std::string locked = box.root() + "/locked";
    make_dir(locked);
    // Root may write anywhere; an immutable directory stops even root.
    ASSERT_TRUE(protect(locked));
    std::string log = Sandbox::for_helper(locked + "/log.txt");
    Result r = box.run({"/MZ=", "/MO=game.exe", "/MT=new.bin", "/ML=" + log});
    // Unlocked ahead of the checks, so that no failing check can leave the directory protected.
    unprotect(locked);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quenderbal_helper: Error cannot open logfile '" + log + "'! Error Code: 5\r\n");
    // The default log lands in the sandbox root because that is the current directory of a run
    // given none. It holds the failure to open first, then the rejection that ended the run.
    EXPECT_EQ(read_file(box.root() + "/logging.txt"),
              entry("Error cannot open logfile '" + log + "'! Error Code: 5") + entry("Invalid parameters (1), exit."));
    EXPECT_FALSE(exists(locked + "/log.txt"));
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Expects bare line feeds: "a\n\n" becomes "a\r\n\r\n", but a "\r\n" already in the text would
// come out as "\r\r\n".
std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The target path, the final path twice and the backup path come to 3 * 259 + 275 = 1052 bytes
// before any wording is added.
TEST(Limits, AnEntryLongerThanItsBufferIsCutAndKeepsItsShape) {
    // Four long paths make the untagged "Done" message longer than 1023 bytes.
    Sandbox box;
    std::string output = name_for_length(box, 259, ".exe");
    std::string target = name_for_length(box, 259, ".new");
    std::string tag(15, 't');
    box.put_child(output);
    box.put_child(target);
    Result r = box.run({"/MZ=" + tag, "/MO=" + output, "/MT=" + target,
                        "/ML=" + Sandbox::for_helper(box.root() + "/log.txt")});
    EXPECT_EQ(r.status, 0);
    std::string final_path = box.helper_path(output);
    std::string backup = box.helper_path(output.substr(0, output.size() - 4) + "-" + tag + ".exe");
    std::string message = "Done\n\trenamed '" + box.helper_path(target) + "' to '" + final_path + "',\n\t'" +
                          final_path + "' saved as '" + backup + "'\n";
    ASSERT_GT(message.size(), 1023u);
    // The limit counts the message with bare line feeds and without the prefix: 1022 bytes are
    // kept and the 1023rd is the line break, so a cut entry still ends like a whole one.
    std::string cut = message.substr(0, 1022) + "\n";
    // The second line feed makes the blank line that closes an entry. The launch entry after it
    // must be complete, which shows that the cut affects one entry only.
    EXPECT_EQ(read_file(box.root() + "/log.txt"),
              with_crlf("quenderbal_helper: " + cut + "\n") + entry("Launching '" + final_path + "'..."));
}

}  // namespace
}  // namespace e2e
