#include "core/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "interfaces/errors.h"

namespace vqr {

std::string joinPath(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (!p.empty() && p.front() == '/') out = p;
        else if (out.empty() || out.back() == '/') out += p;
        else out += "/" + p;
    }
    return out;
}

void replaceFile(const std::string& path, const std::string& bytes) {
    static std::atomic<unsigned> counter{0};
    const auto fail = [&](const char* step, int err) {
        throw FileError(path, std::string(step) + " failed", err);
    };

    // A name of our own next to the target; O_EXCL never reuses another writer's file and
    // mode 0666 lets the umask decide, as for a file opened the ordinary way.
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        tmp = path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 100)) fail("open", errno);
    }

    int err = 0;
    const char* step = nullptr;
    for (size_t done = 0; done < bytes.size() && !step;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno, step = "write";
        else done += static_cast<size_t>(n);
    }
    // Flushed before the rename, so a crash cannot leave an empty file under the final name.
    if (!step && ::fsync(fd) != 0) err = errno, step = "fsync";
    if (::close(fd) != 0 && !step) err = errno, step = "close";
    if (!step && std::rename(tmp.c_str(), path.c_str()) != 0) err = errno, step = "rename";
    if (step) {
        ::unlink(tmp.c_str());
        fail(step, err);
    }
}

}  // namespace vqr
