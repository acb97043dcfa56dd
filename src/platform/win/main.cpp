// Where Windows starts the program. The program links without the compiler's
// start-up code (no mainCRTStartup, no main): Windows calls helper_start
// directly, which splits the command line itself, runs the helper and ends
// through the C runtime's exit, so that open streams are flushed.
//
// Nothing runs before helper_start: no C++ static constructors, no TLS
// callbacks, no runtime set-up beyond what msvcrt.dll does when it is loaded.
// The helper's code needs none of these: its statics are zero or constant.
//
// The linker is told this entry's symbol: "_helper_start" on 32-bit Windows,
// where C names carry a leading underscore, and "helper_start" on 64-bit.
// It is a plain cdecl function without arguments, so no "@N" is added; it
// never returns, so how the caller would clean up does not matter.
#include <windows.h>

#include <stdlib.h>

#include "os_win.h"
#include "portable.h"

// The longest command line Windows passes, and the most arguments it can hold:
// once as the system hands it over, once as the code page writes it exactly.
static char argument_text[32768 * 2];
static char* argument_vector[32768 / 2 + 2];
static char exact_line[32768 * 2];
static char exact_text[32768 * 2];
static char* exact_vector[32768 / 2 + 2];

#if defined(__i386__)
// A 32-bit entry point finds the stack aligned to 4 bytes only; the code the
// compiler generates below assumes 16. Realign on the way in.
#define ENTRY_ALIGNMENT __attribute__((force_align_arg_pointer))
#else
// A 64-bit entry point is called like any function, its stack aligned as usual.
#define ENTRY_ALIGNMENT
#endif

extern "C" [[noreturn]] ENTRY_ALIGNMENT void helper_start(void) {
    // Split by our own rules rather than by whatever the runtime does.
    int argc = split_command_line(GetCommandLineA(), argument_text, sizeof argument_text, argument_vector,
                                  (int)(sizeof argument_vector / sizeof argument_vector[0]));
    if (argc < 0) argc = 0;  // cannot happen within the system's limit; refused as too few
    // The switches name files: they come from the exact conversion, in which a
    // character the code page lacks is a '?' that the checks refuse, never a
    // look-alike that names another file (Lukasz for the log of Łukasz). The
    // game arguments stay as best fit made them. Both conversions split alike
    // unless best fit made a quote, backslash or blank, which the helper
    // refuses before it looks at a switch.
    if (os_exact_command_line(exact_line, sizeof exact_line) &&
        split_command_line(exact_line, exact_text, sizeof exact_text, exact_vector,
                           (int)(sizeof exact_vector / sizeof exact_vector[0])) == argc &&
        argc >= 4)
        for (int i = argc - 4; i < argc; i++) argument_vector[i] = exact_vector[i];
    exit(helper_main(argc, argument_vector));
}
