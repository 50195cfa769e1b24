/*
 * Checks how a TevloParameter built from a descriptor row shows that row to a VST3 host. Tests
 * copy a row from TEVLO_PARAMS, sometimes altering kind, labels or units, and then read back the
 * ParameterInfo or convert between normalized values, plain values and text. Host strings are
 * UTF-16 fields, so the two helpers at the top translate to and from ASCII for the comparisons.
 * Parameters are reference counted, so tests end their use with release rather than delete.
 */
#include <string>

#include <gtest/gtest.h>

#include "pluginterfaces/base/ustring.h"
#include "processor/tevlo_parameter.h"

namespace tevlo::test::processor
{
namespace
{

using Steinberg::UString;
using Steinberg::Vst::ParameterInfo;
using Steinberg::Vst::ParamValue;
using Steinberg::Vst::String128;

std::string ascii (const Steinberg::Vst::TChar* s)
{
    // One byte more than the 128 that may be written, zeroed beforehand, so the result is
    // terminated even when the field has no terminator.
    char buf[129] = {};
    UString (const_cast<Steinberg::Vst::TChar*> (s), 128).toAscii (buf, 128);
    return buf;
}

// Owns the wide buffer, so a temporary Text keeps its field valid until the end of the full
// expression that calls fromString.
struct Text
{
    String128 field = {};
    explicit Text (const char* s) { UString (field, 128).fromAscii (s); }
};

TEST (TevloParameter, InfoFromTheRow)
{
    auto* p = new TevloParameter (TEVLO_PARAMS[2]);
    const ParameterInfo& info = p->getInfo ();
    EXPECT_EQ (info.id, 2u);
    EXPECT_EQ (ascii (info.title), "Low Cut Freq");
    EXPECT_EQ (ascii (info.shortTitle), "Low Cut Freq");
    EXPECT_EQ (ascii (info.units), "Hz");
    EXPECT_EQ (info.stepCount, 0);
    EXPECT_EQ (info.defaultNormalizedValue, TEVLO_PARAMS[2].defaultNormalized);
    EXPECT_EQ (info.unitId, 0);
    EXPECT_EQ (info.flags, ParameterInfo::kCanAutomate);
    EXPECT_EQ (p->getNormalized (), TEVLO_PARAMS[2].defaultNormalized);
    EXPECT_EQ (&p->row (), &TEVLO_PARAMS[2]);
    p->release ();
}

TEST (TevloParameter, EmptyUnitsForUnitlessRows)
{
    auto* p = new TevloParameter (TEVLO_PARAMS[3]);
    EXPECT_EQ (ascii (p->getInfo ().units), "");
    p->release ();
}

TEST (TevloParameter, StepCountByKind)
{
    // Static because the descriptor stores a pointer to the labels, not the labels themselves.
    static const char* const labels[] = {"a", "b", "c"};
    tevlo_param_desc list = TEVLO_PARAMS[1];
    list.kind = TEVLO_PARAM_LIST;
    list.labelCount = 3;
    list.labels = labels;
    tevlo_param_desc single = list;
    single.labelCount = 1;
    tevlo_param_desc toggle = TEVLO_PARAMS[0];
    toggle.kind = TEVLO_PARAM_TOGGLE;
    tevlo_param_desc nullUnits = TEVLO_PARAMS[2];
    nullUnits.units = nullptr;
    // Three labels give two steps between them; a single label still reports 1, since 0 would mean
    // a continuous parameter to the host.
    const std::pair<const tevlo_param_desc*, int> cases[] = {
        {&list, 2}, {&single, 1}, {&toggle, 1}, {&nullUnits, 0}};
    for (const auto& [row, steps] : cases)
    {
        auto* p = new TevloParameter (*row);
        EXPECT_EQ (p->getInfo ().stepCount, steps);
        p->release ();
    }
}

TEST (TevloParameter, TextsThroughTheSdkFields)
{
    auto* freq = new TevloParameter (TEVLO_PARAMS[27]);
    String128 out = {};
    freq->toString (1.0, out);
    EXPECT_EQ (ascii (out), "20000");
    ParamValue v = -1;
    EXPECT_TRUE (freq->fromString (Text ("12000").field, v));
    // The row spans 20 to 20000, so 12000 maps to 11980 / 19980, about 0.5996.
    EXPECT_EQ (v, (12000.0 - 20.0) / 19980.0);
    // A sentinel outside 0..1 shows that a failed parse leaves the output untouched.
    v = -1;
    EXPECT_FALSE (freq->fromString (Text ("abc").field, v));
    EXPECT_EQ (v, -1);
    EXPECT_FALSE (freq->fromString (nullptr, v));
    EXPECT_EQ (freq->toPlain (0.5), 10010.0);
    EXPECT_EQ (freq->toNormalized (30000), 1.0);
    EXPECT_EQ (freq->toNormalized (0), 0.0);
    freq->release ();

    auto* type = new TevloParameter (TEVLO_PARAMS[1]);
    type->toString (0.59, out);
    EXPECT_EQ (ascii (out), "3");
    EXPECT_FALSE (type->fromString (Text ("on").field, v));
    type->release ();
}

TEST (TevloParameter, ToggleKeywordsAreCaseSensitive)
{
    tevlo_param_desc toggle = TEVLO_PARAMS[0];
    toggle.kind = TEVLO_PARAM_TOGGLE;
    auto* p = new TevloParameter (toggle);
    ParamValue v = 0.5;
    EXPECT_TRUE (p->fromString (Text ("on").field, v));
    EXPECT_EQ (v, 1.0);
    EXPECT_TRUE (p->fromString (Text ("false").field, v));
    EXPECT_EQ (v, 0.0);
    EXPECT_TRUE (p->fromString (Text ("true").field, v));
    EXPECT_EQ (v, 1.0);
    EXPECT_TRUE (p->fromString (Text ("off").field, v));
    EXPECT_EQ (v, 0.0);
    // Neither keyword value, so an accidental write by the rejected "On" would be noticed.
    v = 0.25;
    EXPECT_FALSE (p->fromString (Text ("On").field, v));
    EXPECT_EQ (v, 0.25);
    String128 out = {};
    p->toString (0.5, out);
    EXPECT_EQ (ascii (out), "on");
    p->release ();
}

} // namespace
} // namespace tevlo::test::processor
