#include <fcntl.h>
#include <unistd.h>

#include "platform.h"

int main(int argc, char** argv) {
    // Keep the standard descriptors taken, so that no file the helper opens
    // can become its standard error by accident.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) return 1;
    return helper_main(argc, argv);
}
