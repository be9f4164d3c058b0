#pragma once

#include <QString>
#include <QStringDecoder>

// QString::fromUtf8 drops a leading byte order mark; stored names keep every character, so a
// name that begins with U+FEFF reads back as written.
inline QString utf8ToString(const char *data, qsizetype size)
{
    if (size >= 3 && data[0] == '\xEF' && data[1] == '\xBB' && data[2] == '\xBF') {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        return decoder(QByteArrayView(data, size));
    }
    return QString::fromUtf8(data, size);
}
