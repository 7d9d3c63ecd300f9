/*
 * Converts the settings record to and from JSON, and compares and copies its fields. Nearly every
 * function expands the same field list with its own HM_X, so a key added to that list is written,
 * decoded, compared and copied without edits here. Loading a stored body chains the others: the
 * defaults are serialised, matching stored values are laid over them, and the result is decoded
 * back into a record.
 */
#include "app/widgets/app_settings.h"

#include <cmath>

#include "core/base/json_reader.h"

namespace hm::app {

using core::Json;

namespace {

// Integers and floats share Number, so a stored 300 matches a default of 224.0.
enum class Kind { Null, Boolean, Number, String, Array, Object, Other };

Kind kind_of(const Json& v) {
    if (v.is_null()) return Kind::Null;
    if (v.is_boolean()) return Kind::Boolean;
    if (v.is_number()) return Kind::Number;
    if (v.is_string()) return Kind::String;
    if (v.is_array()) return Kind::Array;
    if (v.is_object()) return Kind::Object;
    return Kind::Other;
}

// A null written here does not decode back as a number: settings_from_json rejects it, while
// load_settings_reply keeps the default for that key.
Json number_json(float f) {
    if (!std::isfinite(f)) return Json(nullptr);
    return Json(double(f));
}

core::Error type_error(const Json& v, const char* expected) {
    return core::make_error("invalid type: " + json_kind_description(v) + ", expected " + expected);
}

bool read_field(const Json& v, std::string& out, std::string& err) {
    // The comma operator stores the message in err, then returns false; out stays untouched on
    // failure.
    if (!v.is_string()) return err = type_error(v, "a string").message, false;
    out = v.get<std::string>();
    return true;
}
bool read_field(const Json& v, float& out, std::string& err) {
    if (!v.is_number()) return err = type_error(v, "f32").message, false;
    out = float(v.get<double>());
    return true;
}
bool read_field(const Json& v, bool& out, std::string& err) {
    if (!v.is_boolean()) return err = type_error(v, "a boolean").message, false;
    out = v.get<bool>();
    return true;
}

}  // namespace

std::string json_kind_description(const Json& v) {
    return core::json_kind_description(v);
}

AppSettings default_settings() {
    return AppSettings{};
}

Json serialize_settings(const AppSettings& s) {
    Json out = Json::object();
#define HM_SER_TEXT(field) Json(s.field)
#define HM_SER_BOOL(field) Json(s.field)
#define HM_SER_NUMBER(field) number_json(s.field)
// Token pasting picks the writer from the type column, so a NUMBER field goes through number_json.
#define HM_X(type, field, key, def, setter) out[key] = HM_SER_##type(field);
    HM_APP_SETTINGS_FIELDS(HM_X)
#undef HM_X
#undef HM_SER_TEXT
#undef HM_SER_BOOL
#undef HM_SER_NUMBER
    return out;
}

core::Result<AppSettings> settings_from_json(const Json& object) {
    if (!object.is_object()) return type_error(object, "struct AppSettings");
    AppSettings s;
    std::string err;
// The type of s.field selects the read_field overload; an absent key leaves the member's default
// initialiser in place.
#define HM_X(type, field, key, def, setter)                               \
    if (auto it = object.find(key); it != object.end()) {                 \
        if (!read_field(*it, s.field, err)) return core::make_error(err); \
    }
    HM_APP_SETTINGS_FIELDS(HM_X)
#undef HM_X
    return s;
}

AppSettings load_settings_reply(const Json& body) {
    // Starting from the serialised defaults gives every record key a slot, so a stored key that
    // finds none is unknown and is skipped.
    Json merged = serialize_settings(default_settings());
    if (body.is_object()) {
        for (auto it = body.begin(); it != body.end(); ++it) {
            auto slot = merged.find(it.key());
            if (slot == merged.end()) continue;
            // A stored value of another JSON kind than its default is not
            // ours to interpret; the key keeps its default.
            if (kind_of(*slot) != kind_of(it.value())) continue;
            *slot = it.value();
        }
    }
    // Decoding fails as a whole on one bad value, which is why mismatched kinds are filtered out
    // above.
    auto decoded = settings_from_json(merged);
    return decoded.ok() ? std::move(decoded).value() : default_settings();
}

std::vector<std::string> changed_setting_keys(const AppSettings& from, const AppSettings& to) {
    std::vector<std::string> keys;
// Floats are compared exactly, and a NaN differs even from itself, so its key is reported every
// time.
#define HM_X(type, field, key, def, setter) \
    if (!(from.field == to.field)) keys.emplace_back(key);
    HM_APP_SETTINGS_FIELDS(HM_X)
#undef HM_X
    return keys;
}

void copy_setting_keys(const AppSettings& source, AppSettings& target, const std::vector<std::string>& keys) {
    for (SettingCopy copy : setting_copies(keys)) copy(source, target);
}

std::vector<SettingCopy> setting_copies(const std::vector<std::string>& keys) {
    std::vector<SettingCopy> copies;
    for (const auto& k : keys) {
// The lambda captures nothing, so it converts to a plain function pointer. An unknown name adds no
// copy, and a repeated name adds one each time.
#define HM_X(type, field, key, def, setter) \
    if (k == key)                           \
        copies.push_back([](const AppSettings& source, AppSettings& target) { target.field = source.field; });
        HM_APP_SETTINGS_FIELDS(HM_X)
#undef HM_X
    }
    return copies;
}

}  // namespace hm::app
