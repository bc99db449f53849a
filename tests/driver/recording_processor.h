/*
 * RecordingProcessor overrides every stage so that it only appends its name, with any integer
 * argument in parentheses, to calls, and then runs a hook registered under the bare name. Stages
 * that return something hand back fields a test presets: dtmResult, wvInput, rhoInput and
 * step1GivesUp. Stages that consume the hand-over records copy their arguments into wvSeen,
 * step1Seen, step2Seen and bandvisSeen for later comparison. realSetup and realPostprocess let the
 * set-up checks and the store run the base code after recording.
 */
#pragma once
// A processor whose stages only record their calls and play the results a test sets, so the
// driver's sequence can be observed without the numerical stages.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "memory/default_config.h"

namespace vqr::testing {

class RecordingProcessor : public VQR_Retrieval {
public:
    using Hook = std::function<void(RecordingProcessor&)>;

    // The base is initialised before the members, so it receives config and tables before they are
    // moved into cfg and tab. The base and these members therefore share the same objects, held
    // here as the memory-host types.
    RecordingProcessor(std::shared_ptr<host::MemoryConfig> config, std::shared_ptr<host::MemoryRasterTable> tables)
        : VQR_Retrieval(config, tables), cfg(std::move(config)), tab(std::move(tables)) {}

    std::shared_ptr<host::MemoryConfig> cfg;
    std::shared_ptr<host::MemoryRasterTable> tab;
    std::vector<std::string> calls;
    std::map<std::string, Hook> hooks;  // run after a stage's call is recorded
    // The default 0 is a result. Setting nullopt makes dtm_array report none.
    std::optional<int64_t> dtmResult = 0;
    WvRetrievalInput wvInput;
    RhoRetrievalInput rhoInput;
    // nullopt lets step 1 succeed, and a string makes it return that giving-up line.
    std::optional<std::string> step1GivesUp;  // the "giving up" line step 1 reports, if any
    bool realPostprocess = false;
    bool realSetup = false;  // the real input set-up and configuration check

    // Arguments the consumers of the two hand-over records received.
    WvRetrievalInput wvSeen;
    struct Step1Args {
        int64_t nw, ju;
        PixelList li_stat;
        NdArray<uint8_t> b;
        int64_t cnt_vege;
        NdArray<uint8_t> ga, ga_nir;
    };
    std::optional<Step1Args> step1Seen;
    struct Step2Args {
        int64_t nw, ju, cnt_nonback;
        NdArray<double> chan2win;
        int64_t icloud;
        PixelList li_clear, li_stat;
        NdArray<uint8_t> b;
        int64_t cnt_vege;
        NdArray<uint8_t> ga, ga_nir;
        NdArray<int64_t> nch_wvp;
    };
    std::optional<Step2Args> step2Seen;
    std::optional<NdArray<uint8_t>> bandvisSeen;

    // Without realSetup, only the grid size is taken from the SCL band, so the tables must hold
    // SCL.
    void open_input3() override {
        record("open_input3");
        if (realSetup) return VQR_Retrieval::open_input3();
        const Raster scl = tab->getBand(BandId::SCL);
        _n_rows = scl.rows();
        _n_cols = scl.cols();
    }
    void checkConfiguration() override {
        record("checkConfiguration");
        if (realSetup) VQR_Retrieval::checkConfiguration();
    }
    void checkDem() override { record("checkDem"); }
    std::optional<int64_t> dtm_array() override {
        record("dtm_array");
        return dtmResult;
    }
    void dtm_flat() override {
        // _liback is cleared before recording, so a hook on dtm_flat already sees the empty list.
        _liback = {};
        record("dtm_flat");
    }
    void calc_rho_cir_app() override { record("calc_rho_cir_app"); }
    void calc_gamma_cir() override { record("calc_gamma_cir"); }
    void altit3_atm() override { record("altit3_atm"); }
    void altit3v_atm() override { record("altit3v_atm"); }
    void masking_hx() override { record("masking_hx"); }
    bool ref_pixel_wfov(int64_t iflag_haze) override {
        record("ref_pixel_wfov(" + std::to_string(iflag_haze) + ")");
        // The reference pixel search always reports success here.
        return true;
    }
    void check_negative_refl_wfov(int64_t band) override { record("check_negative_refl_wfov(" + std::to_string(band) + ")"); }
    void ref_pixel_dbv_wfov() override { record("ref_pixel_dbv_wfov"); }
    void ref_pixel_vi_map_wfov() override { record("ref_pixel_vi_map_wfov"); }
    void write_visindex_file_hx(const NdArray<uint8_t>& bandvis) override {
        bandvisSeen = bandvis;
        record("write_visindex_file_hx");
    }
    WvRetrievalInput prepare_wv_retrieval() override {
        record("prepare_wv_retrieval");
        return wvInput;
    }
    void wv_retrieval_apda1(int64_t nk1, int64_t nk2, int64_t nka, const Raster& dn1w, const Raster& dn2w, const Raster& dnabs,
                            const Raster& dn0w, double w1, double w2) override {
        // Copies every raster and weight so a test can compare what the water-vapour stage
        // received with wvInput.
        wvSeen = {nk1, nk2, nka, dn1w, dn2w, dnabs, dn0w, w1, w2};
        record("wv_retrieval_apda1");
    }
    RhoRetrievalInput prepare_rho_retrieval() override {
        record("prepare_rho_retrieval");
        return rhoInput;
    }
    std::optional<std::string> rho_retrieval_step1(int64_t nw, int64_t ju, const PixelList& li_stat, const NdArray<uint8_t>& b,
                                                   int64_t cnt_vege, const NdArray<uint8_t>& ga,
                                                   const NdArray<uint8_t>& ga_nir) override {
        step1Seen = Step1Args{nw, ju, li_stat, b, cnt_vege, ga, ga_nir};
        record("rho_retrieval_step1");
        return step1GivesUp;
    }
    void rho_retrieval_step2(int64_t nw, int64_t ju, int64_t cnt_nonback, const NdArray<double>& chan2win, int64_t icloud,
                             const PixelList& li_clear, const PixelList& li_stat, const NdArray<uint8_t>& b, int64_t cnt_vege,
                             const NdArray<uint8_t>& ga, const NdArray<uint8_t>& ga_nir,
                             const NdArray<int64_t>& nch_wvp) override {
        step2Seen = Step2Args{nw, ju, cnt_nonback, chan2win, icloud, li_clear, li_stat, b, cnt_vege, ga, ga_nir, nch_wvp};
        record("rho_retrieval_step2");
    }
    void log_file3() override { record("log_file3"); }
    void write_ddv_map() override { record("write_ddv_map"); }
    void postprocess() override {
        record("postprocess");
        if (realPostprocess) VQR_Retrieval::postprocess();
    }

    // The cast succeeds only when the base's logger is a RecordingLogger.
    host::RecordingLogger& log() { return *std::dynamic_pointer_cast<host::RecordingLogger>(get_logger()); }

private:
    // Hooks run after the push, so a throwing hook still leaves its call in calls and ends the
    // stage there.
    void record(const std::string& call) {
        calls.push_back(call);
        // The hook is keyed by the stage name without arguments.
        const auto it = hooks.find(call.substr(0, call.find('(')));
        if (it != hooks.end()) it->second(*this);
    }
};

}  // namespace vqr::testing
