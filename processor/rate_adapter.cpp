// The resampling path of KernelEngine, taken when the kernel runs at 48 kHz
// while the host does not.
//
// Every position is an exact integer on the host-rate fraction rateNum /
// rateDen: with F = 48000 x rateDen, kernel frame k lies at host position
// k x rateNum / F, and host frame n reads kernel position
// ((n - 16) x F - 20 x rateNum) / rateNum, that is 16 host frames plus 20
// kernel frames behind, so both interpolators always find their 16 frames of
// look-ahead. Products are taken in 128 bits so nothing accumulates rounding.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "diagnostics/shell_assert.h"
#include "kernel_abi.h"
#include "kernel_engine.h"
#include "kernel_gate.h"

namespace tevlo
{

namespace
{

using u128 = unsigned __int128;
using i128 = __int128;

constexpr int kPhases = 1024;
constexpr int kTaps = 32;
// Taps before the read position; the rest lie after it.
constexpr std::int64_t kTapsBefore = 15;
// Frames of look-ahead each interpolator needs beyond its read position.
constexpr std::uint64_t kLookAhead = 16;
constexpr std::uint64_t kKernelRate = 48000;
constexpr std::uint64_t kKernelFrameDelay = 20;

// Row i holds the taps for a read position r + i / 1024; tap j weighs frame
// r - 15 + j. Each row is normalised to a sum of 1 so a constant signal
// passes unchanged at every phase.
void buildTable (std::vector<float>& table, double cutoff)
{
    table.assign (static_cast<std::size_t> (kPhases * kTaps), 0.0f);
    constexpr double pi = std::numbers::pi;
    for (int i = 0; i < kPhases; ++i)
    {
        float* row = table.data () + static_cast<std::size_t> (i * kTaps);
        double sum = 0.0;
        for (int j = 0; j < kTaps; ++j)
        {
            const double x = cutoff * (static_cast<double> (i) / kPhases - static_cast<double> (j - 15));
            const double s = std::fabs (x) < 1e-12 ? 1.0 : std::sin (pi * x) / (pi * x);
            const double w = 0.5 - 0.5 * std::cos (2.0 * pi * j / (kTaps - 1));
            const double coefficient = w * (cutoff * s);
            row[j] = static_cast<float> (coefficient);
            sum += coefficient;
        }
        if (sum != 0.0)
            for (int j = 0; j < kTaps; ++j)
                row[j] = static_cast<float> (static_cast<double> (row[j]) / sum);
    }
}

// One channel of a FIFO whose element 0 is absolute frame `base`.
struct FifoChannel
{
    const float* data;
    std::uint64_t base;
    std::uint64_t fill;
};

// The weighted sum at read position r + phase / 1024; frames outside the
// FIFO repeat its first or last frame.
float interpolate (const FifoChannel& fifo, std::uint64_t r, std::uint32_t phase, const float* table)
{
    const float* row = table + static_cast<std::size_t> (phase) * kTaps;
    double acc = 0.0;
    double wsum = 0.0;
    const std::int64_t base = static_cast<std::int64_t> (fifo.base);
    const std::int64_t end = base + static_cast<std::int64_t> (fifo.fill);
    const std::int64_t first = static_cast<std::int64_t> (r) - kTapsBefore;
    if (first >= base && first + kTaps <= end)
    {
        const float* src = fifo.data + (first - base);
        for (int j = 0; j < kTaps; ++j)
        {
            acc += static_cast<double> (row[j]) * static_cast<double> (src[j]);
            wsum += static_cast<double> (row[j]);
        }
    }
    else
    {
        for (int j = 0; j < kTaps; ++j)
        {
            const std::int64_t q = first + j;
            const std::int64_t element = q < base ? 0 : (q < end ? q - base : end - base - 1);
            acc += static_cast<double> (row[j]) * static_cast<double> (fifo.data[element]);
            wsum += static_cast<double> (row[j]);
        }
    }
    if (wsum == 0.0)
        return fifo.data[static_cast<std::int64_t> (r) - base];
    return static_cast<float> (acc / wsum);
}

// floor(n / d) for d > 0, with the non-negative remainder.
i128 floorDivide (i128 n, i128 d, i128& remainder)
{
    i128 q = n / d;
    i128 m = n - q * d;
    if (m < 0)
    {
        q -= 1;
        m += d;
    }
    remainder = m;
    return q;
}

// Drops the frames before absolute frame `keepFrom` from both channels,
// moving the live ones down.
void dropBefore (std::vector<float>& fifo, std::uint64_t capacity, std::uint64_t& base, std::uint64_t& fill,
                 std::uint64_t keepFrom)
{
    if (keepFrom <= base)
        return;
    const std::uint64_t drop = std::min (keepFrom - base, fill);
    for (std::uint64_t c = 0; c < 2; ++c)
    {
        float* channel = fifo.data () + c * capacity;
        std::memmove (channel, channel + drop, sizeof (float) * static_cast<std::size_t> (fill - drop));
    }
    fill -= drop;
    base += drop;
}

// The kernel position read by host frame n, in kernel frames (signed, floored).
i128 kernelPositionOfHostFrame (std::uint64_t hostFrame, std::uint64_t rateNum, std::uint64_t rateDen,
                                i128& remainder)
{
    const i128 f = static_cast<i128> (kKernelRate) * static_cast<i128> (rateDen);
    const i128 numerator = (static_cast<i128> (hostFrame) - static_cast<i128> (kLookAhead)) * f -
                           static_cast<i128> (kKernelFrameDelay) * static_cast<i128> (rateNum);
    return floorDivide (numerator, static_cast<i128> (rateNum), remainder);
}

} // namespace

void copyFiniteSamples (float* dst, const float* src, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, src + i, sizeof bits);
        // An all-ones exponent is a NaN or an infinity; the mask keeps the
        // loop free of branches.
        bits &= (bits & 0x7f800000u) == 0x7f800000u ? 0u : ~0u;
        std::memcpy (dst + i, &bits, sizeof bits);
    }
}

