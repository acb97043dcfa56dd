// quenderbal_play: Play for any launcher, as a program. See docs/play.md.
#include "cli.h"
#include "platform.h"
#include "report.h"

using namespace quenderbal;

namespace {

int run(const std::vector<std::string>& words) {
    CommandLine line = parse_command_line(words);
    if (!line.error.empty()) {
        Result r;
        r.kind = Kind::usage;
        r.reason = line.error;
        platform::write_err("quenderbal_play: " + line.error + "\n" + kUsage + "\n");
        if (line.events) platform::write_out(result_json(r));
        return r.exit_status();
    }
    // Standard input a pipe that its writer closes: the caller cancels.
    static CancelToken cancel;
    // The token is static, so the captureless callback can reach it and it is still there should
    // standard input close after run() has returned.
    platform::watch_standard_input([] { cancel.cancel(); });
    bool events = line.events;
    Result r = play(
        line.options,
        [events](const Event& e) {
            if (events)
                platform::write_out(event_json(e));
            else
                platform::write_err(event_line(e));
        },
        &cancel);
    // With events on, the result goes to standard output as JSON whatever the outcome. Otherwise
    // only the outcomes tested below print their reason here: a game that started although its
    // update failed with Kind::held, say, prints nothing more at this point and shows the failure
    // by exit status 1.
    if (events) {
        platform::write_out(result_json(r));
    } else if (r.kind == Kind::usage || r.kind == Kind::cancelled || r.kind == Kind::batch_arguments || !r.played) {
        platform::write_err("quenderbal_play: " + r.reason + "\n");
    }
    return r.exit_status();
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return run(platform::arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return run(platform::arguments(argc, argv)); }
#endif
