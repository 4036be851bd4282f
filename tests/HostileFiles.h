// Files a user can pick that cannot be loaded, in one table for the three places that must refuse
// them: the memory stream loading the file, the click procedure on a document, and Form1 with its
// real file dialog. Each row makes its file, may act between the pick and the load, names the
// error every layer ends in and the layers that can run it; each layer's test runs its rows.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace bytefold::testutil {

// Where a row is run: bits of a row's `layers`.
enum HostileLayer : unsigned { kStreamLayer = 1, kProcedureLayer = 2, kWindowLayer = 4, kEveryLayer = 7 };

// Where a row makes its file, and what must last until the load is over.
class HostileScene {
public:
    explicit HostileScene(TempDir& dir) : dir(dir) {}
    TempDir& dir;
    // Another process holds the file open in this mode until the scene ends.
    void HoldOpen(const std::string& path, int flags) {
        holder_ = std::make_unique<FileHolder>(path, flags);
        if (!holder_->Opened()) throw std::runtime_error("another process could not open " + path);
    }
    void End() { holder_.reset(); }

private:
    std::unique_ptr<FileHolder> holder_;
};

struct HostileFile {
    const char* what;
    std::function<std::string(HostileScene&)> make;  // makes the file; returns the path picked
    std::function<void(const std::string& path)> afterPick;  // between the pick and the load; may be empty
    Raised error;  // what every layer that runs the row ends in; "$FILE" stands for the path
    unsigned layers = kEveryLayer;
    bool loadsOnceOver = false;  // once the scene has ended, the same path loads (it holds "ABC")

    Raised ErrorFor(const std::string& path) const {
        Raised r = error;
        if (const auto at = r.message.find("$FILE"); at != std::string::npos) r.message.replace(at, 5, path);
        return r;
    }
};

inline const std::vector<HostileFile>& HostileFiles() {
    const Raised openError{"EFOpenError", "Cannot open file $FILE"};
    const auto fails = [](const char* call, bool ok) {
        if (!ok) throw std::runtime_error(Str(call, ": ", std::strerror(errno)));
    };
    const auto heldForWriting = [](const char* name, int flags) {
        return [name, flags](HostileScene& s) {
            const std::string path = s.dir.Write(name, "ABC");
            s.HoldOpen(path, flags);
            return path;
        };
    };
    static const std::vector<HostileFile> files = {
        {"a directory", [](HostileScene& s) { return s.dir.Path(); }, {}, openError,
         kStreamLayer | kProcedureLayer},  // the dialog opens a folder instead of answering with it
        {"an empty name", [](HostileScene&) { return std::string(); }, {}, openError,
         kStreamLayer | kProcedureLayer},  // the dialog answers no empty name
        {"a FIFO with no writer",
         [fails](HostileScene& s) {
             const std::string path = s.dir / "fifo";
             fails("mkfifo", ::mkfifo(path.c_str(), 0644) == 0);
             return path;
         },
         {}, openError},
        {"a Unix socket with a listener", [](HostileScene& s) { return s.dir.ListeningSocket("listening"); }, {}, openError},
        {"a Unix socket nobody listens on",
         [fails](HostileScene& s) {
             const std::string path = s.dir / "socket";
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
             const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             ::close(fd);  // the name stays; opening it fails
             fails("bind", bound);
             return path;
         },
         {}, openError},
        {"/dev/null", [](HostileScene&) { return std::string("/dev/null"); }, {}, openError},
        {"/dev/zero", [](HostileScene&) { return std::string("/dev/zero"); }, {}, openError},
        {"/dev/urandom", [](HostileScene&) { return std::string("/dev/urandom"); }, {}, openError},
        {"a symbolic link loop",
         [fails](HostileScene& s) {
             fails("symlink", ::symlink((s.dir / "loop-b").c_str(), (s.dir / "loop-a").c_str()) == 0);
             fails("symlink", ::symlink((s.dir / "loop-a").c_str(), (s.dir / "loop-b").c_str()) == 0);
             return s.dir / "loop-a";
         },
         {}, openError},
        {"a symbolic link to itself",
         [fails](HostileScene& s) {
             fails("symlink", ::symlink("self", (s.dir / "self").c_str()) == 0);
             return s.dir / "self";
         },
         {}, openError},
        {"a link whose target does not exist",
         [fails](HostileScene& s) {
             fails("symlink", ::symlink("nowhere", (s.dir / "dangling").c_str()) == 0);
             return s.dir / "dangling";
         },
         {}, openError},
        {"a name that does not exist", [](HostileScene& s) { return s.dir / "typed-name.txt"; }, {}, openError},
        {"a name in a folder that does not exist", [](HostileScene& s) { return s.dir / "no-such-folder/typed-name.txt"; }, {}, openError},
        {"a file deleted between the pick and the load", [](HostileScene& s) { return s.dir.Write("deleted.txt", "ABC"); },
         [fails](const std::string& path) { fails("unlink", ::unlink(path.c_str()) == 0); }, openError},
        {"a file replaced by a folder between the pick and the load", [](HostileScene& s) { return s.dir.Write("replaced.txt", "ABC"); },
         [fails](const std::string& path) {
             fails("unlink", ::unlink(path.c_str()) == 0);
             fails("mkdir", ::mkdir(path.c_str(), 0755) == 0);
         },
         openError},
        // Refused while another process may be changing it; the same file loads once it is done.
        {"a file another process holds open write only", heldForWriting("busy-w.txt", O_WRONLY), {}, openError, kEveryLayer, true},
        {"a file another process holds open to read and write", heldForWriting("busy-rw.txt", O_RDWR), {}, openError, kEveryLayer, true},
        {"a file another process holds open for appending", heldForWriting("busy-a.txt", O_WRONLY | O_APPEND), {}, openError, kEveryLayer,
         true},
        // Size alone refuses nothing a disk can hold (only past 2^56 bytes): sparse files past 2 GiB
        // load, and memorystream_test and reflow_test hold them to their bytes and their chunks.
    };
    return files;
}

}  // namespace bytefold::testutil
