// Splitting a command line into arguments by the rules of the Windows C
// runtime. We split ourselves so that the rules hold whatever runtime the
// program is linked against, and so that the POSIX build can hand a child the
// very arguments a Windows child would see.
//
//   - The program name ends at the first blank or tab outside double quotes;
//     its quotes toggle quoting and are dropped. Backslashes are plain there.
//   - Other arguments are split at blanks and tabs outside quotes.
//   - 2n backslashes before a quote give n backslashes, and the quote toggles
//     quoting and is dropped; inside quotes, a doubled quote gives one quote
//     and ends quoting.
//   - 2n+1 backslashes before a quote give n backslashes and a quote.
//   - Other backslashes stay. A double-byte character is taken whole.
#include "platform.h"

static int is_blank(char c) { return c == ' ' || c == '\t'; }

// Appends one byte to the output; fails when the room is used up.
static int put(char* text, size_t room, size_t* used, char c) {
    if (*used >= room) return -1;
    text[(*used)++] = c;
    return 0;
}

int split_command_line(const char* line, char* text, size_t room, char** argv, int max_args) {
    size_t used = 0;
    int argc = 0;
    const char* p = line;

    if (max_args < 1) return -1;

    // The program name.
    argv[argc++] = text;
    {
        int quoted = 0;
        while (*p && (quoted || !is_blank(*p))) {
            if (*p == '"') {
                quoted = !quoted;
                p++;
                continue;
            }
            if (os_is_lead_byte((unsigned char)*p) && p[1]) {
                if (put(text, room, &used, *p++) < 0) return -1;
            }
            if (put(text, room, &used, *p++) < 0) return -1;
        }
        if (put(text, room, &used, '\0') < 0) return -1;
    }

    for (;;) {
        while (is_blank(*p)) p++;
        if (!*p) break;
        if (argc >= max_args) return -1;
        argv[argc++] = text + used;

        int quoted = 0;
        while (*p && (quoted || !is_blank(*p))) {
            if (*p == '\\') {
                size_t slashes = 0;
                while (*p == '\\') {
                    slashes++;
                    p++;
                }
                if (*p == '"') {
                    for (size_t i = 0; i < slashes / 2; i++)
                        if (put(text, room, &used, '\\') < 0) return -1;
                    if (slashes % 2) {
                        if (put(text, room, &used, '"') < 0) return -1;
                        p++;
                    }
                    // An even count leaves the quote to the code below.
                } else {
                    for (size_t i = 0; i < slashes; i++)
                        if (put(text, room, &used, '\\') < 0) return -1;
                }
                continue;
            }
            if (*p == '"') {
                if (quoted && p[1] == '"') {
                    if (put(text, room, &used, '"') < 0) return -1;
                    p += 2;
                    quoted = 0;
                } else {
                    quoted = !quoted;
                    p++;
                }
                continue;
            }
            if (os_is_lead_byte((unsigned char)*p) && p[1]) {
                if (put(text, room, &used, *p++) < 0) return -1;
            }
            if (put(text, room, &used, *p++) < 0) return -1;
        }
        if (put(text, room, &used, '\0') < 0) return -1;
    }

    if (argc >= max_args) return -1;
    argv[argc] = 0;
    return argc;
}
