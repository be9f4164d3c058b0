#pragma once
// A read-only file for the hand-written readers: positioned reads only, so no offset is shared
// between them.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace AudioReaders {

class FileHandle {
public:
    FileHandle() = default;
    ~FileHandle();
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    // Opens path and takes its size; false when either fails.
    bool open(const QString &path);
    int64_t size() const { return m_size; }

    // One pread: the bytes read (0 at the end of the file), -1 on an error.
    ssize_t readAt(void *out, size_t n, int64_t pos) const;
    // Reads until n bytes, the end of the file or an error (retrying interrupted reads):
    // the bytes read; *failed tells whether an error stopped it (errno says which).
    size_t readFully(void *out, size_t n, int64_t pos, bool *failed = nullptr) const;

private:
    int m_fd = -1;
    int64_t m_size = 0;
};

} // namespace AudioReaders
