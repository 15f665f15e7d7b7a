#include "nn/row_fit.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace BasecallNN {

namespace {

int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::string Rows(int64_t n) { return std::to_string(n) + (n == 1 ? " output row" : " output rows"); }

}  // namespace

// A raw chunk of m rows is m x S samples (S the product of the strides), so
// the rows entering each convolution are m times the product of the strides
// from it on, plus an offset D that does not depend on m; a window layer maps
// that to m times the product of the later strides plus
// floor((D + padding - winlen) / stride) + 1 (for chunks long enough that the
// engine's division, which truncates toward zero, floors). An event chunk of
// E events enters with E rows: a stride of 1 adds padding - winlen + 1 rows,
// and a larger one divides E.
RowFit FitRows(const std::vector<ConvolutionRows>& convolutions, bool rawSamples) {
    RowFit fit;
    int64_t offset = 0;
    for (const ConvolutionRows& conv : convolutions) {
        if (!rawSamples && conv.stride > 1) {
            fit.extraRows = -1;
            fit.layer = &conv;
            fit.strided = true;
            return fit;
        }
        offset = floor_div(offset + conv.padBefore + conv.padAfter - conv.winlen, conv.stride) + 1;
        if (offset != 0 && fit.layer == nullptr) fit.layer = &conv;
    }
    fit.extraRows = int(std::clamp<int64_t>(offset, -(int64_t(1) << 30), int64_t(1) << 30));
    if (fit.extraRows == 0) fit.layer = nullptr;
    return fit;
}

std::string RowFitText(const RowFit& fit, bool rawSamples, int modelStride) {
    if (fit.layer == nullptr) return "";
    const ConvolutionRows& c = *fit.layer;
    const std::string layer = "Layer " + c.layer + ": ";
    if (fit.strided)
        return layer + "'stride' " + std::to_string(c.stride) + " in a network that takes events gives one output " +
               "row per " + std::to_string(c.stride) + " events, not one per event, so every read would fail. An " +
               "event network's convolutions take 'stride' 1 and a 'padding' whose two values add up to 'winlen' " +
               "- 1 (" + std::to_string(c.winlen - 1) + " here).";
    const int64_t padding = int64_t(c.padBefore) + c.padAfter;
    const int64_t low = std::max<int64_t>(int64_t(c.winlen) - c.stride, 0), high = int64_t(c.winlen) - 1;
    const std::string unit = !rawSamples ? "event" : modelStride == 1 ? "raw sample"
                                                                      : std::to_string(modelStride) + " raw samples";
    std::string text = layer + "'padding' [" + std::to_string(c.padBefore) + ", " + std::to_string(c.padAfter) +
                       "] pads the input with " + std::to_string(padding) + (padding == 1 ? " row" : " rows") +
                       " for windows of 'winlen' " + std::to_string(c.winlen) + " at 'stride' " +
                       std::to_string(c.stride) + ": the network gives " + Rows(std::llabs(fit.extraRows)) +
                       (fit.extraRows < 0 ? " fewer" : " more") + " than one per " + unit + " of a chunk";
    text += fit.extraRows < 0 ? ", so every read would fail."
                              : ", where a transducer network's caller reads exactly one, so every read would fail.";
    text += " The two values of 'padding' must add up to ";
    if (low == high)
        text += std::to_string(high) + " ('winlen' - 1).";
    else
        text += std::to_string(low) + " to " + std::to_string(high) + " (" +
                (low == 0 && c.winlen < c.stride ? std::string("0") : std::string("'winlen' - 'stride'")) +
                " to 'winlen' - 1).";
    return text;
}

}  // namespace BasecallNN
