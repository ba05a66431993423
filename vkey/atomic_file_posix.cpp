#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "atomic_file.h"
#include "key_image.h"

namespace hk::vkey {
namespace {

std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool ReadBoundedFile(const std::string& path, size_t max_bytes, std::string* content, std::string* error) {
    // Non-blocking: a FIFO with no writer must not hold the caller; it is
    // refused below like any file that is not a regular one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = "not a regular file";
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
        ::close(fd);
        *error = "larger than " + std::to_string(max_bytes) + " bytes";
        return false;
    }
    content->clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        // A file that grows while it is read is held to the same bound.
        if (content->size() + static_cast<size_t>(n) > max_bytes) {
            ::close(fd);
            *error = "larger than " + std::to_string(max_bytes) + " bytes";
            return false;
        }
        content->append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool ResolveFilePath(const std::string& path, std::string* resolved, std::string* error) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    *resolved = real;
    std::free(real);
    return true;
}

bool CheckFileWritable(const std::string& path, std::string* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    // A file marked read-only stays so even for a user (root) whom the
    // permissions do not stop.
    if ((st.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0) {
        *error = "the file is read-only";
        return false;
    }
    // The new image is made beside the old one and renamed over it.
    const std::string folder = Folder(path);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        *error = "its folder " + folder + " is not writable";
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error) {
    // A symbolic link is written through: its target gets the new content,
    // the link stays.
    std::string target = path;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && !ResolveFilePath(path, &target, error)) {
        *error = "cannot write " + path + ": its link leads nowhere: " + *error;
        return false;
    }
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode)) {
        *error = "cannot write " + target + ": not a regular file";
        return false;
    }
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        temp = TemporaryName(target);
        // Exclusive, never through a link, and readable by no one else until
        // it has the old image's mode: it holds the key's passwords.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replacing ? 0600 : 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    if (replacing) {
        // The owner first: changing it clears set-id bits that the mode then
        // puts back.  Only a privileged process may give the file away; for
        // others the owner stays theirs.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    }
    size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename makes it the image, or a
    // power loss could leave an empty file under the image's name.
    ok = ok && ::fsync(fd) == 0;
    const int saved_errno = errno;
    ::close(fd);
    if (!ok || std::rename(temp.c_str(), target.c_str()) != 0) {
        *error = "cannot write " + target + ": " + std::strerror(ok ? errno : saved_errno);
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself is made durable with the folder.
    const int dir = ::open(Folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace hk::vkey
