// Cirrus-on-red scatter regression: one selection-and-fit pass, and the two-pass estimate.
#include <gtest/gtest.h>

#include <vector>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"

namespace vqr {
namespace {

NdArray<int16_t> i16(const std::vector<int>& v) {
    NdArray<int16_t> a(Shape{static_cast<int64_t>(v.size())});
    for (size_t i = 0; i < v.size(); ++i) a[static_cast<int64_t>(i)] = static_cast<int16_t>(v[i]);
    return a;
}

// Plays scatter_red_cir with scripted (intercept, slope) results and records its arguments.
class ScriptedPasses : public VQR_Retrieval {
public:
    using VQR_Retrieval::VQR_Retrieval;
    std::vector<std::pair<double, double>> results;
    struct Call {
        int64_t niter;
        float mean_red, sig_red;
        double d_in, gamma_in;
    };
    std::vector<Call> calls;
    std::pair<double, double> scatter_red_cir(int64_t niter, float mean_red, float sig_red, int16_t, float,
                                              const NdArray<int16_t>&, const NdArray<int16_t>&, double d_in,
                                              double gamma_in) override {
        calls.push_back({niter, mean_red, sig_red, d_in, gamma_in});
        return results.at(calls.size() - 1);
    }
};

struct Processor {
    VQR_Retrieval p{host::makeDefaultConfig(20), host::makeDefaultTables(4, 4)};
};

// `n` pixels on cirrus = 2 · red + 5 below the bound 100 and above the line 0 + 1 · red,
// plus pixels exactly on the bound and exactly on the line, which are never selected.
std::pair<NdArray<int16_t>, NdArray<int16_t>> selectable(int n) {
    std::vector<int> red, cir;
    for (int k = 0; k < n; ++k) {
        red.push_back(k % 50);
        cir.push_back(2 * (k % 50) + 5);
    }
    for (int k = 0; k < 600; ++k) {
        red.push_back(100);  // on the bound
        cir.push_back(3000);
        red.push_back(k % 90);  // on the line
        cir.push_back(k % 90);
    }
    return {i16(red), i16(cir)};
}

TEST(ScatterRedCir, MoreThanThousandSelectedPixelsAreNeeded) {
    Processor f;
    for (int n : {1000, 1001}) {
        const auto [red, cir] = selectable(n);
        const auto [d, g] = f.p.scatter_red_cir(1, 100.0f, 0.0f, 0, 100.0f, red, cir, 0.0, 1.0);
        if (n == 1000) {
            EXPECT_EQ(d, -999.0);
            EXPECT_EQ(g, -999.0);
        } else {
            EXPECT_NEAR(d, 5.0, 1e-9);
            EXPECT_NEAR(g, 2.0, 1e-12);
        }
    }
}

TEST(ScatterRedCir, RecordArgumentsDoNotEnter) {
    Processor f;
    const auto [red, cir] = selectable(1500);
    const auto a = f.p.scatter_red_cir(1, 100.0f, 0.0f, 0, 100.0f, red, cir, 0.0, 1.0);
    EXPECT_EQ(f.p.scatter_red_cir(2, 100.0f, 0.0f, -300, -7.5f, red, cir, 0.0, 1.0), a);
    // The bound is mean + 0.5 σ: σ = 40 moves it from 100 to 120 and the bound pixels join.
    const auto b = f.p.scatter_red_cir(1, 100.0f, 40.0f, 0, 0.0f, red, cir, 0.0, 1.0);
    EXPECT_NE(b, a);
    EXPECT_THROW(f.p.scatter_red_cir(1, 100.0f, 0.0f, 0, 0.0f, red, i16({1, 2}), 0.0, 1.0), ShapeError);
}

TEST(IterateScatterRedCir, CombinesThePassSlopes) {
    struct Case {
        std::vector<std::pair<double, double>> results;
        double expect;
        size_t calls;
    };
    const Case cases[] = {
        {{{1.0, 0.5}, {2.0, 0.6}}, 0.8, 2},
        {{{1.0, 0.6}, {2.0, 0.5}}, 0.3, 2},
        {{{-999.0, -999.0}}, -999.0, 1},            // pass 1 fails: no pass 2
        {{{1.0, 0.6}, {-999.0, -999.0}}, -999.0, 2},  // pass 2 fails: not the pass-1 slope
        {{{-999.0, 0.7}, {3.0, 0.7}}, 0.7, 2},       // only the slope marks a failure
    };
    const NdArray<int16_t> red = i16({10, 20, 30, 40}), cir = i16({5, 9, 30, 12});
    for (const Case& c : cases) {
        ScriptedPasses p(host::makeDefaultConfig(20), host::makeDefaultTables(4, 4));
        p.results = c.results;
        EXPECT_NEAR(p.iterate_scatter_red_cir(1, red, cir), c.expect, 1e-12);
        ASSERT_EQ(p.calls.size(), c.calls);
        EXPECT_EQ(p.calls[0].niter, 1);
        // Statistics of red: mean 25, σ = √125; start line through (10, 0) and (x2, y2).
        EXPECT_EQ(p.calls[0].mean_red, 25.0f);
        EXPECT_EQ(p.calls[0].sig_red, static_cast<float>(std::sqrt(125.0)));
        if (c.calls == 2) {
            EXPECT_EQ(p.calls[1].niter, 2);
            EXPECT_EQ(p.calls[1].mean_red, p.calls[0].mean_red);
            EXPECT_EQ(p.calls[1].sig_red, p.calls[0].sig_red);
            EXPECT_EQ(p.calls[1].d_in, c.results[0].first);
            EXPECT_EQ(p.calls[1].gamma_in, c.results[0].second);
        }
    }
}

TEST(IterateScatterRedCir, StartLineFromTheStatistics) {
    ScriptedPasses p(host::makeDefaultConfig(20), host::makeDefaultTables(4, 4));
    p.results = {{-999.0, -999.0}};
    const NdArray<int16_t> red = i16({10, 20, 30, 40}), cir = i16({5, 9, 30, 12});
    p.iterate_scatter_red_cir(7, red, cir);
    const float sig_red = static_cast<float>(std::sqrt(125.0));
    const float x2 = 25.0f + sig_red / 2.0f;
    const float sig_cir = static_cast<float>(std::sqrt((81.0 + 25.0 + 256.0 + 4.0) / 4.0));  // mean 14
    const float y2 = 14.0f + 2.0f * sig_cir;
    const double gamma = static_cast<double>(y2) / static_cast<double>(x2 - 10.0f);
    EXPECT_EQ(p.calls[0].gamma_in, gamma);
    EXPECT_EQ(p.calls[0].d_in, -gamma * 10.0);
}

TEST(IterateScatterRedCir, DegenerateInputsGiveNoFit) {
    Processor f;
    EXPECT_EQ(f.p.iterate_scatter_red_cir(1, NdArray<int16_t>(Shape{0}), NdArray<int16_t>(Shape{0})), -999.0);
    EXPECT_EQ(f.p.iterate_scatter_red_cir(1, NdArray<int16_t>(Shape{3000}, int16_t{50}), i16(std::vector<int>(3000, 80))),
              -999.0);
}

TEST(IterateScatterRedCir, RecoversTheSlopeOfALinearCloud) {
    // Cirrus rises with 0.5 · red above a floor; the two passes and the extrapolation agree
    // on the true slope when every selected point lies on the line.
    std::vector<int> red, cir;
    for (int k = 0; k < 20000; ++k) {
        const int r = 100 + (k * 37) % 800;
        red.push_back(r);
        cir.push_back(k % 3 == 0 ? r / 2 + 200 : 0);  // a third on the line, the rest far below
    }
    Processor f;
    const NdArray<int16_t> rr = i16(red), cc = i16(cir);
    const double g = f.p.iterate_scatter_red_cir(1, rr, cc);
    EXPECT_NEAR(g, 0.5, 0.01);
    EXPECT_EQ(f.p.iterate_scatter_red_cir(0, rr, cc), g);  // the tag does not enter
}

}  // namespace
}  // namespace vqr
