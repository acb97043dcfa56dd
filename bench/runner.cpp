// Times the helper against the baseline: both get the same command line and
// the same files, run after run, in turns, and each run is checked.
//
//   bench_runner --helper PATH --baseline PATH --child PATH --dir DIR
//                --runs N [--warmup W] [--samples FILE]
//
// The helper and the baseline are copied into DIR, the directory they work
// in. Before each run DIR gets a fresh game.exe (the old program) and
// new.bin (the new one: the child program with a few bytes more), and
// nothing else of the runs before. A run's time is the wall-clock time from
// starting the process to its exit. Then the runner waits for the child
// program the run started to end, and checks that the swap was made, the
// child got its arguments, and (for the helper) the log tells of the launch.
//
// Prints one line, "helper_median_ns=... baseline_median_ns=... ...", and
// writes every sample ("helper 1234567", in ns) to FILE. Exits 1 when a run
// went wrong, 2 on bad arguments.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
#endif

#include "bench_common.h"

namespace {

using namespace bench;

#ifdef _WIN32
const char separator = '\\';
const char* const helper_name = "quenderbal_helper.exe";
const char* const baseline_name = "bench_baseline.exe";
#else
const char separator = '/';
const char* const helper_name = "quenderbal_helper";
const char* const baseline_name = "bench_baseline";
#endif

const char* const old_name = "game.exe";
const char* const new_name = "new.bin";
const char* const tag = "1A2B3C4D5E6F";
const char* const backup_name = "game-1A2B3C4D5E6F.exe";
const char* const log_name = "helper.log";
const char* const note_name = "child-ran.txt";
// What a game launcher might hand on.
const char* const game_arguments[] = {"-windowed", "--profile=bench", "-lang=en"};
// Tells the new program from the old one.
const char trailer[] = "quenderbal-bench-new-build\n";

std::string in_dir(const std::string& dir, const char* name) { return dir + separator + name; }

#ifdef _WIN32

void change_directory(const std::string& dir) {
    if (!SetCurrentDirectoryA(dir.c_str())) die("cannot enter %s (error %lu)", dir.c_str(), GetLastError());
}

struct run_result {
    long long ns;
    int status;
    int descendants;  // processes started by the one that was timed
};

run_result run_timed(const std::string& program, const std::vector<std::string>& args) {
    std::string command_line = "\"" + program + "\"";
    for (const std::string& arg : args) command_line += " " + arg;
    std::vector<char> line(command_line.begin(), command_line.end());
    line.push_back('\0');
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    DWORD processes_before = job_accounting().TotalProcesses;

    long long start = now_ns();
    if (!CreateProcessA(program.c_str(), line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        die("cannot start %s (error %lu)", program.c_str(), GetLastError());
    WaitForSingleObject(process.hProcess, INFINITE);
    long long end = now_ns();

    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The child it started: until it is gone, game.exe is in use.
    long long give_up = now_ns() + 10000000000LL;
    while (job_accounting().ActiveProcesses > 1) {
        if (now_ns() > give_up) die("the program %s started did not end within 10 s", program.c_str());
        Sleep(1);
    }
    return {end - start, (int)status, (int)(job_accounting().TotalProcesses - processes_before) - 1};
}

#else

void change_directory(const std::string& dir) {
    if (chdir(dir.c_str()) != 0) die("cannot enter %s: %s", dir.c_str(), strerror(errno));
}

struct run_result {
    long long ns;
    int status;
    int descendants;  // processes started by the one that was timed
};

run_result run_timed(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    long long start = now_ns();
    pid_t pid;
    int error = posix_spawn(&pid, program.c_str(), NULL, NULL, argv.data(), environ);
    if (error != 0) die("cannot start %s: %s", program.c_str(), strerror(error));
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) die("waitpid: %s", strerror(errno));
    long long end = now_ns();

    // The child it started, left to the runner.
    int descendants = 0, ignored;
    for (;;) {
        if (waitpid(-1, &ignored, 0) >= 0)
            descendants++;
        else if (errno == ECHILD)
            break;
        else if (errno != EINTR)
            die("waitpid: %s", strerror(errno));
    }
    return {end - start, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), descendants};
}

#endif

struct setup {
    std::string dir, helper, baseline;
    std::string old_program, new_program;
    std::vector<std::string> args;  // the same for both
    std::string expected_note;
};

// What one program's run leaves behind must be gone before the next starts.
void lay_out_files(const setup& s) {
    for (const char* name : {backup_name, log_name, note_name}) remove_file(in_dir(s.dir, name));
    write_file(in_dir(s.dir, old_name), s.old_program);
    write_file(in_dir(s.dir, new_name), s.new_program);
}

long long run_once(const setup& s, bool helper, const char* stage, long number) {
    const std::string& program = helper ? s.helper : s.baseline;
    const char* what = helper ? "helper" : "baseline";
    snprintf(current_run, sizeof current_run, "%s run %ld of the %s", stage, number, what);
    lay_out_files(s);
    run_result result = run_timed(program, s.args);

    if (result.status != 0) {
        std::string log = exists(in_dir(s.dir, log_name)) ? read_file(in_dir(s.dir, log_name)) : "(no log)";
        die("the %s exited with status %d; log:\n%s", what, result.status, log.c_str());
    }
    if (result.descendants != 1) die("the %s started %d programs, not 1", what, result.descendants);
    if (size_of(in_dir(s.dir, old_name)) != (long long)s.new_program.size())
        die("after the %s, %s is not the new program", what, old_name);
    if (exists(in_dir(s.dir, new_name))) die("after the %s, %s is still there", what, new_name);
    if (exists(in_dir(s.dir, backup_name))) die("after the %s, the backup %s is still there", what, backup_name);
    if (!exists(in_dir(s.dir, note_name))) die("after the %s, the new program did not run", what);
    std::string note = read_file(in_dir(s.dir, note_name));
    if (note != s.expected_note)
        die("after the %s, the new program got the arguments \"%s\", not \"%s\"", what, note.c_str(),
            s.expected_note.c_str());
    if (helper && read_file(in_dir(s.dir, log_name)).find("Launching") == std::string::npos)
        die("the helper's log does not tell of the launch");
    return result.ns;
}

[[noreturn]] void usage() {
    fputs("usage: bench_runner --helper PATH --baseline PATH --child PATH --dir DIR --runs N"
          " [--warmup W] [--samples FILE]\n",
          stderr);
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    bench::program_name = "bench_runner";
    std::string helper, baseline, child, dir, samples_path;
    long runs = 0, warmup = 5;
    for (int i = 1; i < argc; i++) {
        std::string option = argv[i];
        if (i + 1 >= argc) usage();
        const char* value = argv[++i];
        if (option == "--helper")
            helper = value;
        else if (option == "--baseline")
            baseline = value;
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
    if (helper.empty() || baseline.empty() || child.empty() || dir.empty() || runs < 1 || warmup < 0) usage();

    setup s;
    s.dir = dir;
    s.helper = in_dir(dir, helper_name);
    s.baseline = in_dir(dir, baseline_name);
    write_file(s.helper, read_file(helper));
    write_file(s.baseline, read_file(baseline));
    s.old_program = read_file(child);
    s.new_program = s.old_program + trailer;

    s.args.push_back(note_name);
    for (const char* arg : game_arguments) {
        s.args.push_back(arg);
        s.expected_note += s.expected_note.empty() ? "" : " ";
        s.expected_note += arg;
    }
    s.expected_note += "\n";
    s.args.push_back(std::string("/MZ=") + tag);
    s.args.push_back(std::string("/MO=") + old_name);
    s.args.push_back(std::string("/MT=") + new_name);
    s.args.push_back(std::string("/ML=") + log_name);  // in the current directory: DIR

    change_directory(dir);
    prepare_process_tracking();

    // Files and programs settle into the caches; these runs are checked, not timed.
    for (long i = 0; i < warmup; i++) {
        run_once(s, true, "warm-up", i + 1);
        run_once(s, false, "warm-up", i + 1);
    }
    // In turns, each going first every other time, so that neither gains from
    // what the machine does meanwhile.
    std::vector<long long> helper_ns, baseline_ns;
    for (long i = 0; i < runs; i++) {
        bool helper_first = i % 2 == 0;
        long long first = run_once(s, helper_first, "timed", i + 1);
        long long second = run_once(s, !helper_first, "timed", i + 1);
        helper_ns.push_back(helper_first ? first : second);
        baseline_ns.push_back(helper_first ? second : first);
    }
    snprintf(current_run, sizeof current_run, "finishing");
    for (const char* name : {old_name, new_name, backup_name, log_name, note_name}) remove_file(in_dir(dir, name));

    if (!samples_path.empty()) {
        FILE* file = fopen(samples_path.c_str(), "w");
        if (!file) die("cannot write %s: %s", samples_path.c_str(), strerror(errno));
        for (long i = 0; i < runs; i++) fprintf(file, "helper %lld\nbaseline %lld\n", helper_ns[i], baseline_ns[i]);
        if (fclose(file) != 0) die("cannot write %s: %s", samples_path.c_str(), strerror(errno));
    }
    // Each turn's two runs saw much the same machine: their ratio does not
    // move with the load of the moment as the times themselves do.
    std::vector<double> turn_ratios;
    for (long i = 0; i < runs; i++) turn_ratios.push_back((double)helper_ns[i] / (double)baseline_ns[i]);
    printf("runs=%ld helper_median_ns=%.0f baseline_median_ns=%.0f"
           " helper_p10_ns=%.0f helper_p90_ns=%.0f baseline_p10_ns=%.0f baseline_p90_ns=%.0f"
           " turn_ratio_median=%.3f\n",
           runs, percentile(helper_ns, 0.5), percentile(baseline_ns, 0.5), percentile(helper_ns, 0.1),
           percentile(helper_ns, 0.9), percentile(baseline_ns, 0.1), percentile(baseline_ns, 0.9),
           percentile(turn_ratios, 0.5));
    return 0;
}
