// The data folders and the state every request and job thread shares.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

struct sqlite3;

namespace hm::core {

struct DataPaths {
    std::string root;
    std::string data_dir;
    std::string db_path;
    std::string library_dir;
    std::string downloads_dir;
    std::string tools_dir;
    std::string settings_path;
    std::string user_downloads_dir;
};

std::string home_folder();
DataPaths data_paths();

// One link-import job; its fields are filled in by the importer.
struct ImportJob {};

// The link converter's job table and scheduler state; filled in by the converter.
struct ConverterState {};

// Shared by reference counting between request and job threads. Its three
// locks are never held two at a time.
struct CoreState {
    DataPaths paths;

    std::mutex db_mutex;
    sqlite3* db = nullptr;

    std::mutex import_mutex;
    std::map<std::string, ImportJob> import_jobs;

    std::mutex converter_mutex;
    ConverterState converter;
};

}  // namespace hm::core
