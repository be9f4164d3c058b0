#pragma once
// The folded texts the filter matches, one per record, packed: a text of Latin-1 characters (most
// paths) is held a byte a character, others as UTF-16, in shared buffers of a few thousand texts
// each, so a text costs its characters and 8 bytes, with no allocation of its own. Copies share
// the buffers; set() copies them first where shared.

#include <QByteArray>
#include <QByteArrayMatcher>
#include <QSharedData>
#include <QString>
#include <QStringMatcher>
#include <QVarLengthArray>
#include <functional>
#include <vector>

class FoldedTexts {
public:
    FoldedTexts();
    // The texts of n records: record i takes the text at reuse(i) in from (-1: none), or else
    // text(i). Both are called from several threads at once.
    FoldedTexts(qsizetype n, const std::function<QString(qsizetype)> &text, const FoldedTexts *from = nullptr,
                const std::function<qsizetype(qsizetype)> &reuse = {});

    qsizetype size() const;
    QString text(qsizetype i) const;
    // The i-th text; widened into scratch where it is held a byte a character.
    QStringView view(qsizetype i, QVarLengthArray<char16_t, 512> &scratch) const;
    // Replaces the i-th text.
    void set(qsizetype i, const QString &text);

    // A folded needle, matched against the texts without widening them.
    class Matcher {
    public:
        explicit Matcher(const QString &needle);
        bool isEmpty() const { return m_empty; }
        bool foundIn(const FoldedTexts &texts, qsizetype i) const;

    private:
        bool m_empty;
        bool m_latin1; // every character of the needle is Latin-1: it can occur in narrow texts
        QByteArrayMatcher m_narrow;
        QStringMatcher m_wide;
    };

private:
    struct Ref {
        quint32 offset = 0;
        quint32 length : 31 = 0;
        quint32 wide : 1 = 0;
    };
    struct Block {
        QByteArray narrow;
        QString wide;
    };
    struct Data : QSharedData {
        std::vector<Ref> refs;
        std::vector<Block> blocks; // block b holds the texts of records [b * kBlock, (b + 1) * kBlock)
    };
    static constexpr qsizetype kBlock = 4096;
    static void append(Block &block, Ref &ref, QStringView text);
    static void copy(Block &block, Ref &ref, const FoldedTexts &from, qsizetype j);

    QSharedDataPointer<Data> d;
};
