// YAML configuration loader: arbitrary bytes as the configuration file, read by the loader
// and by the command. The loader either loads (and then answers for every attribute it holds
// and pickles) or fails with one of our errors; the command either runs or ends with status 1
// and exactly one line on the error stream.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "file/command.h"
#include "file/file_config.h"
#include "fuzz_support.h"
#include "interfaces/errors.h"

using namespace vqr;

namespace {

class NoRun : public host::Pipeline {
public:
    bool automaticAerosolDetection() override { return true; }
    void process() override {}
};

class QuietLogger : public Logger {
public:
    void log(LogLevel, const std::string&) override {}
    void logFormat(LogLevel, const std::string&, const std::vector<LogValue>&) override {}
    int level() const override { return 50; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = (fuzz::scratch() / "config.yaml").string();
    fuzz::writeFile(path, data, size);
    try {
        const auto cfg = host::FileConfig::load(path);
        for (const std::string& name : cfg->attributeNames())
            if (!cfg->has(name)) std::abort();
        (void)cfg->pickled();
    } catch (const Error&) {
    }

    std::ostringstream out, err;
    const int status = host::runCommand({"run", path}, {out, err, "", std::make_shared<QuietLogger>()},
                                        [](std::shared_ptr<Config>, std::shared_ptr<RasterTable>) {
                                            return std::make_unique<NoRun>();
                                        });
    const std::string e = err.str();
    const bool oneLine = !e.empty() && e.find('\n') == e.size() - 1;
    if (status == 1 ? !oneLine : (status != 0 || !e.empty())) {
        std::fprintf(stderr, "status %d, error stream [%s]\n", status, e.c_str());
        std::abort();
    }
    return 0;
}
