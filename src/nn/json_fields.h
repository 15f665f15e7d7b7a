#pragma once
// Checked reads of model-file JSON members: a member of the wrong JSON type
// is an error naming the member and where it was looked for, never an
// unchecked access.

#include <stdexcept>
#include <string>

#include <rapidjson/document.h>

namespace BasecallNN {
namespace json {

inline const rapidjson::Value* Find(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    const auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

inline const rapidjson::Value& Require(const rapidjson::Value& object, const char* key, const std::string& where) {
    if (!object.IsObject()) throw std::runtime_error(where + " must be a JSON object.");
    const rapidjson::Value* v = Find(object, key);
    if (v == nullptr) throw std::runtime_error(where + " has no member '" + key + "'.");
    return *v;
}

inline std::string String(const rapidjson::Value& object, const char* key, const std::string& where) {
    const rapidjson::Value& v = Require(object, key, where);
    if (!v.IsString()) throw std::runtime_error(where + ": member '" + key + "' must be a string.");
    return std::string(v.GetString(), v.GetStringLength());
}

inline int Int(const rapidjson::Value& object, const char* key, const std::string& where) {
    const rapidjson::Value& v = Require(object, key, where);
    if (!v.IsInt()) throw std::runtime_error(where + ": member '" + key + "' must be a 32-bit integer.");
    return v.GetInt();
}

/// A layer size: an integer of at least 1.
inline int Size(const rapidjson::Value& object, const char* key, const std::string& where) {
    const int n = Int(object, key, where);
    if (n < 1) throw std::runtime_error(where + ": member '" + key + "' must be at least 1, not " + std::to_string(n) + ".");
    return n;
}

/// Whether the member is present and the JSON literal true.
inline bool IsTrue(const rapidjson::Value& object, const char* key) {
    const rapidjson::Value* v = Find(object, key);
    return v != nullptr && v->IsTrue();
}

inline const rapidjson::Value& Object(const rapidjson::Value& object, const char* key, const std::string& where) {
    const rapidjson::Value& v = Require(object, key, where);
    if (!v.IsObject()) throw std::runtime_error(where + ": member '" + key + "' must be an object.");
    return v;
}

}  // namespace json
}  // namespace BasecallNN
