#include "format.h"

// Appends one byte while there is room; counts it either way.
static void emit(char* buf, size_t room, size_t* length, char c) {
    if (*length + 1 < room) buf[*length] = c;
    (*length)++;
}

static void emit_text(char* buf, size_t room, size_t* length, const char* text) {
    if (!text) text = "(null)";
    while (*text) emit(buf, room, length, *text++);
}

static void emit_number(char* buf, size_t room, size_t* length, int value) {
    char digits[12];
    int count = 0;
    // Work on the negative side: it also holds the most negative int.
    int rest = value < 0 ? value : -value;
    do {
        digits[count++] = (char)('0' - rest % 10);
        rest /= 10;
    } while (rest);
    if (value < 0) emit(buf, room, length, '-');
    while (count) emit(buf, room, length, digits[--count]);
}

size_t format_text_v(char* buf, size_t room, const char* format, va_list args) {
    size_t length = 0;
    for (const char* p = format; *p; p++) {
        if (*p != '%') {
            emit(buf, room, &length, *p);
            continue;
        }
        switch (p[1]) {
        case 's':
            emit_text(buf, room, &length, va_arg(args, const char*));
            p++;
            break;
        case 'd':
        case 'i':
            emit_number(buf, room, &length, va_arg(args, int));
            p++;
            break;
        case '%':
            emit(buf, room, &length, '%');
            p++;
            break;
        default: emit(buf, room, &length, '%'); break;  // not ours: printed as it stands
        }
    }
    buf[length < room ? length : room - 1] = '\0';
    return length;
}

size_t format_text(char* buf, size_t room, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t length = format_text_v(buf, room, format, args);
    va_end(args);
    return length;
}
