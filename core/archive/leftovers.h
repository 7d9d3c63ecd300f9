// What a killed run of the program can leave behind, put right at the next
// start: rows of an import stopped between its row and its rename are
// finished (or undone), and the program's own temporary files are removed.
#pragma once

#include <chrono>
#include <cstddef>

#include "core/base/core_state.h"

namespace hm::core {

struct LeftoverSweep {
    size_t rows_finished = 0;      // a row now names its file under the file's final name
    size_t rows_undone = 0;        // a row whose file could not be put in place, removed with it
    size_t removed = 0;            // temporary files and folders removed
    size_t temp_dirs_removed = 0;  // export and import folders of ended runs
};

// Finishes the rows that still name a hidden ".hm-copy-" file, then removes
// the "trim", "copy", "norm", "replace" and "write" temporary files of
// other runs (parse_temp_file_name) anywhere in the library folder,
// "incoming" ones in the data folder, and ".hollowmere-convert-" entries in
// the downloads folder, and the export and import folders of ended runs in
// the user's temporary folder (remove_ended_temp_dirs). A temporary file of
// this run is never removed, so the work this run has already started is
// left alone; a file named before runs were told apart, and a converter
// folder, only when last changed before `cutoff`. No other file is touched.
// Slow on a large library: run it on a thread of its own.
LeftoverSweep sweep_leftovers(CoreState& core, std::chrono::system_clock::time_point cutoff);

}  // namespace hm::core
