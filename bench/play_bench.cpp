// Times Play: the library's call, in this process, and the program, against
// what each is held to. Three comparisons, each in turns of its own on fresh
// copies of the files, every run checked:
//
//   start    quenderbal::play with nothing to update, against this program
//            starting the game itself (posix_spawn / CreateProcessW);
//   update   quenderbal::play with an update and its --sha256, against this
//            program reading the new file through a SHA-256, flushing it,
//            and running the helper for the swap and the start;
//   program  quenderbal_play with nothing to update less the library's call,
//            against a program that starts and exits (bench_trivial), and
//            against a program that starts the game (bench_starter) less
//            this program's direct start of it: a new process's first start
//            of another costs more than a start from one that has started
//            many (bench/RESULTS.md).
//
//   bench_play --helper PATH --play PATH --trivial PATH --starter PATH
//              --child PATH --dir DIR --runs N [--warmup W] [--samples FILE]
//
// The helper is copied into DIR, the game directory. Before each run DIR
// gets a fresh game.exe (the child program) and, for an update, game.new
// (the child with a few bytes more), and nothing else of the runs before.
// A run's time is the wall-clock time from the call or the process start to
// its return or the process's exit; then the processes it started are waited
// for and the run is checked: the game started once with its arguments, and
// for an update the swap made and the helper's log written.
//
// Prints one line per comparison ("comparison=start runs=... ..."), writes
// every sample ("start library 1234567", in ns) to FILE. Exits 1 when a run
// went wrong, 2 on bad arguments.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quenderbal/play.h"
#include "sha256.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

#include "bench_common.h"

namespace {

using namespace bench;

#ifdef _WIN32
const char separator = '\\';
const char* const helper_name = "quenderbal_helper.exe";
#else
const char separator = '/';
const char* const helper_name = "quenderbal_helper";
#endif

const char* const old_name = "game.exe";
const char* const new_name = "game.new";
const char* const log_name = "update.log";
const char* const note_name = "child-ran.txt";
const char* const game_arguments[] = {"-windowed", "--profile=bench", "-lang=en"};
const char trailer[] = "quenderbal-bench-new-build\n";
const char* const tag = "1A2B3C4D5E6F";  // the baseline's backup: game-1A2B3C4D5E6F.exe

std::string in_dir(const std::string& dir, const std::string& name) { return dir + separator + name; }

#ifdef _WIN32

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(in_dir(dir, "*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return names;
}

struct tracking {
    DWORD total_before;
};
tracking track() { return {job_accounting().TotalProcesses}; }

// Waits for every process started since t to end; how many there were.
int started_since(const tracking& t) {
    long long give_up = now_ns() + 10000000000LL;
    while (job_accounting().ActiveProcesses > 1) {
        if (now_ns() > give_up) die("the programs started did not end within 10 s");
        Sleep(1);
    }
    return (int)(job_accounting().TotalProcesses - t.total_before);
}

// Reads path through a SHA-256 and flushes it, as one opening.
std::string hash_and_flush(const std::string& path) {
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) die("cannot open %s (error %lu)", path.c_str(), GetLastError());
    quenderbal::Sha256 hash;
    static unsigned char buffer[65536];
    DWORD got = 0;
    BOOL ok;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0) hash.update(buffer, got);
    if (!ok || !FlushFileBuffers(file)) die("cannot read or flush %s (error %lu)", path.c_str(), GetLastError());
    CloseHandle(file);
    return hash.hex();
}

#else

std::vector<std::string> names_in(const std::string& dir);

struct tracking {};
tracking track() { return {}; }

// Waits for every process left to this one; how many there were. (The
// helper Play or the baseline ran was waited for by them: not counted.)
int started_since(const tracking&) {
    int count = 0, ignored;
    for (;;) {
        if (waitpid(-1, &ignored, 0) >= 0)
            count++;
        else if (errno == ECHILD)
            return count;
        else if (errno != EINTR)
            die("waitpid: %s", strerror(errno));
    }
}

