#include "python/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <random>

namespace ombrel::py::file_io {
namespace {

constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";

IoError os_error(int code) { return IoError{std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"}; }

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Everything up to and including the last '/', or "" for a name in the working directory.
std::string directory_prefix(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links at `path` (also dangling ones) to the name the data is written to.
std::string follow_links(std::string path) {
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) break;
        link.resize(static_cast<std::size_t>(n));
        path = (!link.empty() && link[0] == '/') ? link : directory_prefix(path) + link;
    }
    return path;
}

// The name of the target's temporary files without their 16 hex digits: "<dir>/.<name>." with
// the name cut to 64 bytes, followed by the digits and ".tmp".
std::string temporary_stem(const std::string& target) {
    const std::string prefix = directory_prefix(target);
    return prefix + "." + target.substr(prefix.size()).substr(0, 64) + ".";
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `fd` is still the file named `name` (no cleaner removed it before we locked it).
bool still_named(int fd, const std::string& name) {
    struct stat by_fd, by_name;
    return fstat(fd, &by_fd) == 0 && by_fd.st_nlink > 0 && lstat(name.c_str(), &by_name) == 0 &&
           same_file(by_fd, by_name);
}

// Creates a new, empty temporary file beside `target`, locked against the removal of
// leftovers until it is renamed; returns its descriptor (or -1 with errno).
int create_temporary(const std::string& target, std::string& name) {
    static std::atomic<std::uint64_t> counter{0};
    std::random_device entropy;
    const std::string stem = temporary_stem(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::uint64_t tag = (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy() ^ ++counter;
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(tag));
        name = stem + suffix + ".tmp";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // Between the creation and the lock another save may take the file for a leftover
        // and remove it: then this one starts again under a new name.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, name)) return fd;
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

// Removes the target's temporary files that no writer holds: those of killed saves. A file
// whose lock is taken belongs to a save in progress and stays.
void remove_leftovers(const std::string& target) {
    const std::string stem = temporary_stem(target);
    const std::string prefix = directory_prefix(target);
    const std::string stem_name = stem.substr(prefix.size());
    DIR* dir = opendir(prefix.empty() ? "." : prefix.c_str());
    if (!dir) return;
    while (const struct dirent* entry = readdir(dir)) {
        const std::string entry_name = entry->d_name;
        if (entry_name.size() != stem_name.size() + 16 + 4 || entry_name.compare(0, stem_name.size(), stem_name) != 0 ||
            entry_name.compare(entry_name.size() - 4, 4, ".tmp") != 0)
            continue;
        bool hex = true;
        for (std::size_t i = stem_name.size(); i < stem_name.size() + 16; ++i)
            hex = hex && std::isxdigit(static_cast<unsigned char>(entry_name[i])) && !std::isupper(entry_name[i]);
        if (!hex) continue;
        const std::string path = prefix + entry_name;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, path))
            unlink(path.c_str());
        close(fd);  // releases the lock
    }
    closedir(dir);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::variant<std::monostate, IoError> write_in_place(const std::string& target, std::string_view contents) {
    int fd;
    do {
        fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error(errno);
    if (!write_all(fd, contents)) {
        const int code = errno;
        close(fd);
        return os_error(code);
    }
    if (close(fd) != 0) return os_error(errno);
    return std::monostate{};
}

void sync_directory(const std::string& target) {
    const std::string prefix = directory_prefix(target);
    const int fd = open(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // best effort: the data itself is already on disk
    close(fd);
}

}  // namespace

std::variant<std::string, IoError> read_file(const std::string& path) {
    if (has_nul(path)) return IoError{kNulInPath};
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error(errno);
    std::string contents;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) contents.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            close(fd);
            return os_error(code);
        }
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return contents;
}

std::variant<std::monostate, IoError> write_file_atomically(const std::string& path, std::string_view contents) {
    if (has_nul(path)) return IoError{kNulInPath};
    const std::string target = follow_links(path);

    // Something other than a regular file (a device, a pipe, a directory) is written in
    // place: it must not be replaced by a file.
    struct stat existing;
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return write_in_place(target, contents);

    remove_leftovers(target);

    // Where no temporary file can be made beside an existing file (a directory that refuses
    // new names), writing it in place could leave it torn: nothing is written. Without a
    // file to lose (a missing directory, a name ending in "/"), the file is created in place,
    // which also reports the error that doing so meets.
    std::string temporary;
    const int fd = create_temporary(target, temporary);
    if (fd < 0) {
        const int code = errno;
        if (!exists) return write_in_place(target, contents);
        IoError refused = os_error(code);
        refused.message += ": cannot create a temporary file beside '" + path +
                           "' to replace it safely; the file was left unchanged";
        refused.permission = code == EACCES || code == EPERM || code == EROFS;
        return refused;
    }

    // The temporary file stays open, and so locked, until it is renamed or removed.
    auto fail = [&](int code) -> IoError {
        unlink(temporary.c_str());
        close(fd);
        return os_error(code);
    };

    // A replaced file keeps its permission bits; a new one gets the creation mode.
    if (exists) fchmod(fd, existing.st_mode & 07777);

    if (!write_all(fd, contents)) return fail(errno);
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return fail(errno);
    if (rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
    close(fd);  // the data is on disk already (fsync); closing can report nothing new
    sync_directory(target);
    return std::monostate{};
}

}  // namespace ombrel::py::file_io
