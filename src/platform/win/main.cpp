#include <windows.h>

#include "driver.h"

// The longest command line Windows passes, and the most arguments it can hold.
static char argument_text[32768 * 2];
static char* argument_vector[32768 / 2 + 2];

int main() {
    // Split by our own rules rather than by whatever the runtime does.
    int argc = split_command_line(GetCommandLineA(), argument_text, sizeof argument_text, argument_vector,
                                  (int)(sizeof argument_vector / sizeof argument_vector[0]));
    if (argc < 0) argc = 0;  // cannot happen within the system's limit; refused as too few
    return helper_main(argc, argument_vector);
}
