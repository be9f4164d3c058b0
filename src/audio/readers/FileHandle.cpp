/*
 * Wraps one POSIX descriptor: open acquires it, the const reads use it through pread, and the
 * destructor closes it.
 */
#include "audio/readers/FileHandle.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AudioReaders {

FileHandle::~FileHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileHandle::open(const QString &path)
{
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    struct stat st;
    // On failure m_fd stays set, so the destructor still closes it.
    if (::fstat(m_fd, &st) != 0)
        return false;
    m_size = st.st_size;
    return true;
}

ssize_t FileHandle::readAt(void *out, size_t n, int64_t pos) const
{
    return ::pread(m_fd, out, n, off_t(pos));
}

size_t FileHandle::readFully(void *out, size_t n, int64_t pos, bool *failed) const
{
    if (failed)
        *failed = false;
    size_t have = 0;
    while (have < n) {
        // Each pass asks for the remainder: with 100 wanted and 60 read, 40 more from pos + 60.
        const ssize_t r = ::pread(m_fd, static_cast<char *>(out) + have, n - have, off_t(pos + int64_t(have)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && failed)
            *failed = true;
        // Zero means end of file, which leaves *failed false.
        if (r <= 0)
            break;
        have += size_t(r);
    }
    return have;
}

} // namespace AudioReaders