std::string hash_and_flush(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("cannot open %s: %s", path.c_str(), strerror(errno));
    quenderbal::Sha256 hash;
    unsigned char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) hash.update(buffer, (size_t)n);
    if (n < 0 || fsync(fd) != 0) die("cannot read or flush %s: %s", path.c_str(), strerror(errno));
    close(fd);
    return hash.hex();
}

#endif

#ifndef _WIN32
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_type == DT_REG) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}
#endif

struct setup {
    std::string dir, helper, play, trivial, starter;
    std::string old_program, new_program, new_sha256;
    std::vector<std::string> game_args;
    std::string expected_note;
};

// Only the game's files, the helper and Play's lock are left between runs.
void lay_out_files(const setup& s, bool with_update) {
    for (const std::string& name : names_in(s.dir))
        if (name != helper_name && name != ".quenderbal-launcher.lock") remove_file(in_dir(s.dir, name));
    write_file(in_dir(s.dir, old_name), s.old_program);
    if (with_update) write_file(in_dir(s.dir, new_name), s.new_program);
}

// What one run is: the library's call, the baseline's own steps, or a
// process run of the program, the trivial one or the starter.
enum class Kind { library, direct, library_update, helper_hash_flush, program, trivial, starter };
const char* const kind_names[] = {"library", "direct",  "library_update", "helper_hash_flush",
                                  "program", "trivial", "starter"};

#ifdef _WIN32
// Processes each run starts, counted by the job: the game; the helper and
// the game; the program and the game; the trivial one; the starter and the game.
const int expected_processes[] = {1, 1, 2, 2, 2, 1, 2};
#else
// Processes left to this one: the game (the helper is waited for by who ran it).
const int expected_processes[] = {1, 1, 1, 1, 1, 0, 1};
#endif

quenderbal::Options play_options(const setup& s, bool with_hash) {
    quenderbal::Options o;
    o.game_dir = s.dir;
    o.program = old_name;
    o.new_file = new_name;
    o.log = log_name;
    if (with_hash) o.sha256 = s.new_sha256;
    o.game_args = s.game_args;
    return o;
}

std::vector<std::string> helper_args(const setup& s) {
    std::vector<std::string> args = s.game_args;
    args.push_back(std::string("/MZ=") + tag);
    args.push_back(std::string("/MO=") + old_name);
    args.push_back(std::string("/MT=") + new_name);
    args.push_back(std::string("/ML=") + in_dir(s.dir, log_name));
    return args;
}

std::vector<std::string> program_args(const setup& s) {
    std::vector<std::string> args = {s.dir, "--"};
    args.insert(args.end(), s.game_args.begin(), s.game_args.end());
    return args;
}

std::vector<std::string> starter_args(const setup& s) {
    std::vector<std::string> args = {in_dir(s.dir, old_name), s.dir};
    args.insert(args.end(), s.game_args.begin(), s.game_args.end());
    return args;
}

