// A program that starts and exits: what one process start costs, built as
// quenderbal_play is (a console program; linked with its link options,
// PLAY_PROGRAM_LINK_OPTIONS: natively the C++ runtime linked in, on Windows
// by wmain, everything linked in). bench_play holds what quenderbal_play
// adds to the library's call against it.
#ifdef _WIN32
int wmain() { return 0; }
#else
int main() { return 0; }
#endif
