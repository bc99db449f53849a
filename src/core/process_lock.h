#pragma once
// The module's one process lock: serialises whole-file reads of the look-up tables and the
// write of the stored configuration between the host's processes. It is an advisory lock on
// a lock file, so the operating system releases it when a holder dies.
#include <string>

namespace vqr {

// Path of the lock file: $VQR_RETRIEVAL_LOCK, else vqr_retrieval.lock in the temporary folder.
std::string processLockPath();

// Holds the lock from construction to destruction. Blocks without time-out. Not recursive:
// a holder never takes it again.
class ProcessLockGuard {
public:
    ProcessLockGuard();
    ~ProcessLockGuard();
    ProcessLockGuard(const ProcessLockGuard&) = delete;
    ProcessLockGuard& operator=(const ProcessLockGuard&) = delete;

private:
    int fd_ = -1;
};

}  // namespace vqr