void RateAdapter::buildTables (double hostRate)
{
    if (hostRate == tablesRate && !inputTable.empty () && !outputTable.empty ())
        return;
    tablesRate = hostRate;
    const double q = hostRate / 48000.0;
    buildTable (inputTable, std::fmin (1.0 / q, 1.0));
    buildTable (outputTable, std::fmin (q, 1.0));
}

void RateAdapter::trimInput () noexcept
{
    const u128 f = static_cast<u128> (kKernelRate) * rateDen;
    std::uint64_t t = static_cast<std::uint64_t> (static_cast<u128> (kernelReadPos) * rateNum / f);
    t = t >= kLookAhead ? t - kLookAhead : 0;
    dropBefore (inputFifo, capacity, inputBase, inputFill, t);
}

void RateAdapter::trimOutput () noexcept
{
    i128 remainder = 0;
    i128 u = kernelPositionOfHostFrame (hostOutputPos, rateNum, rateDen, remainder);
    if (u < 0)
        u = 0;
    const std::uint64_t t =
        u >= static_cast<i128> (kLookAhead + 1) ? static_cast<std::uint64_t> (u) - kLookAhead : 0;
    dropBefore (outputFifo, capacity, outputBase, outputFill, t);
}

bool RateAdapter::appendInput (const float* const* in, std::int32_t inCount, std::int32_t frames) noexcept
{
    const std::uint64_t n = static_cast<std::uint64_t> (frames);
    if (inputFill + n > capacity)
        return false;
    const std::size_t bytes = sizeof (float) * static_cast<std::size_t> (n);
    // A mono input leaves the second channel silent on this path.
    const float* src[2] = {in && inCount > 0 ? in[0] : nullptr, in && inCount > 1 ? in[1] : nullptr};
    for (std::uint64_t c = 0; c < 2; ++c)
    {
        float* dst = inputFifo.data () + c * capacity + inputFill;
        if (src[c])
            copyFiniteSamples (dst, src[c], static_cast<std::size_t> (n));
        else
            std::memset (dst, 0, bytes);
    }
    inputFill += n;
    return true;
}

std::uint64_t RateAdapter::produceKernelInput () noexcept
{
    const u128 f = static_cast<u128> (kKernelRate) * rateDen;
    const FifoChannel channels[2] = {{inputFifo.data (), inputBase, inputFill},
                                     {inputFifo.data () + capacity, inputBase, inputFill}};
    std::uint64_t n = 0;
    for (; n < capacity; ++n)
    {
        const u128 position = static_cast<u128> (kernelReadPos) * rateNum;
        const u128 r = position / f;
        if (r + kLookAhead >= static_cast<u128> (inputBase) + inputFill)
            break;
        const u128 m = position - r * f;
        const std::uint32_t phase =
            static_cast<std::uint32_t> (std::min<u128> ((m * kPhases + f / 2) / f, kPhases - 1));
        for (std::uint64_t c = 0; c < 2; ++c)
            kernelInput[c * capacity + n] =
                interpolate (channels[c], static_cast<std::uint64_t> (r), phase, inputTable.data ());
        ++kernelReadPos;
    }
    return n;
}

