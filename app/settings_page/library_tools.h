// Starting the library tools' long requests from the window: the archive
// import (which itself runs behind api::import_archive) and the library-wide
// normalisation.
#pragma once

#include <optional>
#include <string>

namespace hm::app {

class App;

// Starts the import of the archive at `path` and returns at once. An
// archive that cannot be opened for reading is refused first, with "Could
// not read the archive: {}" in the library notice, and nothing starts;
// otherwise `importing_archive` rises and the import is queued, also while
// another one runs. The archive is copied rather than read into memory, so
// a large one neither stalls a frame nor fills memory; every failure comes
// back as a 500 reply. An import that cannot be queued lowers the flag again
// and says so in the notice.
void start_library_archive_import(App& app, const std::string& path, const std::string& mode);

// Raises `normalizing` and sends the library-wide normalisation.
void start_library_normalization(App& app);

// Why the archive at `path` cannot be read (the system's text), or none.
std::optional<std::string> archive_read_error(const std::string& path);

}  // namespace hm::app
