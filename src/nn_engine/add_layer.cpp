/*
 * Reads and range-checks a convolution layer's JSON parameters and the size of two-direction
 * layers for add_layer, throwing std::runtime_error that names the parameter on any failure.
 * conv_int, conv_padding and conv_activation each read one member of a rapidjson object and test
 * its type, while the check functions take values already read, so add_layer reads every parameter
 * first and checks them afterwards.
 */
#include "nn_engine/add_layer.h"

#include <cstdint>
#include <limits>

namespace BasecallNN {
namespace detail {

namespace {
// Marked noreturn so each caller can use it as the failing branch of an if with no return after
// it.
[[noreturn]] void bad_member(const char* key, const char* what) {
    throw std::runtime_error(std::string("Convolution layer parameter '") + key + "' " + what + ".");
}
}  // namespace

int conv_int(const rapidjson::Value& params, const char* key) {
    if (!params.IsObject() || !params.HasMember(key)) bad_member(key, "is missing");
    const rapidjson::Value& v = params[key];
    if (!v.IsInt()) bad_member(key, "must be an integer");
    return v.GetInt();
}

void conv_check_positive(const char* key, int value) {
    if (value < 1) bad_member(key, "must be positive");
}

// add_layer passes index 0 for the padding before and 1 for the padding after; the array must hold
// exactly two integers.
int conv_padding(const rapidjson::Value& params, int index) {
    if (!params.IsObject() || !params.HasMember("padding")) bad_member("padding", "is missing");
    const rapidjson::Value& v = params["padding"];
    if (!v.IsArray() || v.Size() != 2 || !v[0].IsInt() || !v[1].IsInt())
        bad_member("padding", "must be an array of two integers");
    return v[rapidjson::SizeType(index)].GetInt();
}

void conv_check_padding(int padding, int winlen) {
    if (padding < 0 || padding >= winlen) bad_member("padding", "must hold integers from 0 to 'winlen' - 1");
}

// Multiplies in 64 bits so the product cannot overflow before the test; e.g. 65536 * 65536 =
// 4294967296 exceeds 2147483647 and throws.
int conv_model_stride(int modelStride, int stride) {
    const int64_t product = int64_t(modelStride) * stride;
    if (product > std::numeric_limits<int>::max())
        throw std::runtime_error("Convolution layer parameter 'stride' makes the model's stride " +
                                 std::to_string(product) + ", beyond an int.");
    return int(product);
}

std::string conv_activation(const rapidjson::Value& params) {
    if (!params.IsObject() || !params.HasMember("activation")) bad_member("activation", "is missing");
    const rapidjson::Value& v = params["activation"];
    if (!v.IsString()) bad_member("activation", "must be a string");
    // Copying by length keeps any NUL characters inside the string.
    return std::string(v.GetString(), v.GetStringLength());
}

// In C++ a negative odd size gives a remainder of -1, so it fails as well; e.g. 7 and -3 throw, 8
// passes.
void check_even_size(const std::string& type, int size) {
    if (size % 2 != 0)
        throw std::runtime_error("Layer type " + type + " needs an even size (two directions of size / 2), got " +
                                 std::to_string(size) + ".");
}

}  // namespace detail
}  // namespace BasecallNN
