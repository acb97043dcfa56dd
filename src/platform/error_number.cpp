// Error numbers and their texts. Both builds take them from this table rather
// than from the host's runtime, so a log says the same on Windows and POSIX.
#include "platform.h"

int error_number_for_code(unsigned long code) {
    switch (code) {
    case 2:    // file not found
    case 3:    // path not found
    case 206:  // file name too long
        return 2;
    case 5:    // access denied
        return 13;
    case 80:   // file exists
    case 183:  // already exists
        return 17;
    case 17:   // not the same device
        return 18;
    case 112:  // disk full
        return 28;
    default:
        if (code >= 19 && code <= 36) return 13;  // write protect .. sharing buffer exceeded
        return 22;
    }
}

const char* error_text(int number) {
    switch (number) {
    case 2: return "No such file or directory";
    case 13: return "Permission denied";
    case 17: return "File exists";
    case 18: return "Improper link";
    case 22: return "Invalid argument";
    case 28: return "No space left on device";
    default: return "Unknown error";  // no move or delete gives any other number
    }
}
