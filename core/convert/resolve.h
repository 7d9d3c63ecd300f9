// The DaVinci Resolve bridge: places a file on the open Resolve timeline
// by running a small embedded Python script with Resolve's own scripting
// module, and turns the script's one-line answer into the route's answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/api_response.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace hm::core {

// The body of POST /api/resolve/add as the editor bridge takes it.
struct ResolveAddRequest {
    std::string path;
    uint32_t track = 3;
    bool dry_run = false;
    bool align = false;
    bool mute_a1 = false;
};
ResolveAddRequest resolve_add_request_of_body(const Json& body);

// Where Resolve and the interpreter live; tests point these elsewhere.
struct ResolveInstall {
    std::string scripting_dir = "/opt/resolve/Developer/Scripting";
    std::string library = "/opt/resolve/libs/Fusion/fusionscript.so";
    std::string interpreter = "/usr/bin/python3";
};

// "-c", the script, the path, the track (at least 1) and the three flags
// as "1"/"0": dry run, align, mute A1.
std::vector<std::string> resolve_bridge_arguments(const ResolveAddRequest& request);

// Added to the program's own environment for the interpreter.
std::vector<std::pair<std::string, std::string>> resolve_bridge_environment(const ResolveInstall& install);

// The answer of the script's output: the last standard-output line that
// starts with "OK:" (success) or "ERR:" (failure), looking from the end;
// without one, "Resolve didn't answer ({})" with the last line of standard
// error or "no output".
Result<std::string> parse_resolve_answer(std::string_view stdout_bytes, std::string_view stderr_text);

// The success text or a failure text; waits for the script without a time
// limit on the calling (request) thread.
Result<std::string> resolve_add_to_timeline(const ResolveAddRequest& request,
                                            const ResolveInstall& install = ResolveInstall{});

// POST /api/resolve/add (body read by resolve_add_request_of_body):
// 200 {"message": text} or 409 {"error": text}.
ApiResponse handle_resolve_add(const Json& body, const ResolveInstall& install = ResolveInstall{});

}  // namespace hm::core
