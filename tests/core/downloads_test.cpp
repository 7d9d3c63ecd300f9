#include "core/convert/downloads.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "core/api/router.h"
#include "core/db/library.h"
#include "tests/core/core_fixture.h"
#include "tests/core/hostile_files.h"

using namespace hm::core;
namespace fs = std::filesystem;

namespace {

using hm::core::testing::write_file;

class DownloadsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(state_->db, nullptr); }

    Result<ApiResponse> api(const std::string& method, std::vector<std::string> segments,
                            const Json& body = nullptr) {
        return dispatch_api(state_, method, segments, {}, body);
    }

    // Files made one after another get increasing times.
    void add(const std::string& name, const std::string& text = "x") {
        write_file(dl_ + "/" + name, text);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }

    // The downloads folder is left to the routes to make.
    hm::core::testing::TempLibrary library_{{.tag = "hm-dl", .as_home = true, .folders = {}}};
    std::string root_ = library_.root.native();
    std::shared_ptr<CoreState>& state_ = library_.core;
    std::string dl_ = state_->paths.downloads_dir;
};

std::vector<std::string> names_of(const Json& listing) {
    std::vector<std::string> out;
    for (const Json& f : listing["files"]) out.push_back(f["name"]);
    return out;
}

}  // namespace

TEST_F(DownloadsTest, MissingFolderIsCreatedAndListsEmpty) {
    auto r = api("GET", {"downloads"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, Json({{"files", Json::array()}}));
    EXPECT_TRUE(fs::is_directory(dl_));
    fs::remove(dl_);
    auto folder = api("GET", {"downloads", "folder"});
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(folder->body, Json({{"path", dl_}}));
    EXPECT_TRUE(fs::is_directory(dl_));
}

TEST_F(DownloadsTest, ListsMediaNewestFirstWithSidecarFields) {
    fs::create_directories(dl_ + "/.hollowmere-convert-abc");
    add("old.wav");
    write_file(
        dl_ + "/old.wav.meta.json",
        R"({"sourceFile":"Rain.flac","title":"Rain","format":"wav","bitrate":null,"convertedAt":"x"})");
    add("Song.MP3", "12345");
    write_file(dl_ + "/Song.MP3.meta.json",
               R"({"sourceUrl":"https://youtu.be/x","title":"","bitrate":192,"sourceFile":0})");
    add("notes.txt");
    add("clip.mp4");
    write_file(dl_ + "/clip.mp4.meta.json", "not json");
    add("voice.m4a");
    write_file(dl_ + "/voice.m4a.meta.json", "[1,2]");
    // Entries that cannot be read are skipped, never emptying the list.
    fs::create_symlink(dl_ + "/nowhere", dl_ + "/broken.mp3");
    fs::create_symlink(dl_ + "/loop.wav", dl_ + "/loop.wav");

    auto r = api("GET", {"downloads"});
    ASSERT_TRUE(r.ok());
    Json files = r->body["files"];
    EXPECT_EQ(names_of(r->body), (std::vector<std::string>{"voice.m4a", "clip.mp4", "Song.MP3", "old.wav"}));

    const Json& song = files[2];
    std::vector<std::string> keys;
    for (auto& [k, v] : song.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "size", "format", "createdAt", "sourceUrl",
                                              "title", "bitrate", "sourceFile"}));
    EXPECT_EQ(song["path"], dl_ + "/Song.MP3");
    EXPECT_EQ(song["size"], 5);
    EXPECT_EQ(song["format"], "mp3");
    EXPECT_EQ(song["sourceUrl"], "https://youtu.be/x");
    EXPECT_TRUE(song["title"].is_null());       // an empty title is not truthy
    EXPECT_EQ(song["bitrate"], 192);            // copied as it is
    EXPECT_TRUE(song["sourceFile"].is_null());  // 0 is not truthy
    EXPECT_TRUE(
        std::regex_match(song["createdAt"].get<std::string>(),
                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << song["createdAt"];

    EXPECT_EQ(files[3]["sourceFile"], "Rain.flac");
    EXPECT_EQ(files[3]["title"], "Rain");
    EXPECT_TRUE(files[3]["bitrate"].is_null());
    for (int i : {0, 1})
        for (const char* k : {"sourceUrl", "title", "bitrate", "sourceFile"})
            EXPECT_TRUE(files[i][k].is_null());
}

TEST_F(DownloadsTest, DeleteIsConfinedToTheFolder) {
    fs::create_directories(dl_ + "/dir.mp3");
    write_file(root_ + "/Song.mp3", "outside");
    // The folder's neighbour: what "{folder}.meta.json" would name.
    write_file(root_ + "/downloads.meta.json", "{}");
    struct Case {
        Json body;
        std::vector<std::string> files;  // made before the request
        Json want;                       // {"deleted": n} or the error text
        std::vector<std::string> gone, kept;
    } cases[] = {
        {Json{{"names", {"../Song.mp3"}}},
         {"Song.mp3", "Song.mp3.meta.json"},
         Json{{"deleted", 1}},
         {"Song.mp3", "Song.mp3.meta.json"},
         {}},
        {Json{{"names", {"a.mp3", "b.wav", 7}}},
         {"a.mp3", "b.wav", "b.wav.meta.json"},
         Json{{"deleted", 2}},
         {"a.mp3", "b.wav", "b.wav.meta.json"},
         {}},
        {Json{{"name", "ghost.mp3"}},
         {"ghost.mp3.meta.json"},
         Json{{"deleted", 0}},
         {"ghost.mp3.meta.json"},
         {}},
        {Json{{"names", "a.mp3"}, {"name", "c.mp3"}},
         {"a.mp3", "c.mp3"},
         Json{{"deleted", 1}},
         {"c.mp3"},
         {"a.mp3"}},
        {Json{{"names", Json::array({1, 2})}, {"name", "a.mp3"}}, {}, Json{{"deleted", 0}}, {}, {"a.mp3"}},
        {Json{{"names", {"dir.mp3"}}}, {}, Json{{"deleted", 0}}, {}, {"dir.mp3"}},
        {Json::array(), {}, Json{{"deleted", 0}}, {}, {"a.mp3"}},
        // Names that reach outside or name the folder itself: nothing is
        // removed, not even the good names before them.
        {Json{{"names", {"a.mp3", ".."}}}, {}, "Path escapes allowed directory", {}, {"a.mp3"}},
        {Json{{"names", {"a.mp3", ""}}},
         {".meta.json"},
         "Path escapes allowed directory",
         {},
         {"a.mp3", ".meta.json"}},
        {Json{{"names", {"a.mp3", "."}}}, {}, "Path escapes allowed directory", {}, {"a.mp3"}},
        {Json{{"name", "/"}}, {}, "Path escapes allowed directory", {}, {"a.mp3"}},
        {Json{{"name", "x/.."}}, {}, "Path escapes allowed directory", {}, {"a.mp3"}},
    };
    for (const auto& c : cases) {
        for (const std::string& f : c.files) write_file(dl_ + "/" + f, "x");
        auto r = api("DELETE", {"downloads"}, c.body);
        if (c.want.is_string()) {
            ASSERT_FALSE(r.ok()) << c.body.dump();
            EXPECT_EQ(r.error(), c.want.get<std::string>());
        } else {
            ASSERT_TRUE(r.ok()) << c.body.dump() << " " << r.error();
            EXPECT_EQ(r->status, 200);
            EXPECT_EQ(r->body, c.want) << c.body.dump();
        }
        for (const std::string& f : c.gone)
            EXPECT_FALSE(fs::exists(dl_ + "/" + f)) << c.body.dump() << " " << f;
        for (const std::string& f : c.kept)
            EXPECT_TRUE(fs::exists(dl_ + "/" + f)) << c.body.dump() << " " << f;
    }
    EXPECT_TRUE(fs::exists(root_ + "/Song.mp3"));
    EXPECT_TRUE(fs::exists(root_ + "/downloads.meta.json"));
}

// Sidecars anyone can put beside a download are read only as regular files
// of a few kilobytes: none holds the listing, none is read without end.
TEST_F(DownloadsTest, SidecarsThatAreNotRegularFilesListAsNulls) {
    auto entries = hm::core::testing::hostile_entries(off_t(1) << 30);
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string name = "take" + std::to_string(i) + ".mp3";
        add(name);
        entries[i].make(dl_ + "/" + name + ".meta.json");
    }
    add("kept.mp3");
    write_file(dl_ + "/kept.mp3.meta.json", R"({"title":"Kept","sourceFile":5})");
    auto core = state_;
    auto listing = std::make_shared<Json>();
    ASSERT_TRUE(
        hm::core::testing::finishes_within([core, listing] { *listing = list_downloads(core->paths); }));
    const Json& files = (*listing)["files"];
    ASSERT_EQ(files.size(), entries.size() + 1);
    EXPECT_EQ(files[0]["title"], "Kept");
    EXPECT_EQ(files[0]["sourceFile"], 5);  // copied as it is; the page shows only text
    for (size_t i = 1; i < files.size(); ++i)
        for (const char* k : {"sourceUrl", "title", "bitrate", "sourceFile"})
            EXPECT_TRUE(files[i][k].is_null()) << files[i]["name"] << " " << k;
}

// A name that is not UTF-8 is shown with U+FFFD and carried as its bytes,
// which the delete takes back: the real file goes, with its sidecar.
TEST_F(DownloadsTest, ANameThatIsNotUtf8IsDeletedByItsBytes) {
    const std::string raw = "b\xff\xfe.mp3";
    add(raw);
    write_file(dl_ + "/" + raw + ".meta.json", R"({"title":"B"})");
    add("b\xef\xbf\xbd\xef\xbf\xbd.mp3");  // the display text of the other, as a real name
    auto r = api("GET", {"downloads"});
    ASSERT_TRUE(r.ok());
    const Json& files = r->body["files"];
    ASSERT_EQ(files.size(), 2u);
    const Json& odd = files[1];
    EXPECT_EQ(odd["name"], "b\xef\xbf\xbd\xef\xbf\xbd.mp3");
    EXPECT_EQ(odd["title"], "B");
    ASSERT_TRUE(odd.contains("nameBytes"));
    EXPECT_EQ(odd["nameBytes"], Json::array({98, 255, 254, 46, 109, 112, 51}));
    EXPECT_FALSE(files[0].contains("nameBytes"));  // a UTF-8 name keeps the nine keys

    auto deleted = api("DELETE", {"downloads"}, Json{{"names", Json::array({odd["nameBytes"]})}});
    ASSERT_TRUE(deleted.ok());
    EXPECT_EQ(deleted->body["deleted"], 1);
    EXPECT_FALSE(fs::exists(dl_ + "/" + raw));
    EXPECT_FALSE(fs::exists(dl_ + "/" + raw + ".meta.json"));
    EXPECT_TRUE(fs::exists(dl_ + "/b\xef\xbf\xbd\xef\xbf\xbd.mp3"));
    // Arrays that are not bytes name nothing.
    for (const Json& bad : {Json::array({256}), Json::array({-1}), Json::array({"a"}), Json::array()})
        EXPECT_EQ(api("DELETE", {"downloads"}, Json{{"names", Json::array({bad})}})->body["deleted"], 0);
}

// Only regular files are downloads (a link to one counts): a folder, a FIFO
// or a link to /dev/zero named like one is not listed, so the page never
// offers a Delete that would remove nothing.
TEST_F(DownloadsTest, OnlyRegularFilesAreListed) {
    fs::create_directories(dl_);
    add("real.mp3");
    fs::create_symlink(dl_ + "/real.mp3", dl_ + "/link to real.wav");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"d.mp3", [](const std::string& p) { fs::create_directories(p + "/inner"); }},
        {"empty.wav", [](const std::string& p) { fs::create_directories(p); }},
        {"folder link.m4a",
         [this](const std::string& p) { fs::create_directory_symlink(dl_ + "/d.mp3", p); }},
        {"pipe.mp4", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }},
        {"zero.mp3", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const Case& c : cases) c.make(dl_ + "/" + c.name);
    auto r = api("GET", {"downloads"});
    ASSERT_TRUE(r.ok());
    std::vector<std::string> names = names_of(r->body);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link to real.wav", "real.mp3"}));
}
