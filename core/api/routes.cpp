/*
 * Finds a route in kRoutes by its id and fills its pattern to build a request path, throwing
 * logic_error when the id or a needed segment is missing.
 */
#include "core/api/routes.h"

#include <stdexcept>

namespace hm::core {

const Route& route(RouteId id) {
    for (const Route& r : kRoutes)
        if (r.id == id) return r;
    throw std::logic_error("a route missing from the list");
}

std::string route_path(RouteId id, std::initializer_list<std::string_view> segments) {
    const std::string_view pattern = route(id).pattern;
    std::string path = "/api/";
    auto next = segments.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '{') {
            path += pattern[i];
            continue;
        }
        if (next == segments.end()) throw std::logic_error("a route's path given too few segments");
        path += *next++;
        // Lands on the closing brace, which ++i then steps over: in "sounds/{id}/play", i goes
        // from 7 to 10, then 11.
        i = pattern.find('}', i);
    }
    return path;
}

}  // namespace hm::core
