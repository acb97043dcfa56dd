// A studio's launcher on the library: Play for a game directory, as the
// kit's check-launcher runs a launcher.
//
//   launcher [--program NAME] [--new NAME] [--log PATH] [--sha256 HEX] GAME_DIR [--] [game arguments...]
//
// Events and a line for the player go to standard error; the result goes to
// standard output on one line, and the exit status is the result's (0 the
// game started, updated where there was a new program; 1 the update failed
// or was skipped and the old game started; 2 nothing started).
#include <quenderbal/play.h>

#include <cstdio>
#include <string>
#include <vector>

// guide:begin play
quenderbal::Result play_game(const quenderbal::Options& options, void (*say)(const std::string& line)) {
    quenderbal::Result result = quenderbal::play(options, [&](const quenderbal::Event& e) { say(e.message); });
    std::string why = std::string(quenderbal::kind_name(result.kind)) + ": " + result.reason;
    if (!result.played)
        say(why + " (nothing was started)");
    else if (result.kind != quenderbal::Kind::none)
        say(why + " (the old version plays)");
    return result;  // exit_status(): 0 played (result.updated: the new version), 1 the old version, 2 nothing
}
// guide:end play

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

// The arguments in UTF-8, from the wide command line: argv holds them in the
// code page, where a name the code page cannot write is lost.
static std::vector<std::string> words(int, char**) {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; i++) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string word(n > 0 ? n - 1 : 0, '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &word[0], n, nullptr, nullptr);
        out.push_back(word);
    }
    LocalFree(wide);
    return out;
}
#else
static std::vector<std::string> words(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }
#endif

int main(int argc, char** argv) {
    std::vector<std::string> args = words(argc, argv);
    quenderbal::Options options;
    size_t i = 0;
    for (; i + 1 < args.size(); i += 2) {
        std::string* value = args[i] == "--program"  ? &options.program
                             : args[i] == "--new"    ? &options.new_file
                             : args[i] == "--log"    ? &options.log
                             : args[i] == "--sha256" ? &options.sha256
                                                     : nullptr;
        if (!value) break;
        *value = args[i + 1];
    }
    if (i >= args.size() || args[i].rfind("--", 0) == 0) {
        std::fprintf(stderr, "usage: launcher [--program NAME] [--new NAME] [--log PATH] [--sha256 HEX] GAME_DIR [--] "
                             "[game arguments...]\n");
        return 2;
    }
    options.game_dir = args[i++];
    if (i < args.size() && args[i] == "--") i++;
    options.game_args.assign(args.begin() + i, args.end());
    quenderbal::Result result = play_game(options, [](const std::string& line) {
        std::fprintf(stderr, "launcher: %s\n", line.c_str());
    });
    std::printf("result {\"played\": %s, \"updated\": %s, \"kind\": \"%s\", \"exitStatus\": %d}\n",
                result.played ? "true" : "false", result.updated ? "true" : "false", quenderbal::kind_name(result.kind),
                result.exit_status());
    return result.exit_status();
}
