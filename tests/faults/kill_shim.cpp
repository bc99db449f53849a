// Preloaded into a command by the fault tests: the process kills itself with SIGKILL in the
// middle of writing a file whose path contains $VQR_KILL_PATTERN, after half of the first
// write to it reached the file. Nothing else changes.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Descriptor of the most recent matching file opened with write access, or -1 for none. The open
// hooks set it and the write hooks compare against it, so a later matching open replaces the
// earlier one.
std::atomic<int> watchedFd{-1};
// Stream of the most recent matching fopen. Only fwrite compares against it; openedFile also
// copies its descriptor into watchedFd.
std::atomic<FILE*> watchedFile{nullptr};

// True only when VQR_KILL_PATTERN is set, is non-empty and occurs anywhere in the path. A null
// path or a missing or empty pattern never matches, so nothing is watched.
bool matches(const char* path) {
    const char* pattern = std::getenv("VQR_KILL_PATTERN");
    return path && pattern && *pattern && std::strstr(path, pattern);
}

template <class F>
F real(const char* name) {
    // RTLD_NEXT finds the next definition of the symbol after this library, so each hook forwards
    // to the function it shadows rather than calling itself.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// SIGKILL cannot be caught or ignored, so no exit handlers run and no stdio buffers are flushed.
// The pause loop keeps the function from returning if the signal is not delivered at once.
[[noreturn]] void die() {
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
}

int openedFd(int fd, const char* path, int flags) {
    // O_RDONLY is zero, so this mask tests for write access. Failed opens and read-only opens are
    // never watched.
    if (fd >= 0 && (flags & (O_WRONLY | O_RDWR)) && matches(path)) watchedFd = fd;
    return fd;
}

FILE* openedFile(FILE* f, const char* path, const char* mode) {
    // Any mode containing 'w', 'a' or '+' counts as writable. The stream's descriptor is watched
    // too, so a write() on the same descriptor also triggers.
    if (f && mode && (std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+')) && matches(path)) {
        watchedFile = f;
        watchedFd = ::fileno(f);
    }
    return f;
}

mode_t modeArg(int flags, va_list ap) {
    // The mode argument is only read when O_CREAT or O_TMPFILE asks for one; otherwise 0 is
    // forwarded in its place.
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeArg(flags, ap);
    va_end(ap);
    // The real function is looked up again on every call here, unlike in the write hooks, which
    // resolve it once.
    return openedFd(real<int (*)(const char*, int, ...)>("open")(path, flags, mode), path, flags);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeArg(flags, ap);
    va_end(ap);
    return openedFd(real<int (*)(const char*, int, ...)>("open64")(path, flags, mode), path, flags);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeArg(flags, ap);
    va_end(ap);
    return openedFd(real<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode), path, flags);
}

FILE* fopen(const char* path, const char* mode) {
    return openedFile(real<FILE* (*)(const char*, const char*)>("fopen")(path, mode), path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    return openedFile(real<FILE* (*)(const char*, const char*)>("fopen64")(path, mode), path, mode);
}

ssize_t write(int fd, const void* buf, size_t n) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    // On the first non-empty write to the watched descriptor, (n + 1) / 2 bytes go through before
    // the kill. For example, n = 5 writes 3 bytes and n = 1 writes 1 byte.
    if (fd >= 0 && fd == watchedFd && n > 0) {
        next(fd, buf, (n + 1) / 2);
        die();
    }
    return next(fd, buf, n);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    if (fd >= 0 && fd == watchedFd && n > 0) {
        // Same half-write as write(), at the caller's offset.
        next(fd, buf, (n + 1) / 2, at);
        die();
    }
    return next(fd, buf, n, at);
}

size_t fwrite(const void* buf, size_t size, size_t count, FILE* f) {
    static const auto next = real<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    if (f == watchedFile.load() && size * count > 0) {
        // The half is counted in bytes (size × count), so a partial element can land in the file.
        next(buf, 1, (size * count + 1) / 2, f);
        // SIGKILL discards the stdio buffer, so without this flush the half-written bytes might
        // never reach the file.
        std::fflush(f);
        die();
    }
    return next(buf, size, count, f);
}

}  // extern "C"
