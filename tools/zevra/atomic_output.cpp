#include "atomic_output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace zevra::tool {

namespace {

// Read by the signal handler, so a plain array rather than a std::string.
char gTemporaryPath[PATH_MAX] = {};

void RememberTemporary(const std::string& path) {
    if (path.size() >= sizeof gTemporaryPath) return;
    std::memcpy(gTemporaryPath, path.c_str(), path.size() + 1);
}

void ForgetTemporary() { gTemporaryPath[0] = '\0'; }

void RemoveTemporaryAndEnd(int signalNumber) {
    if (gTemporaryPath[0] != '\0') unlink(gTemporaryPath);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Creates the file, so that no other writer can take the name meanwhile.
bool CreateTemporary(const std::string& path, std::string& error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        unlink(path.c_str());  // left by an earlier process of the same number that was killed
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
        error = SystemError("cannot write to the output folder " + FolderOf(path));
        return false;
    }
    close(fd);
    return true;
}

bool SyncToDisk(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    if (!synced) error = SystemError("cannot write the output");
    if (fd >= 0) close(fd);
    return synced;
}

}  // namespace

std::string TemporaryNameFor(const std::string& output, pid_t writer) {
    // Short enough for any folder's name limit of 255 bytes.
    const std::string name = NameOf(output).substr(0, 200);
    const std::string folder = FolderOf(output);
    return (folder == "/" ? "" : folder) + "/." + name + ".zevra-" + std::to_string(writer) + ".tmp";
}

bool WriteImageAtomically(const std::string& output, imaging::ImageFormat format, const imaging::RasterImage& image,
                          std::string& error) {
    const std::string temporary = TemporaryNameFor(output, getpid());
    RememberTemporary(temporary);
    if (!CreateTemporary(temporary, error)) {
        ForgetTemporary();
        return false;
    }
    bool written = imaging::WriteImageFile(temporary, format, image, error) && SyncToDisk(temporary, error);
    if (written && rename(temporary.c_str(), output.c_str()) != 0) {
        error = SystemError("cannot put the output in place");
        written = false;
    }
    if (!written) unlink(temporary.c_str());
    ForgetTemporary();
    return written;
}

void RemoveTemporaryFileOnSignals() {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, RemoveTemporaryAndEnd);
}

}  // namespace zevra::tool
