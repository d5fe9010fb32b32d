#include "tools/zevra/atomic_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>

#include "imaging/file_names.h"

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

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The machine's name as it may stand in a file name: letters, digits, '-'.
std::string HostTag() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "host";
    std::string tag;
    for (const char* c = name; *c != '\0' && tag.size() < 32; ++c) {
        tag += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '-';
    }
    return tag.empty() ? "host" : tag;
}

std::string TemporarySuffix() { return ".zevra-" + HostTag() + "-"; }

// The file being written, and the name it has while it has one.
struct OutputFile {
    int fd = -1;
    bool named = false;  // written under a temporary name: no O_TMPFILE here
    std::string temporary;

    ~OutputFile() {
        if (fd >= 0) close(fd);
        if (!temporary.empty()) unlink(temporary.c_str());
        ForgetTemporary();
    }
    std::string DescriptorPath() const { return "/proc/self/fd/" + std::to_string(fd); }
};

bool NoNamelessFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

bool CreateNamed(const std::string& output, OutputFile& file) {
    file.temporary = TemporaryNameFor(output, getpid());
    RememberTemporary(file.temporary);
    file.named = true;
    file.fd = open(file.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.fd < 0 && errno == EEXIST) {
        unlink(file.temporary.c_str());  // left by an earlier process of the same number that was killed
        file.fd = open(file.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    return file.fd >= 0;
}

bool Create(const std::string& output, OutputFile& file, std::string& error) {
    const std::string folder = imaging::FolderOf(output);
    file.fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (file.fd < 0 && NoNamelessFiles(errno) && CreateNamed(output, file)) return true;
    if (file.fd < 0) {
        file.temporary.clear();
        error = SystemError("cannot write to the output folder " + folder);
        return false;
    }
    return true;
}

// The permission bits of the output this one replaces, if there is one.
void KeepPermissions(const std::string& output, const OutputFile& file) {
    struct stat existing{};
    if (stat(output.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return;
    fchmod(file.fd, existing.st_mode & 0777);
}

// A nameless file gets a temporary name first: link() cannot replace an
// existing output, rename() can.
bool PutInPlace(const std::string& output, OutputFile& file, std::string& error) {
    if (!file.named) {
        file.temporary = TemporaryNameFor(output, getpid());
        RememberTemporary(file.temporary);
        unlink(file.temporary.c_str());
        if (linkat(AT_FDCWD, file.DescriptorPath().c_str(), AT_FDCWD, file.temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            error = SystemError("cannot put the output in place");
            file.temporary.clear();
            return false;
        }
    }
    if (rename(file.temporary.c_str(), output.c_str()) != 0) {
        error = SystemError("cannot put the output in place");
        return false;
    }
    file.temporary.clear();
    ForgetTemporary();
    return true;
}

// So that a power cut after the output is reported written cannot lose its name.
void SyncFolder(const std::string& output) {
    const int fd = open(imaging::FolderOf(output).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

std::optional<pid_t> WriterOfTemporary(const std::string& name, const std::string& suffix) {
    const size_t at = name.rfind(suffix);
    if (name.size() < 2 || name[0] != '.' || at == std::string::npos || !name.ends_with(".tmp")) return std::nullopt;
    const std::string digits = name.substr(at + suffix.size(), name.size() - 4 - at - suffix.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<pid_t>(std::stol(digits));
}

// A write that stopped at the file-size limit (ulimit -f) says so, rather
// than the writer's own "Write Error".
std::optional<std::string> FileSizeLimitReached(int fd) {
    rlimit limit{};
    struct stat written{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || fstat(fd, &written) != 0) {
        return std::nullopt;
    }
    if (static_cast<rlim_t>(written.st_size) < limit.rlim_cur) return std::nullopt;
    return "cannot write: the output reached the file-size limit of " + std::to_string(limit.rlim_cur) +
           " bytes (ulimit -f)";
}

// While the writer writes, what it has written so far is handed to the disk
// every few milliseconds, so that the sync after it waits for little more
// than the last of it. Where no thread can be had, the sync waits for all.
class EarlyWriteback {
public:
    explicit EarlyWriteback(int fd) {
        try {
            thread_ = std::thread([this, fd] { Run(fd); });
        } catch (const std::system_error&) {
        }
    }
    EarlyWriteback(const EarlyWriteback&) = delete;
    EarlyWriteback& operator=(const EarlyWriteback&) = delete;
    ~EarlyWriteback() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run(int fd) {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(10), [&] { return done_; })) {
            sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

std::string TemporaryNameFor(const std::string& output, pid_t writer) {
    // Short enough for any folder's name limit of 255 bytes.
    const std::string name = std::filesystem::path(output).filename().string().substr(0, 180);
    const std::string folder = imaging::FolderOf(output);
    return (folder == "/" ? "" : folder) + "/." + name + TemporarySuffix() + std::to_string(writer) + ".tmp";
}

bool WriteImageAtomically(const std::string& output, imaging::ImageFormat format, const imaging::ImageFile& image,
                          const imaging::WriteOptions& options, std::string& error) {
    OutputFile file;
    if (!Create(output, file, error)) return false;
    // The writers write through the file just created, never a name that
    // someone else could replace meanwhile.
    bool written = false;
    {
        const EarlyWriteback writeback(file.fd);
        written = imaging::WriteImage(file.fd, format, image, options, error);
    }
    if (!written) {
        if (const auto limit = FileSizeLimitReached(file.fd)) error = *limit;
        return false;
    }
    KeepPermissions(output, file);
    if (fsync(file.fd) != 0) {
        error = SystemError("cannot write the output");
        return false;
    }
    if (!PutInPlace(output, file, error)) return false;
    SyncFolder(output);
    return true;
}

void RemoveLeftTemporaryFiles(const std::string& folder) {
    DIR* entries = opendir(folder.c_str());
    if (entries == nullptr) return;
    const std::string suffix = TemporarySuffix();
    while (const dirent* entry = readdir(entries)) {
        const std::string name = entry->d_name;
        const std::optional<pid_t> writer = WriterOfTemporary(name, suffix);
        if (!writer || *writer <= 0 || *writer == getpid()) continue;
        if (kill(*writer, 0) == 0 || errno != ESRCH) continue;  // still running, or not ours to judge
        struct stat status{};
        const std::string path = (folder == "/" ? "" : folder) + "/" + name;
        if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid()) {
            unlink(path.c_str());
        }
    }
    closedir(entries);
}

void RemoveTemporaryFileOnSignals() {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, RemoveTemporaryAndEnd);
    // At the file-size limit a write then fails, and the output is reported
    // as not written, instead of the process ending as if it had crashed.
    signal(SIGXFSZ, SIG_IGN);
}

}  // namespace zevra::tool
