#include "library/LibraryDocument.h"

#include <QFile>
#include <QSaveFile>
#include "platform/Jobs.h"
#include "platform/Utf8.h"
#include <atomic>
#include <charconv>
#include <cstring>
#include <vector>
#include <cmath>
#include <cstdio>
#include <simdjson.h>
#include <string_view>
#include <unordered_map>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LibraryDocument {

namespace {

using namespace simdjson;

QString toQString(std::string_view v)
{
    return utf8ToString(v.data(), qsizetype(v.size()));
}

// Strict Base64 (standard alphabet, padded), as written by the encoder.
std::optional<QByteArray> fromBase64Strict(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum || c == '+' || c == '/')
            continue;
        if (c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '='))
            continue;
        return std::nullopt;
    }
    auto result = QByteArray::fromBase64Encoding(QByteArray(text.data(), qsizetype(text.size())),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

bool readNumber(dom::element e, double &out)
{
    switch (e.type()) {
    case dom::element_type::DOUBLE: out = double(e); return true;
    case dom::element_type::INT64: out = double(int64_t(e)); return true;
    case dom::element_type::UINT64: out = double(uint64_t(e)); return true;
    default: return false;
    }
}

std::optional<SoundFeatures> readFeatures(dom::element e)
{
    dom::object o;
    if (e.get_object().get(o))
        return std::nullopt;
    bool hasD = false, hasB = false, hasR = false;
    SoundFeatures f;
    // Loudness keys are an addition: missing or not a number means not measured yet.
    SoundLoudness loud;
    bool hasL = false, hasP = false;
    QString kind, key;
    std::optional<double> bpm;
    double bpmConfidence = 0, keyConfidence = 0;
    for (auto field : o) {
        if (field.key == "duration") { if (!readNumber(field.value, f.duration)) return std::nullopt; hasD = true; }
        else if (field.key == "bass") { if (!readNumber(field.value, f.bass)) return std::nullopt; hasB = true; }
        else if (field.key == "brightness") { if (!readNumber(field.value, f.brightness)) return std::nullopt; hasR = true; }
        else if (field.key == "loudness") hasL = readNumber(field.value, loud.integrated);
        else if (field.key == "truePeak") hasP = readNumber(field.value, loud.truePeak);
        else if (field.key == "kind") { std::string_view k; if (!field.value.get_string().get(k)) kind = toQString(k); }
        else if (field.key == "bpm") { double v; if (readNumber(field.value, v)) bpm = v; }
        else if (field.key == "bpmConfidence") readNumber(field.value, bpmConfidence);
        else if (field.key == "key") { std::string_view k; if (!field.value.get_string().get(k)) key = toQString(k); }
        else if (field.key == "keyConfidence") readNumber(field.value, keyConfidence);
    }
    // The musical keys are read leniently: without a known "kind" they read as not measured.
    if (const auto k = SoundMusicText::kindFromName(kind)) {
        SoundMusic m;
        m.kind = *k;
        m.bpm = bpm;
        m.bpmConfidence = bpmConfidence;
        m.key = SoundMusicText::keyFromName(key);
        m.keyConfidence = keyConfidence;
        f.music = m;
    }
    if (!hasD || !hasB || !hasR)
        return std::nullopt;
    if (hasL && hasP)
        f.loudness = loud;
    return f;
}

// Tags repeat across records: records read by one thread share one string for each tag text,
// up to a bound on the distinct texts kept.
class TagTexts {
public:
    QString get(std::string_view text)
    {
        const auto it = m_texts.find(text);
        if (it != m_texts.end())
            return it->second;
        QString s = toQString(text);
        if (m_texts.size() < kMaxTexts)
            m_texts.emplace(text, s);
        return s;
    }

private:
    static constexpr size_t kMaxTexts = 4096;
    std::unordered_map<std::string_view, QString> m_texts; // views into the parsed document
};

// *tooLong is set (and std::nullopt returned) for a record whose path cannot name a file; such
// a path is never converted, however long it is.
std::optional<Sound> readSound(dom::element e, bool *tooLong, TagTexts &tagTexts)
{
    dom::object o;
    if (e.get_object().get(o))
        return std::nullopt;
    Sound s;
    bool hasPath = false, hasTags = false, hasFav = false;
    for (auto field : o) {
        if (field.key == "path") {
            std::string_view p;
            if (field.value.get_string().get(p))
                return std::nullopt;
            if (qsizetype(p.size()) >= kMaxPathBytes) {
                *tooLong = true;
                return std::nullopt;
            }
            s.path = toQString(p);
            hasPath = true;
        } else if (field.key == "tags") {
            dom::array a;
            if (field.value.get_array().get(a))
                return std::nullopt;
            s.tags.clear();
            s.tags.reserve(qsizetype(a.size()));
            for (dom::element t : a) {
                std::string_view tv;
                if (t.get_string().get(tv))
                    return std::nullopt;
                s.tags.append(tagTexts.get(tv));
            }
            hasTags = true;
        } else if (field.key == "favorite") {
            bool b;
            if (field.value.get_bool().get(b))
                return std::nullopt;
            s.favorite = b;
            hasFav = true;
        } else if (field.key == "features") {
            if (field.value.is_null()) {
                s.features.reset();
            } else {
                auto f = readFeatures(field.value);
                if (!f)
                    return std::nullopt;
                s.features = f;
            }
        } else if (field.key == "added") {
            std::string_view a;
            if (!field.value.get_string().get(a))
                s.added = SoundMusicText::addedFromText(toQString(a));
        }
    }
    if (!hasPath || !hasTags || !hasFav)
        return std::nullopt;
    return s;
}

void appendJsonString(QByteArray &out, const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    out.append('"');
    const char *p = utf8.constData();
    const qsizetype n = utf8.size();
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(p + runStart, i - runStart);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out.append(buf);
        }
        }
        runStart = i + 1;
    }
    out.append(p + runStart, n - runStart);
    out.append('"');
}

