// Synthesises the built-in sample library: 74 WAV files of drum material and a
// two-line text note, written into one folder. The output is deterministic: every
// file draws its noise from its own generator seeded from a fixed seed and the
// file's name, so the same build always compiles in the same bytes.
//
// Usage: SampleGenerator <output folder> [expected file names...]
// When file names are given, the generator refuses to run unless they are exactly
// the files it makes, in the same order (the build's list and this table agree).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace
{
// Renders sounds as double samples in memory and turns them into WAV bytes that go to disk in
// table order. For a sounding entry, render seeds an Rng, passes it to the make function for the
// entry's kind, and sends the channels through finish and then encodeWav. The make functions draw
// from that generator in sequence, so an added, removed or reordered draw changes the later noise
// of the same file but leaves other files alone. Twins and the text note bypass render: main fills
// them in once the originals exist in its map.
constexpr uint64_t kLibrarySeed = 0x7a91c0de5eed2026ull;
constexpr double kPi = 3.14159265358979323846;

// Selects the make function in render. A new sounding kind needs a case in that switch too,
// because kinds without one come back as an empty byte vector.
enum class Kind
{
    kick,
    hihat,
    misc,
    snare,
    hatSource,
    cymbalSource,
    snareSource,
    twin,
    text
};

// One row of the catalogue. Rows in table() are filled by position, so moving a field here shifts
// the meaning of the values there.
struct Entry
{
    // Serves as output name, as key in main's map and as part of the noise seed, so renaming a
    // file also changes its sound. For cymbal sources the name also picks the decay.
    const char* file;
    Kind kind;
    int variant;      // picks the flavour within a kind
    int channels;
    int bits;         // 16 or 24
    int rate;
    bool extensible;  // WAVE_FORMAT_EXTENSIBLE header instead of plain PCM
    // Samples per channel. For the source kinds the decay time is derived from this length, so a
    // longer file also fades more slowly.
    int frames;
    const char* twinOf; // for Kind::twin: the file whose bytes are repeated
};

// The catalogue, in its fixed order. Frame counts follow the sizes of the
// original library where they are known (6615 frames = 0.15 s for most hits).
const std::vector<Entry>& table()
{
    // Built on the first call and shared by reference afterwards. The row order is what main
    // compares with the expected names, and a twinOf name must match another row exactly or the
    // lookup in main throws.
    static const std::vector<Entry> t = {
        { "cymbalthump_cymbal_11.wav", Kind::cymbalSource, 11, 2, 24, 44100, false, 120000, nullptr },
        { "cymbalthump_cymbal1_stretched.wav", Kind::cymbalSource, 1, 2, 16, 44100, false, 367125, nullptr },
        { "cymbalthump_cymbal2_stretched.wav", Kind::cymbalSource, 2, 2, 16, 44100, false, 220000, nullptr },
        { "cymbalthump_cymbal3_stretched.wav", Kind::cymbalSource, 3, 2, 16, 44100, false, 200000, nullptr },
        { "cymbalthump_cymbal4_stretched.wav", Kind::cymbalSource, 4, 2, 16, 44100, false, 180000, nullptr },
        { "cymbalthump_cymbal5_stretched.wav", Kind::cymbalSource, 5, 2, 16, 44100, false, 86400, nullptr },
        { "cymbalthump_cymbal6.wav", Kind::cymbalSource, 6, 2, 16, 44100, false, 110000, nullptr },
        { "cymbalthump_cymbal7_stretched.wav", Kind::cymbalSource, 7, 2, 16, 44100, false, 240000, nullptr },
        { "cymbalthump_cymbal8.wav", Kind::cymbalSource, 8, 2, 24, 44100, false, 100000, nullptr },
        { "cymbalthump_cymbal9.wav", Kind::cymbalSource, 9, 2, 24, 44100, false, 130000, nullptr },
        { "cymbalthump_cymbal10.wav", Kind::cymbalSource, 10, 2, 24, 44100, false, 90000, nullptr },
        { "ZB_Hat4.wav", Kind::twin, 0, 2, 16, 44100, false, 0, "hihatthump_hat2.wav" },
        { "ZB_Hat6.wav", Kind::twin, 0, 2, 16, 44100, false, 0, "hihatthump_hat4.wav" },
        { "ZB_Hat36.wav", Kind::twin, 0, 2, 16, 44100, false, 0, "hihatthump_hat1.wav" },
        { "ZB_Hat45.wav", Kind::twin, 0, 2, 16, 44100, false, 0, "hihatthump_hat3.wav" },
        { "files.txt", Kind::text, 0, 0, 0, 0, false, 0, nullptr },
        { "hihatthump_hat1.wav", Kind::hatSource, 1, 2, 16, 44100, false, 16517, nullptr },
        { "hihatthump_hat2.wav", Kind::hatSource, 2, 2, 16, 44100, false, 18635, nullptr },
        { "hihatthump_hat3.wav", Kind::hatSource, 3, 2, 16, 44100, false, 29149, nullptr },
        { "hihatthump_hat4.wav", Kind::hatSource, 4, 2, 16, 44100, false, 20088, nullptr },
        { "hihatthump_hat5.wav", Kind::hatSource, 5, 1, 16, 44100, false, 30000, nullptr },
        { "hihatthump_hat6.wav", Kind::hatSource, 6, 1, 16, 44100, false, 22435, nullptr },
        { "hihatthump_hat7.wav", Kind::hatSource, 7, 1, 16, 44100, false, 26000, nullptr },
        { "hihat_1.wav", Kind::hihat, 1, 1, 16, 44100, false, 6615, nullptr },
        { "hihat_2.wav", Kind::hihat, 2, 2, 16, 44100, false, 6615, nullptr },
        { "hihat_3.wav", Kind::hihat, 3, 2, 16, 44100, false, 441, nullptr },
        { "hihat_4.wav", Kind::hihat, 4, 2, 24, 44100, true, 6615, nullptr },
        { "hihat_5.wav", Kind::hihat, 5, 2, 16, 44100, false, 6615, nullptr },
        { "kick_1.wav", Kind::kick, 1, 1, 16, 44100, false, 6615, nullptr },
        { "kick_2.wav", Kind::kick, 2, 1, 16, 44100, false, 6615, nullptr },
        { "kick_3.wav", Kind::kick, 3, 1, 16, 44100, false, 6615, nullptr },
        { "kick_4.wav", Kind::kick, 4, 1, 16, 44100, false, 6615, nullptr },
        { "kick_5.wav", Kind::kick, 5, 1, 16, 44100, false, 2883, nullptr },
        { "kick_6.wav", Kind::kick, 6, 1, 16, 44100, false, 6615, nullptr },
        { "kick_7.wav", Kind::kick, 7, 1, 16, 44100, false, 6615, nullptr },
        { "kick_8.wav", Kind::kick, 8, 1, 16, 44100, false, 6615, nullptr },
        { "kick_9.wav", Kind::kick, 9, 1, 16, 44100, false, 6615, nullptr },
        { "kick_10.wav", Kind::kick, 10, 1, 16, 44100, false, 6615, nullptr },
        { "kick_11.wav", Kind::kick, 11, 1, 16, 44100, false, 6615, nullptr },
        { "kick_12.wav", Kind::kick, 12, 1, 16, 44100, false, 6615, nullptr },
        { "kick_13.wav", Kind::kick, 13, 1, 16, 44100, false, 6615, nullptr },
        { "kick_14.wav", Kind::kick, 14, 2, 16, 48000, false, 7200, nullptr },
        { "kick_15.wav", Kind::kick, 15, 2, 16, 44100, false, 6615, nullptr },
        { "kick_16.wav", Kind::kick, 16, 2, 16, 44100, false, 6615, nullptr },
        { "kick_17.wav", Kind::kick, 17, 2, 16, 44100, false, 6615, nullptr },
        { "kick_18.wav", Kind::kick, 18, 2, 16, 44100, false, 6615, nullptr },
        { "kick_19.wav", Kind::kick, 19, 2, 16, 44100, false, 6615, nullptr },
        { "kick_20.wav", Kind::kick, 20, 2, 24, 44100, true, 6615, nullptr },
        { "kick_21.wav", Kind::kick, 21, 2, 16, 44100, false, 6615, nullptr },
        { "kick_22.wav", Kind::kick, 22, 2, 24, 44100, true, 6615, nullptr },
        { "misc_1.wav", Kind::misc, 1, 1, 16, 44100, false, 6615, nullptr },
        { "misc_2.wav", Kind::misc, 2, 1, 16, 44100, false, 6615, nullptr },
        { "misc_3.wav", Kind::misc, 3, 2, 24, 44100, true, 6615, nullptr },
        { "misc_4.wav", Kind::misc, 4, 2, 24, 44100, true, 6615, nullptr },
        { "misc_5.wav", Kind::misc, 5, 2, 24, 44100, true, 2002, nullptr },
        { "misc_6.wav", Kind::misc, 6, 2, 24, 44100, true, 6615, nullptr },
        { "misc_7.wav", Kind::misc, 7, 2, 24, 44100, true, 6615, nullptr },
        { "snare_1.wav", Kind::snare, 1, 1, 16, 44100, false, 6615, nullptr },
        { "snare_2.wav", Kind::snare, 2, 1, 16, 44100, false, 6615, nullptr },
        { "snare_3.wav", Kind::snare, 3, 1, 16, 44100, false, 6615, nullptr },
        { "snare_4.wav", Kind::snare, 4, 1, 16, 44100, false, 6615, nullptr },
        { "snare_5.wav", Kind::snare, 5, 2, 16, 44100, false, 6615, nullptr },
        { "snare_6.wav", Kind::snare, 6, 2, 16, 44100, false, 6615, nullptr },
        { "snare_7.wav", Kind::snare, 7, 2, 16, 44100, false, 6615, nullptr },
        { "snare_8.wav", Kind::snare, 8, 2, 16, 44100, false, 6615, nullptr },
        { "snare_9.wav", Kind::snare, 9, 2, 24, 44100, true, 1643, nullptr },
        { "snare_10.wav", Kind::snare, 10, 2, 24, 44100, true, 6615, nullptr },
        { "snare_11.wav", Kind::snare, 11, 2, 16, 44100, false, 6615, nullptr },
        { "snarethump_snare1.wav", Kind::snareSource, 1, 2, 16, 44100, false, 7500, nullptr },
        { "snarethump_snare2.wav", Kind::snareSource, 2, 2, 16, 44100, false, 7500, nullptr },
        { "snarethump_snare3.wav", Kind::snareSource, 3, 2, 16, 44100, false, 7500, nullptr },
        { "snarethump_snare4.wav", Kind::snareSource, 4, 2, 16, 44100, false, 7500, nullptr },
        { "snarethump_snare5.wav", Kind::snareSource, 5, 2, 16, 44100, false, 45000, nullptr },
        { "snarethump_snare6.wav", Kind::snareSource, 6, 2, 16, 44100, false, 7500, nullptr },
        { "snarethump_snare7.wav", Kind::snareSource, 7, 2, 16, 48000, false, 307500, nullptr },
    };
    return t;
}

const char* const kTextNote =
    "A sample file named hihatthump_, snarethump_ or cymbalthump_ plus a name\n"
    "is listed under that name alone in the sample choosers.\n";

// ---------------------------------------------------------------------------
// Deterministic random numbers (splitmix64), one stream per file.
class Rng
{
public:
    explicit Rng(uint64_t seed) : state(seed) {}
    // Unsigned overflow is intended here: the state steps by an odd constant modulo 2^64, and the
    // shifts and multiplications scramble a copy of it. The same seed therefore gives the same
    // sequence on any platform.
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Takes one draw and maps it linearly, so between(0.3, 1.0) with a draw of 0.5 gives 0.65.
    double between(double a, double b) { return a + (b - a) * unit(); }
    // White noise in [-1, 1), one draw per call.
    double noise() { return 2.0 * unit() - 1.0; }

private:
    uint64_t state;
};

// Gives each file name its own starting point for the noise. Reading the characters as unsigned
// char keeps the result independent of whether plain char is signed.
uint64_t hashName(const std::string& s)
{
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : s)
    {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// ---------------------------------------------------------------------------
// Small DSP pieces.
struct OnePole
{
    // The coefficient and the running low-pass value. The value carries over from sample to
    // sample, so one instance must serve one continuous signal; the make functions create fresh
    // filters for each channel.
    double a = 0.0, z = 0.0;
    // Maps the cutoff to a step between 0 and 1: 6000 Hz at 44100 gives 1 - exp(-0.855), about
    // 0.575, so the state moves 57.5 % of the way to each new input.
    OnePole(double cutoffHz, double rate) : a(1.0 - std::exp(-2.0 * kPi * cutoffHz / rate)) {}
    double lowpass(double x) { return z += a * (x - z); }
    // Subtracts the low-passed signal from the input. It advances the same state as lowpass, so
    // calling both for one sample would step the filter twice.
    double highpass(double x) { return x - lowpass(x); }
};

// Band-pass biquad (constant skirt gain), RBJ cookbook form.
struct BandPass
{
    double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    // Dividing by a0 here spares process a division per sample. The gain at the centre frequency
    // is 1 whatever q is; a larger q only narrows the band. centreHz must lie between 0 and half
    // the rate, which keeps alpha positive and the filter stable.
    BandPass(double centreHz, double q, double rate)
    {
        const double w = 2.0 * kPi * centreHz / rate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b1 = 0.0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos(w) / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double process(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value must be moved before the newer one is overwritten, otherwise both delays
        // would hold the same sample.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Exponential envelope: 1 at t = 0 and about 0.37 at t = tau. Both are in seconds, and tau must
// not be zero.
double decay(double t, double tau) { return std::exp(-t / tau); }

// The inharmonic square partials of a classic metal voice, scaled.
const double kMetalRatios[6] = { 1.0, 1.4828, 1.8003, 2.5464, 2.6304, 3.8963 };

// Takes the phase in cycles, not radians, and looks only at its fraction, so callers can let
// phases grow without wrapping them. A phase of 2.75 has the fraction 0.75 and gives -1.
double square(double phase) { return phase - std::floor(phase) < 0.5 ? 1.0 : -1.0; }

using Channels = std::vector<std::vector<double>>;

// Silent buffers indexed by channel first, then by frame.
Channels makeChannels(const Entry& e) { return Channels(size_t(e.channels), std::vector<double>(size_t(e.frames), 0.0)); }

// ---------------------------------------------------------------------------
// Kick attacks: a falling sine body under a noise click.
Channels makeKick(const Entry& e, Rng& rng)
{
    Channels out = makeChannels(e);
    const double rate = e.rate;
    const int v = e.variant;
    // The remainders below have different periods, so neighbouring variants combine the settings
    // differently. Variant 5 starts at 310 to 330 Hz, ends at 62 Hz, sweeps with 8 ms, decays with
    // 45 ms and uses a drive of 2. The random offset is drawn once, so both channels of a stereo
    // kick share the same pitch.
    const double startHz = 160.0 + 30.0 * (v % 8) + rng.between(0.0, 20.0);
    const double endHz = 42.0 + 4.0 * (v % 6);
    const double sweepTau = 0.008 + 0.004 * (v % 5);
    const double ampTau = (v % 4 == 0) ? 0.025 : 0.045 + 0.01 * (v % 5); // every fourth is a short click
    const double clickAmount = 0.25 + 0.15 * (v % 4);
    const double clickTau = 0.0015 + 0.0008 * (v % 3);
    const double drive = 1.0 + 0.5 * (v % 3);
    const double clickHz = 1500.0 + 500.0 * (v % 5);

    for (int ch = 0; ch < e.channels; ++ch)
    {
        // Filter and phase restart for each channel while the generator runs on: the body is
        // identical left and right, but the click noise differs.
        OnePole clickFilter(clickHz, rate);
        double phase = 0.0;
        for (int i = 0; i < e.frames; ++i)
        {
            const double t = i / rate;
            const double f = endHz + (startHz - endHz) * decay(t, sweepTau);
            // Summing the momentary frequency keeps the sine continuous while the pitch falls.
            // Computing sin(2 pi f t) from the current f would bend the pitch wrongly, because the
            // change in f would be multiplied by the elapsed time.
            phase += f / rate;
            const double body = std::sin(2.0 * kPi * phase) * decay(t, ampTau);
            const double click = clickFilter.highpass(rng.noise()) * clickAmount * decay(t, clickTau);
            // Soft clipping, divided so that an input of 1 still gives 1. Body and click together
            // can exceed that, up to a limit of 1 / tanh(1), about 1.31, at the lowest drive;
            // finish brings the level back down.
            out[size_t(ch)][size_t(i)] = std::tanh(drive * (body + click)) / std::tanh(drive);
        }
    }
    return out;
}

// Closed hi-hats: high-passed noise with a layer of metal partials.
Channels makeHihat(const Entry& e, Rng& rng)
{
    Channels out = makeChannels(e);
    const double rate = e.rate;
    const int v = e.variant;
    // Variant 3 is only 441 frames (10 ms) long, so it needs a much shorter decay: with 3 ms it
    // has dropped to about 4 % at its end. The other variants range from 20 ms to 52 ms.
    const double tau = (v == 3) ? 0.003 : 0.012 + 0.008 * v;
    const double base = 300.0 + 45.0 * v;
    const double metal = 0.15 + 0.08 * (v % 3);
    for (int ch = 0; ch < e.channels; ++ch)
    {
        // Two one-pole stages in series cut the lows more steeply than one. Each needs its own
        // state, since the second filters the output of the first.
        OnePole hp1(6000.0, rate), hp2(7000.0, rate);
        double phases[6] = {};
        for (int i = 0; i < e.frames; ++i)
        {
            const double t = i / rate;
            double m = 0.0;
            for (int k = 0; k < 6; ++k)
            {
                // The right channel runs 0.2 % sharp, so the metal partials slowly drift apart
                // between the sides.
                phases[k] += base * kMetalRatios[k] * (1.0 + 0.002 * ch) / rate;
                m += square(phases[k]);
            }
            // Six squares of +1 or -1 sum to at most 6, so the division brings the layer into
            // -1..1 before its level is applied.
            const double x = rng.noise() + metal * m / 6.0;
            out[size_t(ch)][size_t(i)] = hp2.highpass(hp1.highpass(x)) * decay(t, tau);
        }
    }
    return out;
}

// Miscellaneous hits: rim click, wood block, FM blip, zap, click, clap, metal tick.
Channels makeMisc(const Entry& e, Rng& rng)
{
    Channels out = makeChannels(e);
    const double rate = e.rate;
    for (int ch = 0; ch < e.channels; ++ch)
    {
        // Filters and phases are set up for all variants, though a given file uses only those its
        // case touches. They live outside the frame loop because their state must carry over
        // between samples.
        BandPass clapBand(1200.0, 1.2, rate);
        OnePole hp(3000.0, rate);
        double phase = 0.0, modPhase = 0.0;
        double phases[6] = {};
        for (int i = 0; i < e.frames; ++i)
        {
            const double t = i / rate;
            double x = 0.0;
            switch (e.variant)
            {
                case 1: // rim click
                    phase += 1800.0 / rate;
                    x = std::sin(2.0 * kPi * phase) * decay(t, 0.008) + hp.highpass(rng.noise()) * decay(t, 0.003);
                    break;
                case 2: // wood block
                    phase += 720.0 / rate;
                    // Scaling the running phase by 2.76 adds a partial at about 1987 Hz without a
                    // second accumulator. The ratio is not a whole number, so the two do not form
                    // a harmonic tone.
                    x = (std::sin(2.0 * kPi * phase) + 0.4 * std::sin(2.0 * kPi * phase * 2.76)) * decay(t, 0.025);
                    break;
                case 3: // FM blip
                {
                    modPhase += 1350.0 / rate;
                    // The modulation depth falls from 4 towards 0, so the blip starts rich in
                    // sidebands and ends close to a plain 900 Hz sine.
                    const double index = 4.0 * decay(t, 0.012);
                    phase += 900.0 / rate;
                    x = std::sin(2.0 * kPi * phase + index * std::sin(2.0 * kPi * modPhase)) * decay(t, 0.03);
                    break;
                }
                case 4: // zap
                    // The pitch drops from 2000 Hz at the start towards 100 Hz, again by summing
                    // the momentary frequency.
                    phase += (100.0 + 1900.0 * decay(t, 0.015)) / rate;
                    x = std::sin(2.0 * kPi * phase) * decay(t, 0.05);
                    break;
                case 5: // click
                    // The first three samples carry a unit pulse, and a very short burst of
                    // high-passed noise lies over it.
                    x = (i < 3 ? 1.0 : 0.0) + hp.highpass(rng.noise()) * decay(t, 0.002);
                    break;
                case 6: // clap: three bursts and a tail
                {
                    // Time since the last burst began: at t = 12 ms it is 1 ms, so the envelope
                    // restarts every 11 ms.
                    const double burst = std::fmod(t, 0.011);
                    // 33 ms is exactly three bursts. At that point the envelope jumps back to 1
                    // and the slower 40 ms tail begins; changing the burst spacing means changing
                    // this limit too.
                    const double env = t < 0.033 ? decay(burst, 0.003) : decay(t - 0.033, 0.04);
                    // The factor 3 scales the whole signal, so the peak scaling in finish cancels
                    // it apart from rounding.
                    x = clapBand.process(rng.noise()) * env * 3.0;
                    break;
                }
                // Takes variant 7 and any number without a case of its own.
                default: // metal tick
                {
                    double m = 0.0;
                    for (int k = 0; k < 6; ++k)
                    {
                        phases[k] += 540.0 * kMetalRatios[k] / rate;
                        m += square(phases[k]);
                    }
                    x = hp.highpass(m / 6.0) * decay(t, 0.02);
                    break;
                }
            }
            // Stereo files get a slightly different noise and level on the right.
            out[size_t(ch)][size_t(i)] = x * (ch == 0 ? 1.0 : 0.92);
        }
    }
    return out;
}

// Snares: a short tonal body and a longer noise rattle.
Channels makeSnare(const Entry& e, Rng& rng)
{
    Channels out = makeChannels(e);
    const double rate = e.rate;
    const int v = e.variant;
    const double bodyHz = 165.0 + 8.0 * v;
    const double bodyTau = 0.03 + 0.005 * (v % 5);
    // Variant 9 is only 1643 frames (about 37 ms) long and gets a 12 ms rattle to match; the
    // others use 35 to 75 ms.
    const double noiseTau = (v == 9) ? 0.012 : 0.035 + 0.008 * (v % 6);
    const double noiseLevel = 0.5 + 0.1 * (v % 4);
    for (int ch = 0; ch < e.channels; ++ch)
    {
        OnePole hp(1500.0 + 200.0 * (v % 3), rate);
        BandPass band(4000.0 + 300.0 * (v % 4), 0.8, rate);
        double phase = 0.0;
        for (int i = 0; i < e.frames; ++i)
        {
            const double t = i / rate;
            // The body starts at 1.6 times its pitch and settles within a few milliseconds:
            // variant 1 falls from about 277 Hz to 173 Hz.
            phase += bodyHz * (1.0 + 0.6 * decay(t, 0.006)) / rate;
            const double body = std::sin(2.0 * kPi * phase) * decay(t, bodyTau);
            // Drawn once and fed to both filters, so their outputs are two colours of the same
            // noise. A second draw would also shift the random sequence for the rest of the file.
            const double n = rng.noise();
            const double rattle = (0.6 * hp.highpass(n) + 0.8 * band.process(n)) * noiseLevel * decay(t, noiseTau);
            out[size_t(ch)][size_t(i)] = 0.7 * body + rattle;
        }
    }
    return out;
}

// Hi-hat sources for the granular buffer: a steady metal-and-noise texture
// that fades slowly, so that any window of it sounds like a hat.
Channels makeHatSource(const Entry& e, Rng& rng)
{
    Channels out = makeChannels(e);
    const double rate = e.rate;
    const int v = e.variant;
    const double base = 260.0 + 37.0 * v;
    const double length = double(e.frames) / rate;
    const double metal = 0.2 + 0.06 * (v % 4);
    for (int ch = 0; ch < e.channels; ++ch)
    {
        OnePole hp1(5000.0 + 300.0 * v, rate), hp2(6500.0, rate);
        double phases[6] = {};
        // Random starting phases keep the six squares from all switching together at the first
        // sample, and give the two channels different patterns.
        for (int k = 0; k < 6; ++k)
            phases[k] = rng.unit();
        for (int i = 0; i < e.frames; ++i)
        {
            const double t = i / rate;
            double m = 0.0;
            for (int k = 0; k < 6; ++k)
            {
                phases[k] += base * kMetalRatios[k] * (1.0 + 0.003 * ch) / rate;
                m += square(phases[k]);
            }
            const double x = hp2.highpass(hp1.highpass(rng.noise() + metal * m / 6.0));
            // A linear 2 ms rise (about 88 frames) avoids a click at the start. The decay time is
            // 1.2 times the length, so the last frame is still at about 43 % before finish fades
            // it.
            const double env = std::min(1.0, t / 0.002) * decay(t, length * 1.2);
            out[size_t(ch)][size_t(i)] = x * env;
        }
    }
    return out;
}

// Cymbal sources: long washes of inharmonic partials over band-passed noise.
// The stretched ones decay more slowly.
Channels makeCymbalSource(const Entry& e, Rng& rng, bool stretched)
{
    Channels out = makeChannels(e);
    const double rate = e.rate;
    const double length = double(e.frames) / rate;
    constexpr int kPartials = 16;
    double freqs[kPartials], amps[kPartials], wobble[kPartials];
    // Drawn before the channel loop so that both sides share one set of partials. The three draws
    // per partial are interleaved, so changing kPartials or their order gives every cymbal a new
    // sound.
    for (int k = 0; k < kPartials; ++k)
    {
        // The exponent is uniform, which spreads the partials evenly over octaves rather than over
        // hertz: from 340 Hz up to about 8250 Hz.
        freqs[k] = 340.0 * std::pow(2.0, rng.between(0.0, 4.6));
        amps[k] = rng.between(0.3, 1.0);
        wobble[k] = rng.between(0.1, 0.9);
    }
    const double noiseCentre = 5000.0 + 400.0 * (e.variant % 5);
    // Together with the floor in the envelope below, a stretched file ends at about 43 % of its
    // level and the others at about 24 %.
    const double tau = length * (stretched ? 0.9 : 0.45);
    for (int ch = 0; ch < e.channels; ++ch)
    {
        BandPass band(noiseCentre, 0.5, rate);
        OnePole hp(2500.0, rate);
        double phases[kPartials];
        for (int k = 0; k < kPartials; ++k)
            phases[k] = rng.unit();
        for (int i = 0; i < e.frames; ++i)
        {
            const double t = i / rate;
            double partials = 0.0;
            for (int k = 0; k < kPartials; ++k)
            {
                phases[k] += freqs[k] * (1.0 + 0.004 * ch) / rate;
                // A slow tremolo between 0.5 and 1 for each partial. Adding k, in radians, offsets
                // the partials so they do not swell together.
                const double am = 0.75 + 0.25 * std::sin(2.0 * kPi * wobble[k] * t + k);
                partials += amps[k] * am * std::sin(2.0 * kPi * phases[k]);
            }
            const double n = rng.noise();
            const double x = hp.highpass(2.0 * partials / kPartials + 0.9 * band.process(n) + 0.25 * n);
            // A 4 ms rise, then a decay towards 0.15 instead of silence, so late parts of the wash
            // keep some level.
            const double env = std::min(1.0, t / 0.004) * (0.15 + 0.85 * decay(t, tau));
            out[size_t(ch)][size_t(i)] = x * env;
        }
    }
    return out;
}

// Snare sources for the granular buffer: the rattle of snare wires, held.
Channels makeSnareSource(const Entry& e, Rng& rng)
{
    Channels out = makeChannels(e);
    const double rate = e.rate;
    const int v = e.variant;
    const double length = double(e.frames) / rate;
    for (int ch = 0; ch < e.channels; ++ch)
    {
        BandPass band(2500.0 + 350.0 * v, 0.7, rate);
        // The low-pass cutoff drops by 500 Hz per variant, reaching 5500 Hz for variant 7. It has
        // to stay positive, which limits this formula to variants below 18.
        OnePole hp(900.0, rate), lp(9000.0 - 500.0 * v, rate);
        for (int i = 0; i < e.frames; ++i)
        {
            const double t = i / rate;
            const double n = rng.noise();
            const double x = lp.lowpass(hp.highpass(0.5 * n + 1.5 * band.process(n)));
            // The wide and the band-passed noise come from the same draw, then lose their lows and
            // highs in series.
            const double env = std::min(1.0, t / 0.002) * (0.3 + 0.7 * decay(t, length * 0.6));
            // Falls towards 0.3 rather than 0, so the level at the end is still about 43 %.
            out[size_t(ch)][size_t(i)] = x * env;
        }
    }
    return out;
}

// Scales to a peak of about -1 dBFS and fades out the last few milliseconds.
void finish(Channels& c, int rate)
{
    // One peak over all channels gives one common gain, which preserves the balance between left
    // and right. A silent signal gets gain 0 and avoids a division by zero.
    double peak = 0.0;
    for (auto& ch : c)
        for (double x : ch)
            peak = std::max(peak, std::fabs(x));
    const double gain = peak > 0.0 ? 0.89 / peak : 0.0;
    const size_t frames = c.empty() ? 0 : c[0].size();
    // Integer division gives 110 frames at 44100 and 120 at 48000. The limit of a quarter of the
    // length keeps the fade from swallowing very short files.
    const size_t fade = std::min(frames / 4, size_t(rate / 400)); // 2.5 ms
    for (auto& ch : c)
        for (size_t i = 0; i < frames; ++i)
        {
            double g = gain;
            // With a fade of 110 the factor runs from 110/111 on the first faded frame to 1/111 on
            // the last, so it ends near zero without a jump at either end.
            if (i + fade >= frames && fade > 0)
                g *= double(frames - i) / double(fade + 1);
            ch[i] *= g;
        }
}

// ---------------------------------------------------------------------------
// WAV writing: plain PCM (format 1, 16-byte fmt chunk) or WAVE_FORMAT_EXTENSIBLE
// (format 0xFFFE, 40-byte fmt chunk with the PCM sub-format, and a fact chunk).
void put16(std::vector<uint8_t>& b, uint32_t v)
{
    // Writes the low byte first, as WAV requires, whatever the byte order of the machine: 0xFFFE
    // becomes FE FF. Higher bits are dropped.
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
// Copies exactly four characters without a terminator, so shorter tags need padding, as in "fmt "
// with its trailing blank.
void putTag(std::vector<uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// Expects channels that match the entry's channel and frame counts, since the header and the loops
// rely on those numbers rather than on the vectors' sizes.
std::vector<uint8_t> encodeWav(const Entry& e, const Channels& c)
{
    const uint32_t bytesPerSample = uint32_t(e.bits / 8);
    // Bytes for one frame over all channels: 24-bit stereo gives 6, so 6615 frames take 39690 data
    // bytes.
    const uint32_t blockAlign = bytesPerSample * uint32_t(e.channels);
    const uint32_t dataBytes = blockAlign * uint32_t(e.frames);

    std::vector<uint8_t> b;
    putTag(b, "RIFF");
    put32(b, 0); // patched below
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    // Bytes that follow in this chunk. The extended form adds 24 to the plain 16: a 2-byte size
    // field and the 22 bytes it announces.
    put32(b, e.extensible ? 40 : 16);
    put16(b, e.extensible ? 0xFFFE : 1);
    put16(b, uint32_t(e.channels));
    put32(b, uint32_t(e.rate));
    put32(b, uint32_t(e.rate) * blockAlign);
    put16(b, blockAlign);
    put16(b, uint32_t(e.bits));
    if (e.extensible)
    {
        put16(b, 22);                              // extension size
        put16(b, uint32_t(e.bits));                // valid bits per sample
        put32(b, e.channels == 1 ? 0x4u : 0x3u);   // speaker mask: centre, or left + right
        static const uint8_t pcmGuid[16] = { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        b.insert(b.end(), pcmGuid, pcmGuid + 16);
        putTag(b, "fact");
        put32(b, 4);
        // Counts frames per channel, not samples over all channels.
        put32(b, uint32_t(e.frames));
    }
    putTag(b, "data");
    put32(b, dataBytes);

    // Any depth other than 16 is scaled as 24-bit, so a further depth would need its own
    // full-scale value here.
    const double fullScale = e.bits == 16 ? 32767.0 : 8388607.0;
    for (int i = 0; i < e.frames; ++i)
        for (int ch = 0; ch < e.channels; ++ch)
        {
            // After finish the peaks lie near 0.89, so this clamp is a backstop that keeps larger
            // values from overflowing the sample format and wrapping round.
            double x = std::max(-1.0, std::min(1.0, c[size_t(ch)][size_t(i)]));
            const int32_t s = int32_t(std::lround(x * fullScale));
            const uint32_t u = uint32_t(s);
            // Emits the low bytes of the two's complement value, lowest first. In 24-bit, -1
            // becomes FF FF FF and the top byte of the 32-bit value is left out.
            for (uint32_t k = 0; k < bytesPerSample; ++k)
                b.push_back(uint8_t(u >> (8 * k)));
        }
    // RIFF chunks are padded to an even length. An odd size needs 24-bit mono with an odd frame
    // count, such as 5 frames with 15 bytes. The pad byte counts in the RIFF size but not in the
    // data size.
    if (dataBytes % 2 != 0)
        b.push_back(0);

    // Excludes the RIFF tag and this size field. A plain 16-bit mono file of 6615 frames is 44 +
    // 13230 = 13274 bytes, so 13266 is stored. It can only be computed once everything has been
    // appended.
    const uint32_t riffSize = uint32_t(b.size() - 8);
    for (int k = 0; k < 4; ++k)
        b[4 + size_t(k)] = uint8_t(riffSize >> (8 * k));
    return b;
}

std::vector<uint8_t> render(const Entry& e)
{
    // A generator for each call makes the result independent of which entries were rendered
    // before.
    Rng rng(kLibrarySeed ^ hashName(e.file));
    Channels c;
    switch (e.kind)
    {
        case Kind::kick: c = makeKick(e, rng); break;
        case Kind::hihat: c = makeHihat(e, rng); break;
        case Kind::misc: c = makeMisc(e, rng); break;
        case Kind::snare: c = makeSnare(e, rng); break;
        case Kind::hatSource: c = makeHatSource(e, rng); break;
        case Kind::cymbalSource: c = makeCymbalSource(e, rng, std::strstr(e.file, "stretched") != nullptr); break;
        case Kind::snareSource: c = makeSnareSource(e, rng); break;
        default: return {};
    }
    // Must come before encoding, because the make functions do not limit their output to -1..1.
    finish(c, e.rate);
    return encodeWav(e, c);
}

// Leaves a file that already holds these bytes untouched, so that the build
// does not recompile the catalogue for nothing.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    {
        // The inner block closes the input stream before the same path is opened for writing. A
        // file that does not exist simply falls through to the write.
        std::ifstream in(path, std::ios::binary);
        if (in)
        {
            std::vector<char> old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The sizes are compared first because std::equal reads as many bytes from the new
            // data as the old file holds. The cast makes bytes above 127 compare equal where char
            // is signed.
            if (old.size() == bytes.size() && std::equal(old.begin(), old.end(), bytes.begin(),
                                                         [](char a, uint8_t b) { return uint8_t(a) == b; }))
                return true;
        }
    }
    // Opening does not create missing folders, so the output folder must exist before the program
    // runs.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f)
        return false;
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <output folder> [expected file names...]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const auto& entries = table();

    if (argc > 2)
    {
        // Comparing the counts first keeps the loop from reading past the end of argv. The first
        // name is argv[2], hence the offset of 2.
        bool same = size_t(argc - 2) == entries.size();
        for (size_t i = 0; same && i < entries.size(); ++i)
            same = entries[i].file == std::string(argv[i + 2]);
        if (!same)
        {
            std::fprintf(stderr, "SampleGenerator: the expected file list differs from the generator's table\n");
            return 3;
        }
    }

    // Holds the complete contents of the files by name. Nothing is written until the whole library
    // has been rendered.
    std::map<std::string, std::vector<uint8_t>> made;
    // Twins repeat bytes made later in the table: render every original first.
    for (const auto& e : entries)
        if (e.kind != Kind::twin && e.kind != Kind::text)
            made[e.file] = render(e);
    // Taken by strlen, so the terminating zero is left out. The key must match the name in the
    // table, since the write loop looks it up there.
    made["files.txt"] = std::vector<uint8_t>(kTextNote, kTextNote + std::strlen(kTextNote));
    // Runs after the originals because a twin may come first in the table: ZB_Hat4.wav precedes
    // hihatthump_hat2.wav, whose bytes it takes. A twinOf name absent from the map makes at()
    // throw.
    for (const auto& e : entries)
        if (e.kind == Kind::twin)
            made[e.file] = made.at(e.twinOf);

    size_t total = 0;
    for (const auto& e : entries)
    {
        const auto& bytes = made.at(e.file);
        // The first failure ends the run, and files written before it stay in the folder.
        if (!writeFile(folder + "/" + e.file, bytes))
        {
            std::fprintf(stderr, "SampleGenerator: cannot write %s/%s\n", folder.c_str(), e.file);
            return 1;
        }
        // Includes files that writeFile left untouched, so the printed total is the size of the
        // library rather than the amount written in this run.
        total += bytes.size();
    }
    std::printf("SampleGenerator: wrote %zu files (%zu bytes) to %s\n", entries.size(), total, folder.c_str());
    return 0;
}
