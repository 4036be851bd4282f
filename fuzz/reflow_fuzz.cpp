// The click procedure as reflowrun runs it (a real file loaded by the memory stream, the document
// as the view, a fixed-pitch measure) against the reference procedure: same text, same colour at
// every position, same error, the document's own checks, and the displayed lines a fresh layout
// of the text gives.
//
// Input: one byte for the view (its width, the measure, the document or the plain view that
// copies the text and types the chunks in) and the load (the file mapped where it lies, as the
// program loads its own files, or copied, as without a lease), then the width text, then the
// file's bytes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/TestTuning.h"
#include "ProcedureCheck.h"
#include "ProcedureFakes.h"
#include "ReferenceExtras.h"
#include "FuzzInput.h"
#include "core/Exceptions.h"
#include "core/MappedFile.h"
#include "core/MemoryStream.h"
#include "document/RichDocument.h"
#include "reference/ReferenceModel.h"
#include "reflow/FixedAnswers.h"
#include "reflow/Reflow.h"

namespace {

using namespace bytefold;
using fakes::PlainView;
namespace ref = bytefold::reference;

[[noreturn]] void Finding(const char* what, long long detail = 0) {
    std::fprintf(stderr, "procedure disagrees with the reference: %s (%lld)\n", what, detail);
    std::abort();
}


// One file, rewritten for every input, in memory-backed storage where there is some.
const std::string& FilePath() {
    static const std::string path = [] {
        std::string dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        std::string pattern = dir + "/bytefold-fuzz-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) Finding("cannot make a file to load");
        ::close(fd);
        static std::string remove;
        remove = pattern;
        std::atexit([] { ::unlink(remove.c_str()); });
        return pattern;
    }();
    return path;
}

void WriteFile(const std::string& bytes) {
    const int fd = ::open(FilePath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) Finding("cannot write the file to load");
    ::close(fd);
}

// Whether this process gets a read lease on the file, on a filesystem whose files are mapped:
// where it does, a load asked to map maps.
bool LeasesWork() {
    static const bool work = [] {
        const int fd = ::open(FilePath().c_str(), O_RDONLY | O_CLOEXEC);
        const bool leased = fd >= 0 && MappedFile::LeaseHoldsEveryWriter(fd) && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
        if (fd >= 0) ::close(fd);
        return leased;
    }();
    return work;
}

// The procedure's stream, checked after every load, loaded the way the input asks; a mapping asked
// for and not made would leave the mapped path unfuzzed, so it is a finding too.
struct FuzzStream : fakes::CheckedStream {
    static inline bool map = true;
    void LoadFromFile(const std::string& fileName) {
        testutil::TestTuning().mapFiles.store(map);
        CheckedStream::LoadFromFile(fileName);
        testutil::TestTuning().mapFiles.store(true);
        if (Size() > 0 && Mapped() != (map && LeasesWork())) Finding("the file was not loaded the way the input asks", map);
    }
};

// The width text: now and then any bytes at all, mostly a number written as a person might.
std::string WidthText(fuzz::Input& in) {
    const std::uint8_t mode = in.Byte();
    if (mode < 0x40) return in.Raw(mode & 15);
    const auto value = static_cast<std::int8_t>(in.Byte());
    std::string text = (mode & 0x10) ? " " : "";
    char buffer[32];
    if (mode & 0x20) {
        std::snprintf(buffer, sizeof buffer, "$%X", static_cast<unsigned>(static_cast<std::int32_t>(value)));
    } else {
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(value));
    }
    return text + buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t view = in.Byte();
    const int columns = 1 + (view & 31);
    const bool copied = view & 0x20;
    const bool measured = view & 0x40;
    const bool plain = view & 0x80;
    const std::string width = WidthText(in);
    // Blocks of a few bytes, so that their cuts fall inside small files; now and then the view's own.
    const std::uint8_t blocks = in.Byte();
    const Pos blockSize = blocks < 200 ? 4 + blocks % 29 : BlockCuts::kDefaultSize;
    const std::string file = in.Rest();
    WriteFile(file);

    FixedPitchMeasure fixedPitch;
    MeasuredFixedPitch measuredPitch;
    RichDocument doc;
    doc.SetLayout(measured ? static_cast<const Measure*>(&measuredPitch) : &fixedPitch, columns);
    doc.SetBlockSize(blockSize);
    FixedPicker picker{FilePath()};
    const FixedEdit edit{width};
    FuzzStream::map = !copied;
    const testutil::Raised raised = testutil::RaisedBy([&] {
        if (plain) {
            PlainView v{doc};
            RunReflow<FuzzStream>(v, picker, edit);
        } else {
            RunReflow<FuzzStream>(doc, picker, edit);
        }
    });

    const ref::Outcome want = ref::RunProcedure(file, width, columns, doc.DefaultColour(), ref::FixedPitchWidth, blockSize);
    if (const std::string difference = ref::OutcomeDifference(doc, raised, want); !difference.empty()) Finding(difference.c_str());
    // Every displayed line, walked by position from the start.
    const auto lines = ref::LayOut(want.text, columns, ref::FixedPitchWidth, blockSize);
    LineSpan line = doc.LineAt(0);
    for (std::size_t i = 0;; ++i) {
        if (i >= lines.size() || !ref::SameSpan(line, lines[i])) Finding("a line", static_cast<long long>(i));
        const auto next = doc.NextLine(line);
        if (!next) {
            if (i + 1 != lines.size()) Finding("the count of lines", static_cast<long long>(i + 1));
            break;
        }
        line = *next;
    }
    return 0;
}
