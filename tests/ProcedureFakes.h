// A stand-in view for the click procedure: it offers only the one-at-a-time operations (no bulk
// colouring) and takes texts as plain bytes, so that a run through it takes another path through
// the document than the shared file and the described chunks do. Header-only, for tests and fuzz
// targets alike; the dialog and edit field with fixed answers are reflow/FixedAnswers.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/ChunkText.h"
#include "core/Graphics.h"
#include "core/MemoryStream.h"
#include "document/RichDocument.h"

namespace fakes {

struct PlainView {
    bytefold::RichDocument& doc;
    void Clear() { doc.Clear(); }
    // A copy, not the shared bytes.
    void SetText(const bytefold::SharedText& text) { doc.SetText(text.bytes); }
    // The chunks typed in one after the other at the end, as a user could.
    void SetText(const bytefold::ChunkText& chunks) {
        doc.Clear();
        for (bytefold::Pos k = 0; k < chunks.count; ++k) {
            doc.Insert(doc.Length(), chunks.Chunk(k));
            doc.Insert(doc.Length(), "\r\n");
        }
        doc.SetSelStart(0);  // where a new text leaves it
    }
    std::int64_t Length() const { return doc.Length(); }
    void ReplaceLine(std::int64_t line, std::string_view text) { doc.ReplaceLine(line, text); }
    void SetSelStart(std::int64_t p) { doc.SetSelStart(p); }
    void SetSelLength(std::int64_t n) { doc.SetSelLength(n); }
    void SetSelColour(bytefold::TColor colour) { doc.SetSelColour(colour); }
};

// The procedure's stream, checked right after every load. It reads in blocks of a few dozen bytes,
// so that the files of a test meet the readers' block edges (and their threads) everywhere.
struct CheckedStream : bytefold::TMemoryStream {
    static constexpr std::int64_t kTestScanBlock = 61;
    CheckedStream() : TMemoryStream(kTestScanBlock) {}
    void LoadFromFile(const std::string& fileName) {
        TMemoryStream::LoadFromFile(fileName);
        Check();
    }
};

}  // namespace fakes
