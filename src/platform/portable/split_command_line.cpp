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
#include "portable.h"

static int is_blank(char c) { return c == ' ' || c == '\t'; }

// Where the pieces go: text with room bytes, used of them taken.
struct output {
    char* text;
    size_t room;
    size_t used;
};

// Appends one byte; fails when the room is used up.
static int put(struct output* out, char c) {
    if (out->used >= out->room) return -1;
    out->text[out->used++] = c;
    return 0;
}

// Copies the character at *p, both bytes of a double-byte one, and moves on.
static int put_character(struct output* out, const char** p) {
    if (os_is_lead_byte((unsigned char)**p) && (*p)[1] && put(out, *(*p)++) < 0) return -1;
    return put(out, *(*p)++);
}

int split_command_line(const char* line, char* text, size_t room, char** argv, int max_args) {
    struct output out = {text, room, 0};
    int argc = 0;
    const char* p = line;

    if (max_args < 1) return -1;

    // The program name: quotes only toggle quoting.
    argv[argc++] = text;
    for (int quoted = 0; *p && (quoted || !is_blank(*p));) {
        if (*p == '"') {
            quoted = !quoted;
            p++;
        } else if (put_character(&out, &p) < 0) {
            return -1;
        }
    }
    if (put(&out, '\0') < 0) return -1;

    for (;;) {
        while (is_blank(*p)) p++;
        if (!*p) break;
        if (argc >= max_args) return -1;
        argv[argc++] = text + out.used;

        for (int quoted = 0; *p && (quoted || !is_blank(*p));) {
            if (*p == '\\') {
                size_t slashes = 0;
                while (*p == '\\') {
                    slashes++;
                    p++;
                }
                // Before a quote, pairs of backslashes give one each, and an
                // odd one out makes the quote a plain character.
                size_t kept = *p == '"' ? slashes / 2 : slashes;
                for (size_t i = 0; i < kept; i++)
                    if (put(&out, '\\') < 0) return -1;
                if (*p == '"' && slashes % 2) {
                    if (put(&out, '"') < 0) return -1;
                    p++;
                }
            } else if (*p == '"') {
                if (quoted && p[1] == '"') {
                    if (put(&out, '"') < 0) return -1;
                    p += 2;
                    quoted = 0;
                } else {
                    quoted = !quoted;
                    p++;
                }
            } else if (put_character(&out, &p) < 0) {
                return -1;
            }
        }
        if (put(&out, '\0') < 0) return -1;
    }

    if (argc >= max_args) return -1;
    argv[argc] = 0;
    return argc;
}
