// A studio's launcher on the library: Play for the game directory named
// first, the game's arguments after it. Prints the result on one line and
// exits with its status.
#include <quenderbal/play.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: launcher GAME_DIR [game arguments...]\n");
        return 2;
    }
    quenderbal::Options options;
    options.game_dir = argv[1];
    for (int i = 2; i < argc; i++) options.game_args.push_back(argv[i]);
    quenderbal::Result result = quenderbal::play(options, [](const quenderbal::Event& e) {
        std::printf("event %s\n", e.message.c_str());
    });
    std::printf("result {\"played\": %s, \"updated\": %s, \"kind\": \"%s\", \"exitStatus\": %d}\n",
                result.played ? "true" : "false", result.updated ? "true" : "false",
                quenderbal::kind_name(result.kind), result.exit_status());
    return result.exit_status();
}
