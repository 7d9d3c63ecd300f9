// The readers of the records the router answers with, each beside its
// writer in the core: strict, so a record the window cannot trust is none.
#include <gtest/gtest.h>

#include "core/api/routes.h"
#include "core/base/core_state.h"
#include "core/convert/converter.h"
#include "core/db/collection_records.h"
#include "core/db/sound_record.h"
#include "core/import/file_import.h"
#include "core/import/importer.h"

using namespace hm::core;

// Each case shares a prefix holding the four required fields and left without its closing brace,
// so a case can append fields before closing it. The minimal record shows what the optional fields
// fall back to when absent.
TEST(RecordReaders, SoundDecoderIsStrict) {
    const char* base = R"({"id": 1, "name": "Door", "filepath": "/x/door.mp3", "category": "Foley")";
    auto minimal = read_sound(Json::parse(std::string(base) + "}"));
    ASSERT_TRUE(minimal.ok()) << minimal.error();
    EXPECT_EQ(minimal->filename, "");
    EXPECT_TRUE(minimal->tags.empty());
    EXPECT_EQ(minimal->duration, 0);
    EXPECT_FALSE(minimal->waveform_data.has_value());
    EXPECT_FALSE(minimal->is_favorite);

    // Absent and null differ: tags may be left out but not be null, while subcategory may be null.
    // The integer 3 passes as a duration, but 2.5 isn't a play count and 1 isn't a boolean. One
    // bad element in tags or waveform_data refuses the whole record.
    struct Case {
        const char* extra;
        bool ok;
    } cases[] = {
        {R"(, "subcategory": null)", true},
        {R"(, "tags": null)", false},
        {R"(, "duration": 3)", true},
        {R"(, "is_favorite": 1)", false},
        {R"(, "sound_count": 4)", true},
        {R"(, "waveform_data": [0.1, 1])", true},
        {R"(, "waveform_data": [0.1, "x"])", false},
        {R"(, "times_played": 2.5)", false},
        {R"(, "tags": ["a", 2])", false},
        {R"(, "created_at": null)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_sound(Json::parse(std::string(base) + c.extra + "}")).ok(), c.ok) << c.extra;

    // The parser keeps 7.0 as a floating-point number, so it is refused as an id although its
    // value is whole.
    EXPECT_FALSE(
        read_sound(Json::parse(R"({"id": 7.0, "name": "a", "filepath": "b", "category": "c"})")).ok());
    auto missing = read_sound(Json::parse(R"({"id": 7, "filepath": "b", "category": "c"})"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "missing field `name`");
    // A document that isn't an object comes back as a failed result, not as an exception.
    EXPECT_FALSE(read_sound(Json(nullptr)).ok());
}

TEST(RecordReaders, OtherRecords) {
    // Without progress and sound the job is refused. With both present, a null sound reads as no
    // sound.
    EXPECT_FALSE(read_import_job(Json::parse(R"({"id": "a", "url": "u", "status": "pending"})")).ok());
    auto job = read_import_job(
        Json::parse(R"({"id": "a", "url": "u", "status": "done", "progress": 100, "sound": null})"));
    ASSERT_TRUE(job.ok());
    EXPECT_FALSE(job->sound.has_value());
    // The nested sound lacks its name, filepath and category. That fails the whole job instead of
    // passing as a job without a sound.
    EXPECT_FALSE(
        read_import_job(
            Json::parse(R"({"id": "a", "url": "u", "status": "done", "progress": 1, "sound": {"id": 1}})"))
            .ok());

    // An empty list is a valid answer and must stay distinct from an error body, which has no
    // results at all.
    EXPECT_TRUE(read_import_results(Json::parse(R"({"results": []})"))->empty());
    EXPECT_FALSE(read_import_results(Json::parse(R"({"error": "x"})")).ok());
    auto coll = read_collection(Json::parse(R"({"id": 2, "name": "Hits", "created_at": "t"})"));
    ASSERT_TRUE(coll.ok());
    EXPECT_EQ(coll->sound_count, 0);
    EXPECT_FALSE(read_category_info(Json::parse(R"({"name": "Foley"})")).ok());
}

// The entry whose id is "two" is dropped and its neighbours kept, so id 3 moves up to index 1. The
// total of 3 isn't held against the two sounds left. Only when sounds itself isn't a list is there
// no answer.
TEST(RecordReaders, OneBadSoundDoesNotEmptyTheList) {
    auto list = read_sound_list(Json::parse(R"({"sounds": [
        {"id": 1, "name": "a", "filepath": "p", "category": "c"},
        {"id": "two", "name": "b", "filepath": "p", "category": "c"},
        {"id": 3, "name": "c", "filepath": "p", "category": "c"}], "total": 3})"));
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].id, 3);
    EXPECT_FALSE(read_sound_list(Json::parse(R"({"sounds": 5})")).has_value());
}

TEST(RecordReaders, StatusesReadBackAsTheyAreWritten) {
    for (JobStatus s :
         {JobStatus::Pending, JobStatus::FetchingMetadata, JobStatus::Categorizing, JobStatus::Downloading,
          JobStatus::Converting, JobStatus::GeneratingWaveform, JobStatus::Done, JobStatus::Error}) {
        // Only the id and status are set, so the writer's output for an otherwise default job must
        // also satisfy the strict reader. A new status has to be added to the list above by hand
        // to be covered.
        ImportJob job;
        job.id = "a";
        job.status = s;
        auto read = read_import_job(import_job_to_json(job));
        ASSERT_TRUE(read.ok()) << job_status_text(s) << ": " << read.error();
        EXPECT_EQ(read->status, s) << job_status_text(s);
    }
    for (ImportOutcome o : {ImportOutcome::Imported, ImportOutcome::Skipped, ImportOutcome::Error}) {
        auto read = read_file_import_result(
            file_import_result_to_json(make_file_import_result("a", "a", "c", o, {})));
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read->status, o) << import_outcome_text(o);
    }
    // A status the core never writes is no status.
    auto odd = read_convert_job(Json::parse(
        R"({"id": "a", "url": "u", "format": "mp3", "status": "throttled", "progress": 1, "message": ""})"));
    ASSERT_FALSE(odd.ok());
    EXPECT_EQ(odd.error(), "unknown variant `throttled` of `status`");
}

// Arguments fill the pattern's placeholders from left to right, and too few of them throw instead
// of leaving a gap in the path. The closing loop also ties the table's order to the enum: entry i
// must carry id i, so a route inserted in one place only fails here.
TEST(RouteList, PathsFillTheirNamesInOrder) {
    EXPECT_EQ(route_path(RouteId::ListSounds), "/api/sounds");
    EXPECT_EQ(route_path(RouteId::AddCollectionSound, {"4"}), "/api/collections/4/sounds");
    EXPECT_EQ(route_path(RouteId::RemoveCollectionSound, {"4", "9"}), "/api/collections/4/sounds/9");
    EXPECT_EQ(route_path(RouteId::ImportJobStatus, {"j-1"}), "/api/import/status/j-1");
    EXPECT_THROW(route_path(RouteId::GetSound), std::logic_error);
    // Each id is listed once.
    for (size_t i = 0; i < kRouteCount; ++i) EXPECT_EQ(size_t(kRoutes[i].id), i) << kRoutes[i].pattern;
}
