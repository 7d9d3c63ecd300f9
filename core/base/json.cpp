/*
 * Turns outside text into well-formed UTF-8 and bounded Json values, and words the kind of a value
 * for error messages. Nesting is measured in two ways, by counting brackets in raw text or by
 * walking a built value with an explicit stack. The lenient parse feeds SAX events to a builder
 * that keeps one frame per open container; a finished container is popped and added to the frame
 * below it, until the last one becomes the root. Structures beyond the limit are only counted
 * until they close, so they take no frames.
 */
#include "core/base/json.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/json_reader.h"

namespace hm::core {

std::string json_kind_description(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + dump_compact(v) + "`";
        case Json::value_t::string:
            // Dumping the string gives it its quotes and escapes, so a quote or line break inside
            // the text cannot blur the message.
            return "string " + dump_compact(v);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    static const char kReplacement[] = "\xEF\xBF\xBD";
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            // A run of ASCII goes over at once.
            size_t end = i + 1;
            while (end < n && s[end] < 0x80) ++end;
            out.append(text.data() + i, end - i);
            i = end;
            continue;
        }
        size_t len = 0;
        // Bounds of the second byte, narrowed below for four lead bytes: E0 and F0 would otherwise
        // admit overlong forms, ED surrogates, and F4 code points above U+10FFFF.
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            // A stray continuation byte or a lead that can start no sequence (C0, C1, F5 and up)
            // is replaced alone, so C0 80 gives two U+FFFD.
            out += kReplacement;
            ++i;
            continue;
        }
        // Maximal-subpart replacement: one U+FFFD for the valid prefix of a
        // broken sequence, as WHATWG and most decoders do.
        size_t j = 1;
        bool good = true;
        for (; j < len; ++j) {
            if (i + j >= n) {
                good = false;
                break;
            }
            unsigned char cc = s[i + j];
            unsigned l = (j == 1) ? lo : 0x80, h = (j == 1) ? hi : 0xBF;
            if (cc < l || cc > h) {
                good = false;
                break;
            }
        }
        if (good) {
            out.append(reinterpret_cast<const char*>(s + i), len);
            i += len;
        } else {
            out += kReplacement;
            // j counts the lead and the continuation bytes accepted so far, and the offending byte
            // is read again as a new start: E2 82 41 gives one U+FFFD, then "A". As j is at least
            // 1, the loop always advances.
            i += j;
        }
    }
    return out;
}

// Counts brackets without checking that they match or that the text is valid JSON, which is left
// to the parser. With limit 1, "[[1]]" is too deep at its second bracket, while "[1]" passes.
bool json_text_too_deep(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // The character after a backslash is stepped over, so an escaped quote does not end
            // the string and brackets behind it stay uncounted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Reached only above zero: a surplus closing bracket would otherwise wrap the unsigned
            // depth and make the next check meaningless.
            --depth;
        }
    }
    return false;
}

namespace {

// Builds the value of a SAX parse. Objects are filled through their vector
// with a hash index beside each one under construction, so a key costs the
// same whatever the object's size (ordered_map alone searches its keys one
// by one: a file of 300,000 keys took minutes). A repeated key keeps its
// first place and takes its last value, as the DOM parser does.
class LinearBuilder {
public:
    explicit LinearBuilder(size_t limit) : limit_(limit) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool v) { return add(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return add(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return add(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return add(Json(v)); }
    bool string(std::string& v) { return add(Json(std::move(v))); }
    bool binary(Json::binary_t& v) { return add(Json(Json::binary_t(std::move(v)))); }
    bool start_object(size_t) { return open(Json::object()); }
    bool start_array(size_t) { return open(Json::array()); }
    bool key(std::string& k) {
        // Keys inside a skipped structure are ignored; storing one would overwrite the key of the
        // member still being built.
        if (skipping_ == 0) frames_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) {
        failed_ = true;
        return false;
    }

    Json take(bool& dropped) {
        dropped = dropped_;
        // Only an object can lose a member and stay meaningful, so an array at the root with
        // something too deep inside is discarded whole.
        if (failed_ || (dropped_ && !root_.is_object())) return Json(Json::value_t::discarded);
        return std::move(root_);
    }

private:
    // An open container; `key` holds the latest key until its value arrives, and `index` maps each
    // key to its position in the member vector. Arrays leave both empty.
    struct Frame {
        Json value;
        std::string key;
        std::unordered_map<std::string, size_t> index;
    };

    bool open(Json value) {
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        // A structure this deep is not built: the top-level member holding it
        // is left out once it ends.
        if (frames_.size() >= limit_) {
            skipping_ = 1;
            drop_member_ = true;
            dropped_ = true;
            return true;
        }
        frames_.push_back(Frame{std::move(value), {}, {}});
        return true;
    }

    bool close() {
        // Skipped directly under the root (limit 1, {"a":[1],"b":2}), the structure never reaches
        // add(), so the flag is cleared here; left set, it would drop "b" too.
        if (skipping_ > 0) {
            // A member skipped whole is simply not added.
            if (--skipping_ == 0 && frames_.size() == 1) drop_member_ = false;
            return true;
        }
        Json done = std::move(frames_.back().value);
        frames_.pop_back();
        return add(std::move(done));
    }

    bool add(Json value) {
        if (skipping_ > 0) return true;
        if (frames_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Frame& top = frames_.back();
        if (top.value.is_array()) {
            top.value.get_ref<Json::array_t&>().push_back(std::move(value));
            return true;
        }
        // The skipped structure lay further down, and its whole top-level member goes. With limit
        // 2, {"a":[[1]],"b":2} skips the inner array, drops "a" when the outer one closes here,
        // and yields {"b":2}.
        if (frames_.size() == 1 && drop_member_) {
            drop_member_ = false;
            return true;
        }
        auto& members = static_cast<Json::object_t::Container&>(top.value.get_ref<Json::object_t&>());
        // The index copies the key, so moving `top.key` into the members afterwards is fine;
        // positions stay valid because members are only appended.
        auto [at, fresh] = top.index.try_emplace(top.key, members.size());
        if (fresh) {
            members.emplace_back(std::move(top.key), std::move(value));
        } else {
            members[at->second].second = std::move(value);
        }
        return true;
    }

    size_t limit_;
    std::vector<Frame> frames_;
    Json root_;
    // Open containers within the structure being skipped, itself included; 0 while values are
    // being built.
    size_t skipping_ = 0;
    // Set when something under the current top-level member was skipped, and cleared once that
    // member has been left out.
    bool drop_member_ = false;
    bool dropped_ = false;
    bool failed_ = false;
};

}  // namespace

Json parse_json_dropping_deep_values(std::string_view text, bool& dropped, size_t limit) {
    // A limit of 0 is raised to 1, so the root container always gets a frame.
    LinearBuilder builder(std::max<size_t>(limit, 1));
    bool ok =
        Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    Json value = builder.take(dropped);
    if (!ok) return Json(Json::value_t::discarded);
    return value;
}

bool json_value_too_deep(const Json& value, size_t limit) {
    // Each entry pairs a value with the number of containers around it. The pointers stay valid
    // because the tree is not changed during the walk.
    std::vector<std::pair<const Json*, size_t>> stack{{&value, 0}};
    while (!stack.empty()) {
        auto [v, depth] = stack.back();
        stack.pop_back();
        if (!v->is_structured()) continue;
        // Counts the container itself, even an empty one, as the text scan does; a scalar root
        // passes at any limit.
        if (depth + 1 > limit) return true;
        for (const Json& child : *v) stack.emplace_back(&child, depth + 1);
    }
    return false;
}

}  // namespace hm::core
