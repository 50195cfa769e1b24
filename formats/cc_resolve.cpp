/*
 * Maps one incoming CC message through a binding table to normalized parameter values. ccResolve
 * filters the slots, works out the current value for each match, and lets the slot's value mode
 * and takeover choose a result. Values map forward through ccApplyNormalized, and nearestCc
 * inverts that by search, so relative steps and takeover are computed on the 0..127 scale.
 * CcRouterState carries inputs and outputs from one message to the next, indexed by slot. Results
 * go to `out` and are not applied here.
 */
#include "cc_resolve.h"

#include <cmath>

#include "double_to_int.h"
#include "processor/parameters.h"

namespace tevlo
{

void CcRouterState::reset (const CcMap* m)
{
    // The entries are indexed by slot of this map, so the pointer and the entries must change
    // together.
    map = m;
    for (std::uint32_t j = 0; j < kCcMapCapacity; ++j)
    {
        lastValue[j] = 0;
        hasLast[j] = false;
        caught[j] = false;
        lastOut[j] = 0.0;
        hasOut[j] = false;
    }
}

namespace
{

std::int32_t clampCc (std::int32_t v)
{
    return v < 0 ? 0 : (v > 127 ? 127 : v);
}

// A list is normalized by label position, not by min and max: with 3 labels, plain 1 gives 0.5.
// Positions are not rounded, so plain 0.7 gives 0.35.
double normalizeByKind (const tevlo_param_desc& row, double plain)
{
    switch (row.kind)
    {
    case TEVLO_PARAM_LIST:
    {
        // With a single label `top` would be 0 and the division below would break.
        if (row.labelCount < 2)
            return 0.0;
        const double top = static_cast<double> (row.labelCount - 1);
        return clampDouble (plain, 0.0, top) / top;
    }
    case TEVLO_PARAM_TOGGLE:
        return clampDouble (plain, row.min, row.max) >= 0.5 ? 1.0 : 0.0;
    default:
        break;
    }
    if (row.min == row.max)
        return 0.0;
    return clampDouble ((plain - row.min) / (row.max - row.min), 0.0, 1.0);
}

double rangeLow (const CcBinding& b, const tevlo_param_desc& row)
{
    return b.hasMin ? b.min : row.min;
}

double rangeHigh (const CcBinding& b, const tevlo_param_desc& row)
{
    return b.hasMax ? b.max : row.max;
}

// The CC value whose mapped result is nearest to `target`, lowest on ties.
std::int32_t nearestCc (const CcBinding& b, const tevlo_param_desc& row, double target)
{
    std::int32_t best = 0;
    double bestDistance = INFINITY;
    for (std::int32_t k = 0; k <= 127; ++k)
    {
        const double d = std::fabs (ccApplyNormalized (b, row, k) - target);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = k;
        }
    }
    return best;
}

} // namespace

// The curve bends the position, which is then spread over the binding's range in plain units and
// normalized against the row's range. With no curve, a continuous row of 0..10 and a binding of
// 2..4, CC 127 gives plain 4 and so 0.4. A low end above the high end inverts the control.
double ccApplyNormalized (const CcBinding& binding, const tevlo_param_desc& row, std::int32_t ccValue)
{
    const double x = static_cast<double> (clampCc (ccValue)) / 127.0;
    double shaped = x;
    switch (binding.curve)
    {
    case CC_CURVE_EXP:
        shaped = x * x;
        break;
    case CC_CURVE_LOG:
        shaped = std::sqrt (x);
        break;
    case CC_CURVE_S:
        shaped = x * x * (3.0 - 2.0 * x);
        break;
    default:
        break;
    }
    const double lo = rangeLow (binding, row);
    const double hi = rangeHigh (binding, row);
    return normalizeByKind (row, lo + shaped * (hi - lo));
}

