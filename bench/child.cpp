// The program the helper and the baseline start: it leaves a note of the
// arguments it got and exits at once. Its first argument names the note.
//
//   bench_child NOTE [ARG...]   writes "ARG ARG ...\n" to NOTE
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    FILE* note = fopen(argv[1], "wb");
    if (!note) return 3;
    for (int i = 2; i < argc; i++) fprintf(note, i == 2 ? "%s" : " %s", argv[i]);
    fputc('\n', note);
    return fclose(note) == 0 ? 0 : 4;
}
