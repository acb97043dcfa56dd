// From the switch values to the paths the swap works on. Everything lies in
// the helper directory, the directory of the helper's own program file,
// whatever the current directory is.
#include <string.h>

#include "driver.h"
#include "messages.h"
#include "portable.h"
#include "report.h"

// A tagged name's stem ends in a dash and this many bytes: "game-A1B2C3D4E5F6".
static const size_t TAG_LENGTH = 12;

// Joins directory and name into out (PATH_ROOM bytes); -1 when it does not fit.
static int join_path(char* out, const char* directory, const char* name) {
    size_t directory_length = strlen(directory);
    size_t name_length = strlen(name);
    if (directory_length + 1 + name_length >= PATH_ROOM) return -1;
    memcpy(out, directory, directory_length);
    out[directory_length] = os_separator;
    memcpy(out + directory_length + 1, name, name_length + 1);
    return 0;
}

// Whether a name given on the command line climbs out of the helper directory.
static int climbs_out(const char* name) {
    const char* component = name;
    for (const char* p = name;; p++) {
        if (*p == '\0' || os_is_separator(*p)) {
            if (p - component == 2 && component[0] == '.' && component[1] == '.') return 1;
            if (*p == '\0') return 0;
            component = p + 1;
        }
    }
}

// The backup tag goes into a file name: it may not lead anywhere else.
static int is_valid_tag(const char* tag) {
    for (const char* p = tag; *p; p++)
        if (os_is_separator(*p) || *p == ':') return 0;
    return strcmp(tag, ".") != 0 && strcmp(tag, "..") != 0;
}

// The file name of a path: what follows its last separator.
static const char* file_name_of(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; p++)
        if (os_is_separator(*p)) name = p + 1;
    return name;
}

// A path past its "\\?\" prefix, when it has one: that '?' belongs there.
static const char* past_prefix(const char* path) { return strncmp(path, "\\\\?\\", 4) == 0 ? path + 4 : path; }

// Whether a path has lost characters on its way to us: no Windows name can
// hold a '?', and the system's 8-bit calls put one for each character that the
// system code page cannot write. Such a path names another file or none.
static int lost_characters(const char* path) { return strchr(past_prefix(path), '?') != NULL; }

// Whether something stands at path. A name holding '*' or '?' (past the
// prefix) names no file but a pattern, which the system would match against
// others: it never exists.
// Whatever the system's reason, a status that cannot be read counts as a
// missing file, as the C runtime's stat reports it.
static int exists(const char* path, int* is_directory) {
    long long size;
    return strpbrk(past_prefix(path), "*?") == NULL && os_file_status(path, &size, is_directory) == 0;
}

static void own_directory(char* directory) {
    unsigned long length;
    unsigned long code = os_own_path(directory, PATH_ROOM, &length);
    if (length == 0) fail(MSG_OWN_PATH_FAILED, (int)code);
    // A full buffer means the path was cut, whatever the system says about it.
    if (length >= PATH_ROOM) fail(MSG_OWN_PATH_TOO_LONG, (int)code);
    if (lost_characters(directory)) fail(MSG_OWN_PATH_NOT_IN_CODE_PAGE, directory);
    char* last = strrchr(directory, os_separator);
    if (!last) fail(MSG_NO_DIRECTORY);
    *last = '\0';
}

void derive_paths(const char* output_name, const char* target_name, const char* tag, struct swap_paths* paths) {
    own_directory(paths->helper_directory);

    if (climbs_out(output_name)) fail(MSG_NAME_CLIMBS_OUT, output_name);
    if (climbs_out(target_name)) fail(MSG_NAME_CLIMBS_OUT, target_name);
    if (!is_valid_tag(tag)) fail(MSG_INVALID_TAG, tag);
    if (join_path(paths->output, paths->helper_directory, output_name) < 0)
        fail(MSG_OUTPUT_PATH_TOO_LONG, output_name, PATH_ROOM - 1);
    if (join_path(paths->target, paths->helper_directory, target_name) < 0)
        fail(MSG_TARGET_PATH_TOO_LONG, target_name, PATH_ROOM - 1);
    // The helper directory has lost nothing: a '?' here came with the name.
    if (lost_characters(paths->output)) fail(MSG_OUTPUT_NOT_IN_CODE_PAGE, paths->output);
    if (lost_characters(paths->target)) fail(MSG_TARGET_NOT_IN_CODE_PAGE, paths->target);

    int is_directory;
    if (!exists(paths->output, &is_directory)) fail(MSG_OUTPUT_MISSING, paths->output, ERROR_NUMBER_NO_ENTRY);
    if (!exists(paths->target, &is_directory)) fail(MSG_TARGET_MISSING, paths->target, ERROR_NUMBER_NO_ENTRY);
    // A directory moved in would take the program's place, and the old
    // program would be deleted: the installation would have none left.
    if (is_directory) fail(MSG_TARGET_IS_DIRECTORY, paths->target);

    // Tagged names and extensions are looked for in the file name only, never
    // in the directories above it.
    const char* name = file_name_of(paths->output);
    const char* dot = strrchr(name, '.');
    size_t stem_length = dot ? (size_t)(dot - name) : 0;
    paths->tagged = dot && stem_length > TAG_LENGTH + 1 && name[stem_length - TAG_LENGTH - 1] == '-';
    strcpy(paths->final_path, paths->output);
    if (paths->tagged) {
        // Drop the dash and the tag: game-A1B2C3D4E5F6.exe -> game.exe.
        size_t cut = (size_t)(name - paths->output) + stem_length - TAG_LENGTH - 1;
        strcpy(paths->final_path + cut, dot);
        paths->backup[0] = '\0';
    } else {
        if (!dot) fail(MSG_INVALID_NAME, paths->final_path);
        // game.exe -> game-TAG.exe
        size_t extension_at = (size_t)(dot - paths->output);
        size_t tag_length = strlen(tag);
        size_t extension_length = strlen(dot);
        if (extension_at + 1 + tag_length + extension_length >= BACKUP_PATH_ROOM)
            fail(MSG_BACKUP_PATH_TOO_LONG, paths->final_path, BACKUP_PATH_ROOM - 1);
        memcpy(paths->backup, paths->final_path, extension_at);
        paths->backup[extension_at] = '-';
        memcpy(paths->backup + extension_at + 1, tag, tag_length);
        memcpy(paths->backup + extension_at + 1 + tag_length, dot, extension_length + 1);
    }

    // Deleting or moving aside the file at the final path would take the new
    // program with it.
    if (exists(paths->final_path, &is_directory) && os_same_file(paths->target, paths->final_path))
        fail(MSG_TARGET_IS_FINAL, paths->target);
}
