// The examples' console: the programs print one line per step of their own, and the library's
// lines (its documented diagnostics, such as "DisplayWindow::Cycle(): new basemap ...") go
// through the message sink into a log file, counted for the summary. --verbose shows them live
// as well.
#pragma once

#include <KuvPixel.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace examples {

class LibraryLog {
public:
    // Appends to path, under a line naming the program; a log that cannot be opened leaves the
    // lines on the console.
    LibraryLog(const std::string& path, const char* program, bool verbose)
        : fPath(path), fVerbose(verbose), fFile(std::fopen(path.c_str(), "a")) {
        if (fFile == nullptr)
            std::fprintf(stderr, "%s: cannot open %s: the library's lines stay here\n", program,
                         path.c_str());
        else
            std::fprintf(fFile, "== %s\n", program);
        kuv::SetMessageSink(&LibraryLog::receive, this);
    }
    ~LibraryLog() {
        kuv::SetMessageSink(nullptr);
        if (fFile != nullptr) std::fclose(fFile);
    }
    LibraryLog(const LibraryLog&) = delete;
    LibraryLog& operator=(const LibraryLog&) = delete;

    // The library's lines received so far.
    long Lines() {
        std::lock_guard<std::mutex> guard(fLock);
        return fLines;
    }
    const std::string& Path() const { return fPath; }

private:
    // On the thread that printed; one line at a time.
    static void receive(kuv::MessageStream stream, const char* text, void* context) {
        LibraryLog& log = *static_cast<LibraryLog*>(context);
        std::lock_guard<std::mutex> guard(log.fLock);
        ++log.fLines;
        if (log.fFile != nullptr) {
            std::fputs(text, log.fFile);
            std::fflush(log.fFile);
        }
        if (log.fVerbose || log.fFile == nullptr) {
            FILE* console = stream == kuv::MessageStream::out ? stdout : stderr;
            std::fputs(text, console);
            std::fflush(console);
        }
    }

    std::string fPath;
    bool fVerbose;
    FILE* fFile;
    std::mutex fLock;
    long fLines = 0;
};

} // namespace examples
