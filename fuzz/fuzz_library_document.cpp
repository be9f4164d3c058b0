// The library document reader on arbitrary bytes. Beyond the sanitizers, a document that reads
// must also write (else every later save would fail) and read back to the same values.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "library/LibraryDocument.h"

namespace {

void writeSeeds(const QString &dir)
{
    const QList<Sound> sounds{
        Sound(QStringLiteral("/samples/Drums/Kick 1.wav"), {QStringLiteral("punchy"), QStringLiteral("808")}, true,
              SoundFeatures{0.42, 0.81, 0.12}),
        Sound(QStringLiteral("/samples/Pads/Ärger \"quoted\"\\ back.aiff"), {}, false, std::nullopt),
        Sound(QStringLiteral("/samples/tab\there/new\nline.flac"), {QStringLiteral("ünïcødé ✓")}, false,
              SoundFeatures{1e-300, 0, 1}),
        Sound(QStringLiteral("\uFEFFbom first.wav"), {QStringLiteral("\uFEFF")}, false, std::nullopt),
    };
    const QList<QByteArray> tokens{QByteArray("/samples"), QByteArray("\x00\xff\x10", 3), QByteArray()};
    int n = 0;
    auto put = [&](const QByteArray &bytes) { FuzzSupport::writeSeed(dir, QStringLiteral("seed-%1.json").arg(n++), bytes); };
    put(*LibraryDocument::encode({}, {}));
    put(*LibraryDocument::encode(tokens, sounds));
    put(*LibraryDocument::encode(tokens.mid(0, 1), sounds.mid(0, 1)));
    // Other valid encodings of the same values: whitespace, key order, escaped "/", null features.
    put(QByteArray(" { \"sounds\" : [ { \"favorite\" : false , \"tags\" : [ ] , \"path\" : \"\\/a\\/b.wav\" ,"
                   " \"features\" : null } ] , \"bookmarks\" : [ \"L2E=\" ] } "));
    put(QByteArray("{\"bookmarks\":[],\"sounds\":[{\"path\":\"x.wav\",\"tags\":[\"\\u00e9\\ud83d\\ude00\"],"
                   "\"favorite\":true,\"features\":{\"duration\":3,\"bass\":0.5e0,\"brightness\":1E-2}}]}"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::seedModeIfAsked(writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<SavedLibrary> doc = LibraryDocument::decode(bytes);
    if (!doc)
        return 0;
    const Result<QByteArray> encoded = LibraryDocument::encode(doc->bookmarks, doc->sounds);
    if (!encoded)
        FuzzSupport::fail("a document that reads cannot be written");
    const std::optional<SavedLibrary> again = LibraryDocument::decode(*encoded);
    if (!again)
        FuzzSupport::fail("a written document does not read");
    if (again->bookmarks != doc->bookmarks || again->sounds != doc->sounds)
        FuzzSupport::fail("a document does not read back to the same values");
    return 0;
}
