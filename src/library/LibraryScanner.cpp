#include "library/LibraryScanner.h"

#include <QDateTime>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include "platform/Jobs.h"

#include <algorithm>
#include <vector>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <cstring>
#include <sys/stat.h>

#include "platform/Collation.h"
#include "library/SoundCatalogue.h"
#include "platform/FolderAccess.h"

namespace {

bool isAcceptedExtension(const char *name, size_t len)
{
    const char *dot = static_cast<const char *>(memrchr(name, '.', len));
    if (!dot)
        return false;
    const size_t extLen = len - size_t(dot + 1 - name);
    if (extLen < 3 || extLen > 4)
        return false;
    char ext[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < extLen; ++i) {
        const char c = dot[1 + i];
        ext[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    static const char *const accepted[] = {"wav", "aif", "aiff", "mp3", "m4a", "caf", "flac", "aac"};
    for (const char *a : accepted)
        if (std::strcmp(ext, a) == 0)
            return true;
    return false;
}

// A recursive walk over many folders shared by a few threads. Hidden items (names starting with
// ".") are skipped with everything below them; symbolic links are neither files nor descended
// into, so link loops cannot hang a scan; unreadable folders are skipped.
class ParallelWalk {
public:
    explicit ParallelWalk(const std::vector<std::string> &roots)
    {
        for (const auto &r : roots)
            m_queue.push_back(r);
        m_pending = m_queue.size();
    }

    // The paths found, packed: one block of bytes per walker rather than a small block per
    // file, so that a rescan's thousands of paths leave no holes in the heap when they go.
    struct Found {
        std::string bytes;
        std::vector<size_t> ends; // where each path ends in bytes
        std::string_view at(size_t i) const
        {
            const size_t begin = i ? ends[i - 1] : 0;
            return std::string_view(bytes).substr(begin, ends[i] - begin);
        }
    };

    std::vector<Found> run()
    {
        // Up to eight walkers share the queue (the disk, not the processor, sets the pace). A
        // walker that starts late finds the queue drained and returns at once.
        const qsizetype walkers = std::min(8, Jobs::threadBudget());
        std::vector<Found> found(static_cast<size_t>(walkers));
        Jobs::parallelFor(walkers, 1, [this, &found](qsizetype first, qsizetype last) {
            for (qsizetype w = first; w < last; ++w)
                work(found[size_t(w)]);
        });
        return found;
    }

private:
    void work(Found &out)
    {
        std::vector<std::string> subdirs;
        for (;;) {
            std::string dir;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [this] { return !m_queue.empty() || m_pending == 0; });
                if (m_queue.empty())
                    return;
                dir = std::move(m_queue.front());
                m_queue.pop_front();
            }
            subdirs.clear();
            list(dir, out, subdirs);
            {
                std::lock_guard lock(m_mutex);
                for (auto &s : subdirs)
                    m_queue.push_back(std::move(s));
                m_pending += subdirs.size();
                --m_pending;
            }
            m_cv.notify_all();
        }
    }

    static void list(const std::string &dir, Found &files, std::vector<std::string> &subdirs)
    {
        DIR *d = ::opendir(dir.c_str());
        if (!d)
            return;
        const int dfd = ::dirfd(d);
        while (dirent *e = ::readdir(d)) {
            const char *name = e->d_name;
            if (name[0] == '.')
                continue; // hidden, and "." / ".."
            const size_t len = std::strlen(name);
            unsigned char type = e->d_type;
            const bool audioName = isAcceptedExtension(name, len);
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_DIR) {
                std::string sub = dir;
                if (sub.empty() || sub.back() != '/')
                    sub += '/';
                sub.append(name, len);
                subdirs.push_back(std::move(sub));
            } else if (type == DT_REG && audioName) {
                files.bytes += dir;
                if (dir.empty() || dir.back() != '/')
                    files.bytes += '/';
                files.bytes.append(name, len);
                files.ends.push_back(files.bytes.size());
            }
        }
        ::closedir(d);
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::string> m_queue;
    size_t m_pending = 0;
};

} // namespace

