/* The least that a safe replacement of the modem list must do, as a
 * measure for the whole program: read the descriptor, write the list bytes
 * (taken ready-made from LIST_BYTES) to a new file beside modems.dat, sync
 * it, rename it over modems.dat and sync the folder. No conversion, no
 * messages, no checks beyond the calls' own results.
 * Usage: floor LIST_BYTES   (in the folder of zqmodem.dsc) */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { Piece = 65536, ListLimit = 1 << 20 };

static char piece[Piece];
static char list[ListLimit];

/* Reads the file `name` into `buffer`, at most `size` bytes kept; -1 on failure. */
static long readall(const char* name, char* buffer, long size) {
    const int file = open(name, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return -1;
    }
    long total = 0;
    for (;;) {
        const ssize_t got = read(file, buffer != NULL ? buffer + total : piece,
                                 buffer != NULL ? (size_t)(size - total) : sizeof piece);
        if (got <= 0) {
            close(file);
            return got < 0 ? -1 : total;
        }
        total += got;
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("Usage: floor LIST_BYTES\n", stderr);
        return 1;
    }
    const long length = readall(argv[1], list, ListLimit);
    if (length < 0 || length == ListLimit || readall("zqmodem.dsc", NULL, 0) < 0) {
        perror("floor: read");
        return 1;
    }
    const int unfinished = open("modems.dat.floor", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (unfinished < 0 || write(unfinished, list, (size_t)length) != length || fsync(unfinished) != 0 ||
        close(unfinished) != 0 || rename("modems.dat.floor", "modems.dat") != 0) {
        perror("floor: write");
        unlink("modems.dat.floor");
        return 1;
    }
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || fsync(folder) != 0 || close(folder) != 0) {
        perror("floor: sync the folder");
        return 1;
    }
    return 0;
}
