// One host call with no exception leaving it: hosts are C ABI callers, and an
// exception through their frames ends the process.
#pragma once

namespace tevlo
{

// The body's result, or `onThrow` when the body throws.
template <typename Result, typename Body> Result guardedHostCall (Result onThrow, Body&& body) noexcept
{
    try
    {
        return body ();
    }
    catch (...)
    {
        return onThrow;
    }
}

} // namespace tevlo