QStringList LibraryScanner::scanPaths(const QStringList &roots, QStringList *skippedNames, const QList<Sound> *known)
{
    std::vector<std::string> rootBytes;
    for (const QString &root : roots) {
        const QString clean = QDir::cleanPath(root);
        if (clean.isEmpty())
            continue;
        rootBytes.push_back(QFile::encodeName(clean).toStdString());
    }
    std::vector<ParallelWalk::Found> walked = ParallelWalk(rootBytes).run();
    std::vector<std::string_view> found;
    {
        size_t total = 0;
        for (const auto &w : walked)
            total += w.ends.size();
        found.reserve(total);
        for (const auto &w : walked)
            for (size_t i = 0; i < w.ends.size(); ++i)
                found.push_back(w.at(i));
    }
    // A file is found twice only when one root lies inside another (or is listed twice).
    const auto nested = [](const std::string &outer, const std::string &inner) {
        return inner == outer || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0
                                  && (outer.back() == '/' || inner[outer.size()] == '/'));
    };
    bool overlapping = false;
    for (size_t a = 0; a < rootBytes.size() && !overlapping; ++a)
        for (size_t b = 0; b < rootBytes.size() && !overlapping; ++b)
            overlapping = a != b && nested(rootBytes[a], rootBytes[b]);
    if (overlapping) {
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
    }

    // The known records' paths by hash: a path found again takes the record's string, shared,
    // so that a rescan of a known library makes a string only for each new file.
    std::vector<std::pair<size_t, qsizetype>> knownByHash;
    if (known && !known->isEmpty()) {
        knownByHash.resize(size_t(known->size()));
        Jobs::parallelFor(known->size(), 4096, [&](qsizetype begin, qsizetype end) {
            for (qsizetype i = begin; i < end; ++i)
                knownByHash[size_t(i)] = {qHash(known->at(i).path), i};
        });
        std::sort(knownByHash.begin(), knownByHash.end());
    }

    // Decoding runs in parallel chunks. Invalid UTF-8 decodes to U+FFFD, a path that names
    // another file or none: such files are skipped rather than listed as a record that cannot be
    // opened, played or exported.
    const qsizetype n = qsizetype(found.size());
    QList<QString> decoded(n);
    std::vector<char> invalid(size_t(n), 0);
    Jobs::parallelFor(n, 2048, [&](qsizetype begin, qsizetype end) {
        QStringDecoder toUtf16(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        std::vector<QChar> buffer;
        for (qsizetype i = begin; i < end; ++i) {
            const std::string_view p = found[size_t(i)];
            const QByteArrayView raw(p.data(), qsizetype(p.size()));
            if (!knownByHash.empty()) {
                buffer.resize(size_t(toUtf16.requiredSpace(raw.size())));
                const QStringView view(buffer.data(), toUtf16.appendToBuffer(buffer.data(), raw) - buffer.data());
                if (!view.contains(QChar::ReplacementCharacter)) {
                    const size_t h = qHash(view);
                    auto it = std::lower_bound(knownByHash.cbegin(), knownByHash.cend(), std::pair<size_t, qsizetype>(h, 0));
                    while (it != knownByHash.cend() && it->first == h && known->at(it->second).path != view)
                        ++it;
                    if (it != knownByHash.cend() && it->first == h) {
                        decoded[i] = known->at(it->second).path;
                        continue;
                    }
                }
            }
            const QByteArray bytes = QByteArray::fromRawData(raw.data(), raw.size());
            decoded[i] = QFile::decodeName(bytes);
            invalid[size_t(i)] = decoded[i].contains(QChar::ReplacementCharacter) && QFile::encodeName(decoded[i]) != bytes;
        }
    });
    // The walked bytes and the lookup go before the sort.
    knownByHash = {};
    found = {};
    walked = {};
    QList<QString> paths;
    paths.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        if (invalid[size_t(i)]) {
            if (skippedNames)
                skippedNames->append(decoded[i]);
            continue;
        }
        paths.append(std::move(decoded[i]));
    }
    decoded = {};
    return sortedByFileName(paths);
}

QStringList LibraryScanner::sortedByFileName(const QList<QString> &paths)
{
    const auto fileName = [&paths](qsizetype i) { return QStringView(paths.at(i)).mid(paths.at(i).lastIndexOf(QLatin1Char('/')) + 1); };
    // Equal names (the same file name in two folders) are ordered by path, so scans repeat.
    const QList<int> order = Collation::stableOrder(paths.size(), fileName, [&paths](int a, int b) { return paths.at(a) < paths.at(b); });
    QStringList result;
    result.reserve(paths.size());
    for (int i : order)
        result.append(paths.at(i));
    return result;
}

LibraryScanner::Scan LibraryScanner::walk(const QStringList &roots, const QStringList &closed, const QList<Sound> &known)
{
    const auto isBelow = &SoundCatalogue::isBelow;
    Scan scan;
    // A root that is gone, or empty while records lie below it (the mount point of a drive that
    // is not mounted), is offline: scanning it would forget its records.
    QStringList reachable;
    for (const QString &root : roots) {
        const FolderRootState state = closed.contains(root) ? FolderRootState::Missing : folderRootState(root);
        const bool offline = state == FolderRootState::Missing
            || (state == FolderRootState::Empty
                && std::any_of(known.cbegin(), known.cend(), [&root, isBelow](const Sound &s) { return isBelow(s.path, root); }));
        (offline ? scan.offline : reachable).append(root);
    }
    scan.paths = scanPaths(reachable, &scan.skipped, &known);
    if (!scan.offline.isEmpty()) {
        QSet<QString> paths(scan.paths.cbegin(), scan.paths.cend());
        const auto inReachable = [&reachable, isBelow](const QString &p) {
            return std::any_of(reachable.cbegin(), reachable.cend(), [&p, isBelow](const QString &r) { return isBelow(p, r); });
        };
        for (const Sound &s : known) {
            const bool kept = std::any_of(scan.offline.cbegin(), scan.offline.cend(),
                                          [&s, isBelow](const QString &r) { return isBelow(s.path, r); });
            if (kept && !inReachable(s.path))
                paths.insert(s.path);
        }
        scan.paths = sortedByFileName(QList<QString>(paths.cbegin(), paths.cend()));
    }
    return scan;
}

LibraryScanner::Merged LibraryScanner::merge(const QList<Sound> &records, QStringList paths, qint64 now)
{
    // Every record found again, in the same order: the records stay as they are, shared.
    if (paths.size() == records.size()) {
        qsizetype i = 0;
        while (i < paths.size() && paths.at(i) == records.at(i).path)
            ++i;
        if (i == paths.size())
            return Merged{records, {}};
    }
    QHash<QString, qsizetype> known;
    known.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i)
        if (!known.contains(records.at(i).path))
            known.insert(records.at(i).path, i);
    Merged out;
    out.records.reserve(paths.size());
    std::vector<char> listed(size_t(records.size()), 0);
    for (QString &p : paths) {
        auto it = known.constFind(p);
        if (it != known.constEnd()) {
            out.records.append(records.at(*it));
            listed[size_t(*it)] = 1;
        } else {
            Sound fresh(std::move(p));
            fresh.added = now;
            out.records.append(std::move(fresh));
        }
    }
    for (qsizetype i = 0; i < records.size(); ++i)
        if (!listed[size_t(i)] && known.value(records.at(i).path) == i)
            out.gone.append(records.at(i).path);
    return out;
}
