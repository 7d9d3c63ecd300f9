/*
 * Builds SQL statements on the `sounds` table and turns their outcome into API replies. Each
 * request function takes `core.db_mutex` for its own database work, while the helper that reads a
 * row back for the reply relies on the lock its caller holds. Waiting for a running edit,
 * categorising and grouping happen outside the lock, so a row read before them may have changed or
 * gone by the time it is written. Database failures come back as error results, a body without
 * usable fields gets a 400, and deleting or recategorising an unknown id gets a 404.
 */
#include "core/edit/sound_edits.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/base/safety.h"
#include "core/base/text_rules.h"
#include "core/db/library.h"
#include "core/edit/audio_edit.h"
#include "core/import/categorizer.h"

namespace hm::core {

namespace {

ApiResponse success() {
    return ApiResponse{Json{{"success", true}}, 200};
}

// The answer of an edit: the sound as it is now, or null when it is gone.
Result<ApiResponse> current_sound(CoreState& core, int64_t id) {
    // Takes no lock itself: the caller already holds `core.db_mutex`, so the reply shows the row
    // just as the caller's update left it.
    auto sound = get_sound(core.db, id);
    if (!sound) return make_error(sound.error());
    return ApiResponse{sound.value() ? *sound.value() : Json(nullptr), 200};
}

// What PATCH binds for one value of the body.
SqlValue bound_value(const std::string& key, const Json& value) {
    // Tested before the null case, so a favourite sent as null is stored as 0 and not as NULL.
    if (key == "is_favorite") return int64_t{js_truthy(value) ? 1 : 0};
    if (value.is_null()) return nullptr;
    if (value.is_boolean()) return int64_t{value.get<bool>() ? 1 : 0};
    if (value.is_number()) return value.get<double>();
    // Text the user typed is stored composed, so search finds it in either form.
    const bool composed = key == "name" || key == "tags" || key == "description";
    if (value.is_string()) return composed ? nfc(value.get<std::string>()) : value.get<std::string>();
    // Arrays and objects are what is left here. They are stored as their JSON text, so tags sent
    // as a list become one string.
    return composed ? nfc(dump_compact(value)) : dump_compact(value);
}

double number_field(const Json& sound, const char* key) {
    auto it = sound.find(key);
    if (it == sound.end() || !it->is_number()) return 0;
    return it->get<double>();
}

std::optional<std::string> text_field(const Json& sound, const char* key) {
    auto it = sound.find(key);
    if (it == sound.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

Result<ApiResponse> update_sound(CoreState& core, int64_t id, const Json& body) {
    static const char* const kKeys[] = {"is_favorite", "name", "category",
                                        "subcategory", "tags", "description"};
    if (!body.is_object()) return error_response(400, "No valid fields to update");

    std::string assignments;
    SqlValues values;
    // One pass adds the placeholder and its value together, which keeps their order the same. With
    // {"name": "Boom", "foo": 1} the unknown key is passed over, leaving `name = ?, ` and one
    // value.
    for (const auto& [key, value] : body.items()) {
        if (std::find_if(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return key == k; }) ==
            std::end(kKeys))
            continue;
        // The key is one of the fixed column names above, never text of the body.
        assignments += key + " = ?, ";
        values.push_back(bound_value(key, value));
    }
    if (values.empty()) return error_response(400, "No valid fields to update");
    const std::string sql =
        "UPDATE sounds SET " + assignments + "updated_at = CURRENT_TIMESTAMP WHERE id = ?";

    // The id goes last because the WHERE placeholder comes after those of the assignments.
    values.push_back(id);
    std::lock_guard lock(core.db_mutex);
    auto done = execute(core.db, sql, values);
    if (!done) return make_error(done.error());
    return current_sound(core, id);
}

Result<ApiResponse> delete_sound(CoreState& core, int64_t id) {
    std::optional<std::string> filepath;
    {
        // This first look finds which file to wait for. The lock is dropped before the wait,
        // because a running edit still has to update its row.
        std::lock_guard lock(core.db_mutex);
        auto sound = get_sound(core.db, id);
        if (!sound) return make_error(sound.error());
        if (!sound.value()) return error_response(404, "Sound not found");
        filepath = text_field(*sound.value(), "filepath");
    }
    // A trim or normalisation of this file finishes first, so its rename
    // cannot bring the file back after it is removed.
    std::optional<SoundFileTurn> turn;
    // Lives until the function returns, so the turn also covers the unlink. A row without a text
    // path has nothing to wait for.
    if (filepath) turn.emplace(*filepath);
    {
        // The row is read again because it may have changed or been deleted during the wait.
        std::lock_guard lock(core.db_mutex);
        auto sound = get_sound(core.db, id);
        if (!sound) return make_error(sound.error());
        if (!sound.value()) return error_response(404, "Sound not found");
        filepath = text_field(*sound.value(), "filepath");
        // The row goes first: when it cannot be deleted the file stays with it.
        auto done = execute(core.db, "DELETE FROM sounds WHERE id = ?", {id});
        if (!done) return make_error(done.error());
    }
    // A restored archive can hold any path in `filepath`; only files of the
    // library folder are the library's to remove.
    if (filepath && path_is_within(core.paths.library_dir, *filepath)) ::unlink(filepath->c_str());
    return success();
}

Result<ApiResponse> record_play(CoreState& core, int64_t id) {
    std::lock_guard lock(core.db_mutex);
    auto done =
        execute(core.db,
                "UPDATE sounds SET times_played = times_played + 1, last_played_at = CURRENT_TIMESTAMP "
                "WHERE id = ?",
                {id});
    if (!done) return make_error(done.error());
    return success();
}

Result<ApiResponse> recategorize_sound(CoreState& core, int64_t id) {
    Json sound;
    {
        std::lock_guard lock(core.db_mutex);
        auto found = get_sound(core.db, id);
        if (!found) return make_error(found.error());
        if (!found.value()) return error_response(404, "Sound not found");
        sound = std::move(*found.value());
    }

    Categorization cat;
    auto title = text_field(sound, "youtube_title");
    if (title && !title->empty()) {
        std::vector<std::string> tags;
        if (auto it = sound.find("tags"); it != sound.end() && it->is_array())
            for (const auto& t : *it)
                if (t.is_string()) tags.push_back(t.get<std::string>());
        cat = categorize_link(*title, text_field(sound, "description").value_or(""), tags);
    } else {
        cat = categorize_file_name(text_field(sound, "filename").value_or(""));
    }
    std::string name = cat.slug;
    std::replace(name.begin(), name.end(), '-', ' ');
    name = nfc(name);
    Json tags = Json::array();
    for (const auto& t : cat.tags) tags.push_back(nfc(valid_utf8(t)));

    // The lock was free while categorising, so the row may be gone by now: the update then changes
    // nothing and the reply is null.
    std::lock_guard lock(core.db_mutex);
    auto done =
        execute(core.db,
                "UPDATE sounds SET name = ?, category = ?, subcategory = ?, tags = ?, description = ?, "
                "updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                {name, cat.category, cat.subcategory, dump_compact(tags), nfc(cat.description), id});
    if (!done) return make_error(done.error());
    return current_sound(core, id);
}

Result<ApiResponse> find_duplicates(CoreState& core) {
    std::vector<Json> sounds;
    {
        std::lock_guard lock(core.db_mutex);
        auto rows = query_sounds(core.db, "SELECT * FROM sounds ORDER BY duration, file_size");
        if (!rows) return make_error(rows.error());
        sounds = std::move(rows.value());
    }

    Json groups = Json::array();
    std::vector<Json> current;
    auto close_group = [&] {
        if (current.size() >= 2) {
            Json group = Json::object();
            // Counted before the next line moves the contents of `current` away.
            group["count"] = current.size();
            group["sounds"] = Json(std::move(current));
            groups.push_back(std::move(group));
        }
        current.clear();
    };
    for (auto& sound : sounds) {
        if (!current.empty()) {
            const Json& first = current.front();
            const double first_size = number_field(first, "file_size");
            // Compared with the group's first sound, not the previous one, so a chain of small
            // steps cannot stretch a group. Against a first of 10.0 s and 100000 bytes, 10.8 s and
            // 115000 bytes joins (0.8 and 0.15), while 125000 bytes does not (0.25). A first size
            // of 0 is refused before the division.
            const bool joins =
                first_size > 0 &&
                std::fabs(number_field(sound, "duration") - number_field(first, "duration")) < 1.0 &&
                std::fabs(number_field(sound, "file_size") - first_size) / first_size < 0.2;
            if (!joins) close_group();
        }
        current.push_back(std::move(sound));
    }
    // The last group has no following sound to close it.
    close_group();
    Json out = Json::object();
    out["totalGroups"] = groups.size();
    out["duplicates"] = std::move(groups);
    return ApiResponse{std::move(out), 200};
}

}  // namespace hm::core
