// The plug-in's parameter table and the one pair of value conversions that
// every part of the plug-in uses.
//
// Row position = parameter id = kernel parameter index. Plain values travel
// inside the plug-in (engine, state chunk, editor messages); normalized values
// only at the VST3 boundary. Nothing here depends on the SDK.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum : std::int32_t
{
    TEVLO_PARAM_CONTINUOUS = 0,
    TEVLO_PARAM_LIST = 1,
    TEVLO_PARAM_TOGGLE = 2,
};

struct tevlo_param_desc
{
    std::uint32_t id;
    const char* path;
    const char* title;
    const char* group;
    std::int32_t kind;
    double min;
    double max;
    double step;
    double defaultPlain;
    double defaultNormalized;
    const char* units;
    std::uint32_t labelCount;
    const char* const* labels;
};

inline constexpr std::uint32_t TEVLO_PARAM_COUNT = 31;

constexpr tevlo_param_desc tevloParamRow (std::uint32_t id, const char* path, const char* title,
                                          const char* group, double min, double max, double step,
                                          double defaultPlain, const char* units)
{
    return tevlo_param_desc{id,    path, title,  group,        TEVLO_PARAM_CONTINUOUS,
                            min,   max,  step,   defaultPlain, (defaultPlain - min) / (max - min),
                            units, 0,    nullptr};
}

// Six bands of enabled, type, frequency, Q and gain, then the output gain.
// Frequencies are linear in the normalized domain; enabled and type are
// continuous rows whose step of 1 keeps their plain values whole.
inline constexpr tevlo_param_desc TEVLO_PARAMS[TEVLO_PARAM_COUNT] = {
    tevloParamRow (0, "band1.enabled", "Low Cut On", "Band 1", 0.0, 1.0, 1.0, 1.0, ""),
    tevloParamRow (1, "band1.type", "Low Cut Type", "Band 1", 0.0, 5.0, 1.0, 3.0, ""),
    tevloParamRow (2, "band1.freq", "Low Cut Freq", "Band 1", 20.0, 20000.0, 0.0, 30.0, "Hz"),
    tevloParamRow (3, "band1.q", "Low Cut Q", "Band 1", 0.025, 40.0, 0.0, 0.7071, ""),
    tevloParamRow (4, "band1.gain", "Low Cut Gain", "Band 1", -30.0, 30.0, 0.0, 0.0, "dB"),
    tevloParamRow (5, "band2.enabled", "Low Shelf On", "Band 2", 0.0, 1.0, 1.0, 1.0, ""),
    tevloParamRow (6, "band2.type", "Low Shelf Type", "Band 2", 0.0, 5.0, 1.0, 1.0, ""),
    tevloParamRow (7, "band2.freq", "Low Shelf Freq", "Band 2", 20.0, 20000.0, 0.0, 120.0, "Hz"),
    tevloParamRow (8, "band2.q", "Low Shelf Q", "Band 2", 0.025, 40.0, 0.0, 0.7071, ""),
    tevloParamRow (9, "band2.gain", "Low Shelf Gain", "Band 2", -30.0, 30.0, 0.0, 0.0, "dB"),
    tevloParamRow (10, "band3.enabled", "Low Mid On", "Band 3", 0.0, 1.0, 1.0, 1.0, ""),
    tevloParamRow (11, "band3.type", "Low Mid Type", "Band 3", 0.0, 5.0, 1.0, 0.0, ""),
    tevloParamRow (12, "band3.freq", "Low Mid Freq", "Band 3", 20.0, 20000.0, 0.0, 500.0, "Hz"),
    tevloParamRow (13, "band3.q", "Low Mid Q", "Band 3", 0.025, 40.0, 0.0, 1.0, ""),
    tevloParamRow (14, "band3.gain", "Low Mid Gain", "Band 3", -30.0, 30.0, 0.0, 0.0, "dB"),
    tevloParamRow (15, "band4.enabled", "High Mid On", "Band 4", 0.0, 1.0, 1.0, 1.0, ""),
    tevloParamRow (16, "band4.type", "High Mid Type", "Band 4", 0.0, 5.0, 1.0, 0.0, ""),
    tevloParamRow (17, "band4.freq", "High Mid Freq", "Band 4", 20.0, 20000.0, 0.0, 2000.0, "Hz"),
    tevloParamRow (18, "band4.q", "High Mid Q", "Band 4", 0.025, 40.0, 0.0, 1.0, ""),
    tevloParamRow (19, "band4.gain", "High Mid Gain", "Band 4", -30.0, 30.0, 0.0, 0.0, "dB"),
    tevloParamRow (20, "band5.enabled", "High Shelf On", "Band 5", 0.0, 1.0, 1.0, 0.0, ""),
    tevloParamRow (21, "band5.type", "High Shelf Type", "Band 5", 0.0, 5.0, 1.0, 2.0, ""),
    tevloParamRow (22, "band5.freq", "High Shelf Freq", "Band 5", 20.0, 20000.0, 0.0, 8000.0, "Hz"),
    tevloParamRow (23, "band5.q", "High Shelf Q", "Band 5", 0.025, 40.0, 0.0, 0.7071, ""),
    tevloParamRow (24, "band5.gain", "High Shelf Gain", "Band 5", -30.0, 30.0, 0.0, 0.0, "dB"),
    tevloParamRow (25, "band6.enabled", "High Cut On", "Band 6", 0.0, 1.0, 1.0, 0.0, ""),
    tevloParamRow (26, "band6.type", "High Cut Type", "Band 6", 0.0, 5.0, 1.0, 4.0, ""),
    tevloParamRow (27, "band6.freq", "High Cut Freq", "Band 6", 20.0, 20000.0, 0.0, 18000.0, "Hz"),
    tevloParamRow (28, "band6.q", "High Cut Q", "Band 6", 0.025, 40.0, 0.0, 0.7071, ""),
    tevloParamRow (29, "band6.gain", "High Cut Gain", "Band 6", -30.0, 30.0, 0.0, 0.0, "dB"),
    tevloParamRow (30, "output.gain", "Output", "Output", -24.0, 24.0, 0.0, 0.0, "dB"),
};

// Normalized to plain, by kind. NaN counts as 0, so the result is always
// inside the row's range.
double tevlo_param_to_plain (const tevlo_param_desc& row, double normalized);

// Plain to normalized, by kind (no step rounding). NaN gives 0.
double tevlo_param_normalize (const tevlo_param_desc& row, double plain);

// A plain value clamped into the row's range; NaN gives the row's minimum.
double tevlo_param_clamp_plain (const tevlo_param_desc& row, double plain);

// The row index whose path equals `path` byte for byte, or -1.
std::int32_t tevlo_param_index_for_path (std::string_view path);

// The display text of a normalized value (no unit). Continuous rows give the
// shortest number whose reading lands within 2^-24 (one single-precision step)
// of the value, so a typed -14.98 or a preset's 400 Hz shows as typed.
std::string tevlo_param_format (const tevlo_param_desc& row, double normalized);

// Reads a display text (ASCII) into a normalized value: toggle keywords, list
// labels, else a number as strtod reads it in the "C" locale (trailing text
// ignored; a comma stands for the point in a text without one). Returns false, leaving `normalized`
// untouched, when nothing converts or the number is NaN.
bool tevlo_param_parse (const tevlo_param_desc& row, const char* text, double& normalized);
