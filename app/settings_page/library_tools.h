// Starting the library tools' long requests from the window: the archive
// import (which itself runs behind api::check_archive and
// api::import_archive) and the library-wide normalisation.
#pragma once

#include <string>

namespace hm::app {

class App;

// Starts the import of the archive at `path` and returns at once:
// `importing_archive` rises and whether the archive can be read is asked on
// the request pool, also while another import runs. Its reply
// (ArchiveChecked) either refuses an archive that cannot be opened for
// reading, with "Could not read the archive: {}" in the library notice and
// the flag lowered, or goes on with import_checked_archive.
void start_library_archive_import(App& app, const std::string& path, const std::string& mode);

// Queues the import of an archive found readable. The archive is copied
// rather than read into memory, so a large one neither stalls a frame nor
// fills memory; every failure comes back as a 500 reply. An import that
// cannot be queued lowers the flag again and says so in the notice.
void import_checked_archive(App& app, const std::string& path, const std::string& mode);

// Raises `normalizing` and sends the library-wide normalisation.
void start_library_normalization(App& app);

}  // namespace hm::app
