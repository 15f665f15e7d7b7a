// A network's output rows per chunk against the rows its caller reads,
// checked against the engine's own window arithmetic over many chunks.

#include <gtest/gtest.h>

#include <vector>

#include "nn/row_fit.h"
#include "nn_engine/window_rows.h"

using namespace BasecallNN;

namespace {

// The rows the engine's window layers give for `rows` input rows.
int engine_rows(const std::vector<ConvolutionRows>& convs, int rows) {
    for (const ConvolutionRows& c : convs) rows = window_rows_out(rows, c.winlen, c.stride, c.padBefore, c.padAfter);
    return rows;
}

ConvolutionRows conv(const char* name, int winlen, int stride, int before, int after) {
    return {name, winlen, stride, before, after};
}

}  // namespace

// Every chunk of m rows (m x S samples for a raw network, S the product of
// the strides) from 8 to 300 gives m + extraRows rows in the engine, for
// both ends of each range that fits, one past them, and chains of
// convolutions, including one that makes up for another.
TEST(RowFit, TheOffsetIsTheEnginesForEveryChunk) {
    struct Case {
        std::vector<ConvolutionRows> convs;
        bool raw;
        int extra;
        const char* layer;  // the first layer that moves the count, or null
    };
    const std::vector<Case> cases = {
        {{conv("a", 11, 5, 3, 3)}, true, 0, nullptr},     // 6 = winlen - stride
        {{conv("a", 11, 5, 5, 5)}, true, 0, nullptr},     // 10 = winlen - 1
        {{conv("a", 11, 5, 3, 2)}, true, -1, "a"},        // 5
        {{conv("a", 11, 5, 5, 6)}, true, 1, "a"},         // 11
        {{conv("a", 11, 5, 0, 0)}, true, -2, "a"},
        {{conv("a", 11, 5, 10, 10)}, true, 2, "a"},
        {{conv("a", 3, 5, 0, 0)}, true, 0, nullptr},      // a window shorter than its stride
        {{conv("a", 3, 5, 1, 1)}, true, 0, nullptr},
        {{conv("a", 3, 5, 2, 1)}, true, 1, "a"},
        {{conv("a", 3, 1, 1, 1)}, false, 0, nullptr},     // events: winlen - 1 only
        {{conv("a", 3, 1, 1, 0)}, false, -1, "a"},
        {{conv("a", 3, 1, 2, 2)}, false, 2, "a"},
        {{conv("a", 7, 2, 3, 2), conv("b", 5, 3, 2, 1)}, true, 0, nullptr},
        {{conv("a", 7, 2, 3, 2), conv("b", 5, 3, 1, 0)}, true, -1, "b"},
        {{conv("a", 7, 2, 4, 3), conv("b", 5, 3, 1, 0)}, true, 0, nullptr},  // b makes up for the row a adds
        {{conv("a", 3, 1, 2, 2), conv("b", 3, 1, 0, 0)}, false, 0, nullptr},
        {{conv("a", 3, 1, 2, 1), conv("b", 3, 1, 1, 2)}, false, 2, "a"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const RowFit fit = FitRows(c.convs, c.raw);
        EXPECT_EQ(fit.extraRows, c.extra) << "case " << i;
        EXPECT_FALSE(fit.strided) << "case " << i;
        if (c.layer == nullptr)
            EXPECT_EQ(fit.layer, nullptr) << "case " << i;
        else
            EXPECT_EQ(fit.layer != nullptr ? fit.layer->layer : "", c.layer) << "case " << i;
        int S = 1;
        for (const ConvolutionRows& k : c.convs) S *= c.raw ? k.stride : 1;
        for (int m = 8; m <= 300; ++m)
            EXPECT_EQ(engine_rows(c.convs, m * S), m + c.extra) << "case " << i << ", m " << m;
    }
}

// An event network reads one row per event: a convolution of stride 2 halves
// the rows whatever its padding, and is named.
TEST(RowFit, AStridedConvolutionOverEventsNeverFits) {
    const std::vector<ConvolutionRows> convs = {conv("a", 3, 1, 1, 1), conv("b", 3, 2, 1, 1)};
    const RowFit fit = FitRows(convs, false);
    EXPECT_TRUE(fit.strided);
    EXPECT_TRUE(fit.Short());
    ASSERT_NE(fit.layer, nullptr);
    EXPECT_EQ(fit.layer->layer, "b");
    EXPECT_EQ(engine_rows(convs, 100), 50);
    EXPECT_FALSE(FitRows(convs, true).strided);
}

TEST(RowFit, NoConvolutionFits) {
    const RowFit fit = FitRows({}, true);
    EXPECT_EQ(fit.extraRows, 0);
    EXPECT_EQ(fit.layer, nullptr);
    EXPECT_EQ(RowFitText(fit, true, 1), "");
}
