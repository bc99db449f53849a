// vqr-retrieval: starts the command, vqr-retrieval-run beside it, with the C library's heap on
// transparent huge pages. A program of its own, without the command's libraries: they take about
// a tenth of a second to load, which a command that started itself again would pay twice.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "file/huge_pages.h"

int main(int, char** argv) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::cerr << "vqr-retrieval: cannot find the folder of this program: " << ec.message() << "\n";
        return 1;
    }
    const std::string command = (self.parent_path() / "vqr-retrieval-run").string();
    vqr::host::askForHugePages();
    ::execv(command.c_str(), argv);
    std::cerr << "vqr-retrieval: cannot start " << command << ": " << std::strerror(errno) << "\n";
    return 1;
}
