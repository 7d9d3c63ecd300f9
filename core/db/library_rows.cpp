// The row readers: result rows of the library database as the JSON the
// routes answer with (a Sound's tags, peaks and favourite flag decoded).

#include <sqlite3.h>

#include <cmath>

#include "core/base/number_array.h"
#include "core/db/library.h"

namespace hm::core {

Json json_number(double value) {
    if (!std::isfinite(value)) return nullptr;
    if (std::trunc(value) == value && std::fabs(value) < 9007199254740992.0)
        return static_cast<int64_t>(value);
    return value;
}

static Json column_value(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            return static_cast<int64_t>(sqlite3_column_int64(stmt, i));
        case SQLITE_FLOAT:
            return json_number(sqlite3_column_double(stmt, i));
        case SQLITE_TEXT: {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            int size = sqlite3_column_bytes(stmt, i);
            return valid_utf8(std::string_view(text ? text : "", text ? static_cast<size_t>(size) : 0));
        }
        default:  // NULL and BLOB
            return nullptr;
    }
}

// A compact array of plain numbers, the form every stored waveform has, read
// without the general parser: a list of 5,000 sounds carries a million
// peaks. Anything else gives nothing and goes to the general parser.
static std::optional<Json> parse_number_array(std::string_view text) {
    struct JsonSink {
        Json::array_t& items;
        void on_signed(int64_t v) { items.emplace_back(v); }
        void on_unsigned(uint64_t v) { items.emplace_back(v); }
        void on_double(double v) { items.emplace_back(v); }
    };
    Json array = Json::array();
    auto& items = array.get_ref<Json::array_t&>();
    items.reserve(256);
    JsonSink sink{items};
    if (!scan_number_array(text, sink)) return std::nullopt;
    return array;
}

// A stored JSON text: the parsed value when the column holds non-empty text
// that parses.
static std::optional<Json> stored_json(sqlite3_stmt* stmt, int i, bool numbers_expected) {
    if (sqlite3_column_type(stmt, i) != SQLITE_TEXT) return std::nullopt;
    const char* raw = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    size_t size = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
    if (!raw || size == 0) return std::nullopt;
    std::string_view text(raw, size);
    if (numbers_expected) {
        if (auto fast = parse_number_array(text)) return fast;
    }
    Json parsed = parse_json(valid_utf8(text));
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// The row's columns in order, built in place so keys keep the row's order
// (an upgraded database has last_played_at last). A Sound row replaces the
// values of tags, waveform_data and is_favorite in their places.
static Result<Json> build_row(sqlite3_stmt* stmt, bool sound) {
    Json row = Json::object();
    int count = sqlite3_column_count(stmt);
    row.get_ref<Json::object_t&>().reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        if (!name) return make_error("out of memory");
        std::string key = valid_utf8(name);
        Json value;
        if (sound && key == "tags") {
            value = stored_json(stmt, i, false).value_or(Json::array());
        } else if (sound && key == "waveform_data") {
            value = stored_json(stmt, i, true).value_or(Json(nullptr));
        } else if (sound && key == "is_favorite") {
            value = sqlite3_column_type(stmt, i) == SQLITE_INTEGER && sqlite3_column_int64(stmt, i) == 1;
        } else {
            value = column_value(stmt, i);
        }
        row[std::move(key)] = std::move(value);
    }
    return row;
}

Result<Json> row_to_json(sqlite3_stmt* stmt) {
    return build_row(stmt, false);
}

Result<Json> sound_row_to_json(sqlite3_stmt* stmt) {
    return build_row(stmt, true);
}

Result<std::optional<Json>> get_sound(sqlite3* db, int64_t id) {
    auto rows = query_sounds(db, "SELECT * FROM sounds WHERE id = ?", {id});
    if (!rows.ok()) return make_error(rows.error());
    if (rows->empty()) return std::optional<Json>();
    return std::optional<Json>(std::move(rows->front()));
}

std::optional<std::pair<int64_t, std::string>> sound_id_and_path(const Json& sound) {
    if (!sound.is_object()) return std::nullopt;
    auto id = sound.find("id");
    auto path = sound.find("filepath");
    if (id == sound.end() || path == sound.end() || !path->is_string()) return std::nullopt;
    if (id->is_number_unsigned()) {
        if (id->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    } else if (!id->is_number_integer()) {
        return std::nullopt;
    }
    return std::make_pair(id->get<int64_t>(), path->get<std::string>());
}

}  // namespace hm::core
