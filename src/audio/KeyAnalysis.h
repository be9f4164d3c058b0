#pragma once
// Musical key of tonal material: a pitch-class profile of the spectrum's peaks, correlated with
// the published major and minor key profiles of Krumhansl and Kessler (1982).

#include <QString>
#include <array>
#include <optional>

namespace KeyAnalysis {

// A key as one number: the tonic's pitch class (0 = C … 11 = B), plus 12 for minor keys.
constexpr int kKeys = 24;
inline int tonicOf(int key) { return key % 12; }
inline bool isMinor(int key) { return key >= 12; }
inline int keyOf(int tonic, bool minor) { return ((tonic % 12 + 12) % 12) + (minor ? 12 : 0); }

// "C major", "F# minor", "Bb major" …; pitch classes are named as producers usually write them.
QString keyName(int key);
QString tonicName(int tonic);
// The inverse of keyName; nothing for any other text.
std::optional<int> keyFromName(const QString &name);

struct Key {
    int key = 0;
    double confidence = 0; // 0 to 1
};

// Share of pitch-class energy per pitch class, and how tonal the sound is (share of its energy
// in clear spectral peaks), from the samples.
struct Chroma {
    std::array<double, 12> profile{};
    double tonalness = 0;
};
Chroma chroma(const float *samples, long long count, double rate);

// The best-matching key of a pitch-class profile, or nothing when it matches no key clearly.
std::optional<Key> match(const Chroma &c);

// Both of the above: nothing for drums, noise and silence. Pure; any thread.
std::optional<Key> analyze(const float *samples, long long count, double rate);

} // namespace KeyAnalysis
