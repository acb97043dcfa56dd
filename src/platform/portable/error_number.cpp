// Error numbers and their texts. Both builds take them from this table rather
// than from the host's runtime, so a log says the same on Windows and POSIX.
#include "platform.h"
#include "portable.h"

int error_number_for_code(unsigned long code) {
    switch (code) {
    case ERROR_CODE_FILE_NOT_FOUND:
    case ERROR_CODE_PATH_NOT_FOUND:
    case ERROR_CODE_FILENAME_TOO_LONG: return ERROR_NUMBER_NO_ENTRY;
    case ERROR_CODE_ACCESS_DENIED: return ERROR_NUMBER_ACCESS;
    case ERROR_CODE_FILE_EXISTS:
    case ERROR_CODE_ALREADY_EXISTS: return ERROR_NUMBER_EXISTS;
    case ERROR_CODE_NOT_SAME_DEVICE: return ERROR_NUMBER_CROSS_DEVICE;
    case ERROR_CODE_DISK_FULL: return ERROR_NUMBER_NO_SPACE;
    default:
        // Write protect .. sharing buffer exceeded: a file or disk in the way.
        if (code >= ERROR_CODE_WRITE_PROTECT && code <= ERROR_CODE_SHARING_BUFFER_EXCEEDED) return ERROR_NUMBER_ACCESS;
        return ERROR_NUMBER_INVALID;
    }
}

const char* error_text(int number) {
    switch (number) {
    case ERROR_NUMBER_NO_ENTRY: return "No such file or directory";
    case ERROR_NUMBER_ACCESS: return "Permission denied";
    case ERROR_NUMBER_EXISTS: return "File exists";
    case ERROR_NUMBER_CROSS_DEVICE: return "Improper link";
    case ERROR_NUMBER_INVALID: return "Invalid argument";
    case ERROR_NUMBER_NO_SPACE: return "No space left on device";
    default: return "Unknown error";  // no move or delete gives any other number
    }
}