bool appendNumber(QByteArray &out, double v)
{
    if (!std::isfinite(v))
        return false;
    // Shortest text that reads back as the same double; unlike printf it ignores LC_NUMERIC,
    // which QCoreApplication sets from the environment (a "0,5" would make the file unreadable).
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    // The shortest form of a large whole number is its digits alone ("222222222222222229504"),
    // which the reader takes for an integer too big to hold: such numbers get an exponent.
    if (std::fabs(v) >= 1e15 && !std::memchr(buf, '.', size_t(res.ptr - buf)) && !std::memchr(buf, 'e', size_t(res.ptr - buf)))
        res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    out.append(buf, qsizetype(res.ptr - buf));
    return true;
}

} // namespace

ReadResult readRegularFile(const QString &path, QByteArray *bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::Unreadable;
    }
    QByteArray out;
    // With room for the parser's padding behind the bytes, decode() parses them where they are
    // rather than in a copy of the whole document.
    out.reserve(qsizetype(st.st_size) + qsizetype(SIMDJSON_PADDING));
    out.resize(qsizetype(st.st_size));
    qsizetype filled = 0;
    for (;;) {
        if (filled == out.size())
            out.resize(filled + 65536); // the file grew since fstat
        const ssize_t n = ::read(fd, out.data() + filled, size_t(out.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return ReadResult::Unreadable;
        }
        if (n == 0)
            break;
        filled += n;
    }
    ::close(fd);
    // The padding is read by the parser but does not change what it reads: zeros, so that no
    // byte it reads is undefined. Shrinking keeps the capacity.
    out.truncate(filled);
    out.resize(filled + qsizetype(SIMDJSON_PADDING), '\0');
    out.truncate(filled);
    *bytes = std::move(out);
    return ReadResult::Read;
}

