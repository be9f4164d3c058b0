#pragma once
// The musical words of a search: "120 bpm", "120", "loop", "one shot", "A minor", "Am", "F#",
// "C major", "key of D". What is left over are the query's other words.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "library/Sound.h"

namespace MusicQuery {

struct Term {
    enum class Type { Tempo, Kind, Key };
    Type type = Type::Tempo;
    double bpm = 0;
    bool bareNumber = false; // a number without "bpm", which may as well be part of a name
    SoundMusic::Kind kind = SoundMusic::Kind::Loop;
    int tonic = 0;             // pitch class 0 … 11
    std::optional<bool> minor; // unset: either mode ("F#", "key of D")
    QString text;              // the term as typed, lower-cased, for matching names
};

struct Parsed {
    QList<Term> terms;
    QStringList words; // the remaining words, lower-cased, in order
};

// Pure; any thread.
Parsed parse(const QString &query);

// Tempo within 2 BPM: 1; double or half of it, within 2 BPM: 0.5; otherwise 0.
double tempoMatch(double wanted, double found);

// How well a sample's measured traits meet a term: 1 fully, 0.5 at double or half tempo, 0 not.
// Unmeasured samples (null) meet no term.
double match(const Term &term, const SoundMusic *music);

// Plain-text fallback: whether the term's text is one of the words of a name or tag text
// (lower-cased), so "Pad Am 120.wav" is found before it has been measured.
bool textHasTerm(QStringView lowerText, const Term &term);

} // namespace MusicQuery
