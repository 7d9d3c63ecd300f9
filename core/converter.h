// The link converter's back end: the job table and its scheduler (at most
// three jobs at a time, the rest queued in order), file conversions with
// ffmpeg, link downloads with yt-dlp, output names and sidecars, and the
// converter routes. Knows nothing of the user interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/core.h"
#include "core/json.h"

namespace hm::core {

// Wall-clock milliseconds since 1970-01-01T00:00:00 UTC (parts of a
// millisecond dropped).
int64_t now_epoch_ms();

bool is_job_finished(const ConvertJob& job);

// {"id","url","format","status","progress","message"} then "filePath",
// "fileName" and "error" only when set.
Json convert_job_to_json(const ConvertJob& job);

// Every job in table order, as a JSON array.
Json collect_convert_jobs(const ConvertJobTable& jobs);

// Keeps the table at 100 entries by dropping finished jobs, oldest first;
// unfinished jobs are never dropped. Call with the converter lock held.
void prune_convert_jobs(ConvertJobTable& jobs);

}  // namespace hm::core