std::optional<SavedLibrary> decode(QByteArray bytes)
{
    // RFC 8259 lets a parser ignore a byte order mark; editors add one.
    const qsizetype skip = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    dom::parser parser;
    dom::element root;
    // Bytes with the padding readable behind them are parsed in place; others are copied first.
    const bool padded = bytes.capacity() - bytes.size() >= qsizetype(SIMDJSON_PADDING);
    if (parser.parse(bytes.constData() + skip, size_t(bytes.size() - skip), !padded).get(root))
        return std::nullopt;
    bytes = QByteArray(); // the parsed document holds copies of its strings
    dom::object o;
    if (root.get_object().get(o))
        return std::nullopt;
    dom::array bookmarks, sounds;
    bool hasBookmarks = false, hasSounds = false;
    for (auto field : o) {
        if (field.key == "bookmarks") {
            if (field.value.get_array().get(bookmarks))
                return std::nullopt;
            hasBookmarks = true;
        } else if (field.key == "sounds") {
            if (field.value.get_array().get(sounds))
                return std::nullopt;
            hasSounds = true;
        }
    }
    if (!hasBookmarks || !hasSounds)
        return std::nullopt;
    SavedLibrary lib;
    for (dom::element b : bookmarks) {
        std::string_view text;
        if (b.get_string().get(text))
            return std::nullopt;
        auto token = fromBase64Strict(text);
        if (!token)
            return std::nullopt;
        lib.bookmarks.append(*token);
    }
    // The parsed document is only read from here on, so records are converted in parallel chunks.
    std::vector<dom::element> elements;
    elements.reserve(sounds.size());
    for (dom::element e : sounds)
        elements.push_back(e);
    const qsizetype n = qsizetype(elements.size());
    lib.sounds.resize(n);
    std::atomic<bool> failed = false;
    std::vector<char> tooLong(size_t(n), 0);
    std::atomic<qsizetype> skipped = 0;
    auto convert = [&](qsizetype begin, qsizetype end) {
        TagTexts tagTexts;
        for (qsizetype i = begin; i < end && !failed.load(std::memory_order_relaxed); ++i) {
            bool longPath = false;
            auto s = readSound(elements[size_t(i)], &longPath, tagTexts);
            if (longPath) {
                tooLong[size_t(i)] = 1;
                skipped.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (!s) {
                failed = true;
                return;
            }
            lib.sounds[i] = std::move(*s);
        }
    };
    Jobs::parallelFor(n, 4096, convert);
    if (failed)
        return std::nullopt;
    if (const qsizetype count = skipped.load()) {
        qsizetype out = 0;
        for (qsizetype i = 0; i < n; ++i)
            if (!tooLong[size_t(i)])
                lib.sounds[out++] = std::move(lib.sounds[i]);
        lib.sounds.resize(out);
        lib.skippedLongPaths = count;
    }
    return lib;
}

namespace {

Failure notFinite()
{
    return Failure(QStringLiteral("The data couldn’t be written because it isn’t in the correct format (a number is not finite)."));
}

void appendHead(QByteArray &out, const QList<QByteArray> &bookmarks)
{
    out.append("{\"bookmarks\":[");
    for (qsizetype i = 0; i < bookmarks.size(); ++i) {
        if (i)
            out.append(',');
        out.append('"').append(bookmarks.at(i).toBase64()).append('"');
    }
    out.append("],\"sounds\":[");
}

// One record's object; false when one of its numbers is not finite.
bool appendRecord(QByteArray &out, const Sound &s)
{
    out.append("{\"path\":");
    appendJsonString(out, s.path);
    out.append(",\"tags\":[");
    for (qsizetype t = 0; t < s.tags.size(); ++t) {
        if (t)
            out.append(',');
        appendJsonString(out, s.tags.at(t));
    }
    out.append("],\"favorite\":").append(s.favorite ? "true" : "false");
    if (s.features) {
        out.append(",\"features\":{\"duration\":");
        bool ok = appendNumber(out, s.features->duration);
        out.append(",\"bass\":");
        ok = ok && appendNumber(out, s.features->bass);
        out.append(",\"brightness\":");
        ok = ok && appendNumber(out, s.features->brightness);
        if (s.features->loudness) {
            out.append(",\"loudness\":");
            ok = ok && appendNumber(out, s.features->loudness->integrated);
            out.append(",\"truePeak\":");
            ok = ok && appendNumber(out, s.features->loudness->truePeak);
        }
        if (const auto &m = s.features->music) {
            out.append(",\"kind\":");
            appendJsonString(out, SoundMusicText::kindName(m->kind));
            out.append(",\"bpm\":");
            if (m->bpm)
                ok = ok && appendNumber(out, *m->bpm);
            else
                out.append("null");
            out.append(",\"bpmConfidence\":");
            ok = ok && appendNumber(out, m->bpmConfidence);
            out.append(",\"key\":");
            if (m->key)
                appendJsonString(out, SoundMusicText::keyName(*m->key));
            else
                out.append("null");
            out.append(",\"keyConfidence\":");
            ok = ok && appendNumber(out, m->keyConfidence);
        }
        if (!ok)
            return false;
        out.append('}');
    }
    if (s.added) {
        out.append(",\"added\":");
        appendJsonString(out, SoundMusicText::addedText(*s.added));
    }
    out.append('}');
    return true;
}

} // namespace

Result<QByteArray> encode(const QList<QByteArray> &bookmarks, const QList<Sound> &sounds)
{
    QByteArray out;
    out.reserve(64 + sounds.size() * 160);
    appendHead(out, bookmarks);
    for (qsizetype i = 0; i < sounds.size(); ++i) {
        if (i)
            out.append(',');
        if (!appendRecord(out, sounds.at(i)))
            return notFinite();
    }
    out.append("]}");
    return out;
}

Result<> writeAll(QSaveFile &file, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0)
            return Failure(file.errorString());
        written += qsizetype(n);
    }
    return {};
}

Result<> writeDocument(const QString &path, const QList<QByteArray> &bookmarks, const QList<Sound> &sounds)
{
    constexpr qsizetype kSliceBytes = 1 << 20;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Failure(file.errorString());
    const auto fail = [&file](Failure why) {
        file.cancelWriting();
        return why;
    };
    QByteArray slice;
    slice.reserve(kSliceBytes + 4096);
    appendHead(slice, bookmarks);
    for (qsizetype i = 0; i < sounds.size(); ++i) {
        if (i)
            slice.append(',');
        if (!appendRecord(slice, sounds.at(i)))
            return fail(notFinite());
        if (slice.size() >= kSliceBytes) {
            if (const Result<> w = writeAll(file, slice); !w)
                return fail(w.failure());
            slice.resize(0); // the capacity stays
        }
    }
    slice.append("]}");
    if (const Result<> w = writeAll(file, slice); !w)
        return fail(w.failure());
    if (!file.commit())
        return Failure(file.errorString());
    return {};
}

Result<> writeAtomically(const QString &path, const QByteArray &bytes)
{
    // Unbuffered, and written until every byte is out: a write that runs out of room first
    // returns short without an error (QSaveFile then reports "Unknown error" and would even
    // commit the cut file); the next write reports the system's own reason.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Failure(file.errorString());
    if (const Result<> w = writeAll(file, bytes); !w) {
        file.cancelWriting();
        return w;
    }
    if (!file.commit())
        return Failure(file.errorString());
    return {};
}

} // namespace LibraryDocument
