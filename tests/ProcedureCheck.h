// Whether a run of the click procedure left the document as the reference procedure ends the same
// run: one judgement for the differential test and the reflow fuzz target alike.
#pragma once

#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "document/RichDocument.h"
#include "reference/ReferenceModel.h"

namespace bytefold::reference {

// The first way the document differs from the reference's outcome: its own check, the error the
// run raised, the text, a position's colour; empty when there is none. The displayed lines are
// left to the caller, which may look them up by number or walk them.
inline std::string OutcomeDifference(const RichDocument& doc, const testutil::Raised& raised, const Outcome& expected) {
    using testutil::Str;
    using testutil::Visible;
    try {
        doc.Check();
    } catch (const std::logic_error& e) {
        return Str("Check: ", e.what());
    }
    if (raised.className != expected.errorClass || raised.message != expected.errorMessage) {
        return Str("raised ", raised, ", expected ", testutil::Raised{expected.errorClass, expected.errorMessage});
    }
    if (doc.Text() != expected.text) return Str("text \"", Visible(doc.Text()), "\", expected \"", Visible(expected.text), '"');
    for (Pos p = 0; p < doc.Length(); ++p) {
        if (doc.ColourAt(p) != expected.colours[static_cast<std::size_t>(p)]) {
            return Str("colour at ", p, " is ", doc.ColourAt(p), ", expected ", expected.colours[static_cast<std::size_t>(p)]);
        }
    }
    return {};
}

}  // namespace bytefold::reference
