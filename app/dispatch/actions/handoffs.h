// Commands that hand the user over to content kept elsewhere: a reference document shown in
// the overlay's viewer, a template's form opened in the hub, and the overlay's recording card.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/base/event_sink.h"

namespace tavlo::app::dispatch {

// Finds the document by its spoken name (trimmed; case, accents and spaces aside) and previews
// it, or says it found none.
void show_document(base::EventSink& app, std::string_view name);
// Counts one opening of the document and sends it to the overlay's viewer; an id no document
// has does nothing at all.
void preview_document(base::EventSink& app, std::uint64_t id);

// Finds the template by its spoken name and opens its form in the hub, or says it found none.
void open_template(base::EventSink& app, std::string_view name);

// Shows the recording card with whether a long-form recording is running and since when.
void preview_recording(base::EventSink& app);

}  // namespace tavlo::app::dispatch
