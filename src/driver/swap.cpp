// Putting the target file in the place of the final path. A move never
// replaces an existing name, so whatever stands at the final path is deleted
// (tagged names) or moved aside to the backup path first (other names).
// A failed move is tried again: three attempts, one second apart, since a
// scanner or the exiting game may hold a file for a moment.
#include "driver.h"
#include "messages.h"
#include "portable.h"
#include "report.h"

static const int ATTEMPTS = 3;
static const unsigned WAIT_MS = 1000;

[[noreturn]] static void fail_move(const char* from, const char* to, unsigned long code) {
    int number = error_number_for_code(code);
    fail(MSG_RENAME_FAILED, from, to, number, error_text(number));
}

// The output keeps its tagged name; an older file at the final path goes.
static void swap_tagged(const struct swap_paths* paths) {
    for (int attempt = 1;; attempt++) {
        os_delete(paths->final_path);
        unsigned long code = os_move(paths->target, paths->final_path);
        if (code == 0) {
            write_log_entry(program_name, MSG_DONE_TAGGED, paths->target, paths->final_path);
            return;
        }
        if (attempt == ATTEMPTS) fail_move(paths->target, paths->final_path, code);
        os_sleep(WAIT_MS);
    }
}

// The old file goes to the backup path and the target takes its place. The
// backup stays until the new program has started (discard_backup), so that a
// new file that cannot run never costs the old one.
//
// The final path is empty only between the move aside and the move in: when
// the move in fails, the old file goes back before any wait, and the next
// attempt moves it aside again. Should something else have taken the final
// path meanwhile, the old file stays under the backup path and the following
// attempts only retry the move in.
static void swap_untagged(const struct swap_paths* paths) {
    int moved_aside = 0;
    for (int attempt = 1;; attempt++) {
        if (!moved_aside) {
            unsigned long code = os_move(paths->final_path, paths->backup);
            if (code == 0) {
                moved_aside = 1;
                // The final path is normally empty now; whatever has appeared
                // there since (the old program put back by another process,
                // say) would block the move in, so it goes, as in a tagged swap.
                os_delete(paths->final_path);
            } else {
                if (attempt == ATTEMPTS) fail_move(paths->final_path, paths->backup, code);
                os_sleep(WAIT_MS);
                continue;
            }
        }
        unsigned long code = os_move(paths->target, paths->final_path);
        if (code == 0) {
            write_log_entry(program_name, MSG_DONE_UNTAGGED, paths->target, paths->final_path, paths->final_path,
                            paths->backup);
            return;
        }
        unsigned long restore_code = os_move(paths->backup, paths->final_path);
        if (restore_code == 0) {
            moved_aside = 0;
        } else if (attempt == ATTEMPTS) {
            int restore_number = error_number_for_code(restore_code);
            write_log_entry(program_name, MSG_RESTORE_FAILED, paths->final_path, paths->backup, restore_number,
                            error_text(restore_number));
        }
        if (attempt == ATTEMPTS) fail_move(paths->target, paths->final_path, code);
        os_sleep(WAIT_MS);
    }
}

void swap_files(const struct swap_paths* paths) {
    if (paths->tagged)
        swap_tagged(paths);
    else
        swap_untagged(paths);
}

void discard_backup(const struct swap_paths* paths) {
    if (!paths->tagged) os_delete(paths->backup);
}
