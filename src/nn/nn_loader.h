#pragma once
// Network model files: the loader base parses a file once as JSON and hands
// the document to the reader of its format (Tolvira: root member "layers";
// Mivora: root member "type"). Nested JSON number arrays are flattened here.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <rapidjson/document.h>

namespace BasecallNN {

class NNCaller;

/// A model file of neither format; the callers that know the file add its
/// name and the setting that named it. `detail` says why: the parser's
/// error and its position for a text that is not valid JSON, else empty.
struct UnknownModelFormat : std::runtime_error {
    explicit UnknownModelFormat(const std::string& why = "")
        : std::runtime_error(why.empty() ? "Model format not recognised" : "Model format not recognised: " + why),
          detail(why) {}
    std::string detail;
};

/// A model file of a known format whose content is refused; the callers
/// that know the file add its name.
struct ModelContentError : std::runtime_error {
    explicit ModelContentError(const std::string& what) : std::runtime_error(what) {}
};

class NNLoader {
public:
    NNLoader() = default;
    explicit NNLoader(std::istream& in) : inputStream(&in) {}
    virtual bool Valid() const { return false; }
    virtual ~NNLoader() = default;
    /// Base: parses the stream, picks the format and delegates; readers fill
    /// the model from the document.
    virtual void LoadInto(NNCaller& model);

    /// Empties out and flattens object[key] into it (row-major); the shape,
    /// outermost first. A missing member gives an empty shape.
    template <typename Leaf, typename Out>
    static std::vector<uint64_t> ExtractArray(const rapidjson::Value& object, const char* key, Out& out);

    /// Flattens an array value onto the end of out; its shape.
    template <typename Leaf, typename Out>
    static std::vector<uint64_t> AppendArray(const rapidjson::Value& value, Out& out);

    /// Deepest nesting of number arrays read; deeper files are refused.
    static constexpr uint64_t maxArrayDepth = 64;

    /// One nesting level: records or checks its length in shape[depth].
    template <typename Leaf, typename Out>
    static void AppendArray(const rapidjson::Value& array, std::vector<uint64_t>& shape, uint64_t depth, Out& out);

    /// ExtractArray for a layer's weights: every error names the layer
    /// (`layer`, as "Layer 0 (LSTM)") and the array.
    template <typename Leaf, typename Out>
    static std::vector<uint64_t> ExtractLayerArray(const rapidjson::Value& object, const char* key, Out& out,
                                                   const std::string& layer);

protected:
    std::istream* inputStream = nullptr;
    rapidjson::Document* document = nullptr;
};

namespace detail {

// Thrown for a leaf of the wrong kind or nesting too deep, so that the
// caller can name the member.
struct BadLeaf : std::runtime_error {
    explicit BadLeaf(const std::string& what) : std::runtime_error(what) {}
};

// Thrown for arrays of one depth that differ in length; the text names
// neither member nor layer, which the callers that know them add.
struct IrregularArray : std::runtime_error {
    explicit IrregularArray(const std::string& what) : std::runtime_error(what) {}
};

template <typename Leaf>
Leaf ReadLeaf(const rapidjson::Value& v);

template <>
inline double ReadLeaf<double>(const rapidjson::Value& v) {
    if (!v.IsNumber()) throw BadLeaf("a value that is not a number");
    return v.GetDouble();
}

template <>
inline int ReadLeaf<int>(const rapidjson::Value& v) {
    if (!v.IsInt()) throw BadLeaf("a value that is not a 32-bit integer");
    return v.GetInt();
}

// The shape as the model-file messages print it: the capacity is that of a
// list grown by doubling from 1.
inline std::string ShapeText(const std::vector<uint64_t>& shape) {
    uint64_t capacity = 1;
    while (capacity < shape.size()) capacity *= 2;
    std::string text = "[size " + std::to_string(shape.size()) + ", capacity " + std::to_string(capacity) + "] {";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i != 0) text += "; ";
        text += std::to_string(shape[i]);
    }
    return text + "}";
}

}  // namespace detail

template <typename Leaf, typename Out>
std::vector<uint64_t> NNLoader::ExtractArray(const rapidjson::Value& object, const char* key, Out& out) {
    out.clear();
    if (!object.IsObject()) throw std::runtime_error(std::string("Cannot read array '") + key + "' from a non-object.");
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd()) return {};
    if (!member->value.IsArray()) throw std::runtime_error(std::string("Member '") + key + "' must be an array.");
    try {
        return AppendArray<Leaf>(member->value, out);
    } catch (const detail::BadLeaf& e) {
        throw std::runtime_error(std::string("Array '") + key + "' holds " + e.what() + ".");
    }
}

template <typename Leaf, typename Out>
std::vector<uint64_t> NNLoader::AppendArray(const rapidjson::Value& value, Out& out) {
    if (!value.IsArray()) throw std::runtime_error("Expected a JSON array of numbers.");
    std::vector<uint64_t> shape;
    AppendArray<Leaf>(value, shape, 0, out);
    return shape;
}

template <typename Leaf, typename Out>
void NNLoader::AppendArray(const rapidjson::Value& array, std::vector<uint64_t>& shape, uint64_t depth, Out& out) {
    if (depth >= maxArrayDepth)
        throw detail::BadLeaf("arrays nested more than " + std::to_string(maxArrayDepth) + " deep");
    const uint64_t n = array.Size();
    if (shape.size() == depth) {
        shape.push_back(n);
    } else if (n != shape[depth]) {
        throw detail::IrregularArray("Can only load structured array. Sizes should be " + detail::ShapeText(shape) +
                                     ", but size in dimension " + std::to_string(depth + 1) + " was " +
                                     std::to_string(n));
    }
    using Value = typename Out::value_type;
    out.reserve(out.size() + n);
    for (const auto& element : array.GetArray()) {
        if (element.IsArray()) {
            AppendArray<Leaf>(element, shape, depth + 1, out);
            continue;
        }
        const Leaf leaf = detail::ReadLeaf<Leaf>(element);
        const Value value = static_cast<Value>(leaf);
        // A number finite in the file can overflow single precision; the
        // network would then turn every output into NaN.
        if constexpr (std::is_floating_point_v<Value>) {
            if (!std::isfinite(value)) {
                char text[32];
                std::snprintf(text, sizeof text, "%g", double(leaf));
                throw detail::BadLeaf("the value " + std::string(text) + " at flat index " +
                                      std::to_string(out.size()) + ", which is not finite in single precision");
            }
        }
        out.push_back(value);
    }
}

template <typename Leaf, typename Out>
std::vector<uint64_t> NNLoader::ExtractLayerArray(const rapidjson::Value& object, const char* key, Out& out,
                                                  const std::string& layer) {
    try {
        return ExtractArray<Leaf>(object, key, out);
    } catch (const detail::IrregularArray& e) {
        throw std::runtime_error(layer + ": Array '" + key + "': " + e.what());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(layer + ": " + e.what());
    }
}

}  // namespace BasecallNN
