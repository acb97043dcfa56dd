// A program that starts the game and exits: what a process start costs a
// program whose job is to start another, built as quenderbal_play is (a
// console program, linked with its link options). Its start of the game is
// the one bench_play makes for "the game started directly": posix_spawn
// natively, CreateProcessW on Windows, in the game directory, not waiting.
//
//   bench_starter GAME DIR [ARGS...]
//
// bench_play holds what quenderbal_play adds to the library's call against
// what this program adds to that direct start.
#include "bench_common.h"

namespace {

int run(const std::vector<std::string>& words) {
    bench::program_name = "bench_starter";
    if (words.size() < 2) bench::die("usage: bench_starter GAME DIR [ARGS...]");
    bench::start(words[0], std::vector<std::string>(words.begin() + 2, words.end()), words[1], false);
    return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; i++) {
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string word((size_t)(n > 0 ? n : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &word[0], n, nullptr, nullptr);
        word.resize(strlen(word.c_str()));
        words.push_back(word);
    }
    return run(words);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
