// Every text the helper writes. Console texts carry their own "%s: " for the
// program name; log texts get "quenderbal_helper: " and one more line break
// from write_log_entry. A text after which the run ends holds ", exit.".
//
// These texts are the launchers' contract. Launchers already shipped match
// them, take paths and codes out of them and show them to players, and the
// tests pin them byte for byte. Never change one, the odd ones included that
// look like slips: in MSG_LAUNCH_FAILED the closing quote after the code
// instead of the path, "(1)" and "(2)" in place of a cause, "logfile",
// "errno=". A launcher that looks for "Unable to execute '" or reads the path
// up to ". Error Code:" would take a tidied text for an unknown one, and no
// build of it would tell. A new case gets a new text. docs/reference.md
// lists every text with what it means and what a launcher does about it
// (tests/docs/docs_check.py holds the list against this file).
#pragma once

// Console: the first checks of the command line, before a log file is known.
#define MSG_CONSOLE_ARGUMENT_COUNT "%s: invalid number of arguments, exit.\n"
#define MSG_CONSOLE_INVALID_1 "%s: Invalid parameters (1), exit.\n"
#define MSG_CONSOLE_INVALID_2 "%s: Invalid parameters (2), exit.\n"
#define MSG_CONSOLE_LOG_PATH_TOO_LONG "%s: Log file path is longer than %d bytes, exit.\n"
#define MSG_CONSOLE_LOG_OPEN "%s: Error cannot open logfile '%s'! Error Code: %i\n"
#define MSG_CONSOLE_COMMAND_LINE_ALTERED \
    "%s: Command line holds characters that the system code page turns into quotes, slashes or blanks, exit.\n"

// Log: the checks of the switches.
#define MSG_LOG_OPEN "Error cannot open logfile '%s'! Error Code: %i\n"
#define MSG_INVALID_1 "Invalid parameters (1), exit.\n"
#define MSG_INVALID_2 "Invalid parameters (2), exit.\n"

// Log: the paths.
#define MSG_OWN_PATH_FAILED "Failed to get application name (1), exit. Error Code: %i\n"
#define MSG_OWN_PATH_TOO_LONG "Failed to get application name (2), exit. Error Code: %i\n"
#define MSG_OWN_PATH_NOT_IN_CODE_PAGE "Helper path '%s' cannot be written in the system code page, exit.\n"
#define MSG_NO_DIRECTORY "Failed to get target directory, exit.\n"
#define MSG_NAME_CLIMBS_OUT "File name '%s' leads out of the helper directory, exit.\n"
#define MSG_INVALID_TAG "Invalid backup tag '%s', exit.\n"
#define MSG_OUTPUT_PATH_TOO_LONG "Output path for '%s' is longer than %d bytes, exit.\n"
#define MSG_TARGET_PATH_TOO_LONG "Target path for '%s' is longer than %d bytes, exit.\n"
#define MSG_OUTPUT_NOT_IN_CODE_PAGE "Output path '%s' cannot be written in the system code page, exit.\n"
#define MSG_TARGET_NOT_IN_CODE_PAGE "Target path '%s' cannot be written in the system code page, exit.\n"
#define MSG_BACKUP_PATH_TOO_LONG "Backup path for '%s' is longer than %d bytes, exit.\n"
#define MSG_OUTPUT_MISSING "Output file '%s' does not exist, errno=%d, exit.\n"
#define MSG_TARGET_MISSING "Target file '%s' does not exist, errno=%d, exit.\n"
#define MSG_INVALID_NAME "Invalid target file name '%s', exit.\n"
#define MSG_TARGET_IS_FINAL "Target file '%s' is the file it is to replace, exit.\n"
#define MSG_TARGET_IS_DIRECTORY "Target file '%s' is a directory, exit.\n"
#define MSG_COMMAND_LINE_TOO_LONG "Command line for '%s' is longer than %d bytes, exit.\n"
#define MSG_BATCH_ARGUMENTS "Arguments for batch file '%s' hold characters that cmd.exe would act on, exit.\n"

// Log: the swap.
#define MSG_RENAME_FAILED "Failed to rename '%s' to '%s', error %d: %s, exit.\n"
#define MSG_RESTORE_FAILED "Failed to restore '%s' from '%s', error %d: %s\n"
#define MSG_DONE_TAGGED "Done, renamed '%s' to '%s'\n"
#define MSG_DONE_UNTAGGED "Done\n\trenamed '%s' to '%s',\n\t'%s' saved as '%s'\n"

// Log: the launch.
#define MSG_LAUNCHING "Launching '%s'...\n"
#define MSG_LAUNCH_FAILED "Unable to execute '%s. Error Code: %i', exit.\n"
