// Reading the script error a runtime call left pending, for every runtime
// test: its parts, or its text in one of two forms. Each reader clears the
// exception cell, so the next call starts clean.
#ifndef KVR_TESTS_PENDING_ERROR_H
#define KVR_TESTS_PENDING_ERROR_H

#include <string>

#include "kvr_error.h"
#include "string_test_support.h"

namespace kvr_test
{

// The parts of a pending Error. is_error is false (and the parts empty) when
// nothing is pending or the pending value is not an Error; code is "" when
// the error has none.
struct Thrown
{
    std::string name;
    std::string message;
    std::string code;
    bool pending = false;
    bool is_error = false;
};

inline Thrown take_thrown ()
{
    Thrown t;
    if (!kvr_exc_pending ())
        return t;
    t.pending = true;
    kvr_exc_cell* cell = kvr_exc_current_cell ();
    if (cell->kind == KVR_EXC_OBJECT && kvr_error_is (cell->value))
    {
        const auto* e = static_cast<const kvr_error*> (cell->value);
        t.name = text_of (e->name);
        t.message = text_of (e->message);
        t.code = text_of (e->code);
        t.is_error = true;
    }
    kvr_exc_clear ();
    return t;
}

// "" when nothing is pending, "?" when what is pending is not an Error.
// Plain: "Name: message". Coded: "Name [code]: message", or the plain form
// when the error has no code.
enum class ErrorForm
{
    plain,
    coded,
};

inline std::string take_error_text (ErrorForm form)
{
    const Thrown t = take_thrown ();
    if (!t.pending)
        return "";
    if (!t.is_error)
        return "?";
    const bool with_code = form == ErrorForm::coded && !t.code.empty ();
    return t.name + (with_code ? " [" + t.code + "]" : "") + ": " + t.message;
}

inline std::string take_error ()
{
    return take_error_text (ErrorForm::plain);
}

inline std::string take_coded ()
{
    return take_error_text (ErrorForm::coded);
}

} // namespace kvr_test

#endif
