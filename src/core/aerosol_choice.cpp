// Choice of the aerosol model by trial runs of the pipeline up to the aerosol stage.
#include <cmath>
#include <string>

#include "core/VQR_Retrieval.h"
#include "interfaces/pyformat.h"

namespace vqr {
namespace {

// Sets the detection state back to "STOPPED" when an error leaves the scope, so a failed
// trial never leaves the object in the middle of a detection.
class StopOnError {
public:
    explicit StopOnError(VQR_Retrieval& p) : p_(p), errors_(std::uncaught_exceptions()) {}
    ~StopOnError() {
        if (std::uncaught_exceptions() > errors_) p_._aerosolDetection = std::string("STOPPED");
    }
    StopOnError(const StopOnError&) = delete;
    StopOnError& operator=(const StopOnError&) = delete;

private:
    VQR_Retrieval& p_;
    int errors_;
};

}  // namespace

std::optional<bool> VQR_Retrieval::automaticAerosolDetection() {
    StopOnError stop(*this);
    set_aerosol_detection("STARTED");
    for (const char* type : {"RURAL", "MARITIME"}) {
        get_config()->setText("aerosolType", type);
        if (!calcDratioAerosol()) return false;
    }
    Config& cfg = *get_config();
    cfg.setText("aerosolType", _aerosolTypeBest);
    cfg.timestamp(pyformat("VQR_Retrieval: best fit is: %s/%s", {cfg.get("midLatitude"), Value(_aerosolTypeBest)}));
    get_config()->createAtmDataFilename();
    get_config()->timestamp(pyformat("VQR_Retrieval: with aerosol double ratio: %f", {Value(_dratio_aeros_best)}));
    set_aerosol_detection("STOPPED");
    return std::nullopt;
}

bool VQR_Retrieval::calcDratioAerosol() {
    StopOnError stop(*this);
    get_config()->createAtmDataFilename();
    {
        Config& cfg = *get_config();
        cfg.timestamp(pyformat("VQR_Retrieval: testing mid latitude: %s, aerosol type: %s",
                               {cfg.get("midLatitude"), cfg.get("aerosolType")}));
    }

    // Each trial reports only its own ratio: a run that does not reach the path-radiance
    // step must not pass off the previous model's ratio as this model's.
    const std::optional<double> previous = _dratio_aeros;
    _dratio_aeros.reset();
    try {
        process();
    } catch (...) {
        if (!_dratio_aeros) _dratio_aeros = previous;
        throw;
    }

    if (!_dratio_aeros) {
        Config& cfg = *get_config();
        cfg.timestamp("VQR_Retrieval: not enough DDV pixel present, aerosol double ratio could not be determined");
        if (previous) {
            // An earlier trial has a ratio: this model is no closer to 1.0, the choice stands.
            _dratio_aeros = previous;
            return true;
        }
        cfg.timestamp(pyformat("VQR_Retrieval: standard model is: %s %s", {cfg.get("midLatitude"), cfg.get("aerosolType")}));
        set_aerosol_detection("STOPPED");
        return false;
    }

    get_logger()->info(pyformat("aerosol double ratio: %f", {Value(*_dratio_aeros)}));
    const double dratio_aeros_abs_1 = std::fabs(*_dratio_aeros - 1.0);
    const double dratio_aeros_abs_best_1 = std::fabs(_dratio_aeros_best - 1.0);
    if (dratio_aeros_abs_1 < dratio_aeros_abs_best_1) {
        _dratio_aeros_best = *_dratio_aeros;
        get_config()->createAtmDataFilename();
        _atmDataFn = get_config()->getText("atmDataFn");
        _aerosolTypeBest = get_config()->getText("aerosolType");
    }
    return true;
}

}  // namespace vqr
