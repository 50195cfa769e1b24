#include "parameters.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "formats/double_to_int.h"
#include "formats/number_text.h"

namespace
{

using tevlo::clampDouble;

double listIndex (const tevlo_param_desc& row, double normalized)
{
    const double top = row.labelCount > 0 ? static_cast<double> (row.labelCount - 1) : 0.0;
    return clampDouble (std::floor (top * normalized + 0.5), 0.0, top);
}

// A host keeps normalized values in single precision at worst: a text that
// reads back within one such step of the value is the value.
constexpr double kDisplayTolerance = 0x1p-24;

// `v` rounded to `digits` significant decimal digits.
double roundedToDigits (double v, int digits)
{
    char buf[48];
    const auto written = std::to_chars (buf, buf + sizeof buf, v, std::chars_format::scientific, digits - 1);
    double r = v;
    if (written.ec != std::errc () || std::from_chars (buf, written.ptr, r).ec != std::errc ())
        return v;
    return r;
}

// The fewest significant digits whose text reads back, through the row's own
// text rule, to within the tolerance of the value the plain value stands for;
// the shortest round trip of the plain value when nothing shorter does.
std::string continuousText (const tevlo_param_desc& row, double normalized)
{
    char buf[tevlo::kNumberTextCapacity + 1];
    const double plain = tevlo_param_to_plain (row, normalized);
    const double target = tevlo_param_normalize (row, plain);
    for (int digits = 1; digits <= 17; ++digits)
    {
        const std::size_t n = tevlo::formatShortest (roundedToDigits (plain, digits), buf);
        if (n == 0)
            break;
        buf[n] = 0;
        double back = 0.0;
        if (tevlo_param_parse (row, buf, back) && std::fabs (back - target) <= kDisplayTolerance)
            return std::string (buf, n);
    }
    return std::string (buf, tevlo::formatShortest (plain, buf));
}

} // namespace

double tevlo_param_to_plain (const tevlo_param_desc& row, double normalized)
{
    switch (row.kind)
    {
    case TEVLO_PARAM_LIST:
        return listIndex (row, normalized);
    case TEVLO_PARAM_TOGGLE:
        return normalized >= 0.5 ? 1.0 : 0.0;
    default:
        break;
    }
    double v = row.min + clampDouble (normalized, 0.0, 1.0) * (row.max - row.min);
    if (row.step != 0.0)
        v = row.step * std::floor (v / row.step + 0.5);
    return v;
}

double tevlo_param_normalize (const tevlo_param_desc& row, double plain)
{
    switch (row.kind)
    {
    case TEVLO_PARAM_LIST:
        if (row.labelCount > 1)
        {
            const double top = static_cast<double> (row.labelCount - 1);
            return clampDouble (plain, 0.0, top) / top;
        }
        return 0.0;
    case TEVLO_PARAM_TOGGLE:
        return plain == 0.0 || std::isnan (plain) ? 0.0 : 1.0;
    default:
        break;
    }
    if (row.max == row.min)
        return 0.0;
    return clampDouble ((plain - row.min) / (row.max - row.min), 0.0, 1.0);
}

double tevlo_param_clamp_plain (const tevlo_param_desc& row, double plain)
{
    return clampDouble (plain, row.min, row.max);
}

std::int32_t tevlo_param_index_for_path (std::string_view path)
{
    for (const auto& row : TEVLO_PARAMS)
        if (path == row.path)
            return static_cast<std::int32_t> (row.id);
    return -1;
}

std::string tevlo_param_format (const tevlo_param_desc& row, double normalized)
{
    char buf[tevlo::kNumberTextCapacity];
    switch (row.kind)
    {
    case TEVLO_PARAM_LIST:
    {
        const double index = listIndex (row, normalized);
        if (row.labels == nullptr)
            return std::string (buf, tevlo::formatShortest (index, buf));
        const std::uint32_t i = tevlo::toUint32 (index);
        return i < row.labelCount && row.labels[i] ? std::string (row.labels[i]) : std::string ();
    }
    case TEVLO_PARAM_TOGGLE:
        return normalized >= 0.5 ? "on" : "off";
    default:
        break;
    }
    return continuousText (row, normalized);
}

bool tevlo_param_parse (const tevlo_param_desc& row, const char* text, double& normalized)
{
    if (text == nullptr)
        return false;
    if (row.kind == TEVLO_PARAM_TOGGLE)
    {
        if (std::strcmp (text, "on") == 0 || std::strcmp (text, "true") == 0)
        {
            normalized = 1.0;
            return true;
        }
        if (std::strcmp (text, "off") == 0 || std::strcmp (text, "false") == 0)
        {
            normalized = 0.0;
            return true;
        }
    }
    if (row.kind == TEVLO_PARAM_LIST && row.labels != nullptr)
    {
        for (std::uint32_t i = 0; i < row.labelCount; ++i)
        {
            if (row.labels[i] && std::strcmp (text, row.labels[i]) == 0)
            {
                normalized = row.labelCount > 1 ? static_cast<double> (i) / (row.labelCount - 1) : 0.0;
                return true;
            }
        }
    }
    // A host in a decimal-comma locale hands over "1,5" for 1.5; a text
    // with a point keeps its comma as the end of the number.
    std::string pointed;
    if (std::strchr (text, '.') == nullptr)
    {
        if (const char* comma = std::strchr (text, ','))
        {
            pointed.assign (text);
            pointed[static_cast<std::size_t> (comma - text)] = '.';
            text = pointed.c_str ();
        }
    }
    double plain = 0.0;
    if (tevlo::parseDoublePrefix (text, text + std::strlen (text), plain) == 0)
        return false;
    // A NaN would travel on to the host and the kernel as a parameter value.
    if (std::isnan (plain))
        return false;
    normalized = tevlo_param_normalize (row, plain);
    return true;
}
