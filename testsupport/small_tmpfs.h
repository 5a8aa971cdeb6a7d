// A small tmpfs of its own for a test, to fill up: mounted in a scratch
// directory, unmounted when the object goes.  Mounting needs root (or the
// capability); where it fails the test skips with the reason.
#pragma once

#include "run_program.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

class SmallTmpfs {
public:
    explicit SmallTmpfs(const std::string &size)
    {
        std::string options = "size=" + size + ",mode=0777";
        if (mount("tmpfs", scratch_.path().c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            why_not_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    ~SmallTmpfs()
    {
        if (mounted_)
            umount2(scratch_.path().c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    bool mounted() const { return mounted_; }
    const std::string &why_not() const { return why_not_; }
    const std::filesystem::path &path() const { return scratch_.path(); }
    std::filesystem::path operator/(const std::string &name) const { return path() / name; }

    long long free_bytes() const
    {
        struct statvfs disk;
        if (statvfs(path().c_str(), &disk) != 0)
            return -1;
        return static_cast<long long>(disk.f_bavail) * static_cast<long long>(disk.f_frsize);
    }

    // Fills the file system with a file named "filler" until `left` bytes
    // stay free.  Returns false when it cannot.
    bool leave_free(long long left)
    {
        long long take = free_bytes() - left;
        if (take < 0)
            return false;
        int fd = open((path() / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return false;
        bool done = take == 0 || fallocate(fd, 0, 0, take) == 0;
        close(fd);
        return done && free_bytes() == left;
    }

private:
    ScratchDir scratch_;
    bool mounted_ = false;
    std::string why_not_;
};

} // namespace testsupport
