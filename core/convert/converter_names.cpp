// The converter's output names: a title made safe as a file stem, the first
// free numbered name in the downloads folder held until the job ends, and
// the sidecar written beside each output.
#include <mutex>
#include <string>

#include "core/base/file_system.h"
#include "core/base/file_write.h"
#include "core/base/safety.h"
#include "core/base/text_rules.h"
#include "core/convert/converter.h"
#include "core/convert/converter_shared.h"

namespace hm::core {

std::string safe_title_stem(std::string_view text) {
    std::string s = strip_unsafe_chars(valid_utf8(text), "@#");
    s = collapse_dot_runs(s);
    s = collapse_whitespace(s, ' ');
    s = js_trim(s);
    // 150 Unicode scalar values (not UTF-16 units).
    size_t pos = 0;
    for (int count = 0; pos < s.size() && count < 150; ++count) next_code_point(s, pos);
    s.resize(pos);
    if (s.empty()) return "media";
    return s;
}

ReservedOutput reserve_output_path(CoreState& state, std::string_view stem, std::string_view ext) {
    std::string base = safe_title_stem(stem);
    std::lock_guard<std::mutex> lock(state.converter_mutex);
    for (uint64_t n = 0;; ++n) {
        // A name (and its ".meta.json" sidecar) must fit the file system's
        // 255 bytes; a long title is cut at a character, the number kept.
        std::string number = n == 0 ? "" : " (" + std::to_string(n) + ")";
        const size_t room = kFileNameByteLimit - number.size() - 1 - ext.size() - kSidecarSuffix.size();
        std::string candidate = truncate_utf8_bytes(base, room) + number;
        std::string path = join_path(state.paths.downloads_dir, candidate + "." + std::string(ext));
        if (exists_following_links(path) || exists_following_links(path + ".part") ||
            state.converter.reserved_outputs.count(path))
            continue;
        state.converter.reserved_outputs.insert(path);
        return ReservedOutput{candidate, path};
    }
}

Result<void> converter_parts::write_sidecar(const std::string& output_path, const Json& sidecar) {
    // Through a fresh temporary sibling: a link planted under the sidecar's
    // name is replaced, never written through.
    auto written =
        write_file_atomically(output_path + std::string(kSidecarSuffix), dump_compact(sidecar), true);
    if (!written.ok()) return make_error(written.error());
    return {};
}

}  // namespace hm::core