long long run_once(const setup& s, Kind kind, const char* stage, long number) {
    const char* what = kind_names[(int)kind];
    snprintf(current_run, sizeof current_run, "%s run %ld of %s", stage, number, what);
    bool update = kind == Kind::library_update || kind == Kind::helper_hash_flush;
    lay_out_files(s, update);
    static const quenderbal::Options no_update = play_options(s, false), with_update = play_options(s, true);
    static const std::vector<std::string> for_helper = helper_args(s), for_program = program_args(s),
                                          for_starter = starter_args(s);

    tracking t = track();
    quenderbal::Result result;
    int status = 0;
    std::string hash;
    long long start_ns = now_ns();
    switch (kind) {
    case Kind::library: result = quenderbal::play(no_update, nullptr); break;
    case Kind::direct: start(in_dir(s.dir, old_name), s.game_args, s.dir, false); break;
    case Kind::library_update: result = quenderbal::play(with_update, nullptr); break;
    case Kind::helper_hash_flush:
        hash = hash_and_flush(in_dir(s.dir, new_name));
        status = start(s.helper, for_helper, s.dir, true);
        break;
    case Kind::program: status = start(s.play, for_program, s.dir, true); break;
    case Kind::trivial: status = start(s.trivial, {}, s.dir, true); break;
    case Kind::starter: status = start(s.starter, for_starter, s.dir, true); break;
    }
    long long ns = now_ns() - start_ns;
    int processes = started_since(t);

    if (kind == Kind::library || kind == Kind::library_update) {
        if (!result.played || result.updated != update || result.kind != quenderbal::Kind::none)
            die("Play's result: played %d, updated %d, %s: %s", result.played, result.updated,
                quenderbal::kind_name(result.kind), result.reason.c_str());
    }
    if (kind == Kind::helper_hash_flush && hash != s.new_sha256) die("the SHA-256 came out as %s", hash.c_str());
    if (status != 0) die("exit status %d", status);
    if (processes != expected_processes[(int)kind])
        die("%d processes started, not %d", processes, expected_processes[(int)kind]);
    if (kind == Kind::trivial) return ns;

    std::string note = read_file(in_dir(s.dir, note_name));
    if (note != s.expected_note)
        die("the game got the arguments \"%s\", not \"%s\"", note.c_str(), s.expected_note.c_str());
    long long size = size_of(in_dir(s.dir, old_name));
    if (size != (long long)(update ? s.new_program : s.old_program).size())
        die("%s is not the %s program", old_name, update ? "new" : "old");
    if (update) {
        if (exists(in_dir(s.dir, new_name))) die("%s is still there", new_name);
        for (const std::string& name : names_in(s.dir))
            if (name.compare(0, 5, "game-") == 0) die("the backup %s is still there", name.c_str());
        if (read_file(in_dir(s.dir, log_name)).find("Launching") == std::string::npos)
            die("the helper's log does not tell of the launch");
    }
    return ns;
}

FILE* samples_file;

// One comparison: runs turns of one run of each kind, the order turned round
// every other turn, after warm-up turns that are not counted.
std::vector<std::vector<long long>> compare(const setup& s, const char* name, const std::vector<Kind>& kinds, long runs,
                                            long warmup) {
    for (long i = 0; i < warmup; i++)
        for (Kind kind : kinds) run_once(s, kind, "warm-up", i + 1);
    std::vector<std::vector<long long>> ns(kinds.size());
    for (long i = 0; i < runs; i++) {
        for (size_t k = 0; k < kinds.size(); k++) {
            size_t at = i % 2 == 0 ? k : kinds.size() - 1 - k;
            ns[at].push_back(run_once(s, kinds[at], "timed", i + 1));
        }
    }
    if (samples_file)
        for (long i = 0; i < runs; i++)
            for (size_t k = 0; k < kinds.size(); k++)
                fprintf(samples_file, "%s %s %lld\n", name, kind_names[(int)kinds[k]], ns[k][(size_t)i]);
    return ns;
}

// "measured" against "baseline", turn by turn.
void print_pair(const char* name, const std::vector<long long>& measured, const std::vector<long long>& baseline) {
    std::vector<double> ratios;
    for (size_t i = 0; i < measured.size(); i++) ratios.push_back((double)measured[i] / (double)baseline[i]);
    printf("comparison=%s runs=%zu measured_median_ns=%.0f baseline_median_ns=%.0f measured_p10_ns=%.0f"
           " measured_p90_ns=%.0f baseline_p10_ns=%.0f baseline_p90_ns=%.0f turn_ratio_median=%.3f\n",
           name, measured.size(), percentile(measured, 0.5), percentile(baseline, 0.5), percentile(measured, 0.1),
           percentile(measured, 0.9), percentile(baseline, 0.1), percentile(baseline, 0.9), percentile(ratios, 0.5));
}