bool RateAdapter::appendOutput (const float* region, std::uint64_t count) noexcept
{
    if (outputFill + count > capacity)
        return false;
    for (std::uint64_t c = 0; c < 2; ++c)
        std::memcpy (outputFifo.data () + c * capacity + outputFill, region + c * TEVLO_KERNEL_MAX_FRAMES,
                     sizeof (float) * static_cast<std::size_t> (count));
    outputFill += count;
    return true;
}

bool RateAdapter::renderOutput (float* const* out, std::int32_t outCount, std::int32_t frames) const noexcept
{
    const FifoChannel channels[2] = {{outputFifo.data (), outputBase, outputFill},
                                     {outputFifo.data () + capacity, outputBase, outputFill}};
    bool wantsFirst = false;
    for (std::int32_t j = 0; j < outCount; ++j)
        wantsFirst = wantsFirst || (j != 1 && out[j]);
    const bool wantsSecond = outCount > 1 && out[1];

    bool silent = true;
    for (std::int32_t i = 0; i < frames; ++i)
    {
        i128 m = 0;
        const i128 a =
            kernelPositionOfHostFrame (hostOutputPos + static_cast<std::uint64_t> (i), rateNum, rateDen, m);
        float sample[2] = {0.0f, 0.0f};
        if (a >= static_cast<i128> (outputBase) &&
            a + static_cast<i128> (kLookAhead) < static_cast<i128> (outputBase + outputFill))
        {
            const std::uint32_t phase = static_cast<std::uint32_t> (std::min<i128> (
                (m * kPhases + static_cast<i128> (rateNum / 2)) / static_cast<i128> (rateNum), kPhases - 1));
            const std::uint64_t r = static_cast<std::uint64_t> (a);
            if (wantsFirst)
                sample[0] = interpolate (channels[0], r, phase, outputTable.data ());
            if (wantsSecond)
                sample[1] = interpolate (channels[1], r, phase, outputTable.data ());
        }
        for (std::int32_t j = 0; j < outCount; ++j)
            if (out[j])
                out[j][i] = sample[j == 1 ? 1 : 0];
        silent = silent && sample[0] == 0.0f && sample[1] == 0.0f;
    }
    return silent;
}

std::uint64_t RateAdapter::kernelFrameOf (std::uint64_t hostFrame) const noexcept
{
    const u128 f = static_cast<u128> (kKernelRate) * rateDen;
    const u128 frame = (static_cast<u128> (hostFrame) * f + rateNum / 2) / rateNum;
    return frame > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t> (frame);
}

bool KernelEngine::processHandleV2RateConverted (const float* const* in, std::int32_t inCount,
                                                 float* const* out, std::int32_t outCount,
                                                 std::int32_t frames, float* inputView,
                                                 const float* outputView)
{
    if (frames <= 0 || outCount <= 0 || !out || frames > maxBlockFrames_ || instance_.handle == 0 ||
        !inputView || !outputView)
        return false;
    stampQueuedEvents ();
    if (!feedRateAdapter (in, inCount, frames))
        return false;
    const std::uint64_t produced = rateAdapter_.produceKernelInput ();
    bool markedAtFrameZero[TEVLO_PARAM_COUNT] = {};
    markQueuedParameters (markedAtFrameZero, [this] (const KernelEvent& e)
                          { return rateAdapter_.kernelFrameOf (e.absoluteHostFrame) == 0; });
    std::int32_t sent = 0;
    if (!runConvertedChunks (produced, markedAtFrameZero, inputView, outputView, sent))
        return false;
    outputSilent_ = renderConvertedOutput (out, outCount, frames);
    dropSentEvents (sent);
    return true;
}

