#pragma once
// Checks of a layer's weight arrays against the lengths the network engine
// reads for its type, so that a short or mismatched array in a model file is
// refused with a message naming the layer and the member instead of being
// read past its end, and values the engine would not read are dropped with
// a warning.

#include <cstddef>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "nn/nn_caller.h"

namespace BasecallNN {

void CheckLength(size_t have, size_t want, const std::string& layer, const std::string& member);

/// Input weights of `rows` rows (the output units of every gate block) of
/// `width` values. The engine takes the width as the length over `rows`
/// and reads no further, so fewer than `rows` values past the rows are
/// dropped, with a warning; fewer values, or enough more to widen every
/// row, are refused.
void TakeRows(WeightVector& W, size_t rows, size_t width, const std::string& layer, const std::string& member,
              std::vector<std::string>& warnings);

/// An array the layer reads the first `want` values of: a shorter one is
/// refused, the values past `want` are dropped with a warning.
void TakeFirst(WeightVector& v, size_t want, const std::string& layer, const std::string& member,
               std::vector<std::string>& warnings);

/// A layer reading `have` values per input row after one that gives `want`.
void CheckInputWidth(long have, long want, const std::string& layer);

/// The convolution parameters the engine reads ("insize", "winlen",
/// "stride", "padding", "activation"); the activation must be tanh, with the
/// engine's message. Returns the values per window, insize x winlen.
long CheckConvolutionParams(const rapidjson::Value& params, const std::string& layer);

/// The row arithmetic of a convolution whose parameters CheckConvolutionParams took.
ConvolutionRows ConvolutionRowsOf(const rapidjson::Value& params, const std::string& layer);

/// The member names of W, b and extra in the message texts.
struct ArrayNames {
    const char* W;
    const char* b;
    const char* extra;
};

/// Checks W, b and extra of an engine layer type of `size` over input rows
/// of `inputWidth` values, drops what the layer would not read (TakeRows,
/// TakeFirst; warned of in `warnings`), and returns the width of its output
/// rows; the width unchanged for the types that add no layer and -1 for a
/// type the engine does not know (AddLayer refuses those itself).
long CheckEngineLayer(const std::string& type, int size, WeightVector& W, WeightVector& b, WeightVector& extra,
                      const rapidjson::Value& params, long inputWidth, const std::string& layer,
                      const ArrayNames& names, std::vector<std::string>& warnings);

}  // namespace BasecallNN
