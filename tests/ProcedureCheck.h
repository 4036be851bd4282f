// Whether a run of the click procedure left the document as the reference procedure ends the same
// run: one judgement for the differential test and the reflow fuzz target alike.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "document/RichDocument.h"
#include "reference/ReferenceModel.h"

namespace bytefold::reference {

// The first way the document differs from the reference's outcome: its own check, the error the
// run raised, the text, its colour runs; empty when there is none. The displayed lines are
// left to the caller, which may look them up by number or walk them.
inline std::string OutcomeDifference(const RichDocument& doc, const testutil::Raised& raised, const Outcome& expected) {
    using testutil::Str;
    using testutil::Visible;
    try {
        doc.Check();
    } catch (const std::logic_error& e) {
        return Str("Check: ", e.what());
    }
    if (raised != expected.raised) return Str("raised ", raised, ", expected ", expected.raised);
    if (doc.Text() != expected.text) return Str("text \"", Visible(doc.Text()), "\", expected \"", Visible(expected.text), '"');
    const std::vector<testutil::ColourRun> runs = testutil::ColourRuns(doc);
    for (std::size_t i = 0; i < std::max(runs.size(), expected.colours.size()); ++i) {
        if (i >= runs.size()) return Str("no colour run where ", expected.colours[i], " is expected");
        if (i >= expected.colours.size()) return Str("colour run ", runs[i], " where none is expected");
        if (runs[i] != expected.colours[i]) return Str("colour run ", runs[i], ", expected ", expected.colours[i]);
    }
    return {};
}

}  // namespace bytefold::reference
