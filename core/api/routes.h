// The one list of the routes: each one's id, method and path, in the order
// a request's path is matched. The route table gives each id its handler;
// the window's client names a route by its id and fills in its path.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace hm::core {

enum class RouteId : uint8_t {
    ListSounds,
    FindDuplicates,
    GetSound,
    ListCategories,
    ListCollections,
    CreateCollection,
    AddCollectionSound,
    RemoveCollectionSound,
    ListSmartCollections,
    LoadSettings,
    SaveSettings,
    ListImportJobs,
    ImportJobStatus,
    StartImportJobs,
    ImportFilePaths,
    ImportDownload,
    UpdateSound,
    DeleteSound,
    RecordPlay,
    RecategorizeSound,
    TrimSound,
    NormalizeSounds,
    ExportLibrary,
    ListConvertJobs,
    ConvertJobStatus,
    StartConvertJobs,
    StartFileConvertJobs,
    ListDownloads,
    DownloadsFolder,
    DeleteDownloads,
    AddToResolve,
};

struct Route {
    RouteId id;
    const char* method;
    const char* pattern;  // segments after "api"; {name} matches any one segment
};

// In matching order: "sounds/duplicates" stays ahead of "sounds/{id}".
inline constexpr Route kRoutes[] = {
    {RouteId::ListSounds, "GET", "sounds"},
    {RouteId::FindDuplicates, "GET", "sounds/duplicates"},
    {RouteId::GetSound, "GET", "sounds/{id}"},
    {RouteId::ListCategories, "GET", "categories"},
    {RouteId::ListCollections, "GET", "collections"},
    {RouteId::CreateCollection, "POST", "collections"},
    {RouteId::AddCollectionSound, "POST", "collections/{id}/sounds"},
    {RouteId::RemoveCollectionSound, "DELETE", "collections/{id}/sounds/{soundId}"},
    {RouteId::ListSmartCollections, "GET", "smart-collections"},
    {RouteId::LoadSettings, "GET", "settings"},
    {RouteId::SaveSettings, "PATCH", "settings"},
    {RouteId::ListImportJobs, "GET", "import"},
    {RouteId::ImportJobStatus, "GET", "import/status/{jobId}"},
    {RouteId::StartImportJobs, "POST", "import"},
    {RouteId::ImportFilePaths, "POST", "import/paths"},
    {RouteId::ImportDownload, "POST", "sounds/import-local"},
    {RouteId::UpdateSound, "PATCH", "sounds/{id}"},
    {RouteId::DeleteSound, "DELETE", "sounds/{id}"},
    {RouteId::RecordPlay, "POST", "sounds/{id}/play"},
    {RouteId::RecategorizeSound, "POST", "sounds/{id}/recategorize"},
    {RouteId::TrimSound, "POST", "sounds/trim"},
    {RouteId::NormalizeSounds, "POST", "sounds/normalize"},
    {RouteId::ExportLibrary, "POST", "library/export"},
    {RouteId::ListConvertJobs, "GET", "convert"},
    {RouteId::ConvertJobStatus, "GET", "convert/status/{jobId}"},
    {RouteId::StartConvertJobs, "POST", "convert"},
    {RouteId::StartFileConvertJobs, "POST", "convert/files"},
    {RouteId::ListDownloads, "GET", "downloads"},
    {RouteId::DownloadsFolder, "GET", "downloads/folder"},
    {RouteId::DeleteDownloads, "DELETE", "downloads"},
    {RouteId::AddToResolve, "POST", "resolve/add"},
};
inline constexpr size_t kRouteCount = sizeof(kRoutes) / sizeof(kRoutes[0]);

const Route& route(RouteId id);

// The path a request of the route goes to ("/api/sounds/42"): each {name}
// of its pattern filled with the next of `segments`, in order.
std::string route_path(RouteId id, std::initializer_list<std::string_view> segments = {});

}  // namespace hm::core
