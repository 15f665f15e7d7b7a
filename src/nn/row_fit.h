#pragma once
// Whether a network gives the rows its caller reads: one output row per
// event of a chunk, or per `stride` raw samples (a raw chunk is whole rows of
// the model's stride). Only convolutions change the row count: a window of
// `winlen` rows every `stride` rows over the input padded by both paddings.

#include <string>
#include <vector>

namespace BasecallNN {

/// The row arithmetic of one convolution of a model file.
struct ConvolutionRows {
    std::string layer;  // as messages name it: "'conv' (convolution)", "0 (convolution)"
    int winlen = 1;
    int stride = 1;
    int padBefore = 0;
    int padAfter = 0;
};

/// Output rows against the caller's rows, the same for every chunk of more
/// than a few rows.
struct RowFit {
    // Output rows past the caller's rows per chunk; negative: rows short.
    int extraRows = 0;
    // The first convolution that moves the count off (given the rows before
    // it fit, its paddings must add up to winlen - stride to winlen - 1), or
    // the strided one below; null when the rows fit.
    const ConvolutionRows* layer = nullptr;
    // A convolution of stride above 1 in a network that takes events: it
    // gives one row per stride events, never one per event (rows short).
    bool strided = false;

    bool Short() const { return extraRows < 0 || strided; }
};

RowFit FitRows(const std::vector<ConvolutionRows>& convolutions, bool rawSamples);

/// Why every read would fail on a network whose rows do not fit: the layer,
/// its 'padding' (or 'stride') and the range that fits. `modelStride` is the
/// raw samples per output row of a raw-sample network.
std::string RowFitText(const RowFit& fit, bool rawSamples, int modelStride);

}  // namespace BasecallNN
