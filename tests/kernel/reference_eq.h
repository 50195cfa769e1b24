// A straightforward model of the equaliser, written from its formulas and
// sharing no code with the kernel: one band object at a time, one sample at a
// time, plain doubles. Tests compare the kernel's output with it bit for bit,
// so every operation keeps the formulas' order and rounding points.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace tevlo::test::kernel::refeq
{

double toSingle (double v);

struct Band
{
    double enabled = 0;
    int type = 0;
    double frequency = 1000;
    double q = 0.7071;
    double gainDb = 0;

    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    bool trigCached = false;
    bool needsUpdate = true;
    double cosw = 0, sinw = 0, alpha = 0;

    // Type crossfade: the old filter keeps running from its saved state.
    int fadeLeft = 0;
    double oldB0 = 0, oldB1 = 0, oldB2 = 0, oldA1 = 0, oldA2 = 0, oldZ1 = 0, oldZ2 = 0;

    // Enable ramp.
    bool running = false;
    int rampLeft = 0;
    double wet = 0, wetFrom = 0, wetTo = 0;

    void computeCoefficients (double sampleRate);
    double filter (double x); // one sample through this band; returns the band's output
    bool skipped () const { return !running && rampLeft == 0; }
};

class Lane
{
  public:
    explicit Lane (double sampleRate); // the fresh-lane defaults, coefficients computed

    void setEnabled (int band, double value);
    void setType (int band, double value);
    void setFrequency (int band, double hz);
    void setQ (int band, double q);
    void setGain (int band, double db);
    void setOutputGain (double db);

    void update ();
    double tick (double x);

    const Band& band (int b) const { return bands_[b]; }
    /* For a test that puts a filter state in place, in the kernel too. */
    Band& band (int b) { return bands_[b]; }
    double outputGain () const { return outputGain_; }
    double sampleRate () const { return sampleRate_; }

  private:
    double sampleRate_;
    std::array<Band, 6> bands_;
    double outputGainDb_ = 0;
    double outputGain_ = 1;
};

// One kernel instance: two lanes, the parameter table, the event queue and
// the planar 2 x 128 regions.
class Instance
{
  public:
    explicit Instance (double sampleRate);

    void push (uint32_t parameter, double value); // as queued: single precision
    void process (uint32_t frames);
    void reset ();

    std::array<float, 256> input{};
    std::array<float, 256> output{};
    const Lane& left () const { return left_; }
    const Lane& right () const { return right_; }
    /* For a lane's own setter calls, which the stereo program never makes. */
    Lane& left () { return left_; }
    Lane& right () { return right_; }

  private:
    void applyDefaults ();
    void setParameter (uint32_t index, double value);

    double rate_;
    Lane left_;
    Lane right_;
    std::vector<std::pair<uint32_t, double>> queue_;
};

} // namespace tevlo::test::kernel::refeq
