// Running the helper against the double: a run ends through os_exit by a jump
// back to where it began, and while a relay is set, every call of the run is
// made in another world (tests/faults/two_runs_test.cpp) and only its outcome
// comes back here.
#include <csetjmp>
#include <cstring>
#include <vector>

#include "fake_internal.h"
#include "platform.h"
#include "report.h"

namespace fake {

// os_exit leaves the helper's code by a jump back to where the run began,
// carrying the status. On 64-bit Windows, longjmp unwinds the stack by its
// unwind tables, which the helper's code is built without: there it is the
// compiler's own jump, which only restores the registers.
#ifdef _WIN32
static void* exit_jump[5];
#define SET_EXIT_JUMP() __builtin_setjmp(exit_jump)
#define TAKE_EXIT_JUMP() __builtin_longjmp(fake::exit_jump, 1)
#else
static std::jmp_buf exit_jump;
#define SET_EXIT_JUMP() setjmp(exit_jump)
#define TAKE_EXIT_JUMP() std::longjmp(fake::exit_jump, 1)
#endif
static int exit_status;

void reset_helper() { set_log_path("logging.txt"); }

int run(const std::vector<std::string>& args) {
    // Each argument in a block of its own size, so that reading past one is seen.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    auto push = [&argv](const std::string& s) {
        char* copy = new char[s.size() + 1];
        memcpy(copy, s.c_str(), s.size() + 1);
        argv.push_back(copy);
    };
    push("quenderbal_helper.exe");
    for (const auto& a : args) push(a);
    int argc = (int)argv.size();
    argv.push_back(nullptr);

    int status;
    if (SET_EXIT_JUMP())
        status = exit_status;
    else
        status = helper_main(argc, argv.data());
    for (char* a : argv) delete[] a;
    return status;
}

int run_stage(const std::function<void()>& stage) {
    if (SET_EXIT_JUMP()) return exit_status;
    stage();
    return -1;
}

void end_run(int status) {
    exit_status = status;
    TAKE_EXIT_JUMP();
}

// The call is made in a place that outlives it, so that the relay may end the
// run where it stands: a jump out of the helper then leaves no string behind.
Outcome relay(Op op, const char* path, const char* other, unsigned long number) {
    static Call call;
    call.op = op;
    call.path.assign(path);
    call.other.assign(other);
    call.number = number;
    return the_world.relay(call);
}

Outcome serve(const Call& call) {
    Outcome out;
    switch (call.op) {
    case Op::own_path: {
        std::vector<char> buf(call.number + 1, '\0');
        out.code = os_own_path(buf.data(), call.number, &out.length);
        out.text.assign(buf.data(), out.length < call.number ? out.length : call.number);
        break;
    }
    case Op::status: out.code = os_file_status(call.path.c_str(), &out.size, &out.is_directory); break;
    case Op::move: out.code = os_move(call.path.c_str(), call.other.c_str()); break;
    case Op::remove: out.code = os_delete(call.path.c_str()); break;
    case Op::same_file: out.same = os_same_file(call.path.c_str(), call.other.c_str()); break;
    case Op::probe: out.code = os_probe_log(call.path.c_str()); break;
    case Op::append: out.code = os_append(call.path.c_str(), call.other.c_str()); break;
    case Op::console: os_console_write(call.other.c_str()); break;
    case Op::sleep: os_sleep((unsigned)call.number); break;
    case Op::spawn: {
        std::string line = call.other;
        out.code = os_spawn(call.path.c_str(), &line[0]);
        break;
    }
    case Op::exit:
        begin(Call(call));
        the_world.exited = true;
        break;
    }
    return out;
}

}  // namespace fake

// --- The platform's exit ----------------------------------------------------------

void os_exit(int status) {
    using fake::the_world;
    if (the_world.relay) {
        fake::relay(fake::Op::exit, "", "", (unsigned long)status);
        fake::end_run(status);
    }
    fake::begin({fake::Op::exit, "", "", (unsigned long)status});
    the_world.exited = true;
    fake::exit_status = status;
    TAKE_EXIT_JUMP();
}
