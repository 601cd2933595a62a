/* Counts the frames a GL program presents: preloaded, it wraps glXSwapBuffers
 * and adds one to a 64-bit counter in the file named by BUNNYMARK_SWAPS (the
 * benchmark reads that file while the program runs). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

typedef void (*swap_fn)(void *display, unsigned long drawable);

static volatile uint64_t *counter;

__attribute__((constructor)) static void open_counter(void) {
    const char *path = getenv("BUNNYMARK_SWAPS");
    if (path == NULL) return;
    int fd = open(path, O_RDWR | O_CREAT, 0644);
    if (fd < 0) return;
    if (ftruncate(fd, sizeof(uint64_t)) == 0) {
        void *p = mmap(NULL, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) counter = p;
    }
    close(fd);
}

void glXSwapBuffers(void *display, unsigned long drawable) {
    static swap_fn real;
    if (real == NULL) real = (swap_fn)dlsym(RTLD_NEXT, "glXSwapBuffers");
    real(display, drawable);
    if (counter != NULL) __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
}
