// vqr-retrieval-run: the command-line host of the processor on a folder of GeoTIFF files (started
// by vqr-retrieval).
#include <iostream>
#include <optional>
#include <type_traits>

#include "core/VQR_Retrieval.h"
#include "file/command.h"

namespace {

// The choice answers false when a trial gave no double ratio; a choice that answers nothing
// has decided.
template <class P>
bool detect(P& processor) {
    using Result = decltype(processor.automaticAerosolDetection());
    if constexpr (std::is_void_v<Result>) {
        processor.automaticAerosolDetection();
        return true;
    } else if constexpr (std::is_same_v<Result, std::optional<bool>>) {
        const auto r = processor.automaticAerosolDetection();
        return !r.has_value() || *r;
    } else {
        return static_cast<bool>(processor.automaticAerosolDetection());
    }
}

class ProcessorPipeline : public vqr::host::Pipeline {
public:
    ProcessorPipeline(std::shared_ptr<vqr::Config> config, std::shared_ptr<vqr::RasterTable> tables)
        : processor_(std::move(config), std::move(tables)) {}

    bool automaticAerosolDetection() override { return detect(processor_); }
    void process() override { processor_.process(); }

private:
    vqr::VQR_Retrieval processor_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    vqr::host::CommandIo io{std::cout, std::cerr, "", nullptr};
    return vqr::host::runCommand(args, io, [](std::shared_ptr<vqr::Config> c, std::shared_ptr<vqr::RasterTable> t) {
        return std::make_unique<ProcessorPipeline>(std::move(c), std::move(t));
    });
}
