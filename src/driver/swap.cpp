// Putting the target file in the place of the final path. A move never
// replaces an existing name, so whatever stands at the final path is deleted
// (tagged names) or moved aside to the backup path first (other names).
// A failed move is tried again: three attempts, one second apart, since a
// scanner or the exiting game may hold a file for a moment.
#include "driver.h"
#include "messages.h"
#include "report.h"

static const int ATTEMPTS = 3;
static const unsigned WAIT_MS = 1000;

[[noreturn]] static void fail_move(const char* from, const char* to, int number) {
    fail(MSG_RENAME_FAILED, from, to, number, error_text(number));
}

// The output keeps its tagged name; an older file at the final path goes.
static void swap_tagged(const struct swap_paths* paths) {
    for (int attempt = 1;; attempt++) {
        os_delete(paths->final_path);
        if (os_move(paths->target, paths->final_path) == 0) {
            write_log_entry(program_name, MSG_DONE_TAGGED, paths->target, paths->final_path);
            return;
        }
        if (attempt == ATTEMPTS) fail_move(paths->target, paths->final_path, os_error_number());
        os_sleep(WAIT_MS);
    }
}

// The old file goes to the backup path, the target takes its place, and the
// backup is deleted when it can be (a program still running keeps it).
static void swap_untagged(const struct swap_paths* paths) {
    int moved_aside = 0;
    for (int attempt = 1;; attempt++) {
        if (!moved_aside) {
            if (os_move(paths->final_path, paths->backup) == 0) {
                moved_aside = 1;
                os_delete(paths->final_path);
            } else {
                if (attempt == ATTEMPTS) fail_move(paths->final_path, paths->backup, os_error_number());
                os_sleep(WAIT_MS);
                continue;
            }
        }
        // From here on the old file waits under the backup path; later
        // attempts only retry this move.
        if (os_move(paths->target, paths->final_path) == 0) {
            write_log_entry(program_name, MSG_DONE_UNTAGGED, paths->target, paths->final_path,
                            paths->final_path, paths->backup);
            os_delete(paths->backup);
            return;
        }
        if (attempt == ATTEMPTS) {
            int number = os_error_number();
            // Never leave the installation without its program: put the old
            // one back before giving up.
            if (os_move(paths->backup, paths->final_path) < 0) {
                int restore_number = os_error_number();
                write_log_entry(program_name, MSG_RESTORE_FAILED, paths->final_path, paths->backup,
                                restore_number, error_text(restore_number));
            }
            fail_move(paths->target, paths->final_path, number);
        }
        os_sleep(WAIT_MS);
    }
}

void swap_files(const struct swap_paths* paths) {
    if (paths->tagged)
        swap_tagged(paths);
    else
        swap_untagged(paths);
}
