// A strict reader of a JSON object into a typed record, with the rules of a
// typed JSON reader: required fields, exact types, defaults only for absent
// keys, and the reader's kind of error text ("missing field `id`",
// "invalid type: string \"x\", expected i64").
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace hm::core {

// The kind of a value as a typed reader's error names it: "integer `5`",
// "string \"x\"", "sequence", "map".
std::string json_kind_description(const Json& value);

class JsonRecordReader {
public:
    JsonRecordReader(const Json& v, const char* record) : v_(v), record_(record) {}

    bool object() {
        if (v_.is_object()) return true;
        return fail("invalid type: " + json_kind_description(v_) + ", expected " + record_);
    }
    const std::string& error() const { return error_; }

    // Required or defaulted text.
    bool text(const char* key, std::string& out, bool required) {
        const Json* f = find(key);
        if (!f) return !required || missing(key);
        if (!f->is_string()) return type(*f, "a string");
        out = f->get<std::string>();
        return true;
    }
    // A required text that names one of an enumeration's values, read by
    // `read` (none for a text that names none).
    template <typename E>
    bool named(const char* key, E& out, std::optional<E> (*read)(std::string_view)) {
        std::string name;
        if (!text(key, name, true)) return false;
        const std::optional<E> value = read(name);
        if (!value) return fail("unknown variant `" + name + "` of `" + key + "`");
        out = *value;
        return true;
    }
    // Text that is only shown: any other kind reads as absent.
    void shown_text(const char* key, std::optional<std::string>& out) {
        const Json* f = find(key);
        if (f && f->is_string()) out = f->get<std::string>();
    }
    bool opt_text(const char* key, std::optional<std::string>& out) {
        const Json* f = find(key);
        if (!f || f->is_null()) return true;
        if (!f->is_string()) return type(*f, "a string");
        out = f->get<std::string>();
        return true;
    }
    bool integer(const char* key, int64_t& out, bool required) {
        const Json* f = find(key);
        if (!f) return !required || missing(key);
        if (f->is_number_integer()) {
            out = f->get<int64_t>();
            return true;
        }
        if (f->is_number_unsigned()) {
            uint64_t u = f->get<uint64_t>();
            if (u > uint64_t(INT64_MAX)) return type(*f, "i64");
            out = int64_t(u);
            return true;
        }
        return type(*f, "i64");
    }
    bool real(const char* key, double& out, bool required) {
        const Json* f = find(key);
        if (!f) return !required || missing(key);
        if (!f->is_number()) return type(*f, "f64");
        out = f->get<double>();
        return true;
    }
    // A required whole number from 0 to 2^32 - 1.
    bool unsigned32(const char* key, uint32_t& out) {
        const Json* f = find(key);
        if (!f) return missing(key);
        if (!f->is_number_unsigned() && !(f->is_number_integer() && f->get<int64_t>() >= 0))
            return type(*f, "u32");
        const uint64_t v = f->get<uint64_t>();
        if (v > UINT32_MAX) return type(*f, "u32");
        out = uint32_t(v);
        return true;
    }
    bool boolean(const char* key, bool& out) {
        const Json* f = find(key);
        if (!f) return true;
        if (!f->is_boolean()) return type(*f, "a boolean");
        out = f->get<bool>();
        return true;
    }
    bool texts(const char* key, std::vector<std::string>& out) {
        const Json* f = find(key);
        if (!f) return true;
        if (!f->is_array()) return type(*f, "a sequence");
        out.clear();
        out.reserve(f->size());
        for (const auto& e : *f) {
            if (!e.is_string()) return type(e, "a string");
            out.push_back(e.get<std::string>());
        }
        return true;
    }
    bool opt_floats(const char* key, std::optional<std::vector<float>>& out) {
        const Json* f = find(key);
        if (!f || f->is_null()) return true;
        if (!f->is_array()) return type(*f, "a sequence");
        std::vector<float> values;
        values.reserve(f->size());
        for (const auto& e : *f) {
            if (!e.is_number()) return type(e, "f32");
            values.push_back(float(e.get<double>()));
        }
        out = std::move(values);
        return true;
    }
    const Json* find(const char* key) const {
        auto it = v_.find(key);
        return it == v_.end() ? nullptr : &*it;
    }
    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }

private:
    bool missing(const char* key) { return fail(std::string("missing field `") + key + "`"); }
    bool type(const Json& f, const char* expected) {
        return fail("invalid type: " + json_kind_description(f) + ", expected " + expected);
    }

    const Json& v_;
    const char* record_;
    std::string error_;
};

// The member `key` of an object; null when `body` is no object or has none.
inline const Json& member_or_null(const Json& body, const char* key) {
    static const Json null_value;
    if (!body.is_object()) return null_value;
    auto it = body.find(key);
    return it == body.end() ? null_value : *it;
}

// The array `key` of `body`, each element read by `read_one`; one that
// does not read is skipped and the reason printed (the `what` of its
// index), so one bad entry does not empty a list. None when `key` is
// missing or not an array.
template <typename T, typename ReadOne>
std::optional<std::vector<T>> read_records_skipping(const Json& body, const char* key, const char* what,
                                                    ReadOne read_one) {
    const Json& list = member_or_null(body, key);
    if (!list.is_array()) return std::nullopt;
    std::vector<T> out;
    out.reserve(list.size());
    size_t index = 0;
    for (const auto& e : list) {
        auto item = read_one(e);
        if (item.ok())
            out.push_back(std::move(item).value());
        else
            std::fprintf(stderr, "skipped %s %zu of the list: %s\n", what, index, item.error().c_str());
        ++index;
    }
    return out;
}

// An array of records, each read by `read_one`; any failing element fails
// the list.
template <typename T, typename ReadOne>
Result<std::vector<T>> read_record_array(const Json& array, ReadOne read_one) {
    if (!array.is_array())
        return make_error("invalid type: " + json_kind_description(array) + ", expected a sequence");
    std::vector<T> out;
    out.reserve(array.size());
    for (const auto& e : array) {
        auto item = read_one(e);
        if (!item.ok()) return make_error(item.error());
        out.push_back(std::move(item).value());
    }
    return out;
}

}  // namespace hm::core
