// hold_file PATH MS READY: opens PATH without sharing it with anyone, creates
// READY once it holds it, keeps it MS milliseconds and lets go. Meanwhile no
// other process can move or delete PATH.
#include <windows.h>

#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    HANDLE held = CreateFileA(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (held == INVALID_HANDLE_VALUE) return 3;
    HANDLE ready = CreateFileA(argv[3], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (ready == INVALID_HANDLE_VALUE) return 4;
    CloseHandle(ready);
    Sleep((DWORD)atoi(argv[2]));
    CloseHandle(held);
    return 0;
}
