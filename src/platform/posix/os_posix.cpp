// The helper's operations on POSIX systems. The helper is a Windows program;
// this build exists so that its logic runs and is tested natively. It keeps
// the Windows results: last-error codes are Windows codes, a move never
// replaces a file, and text reaches files with CR LF line breaks.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"
#include "portable.h"

extern char** environ;

const char os_separator = '/';

int os_is_separator(char c) { return c == '/'; }

int os_is_lead_byte(unsigned char) { return 0; }

// The arguments are the bytes the caller passed; nothing converted them.
int os_command_line_altered(void) { return 0; }

static int exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// Whether the directory that would hold path exists.
static int parent_exists(const char* path) {
    char parent[4096];
    const char* slash = strrchr(path, '/');
    if (!slash) return 1;  // the current directory
    size_t length = slash == path ? 1 : (size_t)(slash - path);
    if (length >= sizeof parent) return 0;
    memcpy(parent, path, length);
    parent[length] = '\0';
    struct stat st;
    return stat(parent, &st) == 0 && S_ISDIR(st.st_mode);
}

// The Windows code for an errno, as the same failure gives it there.
static unsigned long code_for_errno(int error, const char* path) {
    switch (error) {
    case ENOENT: return parent_exists(path) ? ERROR_CODE_FILE_NOT_FOUND : ERROR_CODE_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_CODE_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_CODE_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_CODE_TOO_MANY_OPEN_FILES;
    case EROFS: return ERROR_CODE_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY: return ERROR_CODE_SHARING_VIOLATION;
    case EEXIST:
    case ENOTEMPTY: return ERROR_CODE_ALREADY_EXISTS;
    case EXDEV: return ERROR_CODE_NOT_SAME_DEVICE;
    case ENOSPC:
    case EDQUOT: return ERROR_CODE_DISK_FULL;
    case ENAMETOOLONG: return ERROR_CODE_FILENAME_TOO_LONG;
    case ENOEXEC: return ERROR_CODE_BAD_EXE_FORMAT;
    case ELOOP: return ERROR_CODE_CANT_RESOLVE_FILENAME;
    default: return ERROR_CODE_INVALID_PARAMETER;
    }
}

unsigned long os_own_path(char* buf, unsigned long room, unsigned long* length) {
    ssize_t got = readlink("/proc/self/exe", buf, room);
    if (got < 0) {
        *length = 0;
        return code_for_errno(errno, "/proc/self/exe");
    }
    if ((unsigned long)got >= room) {
        // Cut, as Windows cuts it.
        buf[room - 1] = '\0';
        *length = room;
        return ERROR_CODE_INSUFFICIENT_BUFFER;
    }
    buf[got] = '\0';
    *length = (unsigned long)got;
    return 0;
}

unsigned long os_file_status(const char* path, long long* size, int* is_directory) {
    struct stat st;
    if (stat(path, &st) != 0) return code_for_errno(errno, path);
    *is_directory = S_ISDIR(st.st_mode) ? 1 : 0;
    *size = *is_directory ? 0 : (long long)st.st_size;
    return 0;
}

unsigned long os_move(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return code_for_errno(errno, errno == ENOENT && !exists(from) ? from : to);
    // A file system without the no-replace rename: a hard link refuses an
    // existing name just the same.
    if (exists(to)) return code_for_errno(EEXIST, to);
    if (link(from, to) == 0) {
        unlink(from);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return code_for_errno(errno, to);
    if (rename(from, to) == 0) return 0;  // directories, or links not supported
    return code_for_errno(errno, to);
}

unsigned long os_delete(const char* path) { return unlink(path) == 0 ? 0 : code_for_errno(errno, path); }

int os_same_file(const char* a, const char* b) {
    struct stat sa, sb;
    if (stat(a, &sa) == 0 && stat(b, &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return strcmp(a, b) == 0;
}

// Writes text to fd with each "\n" as CR LF, as a Windows text stream does.
static void write_text(int fd, const char* text) {
    char chunk[512];
    size_t used = 0;
    for (const char* p = text;; p++) {
        if (used + 2 > sizeof chunk || !*p) {
            for (size_t done = 0; done < used;) {
                ssize_t n = write(fd, chunk + done, used - done);
                if (n <= 0) {
                    if (n < 0 && errno == EINTR) continue;
                    return;
                }
                done += (size_t)n;
            }
            used = 0;
        }
        if (!*p) return;
        if (*p == '\n') chunk[used++] = '\r';
        chunk[used++] = *p;
    }
}

// The directory is opened first and the log in it, so that a link above the
// log that is moved meanwhile changes neither; the log is deleted only while
// its name still leads to the file that was found empty. Between that look
// and the deletion a narrow window remains, which only a rename within the
// log's own directory can use: POSIX has no deletion through an open file.
unsigned long os_probe_log(const char* path) {
    char directory[4096];
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    size_t length = !slash ? 1 : slash == path ? 1 : (size_t)(slash - path);
    if (length >= sizeof directory) return ERROR_CODE_FILENAME_TOO_LONG;
    if (slash)
        memcpy(directory, path, length);
    else
        directory[0] = '.';
    directory[length] = '\0';
    int dir = open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return code_for_errno(errno, path);
    int fd = openat(dir, name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        unsigned long code = code_for_errno(errno, path);
        close(dir);
        return code;
    }
    struct stat opened, named;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_size == 0 &&
        fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
        unlinkat(dir, name, 0);
    close(fd);
    close(dir);
    return 0;
}

unsigned long os_append(const char* path, const char* text) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return code_for_errno(errno, path);
    write_text(fd, text);
    close(fd);
    return 0;
}

void os_console_write(const char* text) { write_text(2, text); }

void os_sleep(unsigned ms) {
    struct timespec wait = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

unsigned long os_spawn(const char* program, char* command_line) {
    // The child gets the arguments a Windows child would parse from the same
    // command line.
    static char text[COMMAND_LINE_ROOM + 1];
    static char* argv[COMMAND_LINE_ROOM / 2 + 2];
    if (split_command_line(command_line, text, sizeof text, argv, (int)(sizeof argv / sizeof argv[0])) < 0)
        return ERROR_CODE_INVALID_PARAMETER;
    pid_t pid;
    int error = posix_spawn(&pid, program, NULL, NULL, argv, environ);
    return error == 0 ? 0 : code_for_errno(error, program);
}

void os_exit(int status) { exit(status); }
