/*
 * Keeps the process-wide sample rate, tempo and lookup tables, with small note, velocity and debug
 * helpers around them. The note frequencies come first: the wave table build derives its harmonic
 * counts from them and the note searches scan them, so createWaveTables fills them if they are
 * still zero. The tables are plain arrays without a lock, and only the wave table build is guarded
 * to run once.
 */
#include "core/globalStuff.h"

#include "core/debug.h"

#include <cmath>
#include <cstdint>
#include <mutex>

RelaxedAtomic<float> g_samplerate { 44100.0f };
RelaxedAtomic<double> g_samplerate_double { 44100.0 };
RelaxedAtomic<float> g_samplerateFactor { 1.0f };
RelaxedAtomic<double> g_bpm { 120.0 };

double freqtab[128] = {};
float bandLimitedSawtooth[12][1024] = {};
float bandLimitedSquare[12][1024] = {};
float triangleWave[1024] = {};
std::string g_extraThumpDir;

void setGlobalSampleRate(double rate)
{
    // Three separate stores: another thread can briefly read the new rate beside the old factor.
    const float r = static_cast<float>(rate);
    g_samplerate = r;
    g_samplerate_double = rate;
    g_samplerateFactor = r / 44100.0f;
}

void setupFreqTab()
{
    const long double r = 1.0594630943592953; // the double nearest 2^(1/12), multiplied in extended precision
    // Three semitones above 6.875 Hz gives note 0, about 8.176 Hz; note 69 is 72 semitones above,
    // 6.875 * 64 = 440 Hz.
    long double f = 6.875L * r * r * r;
    for (int n = 0; n < 128; ++n)
    {
        freqtab[n] = static_cast<double>(f);
        f *= r;
    }
}

namespace
{
std::once_flag waveTablesOnce;

void buildWaveTables()
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    for (int j = 0; j < 1024; ++j)
    {
        for (int i = 0; i < 12; ++i)
        {
            const int referenceNote = (i * 128) / 12;
            // Divides by freqtab, which must be filled by now. Row 11 uses note 117 (7040 Hz), so
            // n is 2 and only the fundamental is summed.
            const int n = static_cast<int>(17000.0 / freqtab[referenceNote]);
            float cell = 0.0f;
            for (int k = 1; k < n; ++k)
            {
                // Fades the last four harmonics out instead of cutting them off abruptly, which
                // reduces ringing.
                double weight = 1.0;
                if (k == n - 4)
                    weight = 0.8;
                else if (k == n - 3)
                    weight = 0.6;
                else if (k == n - 2)
                    weight = 0.4;
                else if (k == n - 1)
                    weight = 0.2;
                cell += weight * std::sin(twoPi * j * k / 1024.0) / k; // double term added into the float cell
            }
            // The factor is -2/pi: it turns the falling sum, roughly pi/2 to -pi/2, into a ramp
            // rising from about -1 to 1.
            bandLimitedSawtooth[i][j] = cell * -0.636619772367582f;
        }
    }
    // Subtracting the sawtooth shifted by half a period cancels the even harmonics; the modulo
    // wraps the shifted index.
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 1024; ++j)
            bandLimitedSquare[i][j] = bandLimitedSawtooth[i][j] - bandLimitedSawtooth[i][(j + 512) % 1024];

    for (int j = 0; j < 1024; ++j)
    {
        double v;
        if (j < 256)
            v = 4.0 * j / 1024.0;
        else if (j < 768)
            v = 1.0 - 4.0 * (j - 256) / 1024.0;
        else
            v = 4.0 * (j - 768) / 1024.0 - 1.0;
        triangleWave[j] = static_cast<float>(v);
    }
}
} // namespace

void createWaveTables()
{
    DBGCLASS_SCOPE();
    // Local to each call, so only the caller that ran the build skips the log line below.
    bool builtNow = false;
    std::call_once(waveTablesOnce, [&] {
        if (freqtab[0] == 0.0)
            setupFreqTab();
        buildWaveTables();
        builtNow = true;
    });
    if (! builtNow)
        DBG2("already created wavetables before, skipping");
}

float getVelocity(float velocity, const ParamValue* params)
{
    const double d = params[1110];
    return static_cast<float>(d * static_cast<double>(velocity) + (1.0 - d));
}

float getClosestNoteAsHz(int& note, float hz)
{
    for (int n = 0; n < 128; ++n)
    {
        // Strictly above: 450 Hz gives note 70, about 466 Hz. A NaN matches nothing and ends at
        // note 0.
        if (freqtab[n] > static_cast<double>(hz))
        {
            note = n;
            return static_cast<float>(freqtab[n]);
        }
    }
    note = 0;
    return static_cast<float>(freqtab[0]);
}

float getClosestNote(int& note, float x)
{
    const float hz = 44100.0f * x;
    return getClosestNoteAsHz(note, hz) / 44100.0f;
}

std::string noteToString(int n)
{
    static const char* names[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const int pitchClass = n % 12;
    // 60 gives "C4". A negative remainder has no name, so -1 gives "*-1".
    std::string noteStr = pitchClass >= 0 ? names[pitchClass] : "*";
    noteStr += std::to_string(n / 12 - 1);
    DBG2("noteStr.c_str() <%s>", noteStr.c_str());
    return noteStr;
}

double pow5(double x)
{
    return (x * x) * (x * x) * x;
}

bool okPointer(const void* pointer)
{
    if (pointer == nullptr)
        return false;
    const auto value = reinterpret_cast<std::uintptr_t>(pointer);
    if (value > (static_cast<std::uintptr_t>(1) << 48))
    {
        DBG2("WARNING, strangely large pointer value %p", pointer);
        return false;
    }
    if (value < 4096)
    {
        DBG2("WARNING, strangely small pointer value %p", pointer);
        return false;
    }
    return true;
}

void debugTestFloat(float& value)
{
    // NaN is tested first because it fails both range comparisons below.
    if (std::isnan(value))
    {
        DBG2("WARNING bad float value");
        DBG2("WARNING isnan!!");
    }
    else if (value > 10.0f || value < -10.0f)
        DBG2("WARNING bad sound values %f", static_cast<double>(value));
}

void debugTestFloat(double& value)
{
    if (std::isnan(value))
    {
        DBG2("WARNING bad float value");
        DBG2("WARNING isnan!!");
    }
    else if (value > 10.0 || value < -10.0)
        DBG2("WARNING bad sound values %f", value);
}

void debugIfOutside(float v, float lo, float hi)
{
    // A NaN makes both comparisons false and is not logged.
    if (lo > v || v > hi)
        DBG2("bad input %f", static_cast<double>(v));
}