void KernelEngine::stampQueuedEvents ()
{
    // Events keep the host frame they were pushed for across blocks, until the
    // kernel frame it maps to has been produced.
    for (std::int32_t i = 0; i < queue_.count; ++i)
    {
        KernelEvent& e = queue_.events[i];
        if (!e.stamped)
        {
            e.absoluteHostFrame =
                rateAdapter_.hostInputPos + static_cast<std::uint64_t> (std::max (e.sampleOffset, 0));
            e.stamped = true;
        }
    }
    queue_.sortByHostFrame ();
}

bool KernelEngine::feedRateAdapter (const float* const* in, std::int32_t inCount, std::int32_t frames)
{
    rateAdapter_.trimInput ();
    rateAdapter_.trimOutput ();
    return rateAdapter_.appendInput (in, inCount, frames);
}

bool KernelEngine::runConvertedChunks (std::uint64_t produced, const bool* markedAtFrameZero,
                                       float* inputView, const float* outputView, std::int32_t& sent)
{
    RateAdapter& ra = rateAdapter_;
    bool chunkFailed = false;
    for (std::uint64_t d = 0; d < produced; d += kChunkFrames)
    {
        const std::uint64_t count = std::min<std::uint64_t> (produced - d, kChunkFrames);
        const std::size_t bytes = sizeof (float) * static_cast<std::size_t> (count);
        std::memcpy (inputView, ra.kernelInput.data () + d, bytes);
        std::memcpy (inputView + kChunkFrames, ra.kernelInput.data () + ra.capacity + d, bytes);
        const std::uint64_t start = ra.kernelOutputPos;
        // One hold per chunk: its parameter updates, events and process.
        const double status = runChunk (markedAtFrameZero, static_cast<std::uint32_t> (count),
                                        [&] { deliverConvertedEvents (sent, start, start + count); });
        if (status == 0.0 && !ra.appendOutput (outputView, count))
            return false;
        // A failed chunk still moves the kernel position on; the block fails
        // once every chunk has run.
        chunkFailed = chunkFailed || status != 0.0;
        ra.kernelOutputPos += count;
    }
    return !chunkFailed;
}

void KernelEngine::deliverConvertedEvents (std::int32_t& sent, std::uint64_t kernelStart,
                                           std::uint64_t kernelEnd)
{
    // The queue is sorted and kernel frames grow with host frames, so the
    // events sent are always a prefix of it.
    TEVLO_ASSERT (sent >= 0 && sent <= queue_.count);
    for (; sent < queue_.count; ++sent)
    {
        const KernelEvent& ev = queue_.events[sent];
        // An event of a kernel frame already processed lands at frame 0.
        const std::uint64_t target =
            std::max (rateAdapter_.kernelFrameOf (ev.absoluteHostFrame), kernelStart);
        if (target >= kernelEnd)
            break;
        const std::uint32_t frame = static_cast<std::uint32_t> (target - kernelStart);
        if (ev.kind == KernelEvent::kindParam)
        {
            if (ev.index < TEVLO_PARAM_COUNT)
            {
                paramValues_[ev.index].store (ev.value, std::memory_order_relaxed);
                pushProductParameter (ev.index, frame, "queue", ev.value);
            }
        }
        // Refused notes are not reported on this path.
        else if (ev.kind == KernelEvent::kindNoteOn)
            (void)instance_.pushEvent (TEVLO_KERNEL_EVENT_NOTE_ON, frame,
                                       static_cast<std::uint32_t> (ev.pitch), ev.value);
        else if (ev.kind == KernelEvent::kindNoteOff)
            (void)instance_.pushEvent (TEVLO_KERNEL_EVENT_NOTE_OFF, frame,
                                       static_cast<std::uint32_t> (ev.pitch), 0.0);
    }
}

bool KernelEngine::renderConvertedOutput (float* const* out, std::int32_t outCount, std::int32_t frames)
{
    RateAdapter& ra = rateAdapter_;
    ra.hostInputPos += static_cast<std::uint64_t> (frames);
    const bool silent = ra.renderOutput (out, outCount, frames);
    ra.hostOutputPos += static_cast<std::uint64_t> (frames);
    ra.trimOutput ();
    return silent;
}

void KernelEngine::dropSentEvents (std::int32_t sent)
{
    TEVLO_ASSERT (sent >= 0 && sent <= queue_.count);
    std::memmove (queue_.events, queue_.events + sent,
                  sizeof (KernelEvent) * static_cast<std::size_t> (queue_.count - sent));
    queue_.count -= sent;
}

} // namespace tevlo
