// Audio buffers for every bus of a processor, in 32- or 64-bit samples, laid
// out once for the largest block so the render loop only rewrites samples.
// Inputs and outputs never share memory.
#pragma once

#include "pluginterfaces/vst/ivstaudioprocessor.h"

#include <string>
#include <vector>

namespace tevlo::hosting
{

class ProcessBuffers
{
  public:
    void configure (const std::vector<Steinberg::int32>& inputChannels,
                    const std::vector<Steinberg::int32>& outputChannels, Steinberg::int32 maxFrames,
                    Steinberg::int32 sampleSize);

    Steinberg::int32 sampleSize () const { return sampleSize_; }
    Steinberg::int32 maxFrames () const { return maxFrames_; }
    Steinberg::int32 numInputs () const { return static_cast<Steinberg::int32> (inputs_.size ()); }
    Steinberg::int32 numOutputs () const { return static_cast<Steinberg::int32> (outputs_.size ()); }
    Steinberg::Vst::AudioBusBuffers* inputs () { return inputs_.empty () ? nullptr : inputs_.data (); }
    Steinberg::Vst::AudioBusBuffers* outputs () { return outputs_.empty () ? nullptr : outputs_.data (); }
    Steinberg::int32 inputChannels (Steinberg::int32 bus) const;
    Steinberg::int32 outputChannels (Steinberg::int32 bus) const;

    void setInput (Steinberg::int32 bus, Steinberg::int32 channel, Steinberg::int32 frame, double value);
    double input (Steinberg::int32 bus, Steinberg::int32 channel, Steinberg::int32 frame) const;
    double output (Steinberg::int32 bus, Steinberg::int32 channel, Steinberg::int32 frame) const;

    // Zeroes all inputs and marks them silent (or not).
    void clearInputs (bool flagSilent);
    // Zeroes the outputs and their silence flags before a block.
    void clearOutputs ();
    void setInputSilenceFlags (Steinberg::int32 bus, Steinberg::uint64 flags);

    // The first non-finite output sample among the first frames, described in where.
    bool outputsFinite (Steinberg::int32 frames, std::string* where = nullptr) const;
    // An output channel flagged silent that holds a sample other than zero.
    bool silenceFlagsHonest (Steinberg::int32 frames, std::string* where = nullptr) const;

  private:
    struct Side
    {
        std::vector<Steinberg::int32> channels;
        std::vector<float> samples32;
        std::vector<double> samples64;
        std::vector<float*> pointers32;
        std::vector<double*> pointers64;
    };
    void layout (Side& side, std::vector<Steinberg::Vst::AudioBusBuffers>& buses);
    Steinberg::int32 channelBase (const Side& side, Steinberg::int32 bus) const;
    double sample (const Side& side, Steinberg::int32 bus, Steinberg::int32 channel,
                   Steinberg::int32 frame) const;

    Steinberg::int32 sampleSize_ = Steinberg::Vst::kSample32;
    Steinberg::int32 maxFrames_ = 0;
    Side in_;
    Side out_;
    std::vector<Steinberg::Vst::AudioBusBuffers> inputs_;
    std::vector<Steinberg::Vst::AudioBusBuffers> outputs_;
};

} // namespace tevlo::hosting