std::uint32_t ccResolve (const CcMap& map, std::int32_t cc, std::int32_t channel, std::int32_t value,
                         CcRouterState* state, CcReadParam read, void* user, CcResolution* out,
                         std::uint32_t capacity)
{
    if (out == nullptr || capacity == 0)
        return 0;
    // The map is recognised by its address, not by its contents.
    if (state && state->map != &map)
        state->reset (&map);

    const std::int32_t v = clampCc (value);
    // The three relative encodings of the same byte. Signed bit: 67 is +3 and 3 is -3. Binary
    // offset: 67 is +3 and 61 is -3. Two's complement: 3 is +3 and 125 is -3.
    const std::int32_t signedBitDelta = value <= 64 ? -v : v - 64;
    const std::int32_t binaryOffsetDelta = v - 64;
    const std::int32_t twosComplementDelta = value < 64 ? v : v - 128;

    std::uint32_t written = 0;
    const std::uint32_t count = map.count < kCcMapCapacity ? map.count : kCcMapCapacity;
    for (std::uint32_t j = 0; j < count && written < capacity; ++j)
    {
        const CcBinding& b = map.bindings[j];
        // A binding channel of 0 matches every channel.
        if (!b.enabled || b.cc != cc || (b.channel != 0 && b.channel != channel))
            continue;
        if (b.paramIndex < 0 || b.paramIndex >= static_cast<std::int32_t> (TEVLO_PARAM_COUNT))
            continue;
        const tevlo_param_desc& row = TEVLO_PARAMS[b.paramIndex];

        std::int32_t prev = 0;
        bool hadPrev = false;
        if (state)
        {
            // The input is recorded even if the mode yields nothing below, because toggle, pickup
            // and scaled all compare against the previous message.
            hadPrev = state->hasLast[j];
            prev = hadPrev ? state->lastValue[j] : 0;
            state->lastValue[j] = static_cast<std::uint8_t> (v);
            state->hasLast[j] = true;
        }

        double current = 0.0;
        bool haveCurrent = false;
        // The reader takes precedence; the slot's own last output stands in for it. With neither,
        // relative steps start from 0 and both takeover modes act as plain absolute.
        if (read)
        {
            current = clampDouble (read (user, static_cast<std::uint32_t> (b.paramIndex)), 0.0, 1.0);
            haveCurrent = true;
        }
        else if (state)
        {
            current = state->lastOut[j];
            haveCurrent = state->hasOut[j];
        }

        bool produced = false;
        double result = 0.0;
        // Finds the CC position of the current value, moves it by `delta` and maps it forward
        // again. With a full linear range, 0.25 sits at 32, so +3 gives 35/127, about 0.276.
        auto relativeStep = [&] (std::int32_t delta)
        {
            const double base = haveCurrent ? current : 0.0;
            const std::int32_t k = nearestCc (b, row, base);
            result = ccApplyNormalized (b, row, clampCc (k + delta));
            produced = true;
        };

        switch (b.valueMode)
        {
        case CC_MODE_RELATIVE_SIGNED_BIT:
        case CC_MODE_RELATIVE_TWOS_COMPLEMENT:
            // Neither 0 nor 64 moves the value. Without this check signed bit would turn 64 into a
            // step of -64.
            if (v != 0 && v != 64)
                relativeStep (b.valueMode == CC_MODE_RELATIVE_SIGNED_BIT ? signedBitDelta
                                                                         : twosComplementDelta);
            break;
        case CC_MODE_RELATIVE_BINARY_OFFSET:
            if (binaryOffsetDelta != 0)
                relativeStep (binaryOffsetDelta);
            break;
        case CC_MODE_TOGGLE:
        {
            // Acts only on a rise through 64, so a repeated 127 flips once and needs a lower value
            // in between.
            if (value < 64 || (hadPrev && prev > 63))
                break;
            const double lo = normalizeByKind (row, rangeLow (b, row));
            const double hi = normalizeByKind (row, rangeHigh (b, row));
            result = hi;
            // Flips to the end farther from the current value; a tie or an unknown current value
            // goes to the high end.
            if (haveCurrent && std::fabs (current - lo) > std::fabs (current - hi))
                result = lo;
            produced = true;
            break;
        }
        case CC_MODE_ABSOLUTE:
            if (b.takeover == CC_TAKEOVER_PICKUP && state && haveCurrent)
            {
                // Once caught, the slot follows the controller until the state is reset.
                if (state->caught[j])
                {
                    result = ccApplyNormalized (b, row, v);
                    produced = true;
                    break;
                }
                const std::int32_t k = nearestCc (b, row, current);
                // A fast move may skip the exact position, so crossing it also catches: with k at
                // 60, going from 50 to 70 does. Until then nothing is produced and the parameter
                // does not jump.
                const bool between = hadPrev && ((prev < k && k < v) || (v < k && k < prev));
                if (v == k || between)
                {
                    state->caught[j] = true;
                    result = ccApplyNormalized (b, row, v);
                    produced = true;
                }
            }
            else if (b.takeover == CC_TAKEOVER_SCALED && haveCurrent)
            {
                // The first message only supplies a starting point for the next difference.
                if (!hadPrev)
                    break;
                const std::int32_t k = nearestCc (b, row, current);
                const std::int32_t d = v - prev;
                // Scales the move by the parameter's remaining travel over the controller's, so
                // both reach the end together. With prev 27, v 77 and k 87, the controller uses 50
                // of its 100 and the parameter 20 of its 40, giving 107.
                const std::int32_t span = v > prev ? 127 - prev : prev;
                if (d == 0 || span == 0)
                    break;
                const std::int32_t room = d > 0 ? 127 - k : k;
                const double x = clampDouble ((k + static_cast<double> (room) * d / span) / 127.0, 0.0, 1.0);
                result = ccApplyNormalized (b, row, toInt32 (std::round (x * 127.0)));
                produced = true;
            }
            else
            {
                result = ccApplyNormalized (b, row, v);
                produced = true;
            }
            break;
        default:
            break;
        }

        if (!produced)
            continue;
        out[written].param = static_cast<std::uint32_t> (b.paramIndex);
        out[written].value = result;
        ++written;
        if (state)
        {
            state->lastOut[j] = result;
            state->hasOut[j] = true;
        }
    }
    return written;
}

} // namespace tevlo
