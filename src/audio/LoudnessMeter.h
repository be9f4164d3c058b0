#pragma once
// EBU R128 loudness of audio frames (integrated loudness, true peak with libebur128's
// oversampling filter), and the playback gain that brings a sound to a common reference without
// letting its true peak rise above a ceiling.

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Jobs.h"

class LoudnessMeter {
public:
    struct Result {
        double integrated = 0; // LUFS; kSilence when nothing rises above the absolute gate
        double truePeak = 0;   // dBTP; kNoPeak for digital silence
    };

    // Below the absolute gate of EBU R128 nothing is measured: such a sound has no loudness to
    // match. Both floors keep the stored values finite.
    static constexpr double kSilence = -70.0;
    static constexpr double kNoPeak = -150.0;
    // The reference of ReplayGain 2.0, a common level for previews.
    static constexpr double kReference = -18.0;
    static constexpr double kCeiling = -1.0;
    // Frames measure() decodes at a time; where a read fails, the frames of that read are lost.
    static constexpr long long kReadFrames = 16384;

    // A meter for frames of the given rate and channel count; invalid() when they cannot be
    // measured. A mono stream counts as played on two speakers, as the preview plays it.
    LoudnessMeter(double sampleRate, int channels);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter &) = delete;
    LoudnessMeter &operator=(const LoudnessMeter &) = delete;

    bool invalid() const { return !m_energy && m_state == nullptr; }
    // Adds frames: one vector per channel, each at least frames long.
    void add(const std::vector<std::vector<float>> &channels, long long frames);
    // The loudness of everything added so far. A sound shorter than one gating block (400 ms)
    // is measured over its whole length.
    Result result() const;

    // Decodes path from start to end and measures it; nothing when it cannot be opened or holds
    // no frames, or when token was cancelled. A read error ends the measurement with what was
    // read before it. Touches no shared state; any thread. (The musical stage measures the
    // frames it decodes anyway, through add().)
    static std::optional<Result> measure(const QString &path, const Jobs::CancelToken *token = nullptr);

    // Gain in dB that brings a sound of this loudness to kReference, lowered so that its true
    // peak stays at or below kCeiling; 0 for a sound below the absolute gate.
    static double matchGain(const Result &loudness);

private:
    struct State; // the libebur128 state, for more than two channels
    class Energy;
    class TruePeak;
    std::unique_ptr<Energy> m_energy; // one or two channels
    State *m_state = nullptr;
    std::unique_ptr<TruePeak> m_truePeak;
    int m_channels = 0;
    double m_rate = 0;
    long long m_frames = 0;
    std::vector<float> m_interleaved;
    std::vector<std::vector<float>> m_clean; // the last frames added, non-finite samples zeroed
};
