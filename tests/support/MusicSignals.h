#pragma once
// Generated musical material with known answers: drum and click patterns at a given tempo,
// chord progressions and melodies in a given key, single hits and notes.

#include <vector>

namespace MusicSignals {

using Samples = std::vector<float>; // mono

// Synthetic one-shots: a pitched click, a kick (falling sine), a snare and a hi-hat (noise bursts).
Samples click(int rate, double hz = 1500, double seconds = 0.03);
Samples kick(int rate);
Samples snare(int rate);
Samples hat(int rate);

// One voice of a drum pattern: a hit and the sixteenth-note steps (0 … 15) of a 4/4 bar it plays.
struct Voice {
    Samples hit;
    std::vector<int> steps;
    float gain = 1;
};

// bars of 4/4 at bpm, exactly bars × 4 beats long; hits that ring past the end wrap around to
// the start, as a rendered loop does. swing: the share of a sixteenth by which the odd
// sixteenths come late.
Samples pattern(const std::vector<Voice> &voices, double bpm, int bars, int rate, double swing = 0);

// Common patterns: 0 = clicks on every beat (accented downbeat), 1 = backbeat (kick on 1 and
// 3, snare on 2 and 4, eighth hats), 2 = four on the floor (kick every beat, snare on 2 and 4,
// offbeat hats), 3 = broken beat (syncopated kick, snare on 2 and 4, sixteenth hats),
// 4 = hip-hop (kick on 1, the last sixteenth of 2 and the and of 3, snare on 2 and 4, eighth
// hats), 5 = rock (kick on 1, 3 and its and, snare on 2 and 4, eighth hats with accents),
// 6 = kick and snare alone (kick on 1, the and of 2 and 3), 7 = house (four on the floor,
// clap on 2 and 4, sixteenth hats with accented off-beats).
constexpr int kDrumStyles = 8;
std::vector<Voice> drumKit(int style, const Samples &kick, const Samples &snare, const Samples &hat,
                           const Samples &click);

// A plucked tone with a few harmonics at a MIDI note number, decaying over seconds.
Samples note(double midi, double seconds, int rate, int timbre = 0);

// key: 0 … 11 major (C … B), 12 … 23 minor. A I–IV–V–I (minor: i–iv–V–i) progression with its
// bass, one chord per bar at bpm.
Samples progression(int key, double bpm, int rate, int timbre = 0);
// A melody over the key's scale, eighth notes at bpm, two bars, ending on the tonic.
Samples melody(int key, double bpm, int rate, int timbre = 0);
// The tonic chord struck once and left to ring.
Samples chordHit(int key, int rate, int timbre = 0);

// Adds src into dst at frame offset (dst grows as needed).
void mixInto(Samples &dst, const Samples &src, long long offset, float gain = 1);

} // namespace MusicSignals