[[noreturn]] void usage() {
    fputs("usage: bench_play --helper PATH --play PATH --trivial PATH --starter PATH --child PATH --dir DIR"
          " --runs N [--warmup W] [--samples FILE]\n",
          stderr);
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    bench::program_name = "bench_play";
    std::string helper, play, trivial, starter, child, dir, samples_path;
    long runs = 0, warmup = 5;
    for (int i = 1; i < argc; i++) {
        std::string option = argv[i];
        if (i + 1 >= argc) usage();
        const char* value = argv[++i];
        if (option == "--helper")
            helper = value;
        else if (option == "--play")
            play = value;
        else if (option == "--trivial")
            trivial = value;
        else if (option == "--starter")
            starter = value;
        else if (option == "--child")
            child = value;
        else if (option == "--dir")
            dir = value;
        else if (option == "--samples")
            samples_path = value;
        else if (option == "--runs")
            runs = strtol(value, nullptr, 10);
        else if (option == "--warmup")
            warmup = strtol(value, nullptr, 10);
        else
            usage();
    }
    if (helper.empty() || play.empty() || trivial.empty() || starter.empty() || child.empty() || dir.empty() ||
        runs < 1 || warmup < 0)
        usage();

    setup s;
    s.dir = dir;
    s.helper = in_dir(dir, helper_name);
    s.play = play;
    s.trivial = trivial;
    s.starter = starter;
    for (const std::string& name : names_in(dir)) remove_file(in_dir(dir, name));
    write_file(s.helper, read_file(helper));
    s.old_program = read_file(child);
    s.new_program = s.old_program + trailer;
    {
        quenderbal::Sha256 hash;
        hash.update(s.new_program.data(), s.new_program.size());
        s.new_sha256 = hash.hex();
    }
    s.game_args.push_back(note_name);
    for (const char* arg : game_arguments) {
        s.game_args.push_back(arg);
        s.expected_note += s.expected_note.empty() ? "" : " ";
        s.expected_note += arg;
    }
    s.expected_note += "\n";
    prepare_process_tracking();

    if (!samples_path.empty()) {
        samples_file = fopen(samples_path.c_str(), "w");
        if (!samples_file) die("cannot write %s: %s", samples_path.c_str(), strerror(errno));
    }
    auto start = compare(s, "start", {Kind::library, Kind::direct}, runs, warmup);
    auto update = compare(s, "update", {Kind::library_update, Kind::helper_hash_flush}, runs, warmup);
    auto program = compare(s, "program", {Kind::library, Kind::program, Kind::trivial, Kind::direct, Kind::starter},
                           runs, warmup);
    snprintf(current_run, sizeof current_run, "finishing");
    if (samples_file && fclose(samples_file) != 0) die("cannot write %s: %s", samples_path.c_str(), strerror(errno));
    for (const std::string& name : names_in(dir)) remove_file(in_dir(dir, name));

    print_pair("start", start[0], start[1]);
    print_pair("update", update[0], update[1]);
    // What the program costs over the library's call, turn by turn, against
    // a process that starts and exits, and against what the starter costs
    // over the direct start: judged on the ratio of the medians.
    std::vector<long long> added, starter_added;
    for (size_t i = 0; i < program[0].size(); i++) {
        added.push_back(program[1][i] - program[0][i]);
        starter_added.push_back(program[4][i] - program[3][i]);
    }
    print_pair("program", added, program[2]);
    print_pair("program_starter", added, starter_added);
    printf("comparison=program_whole runs=%zu program_median_ns=%.0f library_median_ns=%.0f"
           " starter_median_ns=%.0f direct_median_ns=%.0f\n",
           added.size(), percentile(program[1], 0.5), percentile(program[0], 0.5), percentile(program[4], 0.5),
           percentile(program[3], 0.5));
    return 0;
}
