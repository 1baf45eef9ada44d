// Chain links of the data-model objects.
#include "model/vc_base.h"

namespace korvis::model {

// Splices this object between `after` and its old successor; with no `after` the object starts
// unlinked.
TvcCustomCollection::TvcCustomCollection(std::optional<std::string> name, TvcCustomCollection* after)
    : TvcBase(std::move(name)) {
    if (!after) return;
    Prev = after;
    Next = after->Next;
    if (Next) Next->Prev = this;
    after->Next = this;
}

// Joins the neighbours to each other.
TvcCustomCollection::~TvcCustomCollection() {
    if (Next) Next->Prev = Prev;
    if (Prev) Prev->Next = Next;
}

}  // namespace korvis::model
