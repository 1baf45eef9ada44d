#pragma once
// A built image read back for the preview: its routes, the stops they fall into and each stop's
// events, over the inspector's reading of the tables. The image stores no stop table; a stop
// begins with the event whose display list carries the stop's display block (the route number
// leads it), as the builder gives it to the first event of every stop.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/image_inspector.h"

namespace korvis::preview {

struct PreviewStop {
    std::string nameUtf8;        // from its first event's name and current-stop text
    std::vector<size_t> events;  // indices into InspectedRoute::events, in order
};

struct PreviewRoute {
    std::vector<PreviewStop> stops;
};

struct ImagePreview {
    std::vector<uint8_t> bytes;        // the image as read; never changed
    image::InspectedImage image;
    std::vector<PreviewRoute> routes;  // parallel to image.routes
};

// One event of the image, all numbers from 0.
struct EventRef {
    size_t route = 0;
    size_t event = 0;  // index into InspectedRoute::events
};

// Reads `bytes` into `out`. False with `error` (Russian) when the image has no routes to show:
// no header, an unwritten header, or no route at all. Faults inside single events are left for
// the rendering of that event to report.
bool OpenImagePreview(std::vector<uint8_t> bytes, ImagePreview& out, std::string& error);

// The stop an event belongs to, or -1.
int StopOfEvent(const ImagePreview& preview, EventRef ref);

// The events to render for a route (every event in order), a stop (its events) or one event of
// a stop; numbers from 1 as the operator gives them, 0 meaning "all". False with `error`
// (Russian) when a number is outside the image.
bool SelectEvents(const ImagePreview& preview, int route, int stop, int event, std::vector<EventRef>& out,
                  std::string& error);

}  // namespace korvis::preview
